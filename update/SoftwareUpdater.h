#pragma once

#include "UpdatableInstallation.h"
#include "Updater.h"

#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>

class QNetworkReply;

namespace TamselSoftware {

// The updater engine: one user-initiated cycle at a time, in the seam's order (Updater.h). It reads
// the signed feed over HTTPS, offers the highest build above this client's that accepts it,
// downloads the archive the delegate authorizes into the state directory, verifies its length and
// signature and unpacks it on a worker, and on install writes the plan, starts the running
// release's installer and quits. Requests: https only, no redirects, no cookies sent or kept, no
// cache, 30 s time-out. It never checks on its own, never asks for permission prompts, release
// notes or the installed notice. A cycle's staging goes when the cycle ends; a skipped version is
// never remembered, so the next check offers the same build again.
class SoftwareUpdater final : public QObject, public Updater {
    Q_OBJECT

public:
    static constexpr int TimeoutMs = 30000;

    struct Configuration {
        QByteArray publicKey;          // 32 bytes of Ed25519
        QString stateDirectory;        // made 0700 and link-free by start()
        qint64 clientBuild = 0;
        UpdatableInstallation installation;
        std::function<void()> quit;    // how the application quits after the hand-off
    };

    SoftwareUpdater(Configuration configuration, std::shared_ptr<UserDriver> driver,
                    std::shared_ptr<UpdaterDelegate> delegate);
    // Aborts a transfer and waits for a worker to stop at its next step. Before the hand-off the
    // staging goes; after it, staging and plan are the installer's.
    ~SoftwareUpdater() override;

    bool start(UpdateError &error) override;
    void checkForUpdates() override;
    bool sessionInProgress() const override { return m_session; }
    bool canCheckForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool) override {}
    void setAutomaticallyDownloadsUpdates(bool) override {}
    void setSendsSystemProfile(bool) override {}

    QString stagingDirectory() const { return m_configuration.stateDirectory + QStringLiteral("/staging"); }
    QString downloadPath() const { return m_configuration.stateDirectory + QStringLiteral("/download.zip"); }
    QString planPath() const { return m_configuration.stateDirectory + QStringLiteral("/install-plan.json"); }

private:
    enum class Phase { Idle, Checking, NotFound, Found, Downloading, Extracting, Ready, Installing, Failed };

    UpdateAction once(Phase phase, std::function<void()> action);
    ChoiceReply choice(Phase phase, std::function<void()> install);
    void later(std::function<void()> step);
    void fail(const QString &description);
    void fail(const UpdateError &error);
    void finish(const UpdateError *error);
    void dropReply();
    void clearStaging() const;
    QNetworkRequest prepared(QNetworkRequest request) const;

    void requestFeed();
    void feedArrived();
    void offer();
    void download();
    void archiveData();
    void archiveArrived();
    void verified(bool valid);
    void unpacked(const QString &error);
    void relaunch();

    Configuration m_configuration;
    std::shared_ptr<UserDriver> m_driver;
    std::shared_ptr<UpdaterDelegate> m_delegate;
    QNetworkAccessManager m_network;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_received;               // the feed as it arrives
    int m_archiveFd = -1;
    qint64 m_archiveBytes = 0;
    ItemPtr m_item;
    Phase m_phase = Phase::Idle;
    quint64 m_cycle = 0;
    bool m_started = false;
    bool m_session = false;
    bool m_handedOff = false;
    std::shared_ptr<std::atomic_bool> m_stop;  // tells the running worker to stop
    QFutureWatcher<bool> m_verifyWatch;
    QFutureWatcher<QString> m_unpackWatch;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0); // callbacks handed out hold it weakly
};

} // namespace TamselSoftware
