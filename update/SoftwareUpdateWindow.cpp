#include "SoftwareUpdateWindow.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>

#include <utility>

namespace TamselSoftware {

SoftwareUpdateWindow::SoftwareUpdateWindow(QUrl source)
    : m_source(std::move(source))
{
}

SoftwareUpdateWindow::~SoftwareUpdateWindow()
{
    // Going away with the driver answers nothing: the cycle is over by then.
    if (m_window)
        m_window->disconnect(this);
    delete m_window.data();
}

void SoftwareUpdateWindow::clearCallbacks()
{
    m_cancel = nullptr;
    m_choice = nullptr;
    m_acknowledge = nullptr;
}

void SoftwareUpdateWindow::present(const QString &stage, const QString &message)
{
    m_stage = stage;
    m_message = message;
    emit changed();
    if (!m_window) {
        if (!m_engine) {
            m_engine = std::make_unique<QQmlEngine>();
            m_engine->rootContext()->setContextProperty(QStringLiteral("softwareUpdate"), this);
        }
        QQmlComponent component(m_engine.get(), m_source);
        QObject *made = component.create();
        m_window = qobject_cast<QQuickWindow *>(made);
        if (!m_window) {
            delete made;
            qWarning("software update window unavailable: %s", qPrintable(component.errorString()));
            // Nobody can answer a prompt that never shows.
            windowClosed();
            return;
        }
        m_window->setModality(Qt::NonModal);
        connect(m_window, &QWindow::visibleChanged, this, [this](bool visible) {
            if (!visible)
                windowClosed();
        });
    }
    m_window->show();
}

// The window went away with its prompt unanswered: its close button, the window manager, a failed
// load. Each prompt is answered as its own way out would answer it, so the cycle never waits on a
// window that is gone. Without a prompt (extracting, installing) the stage stays to be shown again.
void SoftwareUpdateWindow::windowClosed()
{
    if (!m_choice && !m_cancel && !m_acknowledge)
        return;
    if (m_choice)
        answer(UpdateChoice::Dismiss); // as "以后再说"
    else if (m_cancel)
        cancel();
    else
        acknowledge();
    // Answered: whatever the engine shows next opens the window again.
    if (!m_choice && !m_cancel && !m_acknowledge && (!m_window || !m_window->isVisible())) {
        m_stage = QStringLiteral("idle");
        emit changed();
    }
}

void SoftwareUpdateWindow::answer(UpdateChoice choice)
{
    if (ChoiceReply reply = std::exchange(m_choice, nullptr)) {
        emit changed();
        reply(choice);
    }
}

void SoftwareUpdateWindow::cancel()
{
    if (UpdateAction cancellation = std::exchange(m_cancel, nullptr)) {
        emit changed();
        cancellation();
    }
}

void SoftwareUpdateWindow::acknowledge()
{
    UpdateAction acknowledgement = std::exchange(m_acknowledge, nullptr);
    m_stage = QStringLiteral("idle");
    emit changed();
    if (m_window)
        m_window->hide();
    if (acknowledgement)
        acknowledgement();
}

void SoftwareUpdateWindow::showUpdatePermissionRequest(PermissionReply reply)
{
    reply(UpdatePermissionResponse { false, false, false });
}

void SoftwareUpdateWindow::showUserInitiatedUpdateCheck(UpdateAction cancellation)
{
    clearCallbacks();
    m_cancel = std::move(cancellation);
    m_progress = -1;
    present(QStringLiteral("checking"), QStringLiteral("正在检查软件更新…"));
}

void SoftwareUpdateWindow::showUpdateFound(ItemPtr item, UpdateState state, ChoiceReply reply)
{
    clearCallbacks();
    m_choice = std::move(reply);
    m_version = item ? item->version : QString();
    m_notes = item ? item->notes : QString();
    m_progress = -1;
    present(QStringLiteral("found"),
            state.stage == UpdateStage::Installing ? QStringLiteral("塔森 %1 已准备好，退出并安装？").arg(m_version)
                                                    : QStringLiteral("发现新版本 塔森 %1。").arg(m_version));
}

void SoftwareUpdateWindow::showUpdateNotFound(const UpdateError &, UpdateAction acknowledgement)
{
    clearCallbacks();
    m_acknowledge = std::move(acknowledgement);
    present(QStringLiteral("notFound"), QStringLiteral("已是最新版本。"));
}

void SoftwareUpdateWindow::showUpdaterError(const UpdateError &error, UpdateAction acknowledgement)
{
    clearCallbacks();
    m_acknowledge = std::move(acknowledgement);
    present(QStringLiteral("error"),
            error.description.isEmpty() ? QStringLiteral("软件更新未完成。") : error.description);
}

void SoftwareUpdateWindow::showDownloadInitiated(UpdateAction cancellation)
{
    clearCallbacks();
    m_cancel = std::move(cancellation);
    m_expected = 0;
    m_received = 0;
    m_progress = -1;
    present(QStringLiteral("downloading"), QStringLiteral("正在下载 塔森 %1…").arg(m_version));
}

void SoftwareUpdateWindow::showDownloadDidReceiveExpectedContentLength(quint64 length)
{
    m_expected = length;
    m_progress = length ? 0.0 : -1;
    emit changed();
}

void SoftwareUpdateWindow::showDownloadDidReceiveDataOfLength(quint64 length)
{
    m_received += length;
    if (m_expected)
        m_progress = qMin(1.0, double(m_received) / double(m_expected));
    emit changed();
}

void SoftwareUpdateWindow::showDownloadDidStartExtractingUpdate()
{
    clearCallbacks();
    m_progress = 0;
    present(QStringLiteral("extracting"), QStringLiteral("正在校验并解压更新…"));
}

void SoftwareUpdateWindow::showExtractionReceivedProgress(double progress)
{
    m_progress = qBound(0.0, progress, 1.0);
    emit changed();
}

void SoftwareUpdateWindow::showReadyToInstallAndRelaunch(ChoiceReply reply)
{
    clearCallbacks();
    m_choice = std::move(reply);
    m_progress = -1;
    present(QStringLiteral("ready"), QStringLiteral("塔森 %1 已准备好，退出并安装？").arg(m_version));
}

void SoftwareUpdateWindow::showInstallingUpdate(bool, UpdateAction)
{
    clearCallbacks();
    present(QStringLiteral("installing"), QStringLiteral("正在安装，塔森将退出并重新启动。"));
}

void SoftwareUpdateWindow::showUpdateInstalledAndRelaunched(bool, UpdateAction acknowledgement)
{
    if (acknowledgement)
        acknowledgement();
}

// Brings the window back even after it was closed, as long as its stage is still going on.
void SoftwareUpdateWindow::showUpdateInFocus()
{
    if (!m_window || m_stage == QLatin1String("idle"))
        return;
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

// A not-found or failed cycle ends only with its acknowledgement, so the dismissal gives it; a
// pending choice or cancellation belongs to whoever dismissed the window, and is dropped.
void SoftwareUpdateWindow::dismissUpdateInstallation()
{
    UpdateAction acknowledgement = std::exchange(m_acknowledge, nullptr);
    clearCallbacks();
    m_stage = QStringLiteral("idle");
    emit changed();
    if (m_window)
        m_window->hide();
    if (acknowledgement)
        acknowledgement();
}

} // namespace TamselSoftware
