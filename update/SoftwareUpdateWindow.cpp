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
            return;
        }
        m_window->setModality(Qt::NonModal);
    }
    m_window->show();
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

void SoftwareUpdateWindow::showUpdateInFocus()
{
    if (m_window && m_window->isVisible()) {
        m_window->raise();
        m_window->requestActivate();
    }
}

void SoftwareUpdateWindow::dismissUpdateInstallation()
{
    clearCallbacks();
    m_stage = QStringLiteral("idle");
    emit changed();
    if (m_window)
        m_window->hide();
}

} // namespace TamselSoftware
