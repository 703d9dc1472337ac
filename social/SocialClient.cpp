/*
 * Sets up the account client in a directory of its own for each pair of endpoint and local
 * profile, shows its state to the interface, and ends desktop events and shared activities when
 * time or local policy no longer allows them. The constructor prepares the directory, then the
 * device record, then the credential store, and each step relies on the one before. State holds
 * the data; the getters convert it, and changed() tells the interface to read it again. An
 * activity ends through endActivity, which clears it locally before queueing the news for the
 * service. shutdown() uses that path too, before it marks the client as stopped.
 */
#include "SocialClient.h"

#include "CredentialVault.h"
#include "FileSafety.h"
#include "PrivateDirectory.h"
#include "SocialClientState.h"
#include "SocialEndpoints.h"
#include "SocialFiles.h"
#include "SocialTransport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <stdexcept>

namespace PetSocial {

namespace {

// The largest device record that is read, in bytes. The record holds only two UUIDs and a version,
// so it stays far below this.
constexpr qint64 deviceRecordLimit = 1024;

// Leaves the constructor's try block. The text never reaches the interface, because the handler
// there sets one fixed status for every failure.
[[noreturn]] void failConstruction(const char *what)
{
    throw std::runtime_error(what);
}

QVariantList variantList(const QJsonArray &array)
{
    return array.toVariantList();
}

} // namespace

SocialClient::State::State(SocialClient *owner)
    : owner(owner)
    , network(new QNetworkAccessManager(owner))
    , generation(newLowerUuid())
    , status(QStringLiteral("未登录，离线桌宠可正常使用"))
    , credentials{ { QStringLiteral("version"), 1 }, { QStringLiteral("revocations"), QJsonArray() } }
    , configurationRequestId(newLowerUuid())
    , activityRunId(newLowerUuid())
    , refreshId(newLowerUuid())
    , wallClock([] { return QDateTime::currentMSecsSinceEpoch(); })
    , monotonicClock(&monotonicMs)
{
    // Replaces Qt's default jar, which would keep cookies from replies and send them back with
    // later requests.
    network->setCookieJar(new NoCookies(network));
    syncTimer.setInterval(15000);
    pulseTimer.setInterval(1000);
    expiryTimer.setInterval(500);
    // The sync timer runs while signed in; the activity pulse is driven by the shared activity.
    QObject::connect(&syncTimer, &QTimer::timeout, owner, [owner] { owner->refresh(); });
    QObject::connect(&expiryTimer, &QTimer::timeout, owner, [this] { expire(); });
    QObject::connect(&pulseTimer, &QTimer::timeout, owner, [this] { pulse(); });
    // Only the expiry check runs from the start. The other two timers have their intervals set
    // here but are not started.
    expiryTimer.start();
}

SocialClient::State::~State() = default;

// Empty while no profile is loaded, and the getters below take that to mean a guest.
QString SocialClient::State::accountId() const
{
    return profile.value(QLatin1String("id")).toString();
}

QString SocialClient::State::sessionToken() const
{
    return session.value(QLatin1String("token")).toString();
}

void SocialClient::State::cancelDesktopEvent(const QString &reason)
{
    // The id is taken and the event cleared before the signal goes out, so a slot that calls back
    // finds no current event. With no event on screen the signal still goes out, with an empty id.
    const QString eventId = currentEvent.value(QLatin1String("eventId")).toString();
    currentEvent = QJsonObject();
    emit owner->desktopCancelled(eventId, reason);
}

void SocialClient::State::clearLocalActivity(const QString &reason)
{
    localActivityId.clear();
    activityRunId = newLowerUuid();
    // A negative value marks the anchor as unset. activityServerTime then falls back to the wall
    // clock, and expire leaves the stale-clock test out.
    serverTimeAnchor.monotonic = -1.0;
    pulseTimer.stop();
    activityCommandBusy = false;
    cancelDesktopEvent(reason);
    emit owner->changed();
}

void SocialClient::State::endActivity(const QString &command, const QString &reason, const QString &activityId)
{
    // This must be a copy. Callers pass localActivityId itself by reference, and
    // clearLocalActivity empties it, so activityId may be blank by the time the operation is
    // queued. An empty argument means the local activity.
    const QString id = activityId.isEmpty() ? localActivityId : activityId;
    if (id.isEmpty())
        return;
    // Ending some other activity leaves the local one running and removes the desktop event only
    // if it shows that activity.
    if (id == localActivityId)
        clearLocalActivity(reason);
    else if (currentEvent.value(QLatin1String("eventId")).toString() == id)
        cancelDesktopEvent(reason);
    // The service hears of the end once, through the outbox, even when the reply to a live
    // command never comes.
    const QString kind = QStringLiteral("activity.") + command;
    if (!hasPendingOperation(kind, id))
        enqueue(kind, { { QStringLiteral("messageID"), id } });
}

// The last sync must be less than 30000 ms old, twice the sync timer's interval: 29999 passes,
// 30000 does not. The monotonic clock keeps changes to the system time out of this.
bool SocialClient::State::activitiesAllowed() const
{
    return online && syncAnchor.monotonic >= 0 && monotonicClock() - syncAnchor.monotonic < 30000.0
        && !accountBusy && !doNotDisturb && presentationAllowed;
}

// With respond set, asks whether this account may answer the invitation; otherwise, whether it may
// take part at all. An activity that expires exactly now is already too late.
bool SocialClient::State::activityEligible(const QJsonObject &activity, bool respond) const
{
    if (!activitiesAllowed() || !validActivity(activity) || !activityOpen(activity)
        || !(activity.value(QLatin1String("expiresAt")).toDouble() > serverNow()))
        return false;
    const QString own = accountId();
    const bool initiator = activity.value(QLatin1String("initiator")).toObject().value(QLatin1String("id")).toString() == own;
    // The peer is whichever side is not this account, and it must still be an accepted friend.
    const QString peer = activity.value(QLatin1String(initiator ? "recipient" : "initiator"))
                             .toObject().value(QLatin1String("id")).toString();
    const QJsonObject peerFriend = findFriend(peer);
    if (peerFriend.value(QLatin1String("status")).toString() != QLatin1String("accepted"))
        return false;
    // The initiator needs canInvite and can never answer its own invitation. The recipient needs
    // receiveInvites and can answer only while the status is "invited": a "scheduled" activity
    // passes without respond and fails with it.
    if (initiator)
        return !respond && peerFriend.value(QLatin1String("canInvite")).toBool();
    return peerFriend.value(QLatin1String("receiveInvites")).toBool()
        && (!respond || activity.value(QLatin1String("status")).toString() == QLatin1String("invited"));
}

// Runs every 500 ms. It first drops a desktop event that may no longer be shown, then ends a local
// activity whose server time was last fixed 3000 ms ago or more.
void SocialClient::State::expire()
{
    if (!currentEvent.isEmpty()) {
        const QString eventId = currentEvent.value(QLatin1String("eventId")).toString();
        if (!canContinue(eventId, generation))
            cancelDesktopEvent(QStringLiteral("expired-or-policy"));
    }
    if (!localActivityId.isEmpty() && serverTimeAnchor.monotonic >= 0
        && monotonicClock() - serverTimeAnchor.monotonic >= 3000.0)
        endActivity(QStringLiteral("cancel"), QStringLiteral("clock-stale"), localActivityId);
    // The id is read again because endActivity may have just cleared it. While an activity lasts,
    // this signal makes the interface read activityServerTime anew, since that property has no
    // other notifier.
    if (!localActivityId.isEmpty())
        emit owner->changed();
}

SocialClient::SocialClient(const QString &storageDirectory, const QString &localProfileId, const QString &localPetId,
                           const QUrl &endpoint, QObject *parent, std::shared_ptr<CredentialStore> store)
    : QObject(parent)
    , m_state(std::make_unique<State>(this))
{
    State &s = *m_state;
    s.localProfileId = localProfileId;
    s.localPetId = localPetId;
    s.endpoint = endpoint.isEmpty() ? officialEndpoint() : endpoint;
    s.scopeEndpoint = scopeUrlFor(s.endpoint);
    // Any other endpoint still gets its directory and device record, but its credentials are not
    // restored and it ends with the "not_configured" status.
    s.configured = s.endpoint == officialEndpoint();

    try {
        // The link test has to come before canonicalFilePath below, which would resolve a link and
        // hide it.
        if (!isLowerUuid(localProfileId) || !isLowerUuid(localPetId) || !QDir::isAbsolutePath(storageDirectory)
            || QFileInfo(storageDirectory).isSymLink())
            failConstruction("scope");
        if (!TamselResources::makePrivateDirectoryAlongPath(storageDirectory))
            failConstruction("directory");
        // Gives an empty string for a path that does not exist, so the directory must have been
        // created first.
        const QString canonical = QFileInfo(storageDirectory).canonicalFilePath();
        if (canonical.isEmpty())
            failConstruction("directory");
        // The same profile gets a different directory for each scope URL. Changing anything that
        // goes into this hash would leave existing data behind under the old name.
        s.directory = canonical + QStringLiteral("/social-v1-")
            + sha256Hex(s.scopeEndpoint.toString() + QLatin1Char('|') + localProfileId);
        const QFileInfo scope(s.directory);
        // mkpath succeeds when the path already leads to a directory through a link, so the link
        // is refused first.
        if (scope.isSymLink() || !QDir().mkpath(s.directory))
            failConstruction("directory");
        QFile::setPermissions(s.directory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // A save killed before its rename leaves a whole copy of the file under a marked name (an
        // account cache holds every message). This client is the only writer of its scope, and the
        // application makes it once, holding the storage root's coordinator lock, so no write here
        // is in flight.
        TamselResources::removeWriteLeftovers(s.directory);

        const QString devicePath = s.directory + QStringLiteral("/device.json");
        const QByteArray content = readBounded(devicePath, deviceRecordLimit);
        // No content counts as a first start and gives this installation a new device id.
        if (content.isEmpty()) {
            s.deviceId = newLowerUuid();
            const QJsonObject record{ { QStringLiteral("deviceID"), s.deviceId },
                                      { QStringLiteral("localProfileID"), s.localProfileId },
                                      { QStringLiteral("version"), 1 } };
            writeAtomic(devicePath, QJsonDocument(record).toJson(QJsonDocument::Compact));
        } else {
            QJsonParseError parse{};
            const QJsonDocument document = QJsonDocument::fromJson(content, &parse);
            const QJsonObject record = document.object();
            const QJsonValue version = record.value(QLatin1String("version"));
            const QJsonValue profileId = record.value(QLatin1String("localProfileID"));
            const QJsonValue deviceId = record.value(QLatin1String("deviceID"));
            // A damaged record, or one of another profile, is refused rather than replaced, so the
            // device id never changes silently. The file stays as it is and the client is left
            // unconfigured.
            if (parse.error != QJsonParseError::NoError || !document.isObject() || !version.isDouble()
                || version.toDouble() != 1.0 || profileId != QJsonValue(s.localProfileId) || !deviceId.isString()
                || !isLowerUuid(deviceId.toString()))
                failConstruction("device");
            s.deviceId = deviceId.toString();
        }

        // The default vault keeps to the scope directory, so s.directory must be final by now. A
        // store passed in takes its place.
        s.store = store ? std::move(store) : std::make_shared<CredentialVault>(s.directory);
        s.credentials.insert(QStringLiteral("revocations"), QJsonArray());
        if (s.configured)
            s.restoreCredentials();
    } catch (const std::exception &) {
        s.configured = false;
        s.status = errorMessage(QStringLiteral("credential_store"));
    }
    // Runs after the handler above, so for another endpoint this status replaces a storage error.
    if (s.endpoint != officialEndpoint())
        s.status = errorMessage(QStringLiteral("not_configured"));
}

SocialClient::~SocialClient()
{
    shutdown();
}

QUrl SocialClient::officialEndpoint()
{
    return QUrl(QStringLiteral(TAMSEL_SOCIAL_ENDPOINT));
}

// The official endpoint is named by a separate fixed URL, so the scope directory does not depend
// on the service's address. Any other endpoint names itself.
QUrl SocialClient::scopeUrlFor(const QUrl &endpoint)
{
    return endpoint == officialEndpoint() ? QUrl(QStringLiteral(TAMSEL_SOCIAL_SCOPE_ENDPOINT)) : endpoint;
}

void SocialClient::shutdown()
{
    State &s = *m_state;
    // The destructor calls this again after an explicit shutdown, and the second call must do
    // nothing.
    if (s.stopped)
        return;
    // Comes before stopped is set, so the cancel is queued while the client still counts as
    // running.
    if (!s.localActivityId.isEmpty())
        s.endActivity(QStringLiteral("cancel"), QStringLiteral("shutdown"), s.localActivityId);
    s.stopped = true;
    s.generation = newLowerUuid();
    s.syncTimer.stop();
    s.pulseTimer.stop();
    s.expiryTimer.stop();
    // Iterates over a copy, because abort() emits finished() at once and a handler may change
    // inFlight during the loop.
    const QSet<QNetworkReply *> replies = s.inFlight;
    for (QNetworkReply *reply : replies)
        reply->abort();
    emit changed();
}

void SocialClient::setPresentationAllowed(bool allowed)
{
    State &s = *m_state;
    if (s.presentationAllowed == allowed)
        return;
    s.presentationAllowed = allowed;
    ++s.changeCounter;
    if (!allowed) {
        if (!s.localActivityId.isEmpty())
            s.endActivity(QStringLiteral("cancel"), QStringLiteral("local-policy"), s.localActivityId);
        // Catches an event shown without a local activity; if there was one, endActivity has
        // already cleared the event.
        s.cancelDesktopEvent(QStringLiteral("local-policy"));
    }
    emit changed();
}

void SocialClient::setDoNotDisturb(bool value)
{
    State &s = *m_state;
    if (s.doNotDisturb == value)
        return;
    // Set before anything is ended, so slots reached from the signals below already find
    // activitiesAllowed() false.
    s.doNotDisturb = value;
    ++s.changeCounter;
    if (value) {
        if (!s.localActivityId.isEmpty())
            s.endActivity(QStringLiteral("cancel"), QStringLiteral("do-not-disturb"), s.localActivityId);
        s.cancelDesktopEvent(QStringLiteral("do-not-disturb"));
    }
    emit changed();
}

void SocialClient::resetEmailChallenge()
{
    State &s = *m_state;
    // Does nothing during an authentication request or while signed in, so a challenge in use is
    // not taken away.
    if (s.authBusy || !s.session.isEmpty())
        return;
    s.emailChallenge = QJsonObject();
    s.registrationInviteRequired = false;
    s.pendingEmail.clear();
    s.status = QStringLiteral("输入邮箱获取验证码");
    emit changed();
}

void SocialClient::statusShown()
{
    // Asks notice() rather than the stored text, so a notice that concerns another account is kept
    // for it.
    if (notice().isEmpty())
        return;
    m_state->cacheNotice.clear();
    emit changed();
}

QVariantMap SocialClient::profile() const { return m_state->profile.toVariantMap(); }
QVariantList SocialClient::friends() const { return variantList(m_state->friends); }
QVariantList SocialClient::messages() const { return variantList(m_state->messages); }
QVariantList SocialClient::performances() const { return variantList(m_state->performances); }
QVariantList SocialClient::activities() const { return variantList(m_state->activities); }
QVariantList SocialClient::devices() const { return variantList(m_state->devices); }
QVariantList SocialClient::operations() const { return variantList(m_state->operations); }

QStringList SocialClient::blocked() const
{
    QStringList ids;
    for (const QJsonValue &value : m_state->blocked)
        ids.append(value.toString());
    return ids;
}

// A guest is named after the local profile, as in "guest:" followed by its id. petId() switches at
// the same point, so the two describe the same owner.
QString SocialClient::ownerId() const
{
    const QString account = m_state->accountId();
    return account.isEmpty() ? QStringLiteral("guest:") + m_state->localProfileId : account;
}

QString SocialClient::petId() const
{
    return m_state->accountId().isEmpty() ? m_state->localPetId
                                          : m_state->profile.value(QLatin1String("petID")).toString();
}

QString SocialClient::deviceId() const { return m_state->deviceId; }
QString SocialClient::generation() const { return m_state->generation; }
QString SocialClient::status() const { return m_state->status; }

QString SocialClient::notice() const
{
    const State &s = *m_state;
    return !s.accountId().isEmpty() && s.cacheNoticeAccount == s.accountId() ? s.cacheNotice : QString();
}

bool SocialClient::online() const { return m_state->online; }
// Covers sign-in, account changes, credential restore and sign-out. Work on the cloud
// configuration is reported separately in cloudConfiguration().
bool SocialClient::busy() const
{
    return m_state->authBusy || m_state->accountBusy || m_state->restoringCredentials || m_state->signingOut;
}
bool SocialClient::restoringCredentials() const { return m_state->restoringCredentials; }
QString SocialClient::credentialError() const { return m_state->credentialError; }
bool SocialClient::configured() const { return m_state->configured; }
bool SocialClient::doNotDisturb() const { return m_state->doNotDisturb; }
bool SocialClient::registrationInviteRequired() const { return m_state->registrationInviteRequired; }
QVariantMap SocialClient::emailChallenge() const { return m_state->emailChallenge.toVariantMap(); }
QString SocialClient::localActivityId() const { return m_state->localActivityId; }

double SocialClient::activityServerTime() const
{
    const ClockAnchor &anchor = m_state->serverTimeAnchor;
    if (anchor.monotonic < 0)
        return double(m_state->wallClock());
    // Adds the time passed since the anchor to the server time noted there. With server 100000 at
    // monotonic 2000, a reading at 2350 gives 100350, whatever the system clock does meanwhile.
    return anchor.server + (m_state->monotonicClock() - anchor.monotonic);
}

// Owner, pet and generation go along with the document, so a reader can tell whose it is and
// notice a change between two reads. Before a document is loaded, the revision is an invalid
// variant and the portable part an empty map.
QVariantMap SocialClient::cloudConfiguration() const
{
    const State &s = *m_state;
    return {
        { QStringLiteral("loaded"), s.configurationLoaded },
        { QStringLiteral("busy"), s.configurationBusy },
        { QStringLiteral("status"), s.configurationStatus },
        { QStringLiteral("revision"), s.configurationDocument.value(QLatin1String("revision")).toVariant() },
        { QStringLiteral("portable"), s.configurationDocument.value(QLatin1String("configuration")).toObject().toVariantMap() },
        { QStringLiteral("ownerId"), ownerId() },
        { QStringLiteral("petId"), petId() },
        { QStringLiteral("generation"), s.generation },
    };
}

} // namespace PetSocial
