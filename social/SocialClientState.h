#pragma once

// The engine behind SocialClient: the shared state every social operation reads and writes. Only
// the social area and its tests include this header.

#include "SocialClient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace PetSocial {

struct ClockAnchor {
    double monotonic = -1.0; // negative: no sample
    double server = 0;
};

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
    QSet<QNetworkReply *> inFlight;
    QSet<QString> claimedMessages, claimedPerformances;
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
    bool doNotDisturb = false;
    bool presentationAllowed = true;
    bool stopped = false;

    // Replaceable by tests: wall-clock ms since the epoch, and monotonicMs.
    std::function<qint64()> wallClock;
    std::function<double()> monotonicClock;

    QString accountId() const;
    QString sessionToken() const;

    // Starts reading the stored credentials; the sign-in operations complete it.
    void restoreCredentials();
    // Takes the desktop event off the screen; emits desktopCancelled every time.
    void cancelDesktopEvent(const QString &reason);
    // Ends a shared activity with a command and reason; the local one also leaves the desktop.
    void endActivity(const QString &command, const QString &reason, const QString &activityId);
    void clearLocalActivity(const QString &reason);
    // The presentation gate: online, synchronised within 30 s, no account change running,
    // do-not-disturb off and presentation allowed.
    bool activitiesAllowed() const;
    // May the desktop go on showing eventId under generation.
    bool canContinue(const QString &eventId, const QString &generation) const;
    // One tick of the 500 ms desktop-event check.
    void expire();
};

} // namespace PetSocial
