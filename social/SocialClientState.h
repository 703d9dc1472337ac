#pragma once

// The engine behind SocialClient: the shared state every social operation reads and writes. Only
// the social area and its tests include this header.

#include "SocialClient.h"
#include "SocialTransport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace PetSocial {

struct ClockAnchor {
    double monotonic = -1.0; // negative: no sample
    double server = 0;
};

// What the background credential read hands back: the blob, or the kind name of its failure.
struct CredentialReadResult {
    QByteArray blob;
    QString error;
};

// The most the account cache holds of each list; one more and the whole file is refused.
inline constexpr qsizetype maxCachedMessages = 500;
inline constexpr qsizetype maxCachedPerformances = 200;
inline constexpr qsizetype maxCachedActivities = 100;

// A credential write waiting for its turn. The document is composed when the write starts, from
// the credentials as stored by the writes before it; done runs on the GUI thread with whether the
// store took it (when it did not, the credential text is already in the status).
struct CredentialWrite {
    std::function<QJsonObject()> document;
    std::function<void(bool)> done;
};

// A live activity: invited, preparing or scheduled.
bool activityOpen(const QJsonObject &activity);
// Replaces the first element whose id is the record's, else appends the record.
void upsertById(QJsonArray &array, const QJsonObject &record);
// Drops the oldest entries (the front, as the service orders its lists) while the list holds
// more than cap; what was just appended stays.
void keepNewest(QJsonArray &array, qsizetype cap);

struct SocialClient::State {
    explicit State(SocialClient *owner);
    ~State();
    State(const State &) = delete;
    State &operator=(const State &) = delete;

    SocialClient *owner;
    QNetworkAccessManager *network; // child of the owner, with a NoCookies jar
    QTimer syncTimer;
    QTimer pulseTimer;
    QTimer expiryTimer;
    QString directory;
    QString localProfileId;
    QString localPetId;
    QString deviceId;
    QString generation;
    QString status;
    QUrl endpoint;
    QUrl scopeEndpoint;
    std::shared_ptr<CredentialStore> store;
    bool restoringCredentials = false;
    bool credentialsReady = false;
    bool logoutPending = false;
    // Keyring writes go out one at a time, off the GUI thread, in the order they were asked for.
    std::deque<CredentialWrite> credentialWrites;
    bool credentialWriting = false;
    // A sign-out waits for the keyring; the user stays signed in until it is stored.
    bool signingOut = false;
    // A revocation flush waited for the credential writes and runs once they are done.
    bool revocationsWaiting = false;
    QString credentialError;
    bool registrationInviteRequired = false;
    QString pendingEmail;
    QJsonObject credentials;
    QJsonObject session;
    QJsonObject emailChallenge;
    QJsonObject profile;
    QJsonObject currentEvent;
    QJsonObject configurationDocument;
    QString configurationStatus;
    QString configurationRequestId;
    bool configurationBusy = false;
    bool configurationLoaded = false;
    QJsonArray friends, messages, performances, activities, devices, operations, blocked, seen;
    QJsonObject lastStored; // the account cache document last written
    QSet<QNetworkReply *> inFlight;
    QSet<QString> claimedMessages, claimedPerformances;
    // The outbox record on the wire (empty: none), and the cycle that waits for its reply before
    // it sends anything itself, with that cycle's depth.
    QString outboxInFlight;
    QString outboxWaitingCycle;
    int outboxWaitingDepth = 0;
    QString localActivityId;
    QString activityRunId;
    QString refreshId;
    qint64 changeCounter = 0;
    quint64 activityWrites = 0;
    ClockAnchor syncAnchor;
    ClockAnchor serverTimeAnchor;
    bool configured = false;
    bool online = false;
    bool authBusy = false;
    bool refreshBusy = false;
    bool accountBusy = false;
    bool revoking = false;
    bool activityCommandBusy = false;
    bool cacheWritable = true;
    // What loadCache said of a damaged account cache, and the account it concerns: shown beside the
    // status while that account is signed in, until the account panel has shown it. Empty: none.
    QString cacheNotice;
    QString cacheNoticeAccount;
    // The service deleted the account and its files are gone: nothing of it is written again while
    // the keyring forgets the session.
    bool accountDeleted = false;
    bool doNotDisturb = false;
    bool presentationAllowed = true;
    bool stopped = false;

    // Replaceable by tests: wall-clock ms since the epoch, and monotonicMs.
    std::function<qint64()> wallClock;
    std::function<double()> monotonicClock;
    // This computer's portable configuration document, from the shell.
    std::function<QJsonObject()> localConfiguration;

    QString accountId() const;
    QString sessionToken() const;

    // A successful verify reply: version 1, a token, an expiry and a valid profile.
    static bool validSession(const QJsonObject &record);
    static QString credentialMessage(const QString &kind);

    // Queues a write of the credential document to the store; done learns whether it was stored.
    // A store that is not ready, or that refused an earlier write, is not asked.
    void persistCredentials(std::function<QJsonObject()> document, std::function<void(bool)> done);
    void startCredentialWrite();
    void finishCredentialWrite(const QJsonObject &document, const QString &error, const std::function<void(bool)> &done);
    bool credentialWritePending() const { return credentialWriting || !credentialWrites.empty(); }
    // Stores a sign-out: no active session, the one leaving queued for revocation.
    void persistSignOut(const QJsonValue &leaving, std::function<void(bool)> done);
    // A session this machine will not use: queued for revocation while there is room (stored says
    // it is the active one in the store and must leave it), else revoked on the service at once.
    void forgetSession(const QJsonObject &record, bool stored);
    // logout(): signs out locally and queues the session for revocation. explain, when given, sets
    // the texts that say why; it runs now and again once the sign-out is through, after the reset.
    void signOut(const std::function<void()> &explain);
    // Back to the guest state; the session, credentials and status are left to the caller.
    void resetSession();
    void activateSession(const QJsonObject &record);
    // Reads the stored credentials on a thread of its own; finishRestore applies the result.
    void restoreCredentials();
    void finishRestore(const CredentialReadResult &result, const QString &generationSnapshot,
                       const QString &tokenSnapshot);
    // Revokes the oldest queued session on the service, one at a time.
    void flushRevocations();
    void revokeNow(const QString &token, bool survive);

