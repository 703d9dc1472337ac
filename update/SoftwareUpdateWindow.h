#pragma once

#include "Updater.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>

#include <QQmlEngine>
#include <QQuickWindow>

namespace TamselSoftware {

// The standard user driver: a small window "softwareUpdateWindow" (never modal, so the application
// stays restart-safe while it shows) with the offered version and its notes, install (choice 1) and
// later (choice 2), and no way to skip a version; cancel while checking or downloading, progress,
// errors, and "已是最新版本。", each with OK. The QML is loaded into an engine of its own on the first
// prompt. Only the newest prompt's answer counts. Every prompt is answered however the window goes
// away: closed, it answers as its own way out would (later, cancel, OK); dismissed, it gives a
// pending acknowledgement.
class SoftwareUpdateWindow final : public QObject, public UserDriver {
    Q_OBJECT
    Q_PROPERTY(QString stage READ stage NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString version READ version NOTIFY changed)
    Q_PROPERTY(QString notes READ notes NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(bool canCancel READ canCancel NOTIFY changed)
    Q_PROPERTY(bool canChoose READ canChoose NOTIFY changed)
    Q_PROPERTY(bool canAcknowledge READ canAcknowledge NOTIFY changed)

public:
    static constexpr const char *DefaultSource = "qrc:/tamsel/SoftwareUpdateWindow.qml";

    explicit SoftwareUpdateWindow(QUrl source = QUrl(QString::fromLatin1(DefaultSource)));
    ~SoftwareUpdateWindow() override;

    QString stage() const { return m_stage; }
    QString message() const { return m_message; }
    QString version() const { return m_version; }
    QString notes() const { return m_notes; }
    double progress() const { return m_progress; } // 0..1, or -1 while unknown
    bool canCancel() const { return bool(m_cancel); }
    bool canChoose() const { return bool(m_choice); }
    bool canAcknowledge() const { return bool(m_acknowledge); }

    QQuickWindow *window() const { return m_window; }

    Q_INVOKABLE void install() { answer(UpdateChoice::Install); }
    Q_INVOKABLE void later() { answer(UpdateChoice::Dismiss); }
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void acknowledge();

    void showUpdatePermissionRequest(PermissionReply reply) override;
    void showUserInitiatedUpdateCheck(UpdateAction cancellation) override;
    void showUpdateFound(ItemPtr item, UpdateState state, ChoiceReply reply) override;
    void showUpdateReleaseNotes(const QByteArray &) override {}
    void showUpdateReleaseNotesFailedToDownload(const UpdateError &) override {}
    void showUpdateNotFound(const UpdateError &error, UpdateAction acknowledgement) override;
    void showUpdaterError(const UpdateError &error, UpdateAction acknowledgement) override;
    void showDownloadInitiated(UpdateAction cancellation) override;
    void showDownloadDidReceiveExpectedContentLength(quint64 length) override;
    void showDownloadDidReceiveDataOfLength(quint64 length) override;
    void showDownloadDidStartExtractingUpdate() override;
    void showExtractionReceivedProgress(double progress) override;
    void showReadyToInstallAndRelaunch(ChoiceReply reply) override;
    void showInstallingUpdate(bool applicationTerminated, UpdateAction retryTerminatingApplication) override;
    void showUpdateInstalledAndRelaunched(bool, UpdateAction acknowledgement) override;
    void showUpdateInFocus() override;
    void dismissUpdateInstallation() override;

signals:
    void changed();

private:
    void present(const QString &stage, const QString &message);
    void windowClosed();
    void answer(UpdateChoice choice);
    void clearCallbacks();

    QUrl m_source;
    std::unique_ptr<QQmlEngine> m_engine;
    QPointer<QQuickWindow> m_window;
    QString m_stage = QStringLiteral("idle");
    QString m_message;
    QString m_version;
    QString m_notes;
    double m_progress = -1;
    quint64 m_expected = 0;
    quint64 m_received = 0;
    UpdateAction m_cancel;
    ChoiceReply m_choice;
    UpdateAction m_acknowledge;
};

} // namespace TamselSoftware
