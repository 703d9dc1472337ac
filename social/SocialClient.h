#pragma once

#include "CredentialStore.h"
#include "SocialRules.h"

#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace PetSocial {

// The one object through which the interface reaches the online account. It never blocks the rest
// of the program: every failure ends in a status text, and the offline pet is unaffected.
class SocialClient : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap profile READ profile NOTIFY changed)
    Q_PROPERTY(QVariantList friends READ friends NOTIFY changed)
    Q_PROPERTY(QVariantList messages READ messages NOTIFY changed)
    Q_PROPERTY(QVariantList performances READ performances NOTIFY changed)
    Q_PROPERTY(QVariantList activities READ activities NOTIFY changed)
    Q_PROPERTY(QVariantList devices READ devices NOTIFY changed)
    Q_PROPERTY(QVariantList operations READ operations NOTIFY changed)
    Q_PROPERTY(QStringList blocked READ blocked NOTIFY changed)
    Q_PROPERTY(QString ownerId READ ownerId NOTIFY changed)
    Q_PROPERTY(QString petId READ petId NOTIFY changed)
    Q_PROPERTY(QString deviceId READ deviceId CONSTANT)
    Q_PROPERTY(QString generation READ generation NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    Q_PROPERTY(bool online READ online NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool restoringCredentials READ restoringCredentials NOTIFY changed)
    Q_PROPERTY(QString credentialError READ credentialError NOTIFY changed)
    Q_PROPERTY(bool configured READ configured CONSTANT)
    Q_PROPERTY(bool doNotDisturb READ doNotDisturb WRITE setDoNotDisturb NOTIFY changed)
    Q_PROPERTY(bool registrationInviteRequired READ registrationInviteRequired NOTIFY changed)
    Q_PROPERTY(QVariantMap emailChallenge READ emailChallenge NOTIFY changed)
    Q_PROPERTY(QString localActivityId READ localActivityId NOTIFY changed)
    Q_PROPERTY(double activityServerTime READ activityServerTime NOTIFY changed)
    Q_PROPERTY(QVariantMap cloudConfiguration READ cloudConfiguration NOTIFY changed)

public:
    struct State;

    // storageDirectory: absolute, not a link; the client's scope directory goes inside it. An
    // empty endpoint means officialEndpoint(); a null store means the desktop's Secret Service.
    // Never throws: a storage or scope failure leaves the client unconfigured.
    SocialClient(const QString &storageDirectory, const QString &localProfileId, const QString &localPetId,
                 const QUrl &endpoint = QUrl(), QObject *parent = nullptr,
                 std::shared_ptr<CredentialStore> store = nullptr);
    ~SocialClient() override;

    // The service this build talks to, and the fixed alternative origin that names its scope.
    static QUrl officialEndpoint();
    static QUrl scopeUrlFor(const QUrl &endpoint);

    // Stops for good: timers, every reply in flight (no callback runs), every later request.
    void shutdown();
    // The shell's switch for desktop events; off ends the local activity and the event on screen.
    void setPresentationAllowed(bool allowed);
    // Where putLocalConfiguration takes this computer's portable document from; the shell builds it
    // from its stores at every call. Without one the document is empty, which the check refuses.
    void setLocalConfiguration(std::function<QJsonObject()> source);

    // The engine, for the other social operations and for tests that replace its clocks.
    State &state() const { return *m_state; }

    QVariantMap profile() const;
    QVariantList friends() const;
    QVariantList messages() const;
    QVariantList performances() const;
    QVariantList activities() const;
    QVariantList devices() const;
    QVariantList operations() const;
    QStringList blocked() const;
    QString ownerId() const;
    QString petId() const;
    QString deviceId() const;
    QString generation() const;
    QString status() const;
    // What the account panel shows beside the status until it has been shown: a damaged account
    // cache's notice, while the account it concerns is signed in. Empty when there is none.
    QString notice() const;
    bool online() const;
    bool busy() const;
    bool restoringCredentials() const;
    QString credentialError() const;
    bool configured() const;
    bool doNotDisturb() const;
    void setDoNotDisturb(bool value);
    bool registrationInviteRequired() const;
    QVariantMap emailChallenge() const;
    QString localActivityId() const;
    double activityServerTime() const;
    QVariantMap cloudConfiguration() const;

    // The account's configuration on the service: read it, then write a portable document over
    // the revision that was read. Restoring a read document into the local stores is not offered.
    Q_INVOKABLE void getCloudConfiguration();
    // True when the document was accepted for sending.
    Q_INVOKABLE bool putCloudConfiguration(const QVariantMap &portable);
    // Writes this computer's own document (setLocalConfiguration) in the same way.
    Q_INVOKABLE bool putLocalConfiguration();
    // Empties the cached messages, dances and activities of this machine; the outbox stays.
    Q_INVOKABLE void clearLocalCache();
    // Cancels an activity; without an id, the one this installation takes part in.
    Q_INVOKABLE void stopActivity(const QString &activityId);
    Q_INVOKABLE void stopActivity() { stopActivity(QString()); }
    // Shared activities, for a desktop presenter: invite a friend or accept an invitation, then
    // report ready, started (only within 350 ms of the common start) and completed. Each needs the
    // presentation gate; a refused invite or accept says so in the status.
    Q_INVOKABLE void inviteActivity(const QString &recipientId);
    Q_INVOKABLE void acceptActivity(const QString &activityId);
    Q_INVOKABLE void activityReady(const QString &activityId);
    Q_INVOKABLE void activityStarted(const QString &activityId);
    Q_INVOKABLE void activityCompleted(const QString &activityId);
    // Gives up the local activity (its pet cannot perform); the service hears of it through the outbox.
    Q_INVOKABLE void activityFailed(const QString &activityId);
    // Declines an invitation addressed to this account; the service hears of it through the outbox.
    Q_INVOKABLE void declineActivity(const QString &activityId);

    Q_INVOKABLE void resetEmailChallenge();
    // The account panel has been shown and closed: the notice it showed has been read and goes.
    Q_INVOKABLE void statusShown();

    // Sign-in by e-mail code, sign-out with revocation on the service, account deletion.
    Q_INVOKABLE void requestCode(const QString &email, const QString &invite);
    Q_INVOKABLE void requestCode(const QString &email) { requestCode(email, QString()); }
    Q_INVOKABLE void verifyCode(const QString &code);
    Q_INVOKABLE void logout();
    // The confirmation must be exactly "DELETE".
    Q_INVOKABLE void deleteAccount(const QString &confirmation);
    // Sends pending revocations; signed in, also starts a refresh cycle.
    Q_INVOKABLE void refresh();
    // Account changes, sent at once and one at a time; the refresh after a success shows them.
    Q_INVOKABLE void updateProfile(const QString &name);
    // Sixteen hex digits, either case.
    Q_INVOKABLE void requestFriend(const QString &friendCode);
    Q_INVOKABLE void acceptFriend(const QString &peerId);
    Q_INVOKABLE void removeFriend(const QString &peerId);
    Q_INVOKABLE void blockFriend(const QString &peerId);
    Q_INVOKABLE void unblockFriend(const QString &peerId);
    // desktop only together with receiveText.
    Q_INVOKABLE void setFriendPermissions(const QString &peerId, bool receiveText, bool desktop, bool receiveActions);
    Q_INVOKABLE void setActivityPermission(const QString &peerId, bool enabled);
    // Another device of this account; its session ends on the service.
    Q_INVOKABLE void revokeDevice(const QString &deviceId);

    // Messages and dances go through the outbox; each returns true when its operation was queued.
    Q_INVOKABLE bool sendMessage(const QString &recipientId, const QString &text);
    // Answers a message this account received.
    Q_INVOKABLE bool reply(const QString &messageId, const QString &text);
    Q_INVOKABLE void markRead(const QString &messageId);
    // To an accepted friend who takes dances.
    Q_INVOKABLE bool sendPerformance(const QString &recipientId);

    // The desktop presenter's side of an event: what became of a dance shown here ("started",
    // "completed", "stopped" or "failed"), a message it wants to show, that it showed one, that it
    // closes one, and whether it may go on showing one.
    Q_INVOKABLE void performanceReceipt(const QString &eventId, const QString &kind);
    Q_INVOKABLE void showMessage(const QString &messageId);
    Q_INVOKABLE void notifyDisplayed(const QString &eventId);
    Q_INVOKABLE void closeDesktopEvent(const QString &eventId);
    Q_INVOKABLE bool canContinueEvent(const QString &eventId, const QString &generation) const;

    // Removes an operation that failed for good; pending ones stay.
    Q_INVOKABLE void cancelOperation(const QString &operationId);
    // Reads the stored credentials again, in the background.
    Q_INVOKABLE void retryCredentialRestore();

signals:
    void changed();
    void ownerChanged(const QString &ownerId, const QString &petId);
    void desktopEvent(const QVariantMap &validatedEvent);
    void desktopCancelled(const QString &eventId, const QString &reason);

private:
    std::unique_ptr<State> m_state;
};

} // namespace PetSocial