    // The account cache file of the signed-in account.
    QString cachePath() const;
    void loadCache();
    // The status, and the notice that stays beside it (cacheNotice), of a damaged account cache.
    void noteDamagedCache(const QString &text);
    QJsonObject cacheSnapshot() const;
    // Whether loadCache would take this document whole; save writes nothing else.
    bool loadable(const QJsonObject &document) const;
    // The list check of an account document: messages, performances and activities (with partial,
    // as a sync reply carries them), plus the outbox and the seen ids (the cache file).
    bool validArrays(const QJsonObject &document, bool partial) const;
    bool validMessage(const QJsonObject &record) const;
    bool validPerformance(const QJsonObject &record) const;
    bool validActivity(const QJsonObject &record) const;
    bool validOperation(const QJsonObject &record) const;

    // The outbox: operations wait in the account cache and go out one at a time in a refresh cycle.
    bool enqueue(const QString &kind, const QJsonObject &fields);
    // Sends the first pending operation of the cycle; depth counts those handled in this cycle.
    void flush(int depth);
    void flushReply(const Result &result, const QString &cycle, const QString &operationId, int depth);
    // Applies a delivered (empty failure) or refused record's outcome and saves; false, with the
    // outbox as before, when the save fails.
    bool settleOperation(const QString &operationId, const QString &failure);
    // Writes the account cache; false, with the "storage" status, when it may not or cannot.
    bool save();
    bool hasPendingOperation(const QString &kind, const QString &messageId) const;

    // The cloud configuration: one request at a time, its reply bound to the request and the pet.
    void configurationRequest(const QString &path, const QJsonObject &body);
    void configurationReply(const Result &result, const QString &requestId, const QString &petSnapshot, bool write);
    QJsonObject findFriend(const QString &peerId) const;
    static QJsonObject findById(const QJsonArray &array, const QString &key, const QString &value);
    static bool validText(const QJsonValue &value, int limit);

    // Synchronisation: the end of every refresh cycle.
    void sync();
    void applySync(const Result &result, const QString &cycle, qint64 counter, quint64 writes);
    // Ends a cycle as failed: offline, the desktop cleared, polling slowed (a 401 signs out).
    void syncFailed(const Result &result);
    bool validSyncReply(const QJsonObject &body) const;
    static bool validFriend(const QJsonObject &record);
    static bool validDevice(const QJsonObject &record);
    void markSeen(const QString &id);
    bool queueReceipt(const QString &kind, const QString &messageId);
    // The service's clock, from the last good reply and the monotonic clock since.
    double serverNow() const;
    // Offers at most one of a good reply's new items on the desktop.
    void selectDesktopEvent(const QJsonArray &invitations, const QJsonArray &newPerformances,
                            const QJsonArray &newMessages);

    // Desktop events: the flat map of a record, and publishing it as the one event on screen
    // (neither saved nor announced through changed).
    QVariantMap desktopEventMap(const QString &kind, const QJsonObject &record) const;
    void raiseDesktopEvent(const QString &kind, const QJsonObject &record);
    // May the dance or message be shown: the gate open, addressed to this account, not finished
    // (a JSON null result or readAt), not past its display time, and the sender allowing it.
    bool performanceEligible(const QJsonObject &record) const;
    bool messageEligible(const QJsonObject &record) const;
    // Asks the service for the right to show the dance or message; only a grant raises its event.
    void claimPerformance(const QJsonObject &record);
    void claimMessage(const QJsonObject &message);

    void requestReply(const Result &result);
    void verifyReply(const Result &result, const QString &generationSnapshot);
    void deleteReply(const Result &result);
    // Takes the desktop event off the screen; emits desktopCancelled every time.
    void cancelDesktopEvent(const QString &reason);
    // Shared activities: a live command for the local activity, sent at once; its reply keeps the
    // service's clock and the record, or ends the activity.
    void activityCommand(const QString &command, const QString &activityId, const QJsonObject &fields);
    void activityReply(const Result &result, const QString &run, qint64 counter, const QString &activityId,
                       const QString &command);
    // One tick of the 1000 ms pulse timer.
    void pulse();
    // The local activity becomes this one, in a new run and without a clock sample.
    void joinActivity(const QString &activityId);
    // Ends a shared activity with a command and reason; the local one also leaves the desktop.
    void endActivity(const QString &command, const QString &reason, const QString &activityId);
    void clearLocalActivity(const QString &reason);
    // The presentation gate: online, synchronised within 30 s, no account change running,
    // do-not-disturb off and presentation allowed.
    bool activitiesAllowed() const;
    // May the activity be shown and answered: respond asks whether this account may still answer
    // an invitation, otherwise whether it may take part.
    bool activityEligible(const QJsonObject &activity, bool respond) const;
    // The account mutations: sent at once, one at a time; everything else waits for the reply,
    // and a success starts a refresh that brings the changed account.
    void change(const QString &path, const QJsonObject &body);
    void changeReply(const Result &result);
    // May the desktop go on showing eventId under generation.
    bool canContinue(const QString &eventId, const QString &generation) const;
    // One tick of the 500 ms desktop-event check.
    void expire();
};

} // namespace PetSocial
