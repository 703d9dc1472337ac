// SocialClient: sign-in by e-mail code, the credential document and its background restore,
// sign-out with revocation, account deletion.
#include "SocialClient.h"

#include "SocialClientState.h"
#include "FileSafety.h"
#include "SocialFiles.h"
#include "SocialTransport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

namespace PetSocial {

namespace {

constexpr int requestTimeout = 15000;
// Checked both when a record is appended and when a stored document is read, so lowering it would
// make documents that already hold more entries count as corrupt.
constexpr int maxRevocations = 8;
// Applied when the stored blob is read back: a longer one is treated as corrupt and left as it is.
constexpr int maxCredentialBytes = 65536;
constexpr qint64 maxCacheBytes = 4194304;

const QString restoringText = QStringLiteral("正在后台恢复本机登录，离线桌宠可正常使用");
const QString signedOutText = QStringLiteral("未登录，离线桌宠可正常使用");
const QString signedOutRevokeText = QStringLiteral("已退出本机，联网后同步撤销此设备会话");
const QString logoutUnfinished = QStringLiteral("；退出尚未完成，原登录凭据仍保留");
const QString cacheKeptText = QStringLiteral("本机账号记录损坏，已保留原文件并暂停写入");
const QString cacheMovedText = QStringLiteral("本机账号记录损坏，已另存原文件并重新开始");

const QRegularExpression &emailPattern()
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[^\\s@]+@[^\\s@]+\\.[^\\s@]+")));
    return pattern;
}

const QRegularExpression &codePattern()
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{6}")));
    return pattern;
}

QJsonArray revocationsOf(const QJsonObject &credentials)
{
    // A missing or non-array value gives an empty array, so callers need no check of their own.
    return credentials.value(QLatin1String("revocations")).toArray();
}

QJsonValue activeValue(const QJsonObject &session)
{
    // A guest is stored as JSON null. An empty object would fail validSession at the next restore
    // and make the whole document count as corrupt.
    return session.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(session);
}

QString tokenOf(const QJsonValue &record)
{
    return record.toObject().value(QLatin1String("token")).toString();
}

// The document with the record appended to its revocations, while fewer than the limit are held.
bool appendRevocation(QJsonObject &document, const QJsonValue &record)
{
    QJsonArray revocations = revocationsOf(document);
    // When full, the document is left untouched and the caller has to deal with the token some
    // other way.
    if (revocations.size() >= maxRevocations)
        return false;
    revocations.append(record);
    document.insert(QStringLiteral("revocations"), revocations);
    return true;
}

// Moves the first entry with the token to the end, unless it is there already.
bool moveToBack(QJsonArray &queue, const QString &token)
{
    // The last entry is left out on purpose: a token already at the back, or alone in the queue,
    // yields false and so costs no write. With [A, B, C] and token A the result is [B, C, A]. An
    // empty queue gives a bound of -1, and the loop does not run.
    for (qsizetype i = 0; i < queue.size() - 1; ++i) {
        if (tokenOf(queue.at(i)) == token) {
            queue.append(queue.takeAt(i));
            return true;
        }
    }
    return false;
}

// Runs work on a thread of its own, then done on the GUI thread unless context is gone by then.
// work holds only what it captured (the store and its result record), never the client, so it
// may outlive a shutdown.
void runOffGuiThread(QObject *context, std::function<void()> work, std::function<void()> done)
{
    QThread *worker = QThread::create(std::move(work));
    // The thread object frees itself once it has finished; nothing else keeps a pointer to it.
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // With context as the receiver, done is delivered through the event loop of context's thread,
    // and the connection goes away if context is destroyed first.
    QObject::connect(worker, &QThread::finished, context, std::move(done));
    worker->start(QThread::InheritPriority);
}

// Whether a file of the scope directory belongs to the account cache named cacheName: the cache
// itself, a damaged copy set aside ("account-<hash>.damaged-<time>.json"), or what a save killed
// before its rename left beside it, marked by the writer or, from earlier versions' save-file, the
// cache's name with "." and six random letters.
bool ofAccountCache(const QString &name, const QString &cacheName)
{
    // "account-ab.json" becomes "account-ab", the common start of the cache and its damaged
    // copies. The 5 must stay in step with the suffix cachePath() adds.
    const QString base = cacheName.chopped(5); // ".json"
    if (name == cacheName || (name.startsWith(base + QStringLiteral(".damaged-")) && name.endsWith(QStringLiteral(".json"))))
        return true;
    // Marked leftovers are decided here alone; they start with a dot, so the checks further down
    // could not match them.
    if (TamselResources::isWriteLeftover(name))
        return name.startsWith(QLatin1Char('.') + cacheName + QStringLiteral(".tamsel-write."));
    // Seven more characters are the dot and six letters, as in "account-ab.json.XyZabc". Because
    // the full cache name must come first, another account's files do not match.
    if (name.size() != cacheName.size() + 7 || !name.startsWith(cacheName + QLatin1Char('.')))
        return false;
    for (const QChar c : QStringView(name).last(6)) {
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))))
            return false;
    }
    return true;
}

} // namespace

// Checks form only. expiresAt is not compared with the clock, so a stored session past its expiry
// still restores; verifyReply makes that comparison itself for a new one. The same check serves
// the active session and every queued revocation.
bool SocialClient::State::validSession(const QJsonObject &record)
{
    return record.value(QLatin1String("version")) == QJsonValue(1)
        && validToken(record.value(QLatin1String("token")).toString())
        && record.value(QLatin1String("token")).isString()
        && nonNegativeInteger(record.value(QLatin1String("expiresAt")))
        && record.value(QLatin1String("profile")).isObject()
        && validProfile(record.value(QLatin1String("profile")).toObject());
}

QString SocialClient::State::credentialMessage(const QString &kind)
{
    if (kind == QLatin1String("interaction-required"))
        return QStringLiteral("本机登录凭据需要系统授权，已保留原凭据；离线桌宠仍可使用。请使用原签名版本或联系支持后重试");
    if (kind == QLatin1String("access-denied"))
        return QStringLiteral("系统拒绝访问本机登录凭据，原凭据已保留；离线桌宠仍可使用");
    if (kind == QLatin1String("corrupt"))
        return QStringLiteral("本机登录凭据格式损坏，已保留原数据并暂停覆盖；离线桌宠仍可使用");
    // Every other kind ends here, including "unavailable", "cancelled", "changed" and an empty
    // string.
    return QStringLiteral("本机登录凭据暂不可用，原数据已保留；离线桌宠仍可使用，可稍后重试");
}

// Queues a change to the stored document. The document function runs when its write starts, not
// now, so it must build on credentials as they are then; that way queued changes add up instead of
// overwriting each other. done may run before this returns, with false, if writing is not allowed
// at the moment. After a shutdown it is not called.
void SocialClient::State::persistCredentials(std::function<QJsonObject()> document, std::function<void(bool)> done)
{
    credentialWrites.push_back({ std::move(document), std::move(done) });
    startCredentialWrite();
}

void SocialClient::State::startCredentialWrite()
{
    // One write runs at a time. Starting one sets credentialWriting, which ends the loop; refused
    // entries are drained in the same pass.
    while (!stopped && !credentialWriting && !credentialWrites.empty()) {
        // Taken off the queue before done is called, since done may queue another write and enter
        // this function again.
        CredentialWrite next = std::move(credentialWrites.front());
        credentialWrites.pop_front();
        // While a read is running or the last one failed, the stored content is unknown, and a
        // write could destroy a session or revocations nobody has seen.
        if (!credentialsReady || restoringCredentials || !store) {
            status = credentialMessage(credentialError);
            emit owner->changed();
            next.done(false);
            continue;
        }
        const QJsonObject document = next.document();
        // With no session and no revocations an empty blob is written in place of a document;
        // finishRestore reads an empty blob as a guest.
        const bool nothingToKeep = document.value(QLatin1String("active")).isNull() && revocationsOf(document).isEmpty();
        const QByteArray blob = nothingToKeep ? QByteArray() : QJsonDocument(document).toJson(QJsonDocument::Compact);
        credentialWriting = true;
        // Shared because the worker fills it in and the completion reads it later, after this
        // function has returned.
        auto error = std::make_shared<QString>();
        // A keyring that does not answer holds this thread for the whole D-Bus time-out, not the
        // user interface.
        runOffGuiThread(
            owner,
            [store = store, blob, error] {
                // Nothing may escape the lambda: an exception leaving a thread's function would
                // end the process.
                try {
                    store->write(blob);
                } catch (const CredentialError &failure) {
                    *error = credentialKindName(failure.kind);
                } catch (...) {
                    *error = QStringLiteral("unavailable");
                }
            },
            [this, document, error, done = std::move(next.done)] { finishCredentialWrite(document, *error, done); });
    }
}

void SocialClient::State::finishCredentialWrite(const QJsonObject &document, const QString &error,
                                                const std::function<void(bool)> &done)
{
    credentialWriting = false;
    if (stopped)
        return;
    if (error.isEmpty()) {
        // Updated before done runs, so done and the next queued document both start from what is
        // now stored.
        credentials = document;
        done(true);
    } else {
        credentialError = error;
        // The stored content is in doubt after a failed write, so credentials keeps its former
        // value and the writes still waiting are refused by the call below.
        credentialsReady = false; // nothing more is written until a new read succeeds
        status = credentialMessage(credentialError);
        emit owner->changed();
        done(false);
    }
    startCredentialWrite();
    // Takes up a flush that was put off because writes were pending. It is tested after done and
    // the next start, either of which may have left another write on its way.
    if (revocationsWaiting && !credentialWritePending()) {
        revocationsWaiting = false;
        flushRevocations();
    }
}

// Moves the session from active to the revocations in a single write, so there is no moment at
// which the store holds neither the session nor its pending revocation. Both callers check for
// room in the list first, because the result of the append is not looked at here.
void SocialClient::State::persistSignOut(const QJsonValue &leaving, std::function<void(bool)> done)
{
    persistCredentials(
        [this, leaving] {
            QJsonObject document = credentials;
            appendRevocation(document, leaving);
            document.insert(QStringLiteral("active"), QJsonValue::Null);
            return document;
        },
        std::move(done));
}

// Gets rid of a session that must not be used. stored tells whether the keyring already holds it
// as active: if so, a write is needed even when the revocation list is full, to take it out again.
// Otherwise a full list, or a store that cannot be written, leads straight to the service.
void SocialClient::State::forgetSession(const QJsonObject &record, bool stored)
{
    const QString token = tokenOf(record);
    const bool room = revocationsOf(credentials).size() < maxRevocations;
    if (!credentialsReady || restoringCredentials || (!room && !stored)) {
        revokeNow(token, true);
        return;
    }
    // Filled in when the document is built, because the list may have reached its limit between
    // this call and the write.
    auto queued = std::make_shared<bool>(false);
    persistCredentials(
        [this, record, queued] {
            QJsonObject document = credentials;
            *queued = appendRevocation(document, record);
            // Writes the session in use now, or null, which drops the record if it was stored as
            // active.
            document.insert(QStringLiteral("active"), activeValue(session));
            return document;
        },
        [this, token, queued](bool kept) {
            // Only a token that really reached the stored list is left to the queue; in the other
            // cases the service is asked directly.
            if (kept && *queued)
                flushRevocations();
            else
                revokeNow(token, true);
        });
}

// Clears everything tied to the current sign-in and starts a new generation, by which late replies
// and completions see that they are out of date. It does not touch session, credentials,
// logoutPending or status: callers set those themselves, and status has to be set after this call
// or be left to stand.
void SocialClient::State::resetSession()
{
    generation = newLowerUuid();
    ++changeCounter;
    activityRunId = newLowerUuid();
    refreshId = newLowerUuid();
    configurationRequestId = newLowerUuid();
    configurationDocument = QJsonObject();
    configurationStatus.clear();
    configurationBusy = false;
    configurationLoaded = false;
    syncTimer.stop();
    pulseTimer.stop();
    localActivityId.clear();
    serverTimeAnchor.monotonic = -1.0;
    // A copy, because abort() can emit finished at once and handlers of that signal may change the
    // set during the loop.
    const QSet<QNetworkReply *> replies = inFlight;
    for (QNetworkReply *reply : replies) {
        // Requests marked to survive carry on, such as the revocation of a token that is no longer
        // the current one.
        if (!reply->property("survive").toBool())
            reply->abort();
    }
    online = false;
    syncAnchor.monotonic = -1.0;
    outboxInFlight.clear(); // aborted above: its reply never comes
    outboxWaitingCycle.clear();
    // The busy flags are cleared by hand; the next session must not wait for replies that belonged
    // to this one.
    activityCommandBusy = false;
    authBusy = false;
    refreshBusy = false;
    accountBusy = false;
    revoking = false;
    claimedMessages.clear();
    claimedPerformances.clear();
    cancelDesktopEvent(QStringLiteral("session-changed"));
    profile = QJsonObject();
    emailChallenge = QJsonObject();
    registrationInviteRequired = false;
    pendingEmail.clear();
    for (QJsonArray *list : { &friends, &messages, &performances, &activities, &devices, &operations, &blocked, &seen })
        *list = QJsonArray();
}

// Makes a record the session in use. It writes nothing to the keyring: verifyReply stores the
// record first, and finishRestore has just read it there. The reset has to come first, since it
// empties the profile and the lists that are filled afterwards.
void SocialClient::State::activateSession(const QJsonObject &record)
{
    resetSession();
    session = record;
    profile = record.value(QLatin1String("profile")).toObject();
    loadCache();
    emit owner->ownerChanged(owner->ownerId(), owner->petId());
    emit owner->changed();
    syncTimer.start(15000);
    // Put off to the event loop so the caller can finish first, for instance by setting its own
    // status. With owner as the context it is dropped if the client is gone.
    QTimer::singleShot(0, owner, [client = owner] { client->refresh(); });
}

void SocialClient::State::restoreCredentials()
{
    // A read while a write is on its way could see either document; the read waits for none.
    if (stopped || !configured || !store || restoringCredentials || credentialWritePending())
        return;
    restoringCredentials = true;
    // From here until the read succeeds every credential write is refused, so nothing can replace
    // a document that is still being read.
    credentialsReady = false;
    credentialError.clear();
    status = restoringText;
    emit owner->changed();

    // The two snapshots let finishRestore tell whether the user signed out, or the stored session
    // changed, while the read was running.
    const QString generationSnapshot = generation;
    const QString tokenSnapshot = sessionToken();
    auto result = std::make_shared<CredentialReadResult>();
    runOffGuiThread(
        owner,
        [store = store, result] {
            try {
                result->blob = store->read();
            } catch (const CredentialError &error) {
                result->error = credentialKindName(error.kind);
            } catch (...) {
                result->error = QStringLiteral("unavailable");
            }
        },
        [this, result, generationSnapshot, tokenSnapshot] { finishRestore(*result, generationSnapshot, tokenSnapshot); });
}

// Decides what a finished read means. credentials is replaced only after the blob has proved valid
// and consistent with the snapshots. On each early return credentialsReady stays false, which
// keeps the stored data from being overwritten until a later read succeeds.
void SocialClient::State::finishRestore(const CredentialReadResult &result, const QString &generationSnapshot,
                                        const QString &tokenSnapshot)
{
    if (stopped)
        return;
    restoringCredentials = false;
    if (!result.error.isEmpty()) {
        credentialError = result.error;
        // logoutPending stays set here, so the next successful read still completes the sign-out.
        status = credentialMessage(result.error) + (logoutPending ? logoutUnfinished : QString());
        emit owner->changed();
        return;
    }

    // Stands in for an empty blob: a guest with nothing to revoke.
    QJsonObject document{ { QStringLiteral("version"), 1 }, { QStringLiteral("active"), QJsonValue::Null },
                          { QStringLiteral("revocations"), QJsonArray() } };
    if (!result.blob.isEmpty()) {
        QJsonParseError parse{};
        const QJsonDocument parsed = QJsonDocument::fromJson(result.blob, &parse);
        const QJsonObject candidate = parsed.object();
        const QJsonValue active = candidate.value(QLatin1String("active"));
        const QJsonValue revocations = candidate.value(QLatin1String("revocations"));
        bool valid = result.blob.size() <= maxCredentialBytes && parse.error == QJsonParseError::NoError
            && parsed.isObject() && candidate.value(QLatin1String("version")) == QJsonValue(1) && revocations.isArray()
            && revocations.toArray().size() <= maxRevocations
            && (active.isNull() || (active.isObject() && validSession(active.toObject())));
        // Entries are looked at only once the outer form holds. One bad entry rejects the whole
        // document, since dropping it would lose a token that still has to be revoked.
        if (valid) {
            for (const QJsonValue &entry : revocations.toArray())
                valid = valid && entry.isObject() && validSession(entry.toObject());
        }
        if (!valid) {
            credentialError = QStringLiteral("corrupt");
            status = credentialMessage(credentialError);
            emit owner->changed();
            return;
        }
        document = candidate;
    }

    const QJsonValue active = document.value(QLatin1String("active"));
    const QString activeToken = active.toObject().value(QLatin1String("token")).toString();
    bool changedMeanwhile = false;
    // No sign-out or reset during the read: for a signed-in user the stored token must be the one
    // in use, while a guest (empty snapshot) accepts whatever session is stored.
    if (generation == generationSnapshot) {
        // With token A in use, a store holding B or no session at all counts as changed.
        changedMeanwhile = !tokenSnapshot.isEmpty() && activeToken != tokenSnapshot;
    } else if (logoutPending) {
        // A guest signed out during the read: the generation differs and the snapshot is empty, so
        // this is false and the stored session goes on to be signed out below.
        changedMeanwhile = !tokenSnapshot.isEmpty();
    } else {
        credentialError = QStringLiteral("cancelled");
        status = QStringLiteral("登录恢复已取消，原凭据已保留；离线桌宠可正常使用");
        emit owner->changed();
        return;
    }
    if (changedMeanwhile) {
        credentialError = QStringLiteral("changed");
        status = QStringLiteral("本机登录记录已变化，已暂停覆盖；请退出并重新打开应用");
        emit owner->changed();
        return;
    }

    // Assigned before the branches below, because persistSignOut and flushRevocations both work
    // from credentials and need the store marked as ready.
    credentials = document;
    credentialsReady = true;
    const int held = int(revocationsOf(credentials).size());
    if (logoutPending && !active.isNull() && held < maxRevocations) {
        persistSignOut(active, [this](bool stored) {
            if (stored) {
                // Cleared only once the sign-out is stored; after a failed write it stays set and
                // the next restore tries again.
                logoutPending = false;
                status = signedOutRevokeText;
                emit owner->changed();
                flushRevocations();
            } else {
                // The failed write has already put the credential text into status, so this adds
                // to it.
                status += logoutUnfinished;
                emit owner->changed();
            }
        });
    } else if (logoutPending && !active.isNull()) {
        // Without room the token could not be queued, so the store is closed to writes again and
        // the session stays where it is, with the sign-out still pending.
        credentialsReady = false;
        credentialError = QStringLiteral("revocations-full");
        status = QStringLiteral("退出尚未完成，原凭据已保留；待撤销会话已满，请联系支持");
        emit owner->changed();
    } else if (logoutPending) {
        // The store holds no active session, so the sign-out needs no write.
        logoutPending = false;
        status = signedOutRevokeText;
        emit owner->changed();
        flushRevocations();
    } else if (!tokenSnapshot.isEmpty()) {
        // The user was signed in all along and only the store had been out of reach. The session
        // is not activated again, which would empty the lists and start a new generation.
        status = QStringLiteral("已恢复访问本机登录凭据");
        emit owner->changed();
        flushRevocations();
    } else {
        if (generation == generationSnapshot && !active.isNull())
            activateSession(active.toObject());
        else
            status = signedOutText;
        emit owner->changed();
        flushRevocations();
    }
}

// Sends the sign-out for one token directly and ignores the reply. Nothing is queued, so there is
// no second attempt. survive decides whether the request outlasts a resetSession.
void SocialClient::State::revokeNow(const QString &token, bool survive)
{
    sendRequest(*this, QStringLiteral("/v1/logout"), QJsonObject(), true, token, [](const Result &) {}, requestTimeout,
                survive);
}

// Works through the stored revocations one at a time from the front. After each success the list
// is written without that token and the function calls itself again, until the list is empty. If
// that write fails, credentialsReady is false and the next call returns at once, so a broken store
// cannot cause a loop.
void SocialClient::State::flushRevocations()
{
    const QJsonArray revocations = revocationsOf(credentials);
    if (revoking || !configured || !credentialsReady || restoringCredentials || revocations.isEmpty())
        return;
    if (credentialWritePending()) {
        // The list is about to change in the store; the next token is taken from what was stored.
        revocationsWaiting = true;
        return;
    }
    revoking = true;
    // Carried along by value: the list may have changed by the time the reply comes, so the entry
    // is found again by token, not by position.
    const QString token = tokenOf(revocations.first());
    sendRequest(*this, QStringLiteral("/v1/logout"), QJsonObject(), true, token, [this, token](const Result &result) {
        revoking = false;
        if (!result.error.isEmpty() && result.status != 401) {
            // Refused: the token goes to the back, so the ones behind it are tried in later
            // refreshes instead of never; this flush ends here, so one refusal costs one request.
            // While the store is being read again, that read decides the order.
            QJsonArray queue = revocationsOf(credentials);
            if (!credentialsReady || restoringCredentials || !moveToBack(queue, token))
                return;
            persistCredentials(
                [this, token] {
                    // The move is repeated on the document as it is when the write starts; the
                    // copy above only served to tell whether a write is needed.
                    QJsonObject document = credentials;
                    QJsonArray moved = revocationsOf(document);
                    moveToBack(moved, token);
                    document.insert(QStringLiteral("revocations"), moved);
                    document.insert(QStringLiteral("active"), activeValue(session));
                    return document;
                },
                [](bool) {});
            return;
        }
        // Success, or 401: the token is no longer valid on the service either way.
        persistCredentials(
            [this, token] {
                QJsonObject document = credentials;
                QJsonArray remaining = revocationsOf(document);
                // Runs backwards so that a removal does not shift entries still to be checked. It
                // takes out every entry with this token, duplicates included.
                for (qsizetype i = remaining.size() - 1; i >= 0; --i) {
                    if (tokenOf(remaining.at(i)) == token)
                        remaining.removeAt(i);
                }
                document.insert(QStringLiteral("revocations"), remaining);
                document.insert(QStringLiteral("active"), activeValue(session));
                return document;
            },
            [this](bool) { flushRevocations(); });
    }, requestTimeout, true);
}

QString SocialClient::State::cachePath() const
{
    // The hash gives each account its own file and keeps the account id out of the name.
    // ofAccountCache depends on this form and on the ".json" ending.
    return directory + QStringLiteral("/account-") + sha256Hex(accountId()) + QStringLiteral(".json");
}

// Fills the cached lists for the current account. cacheWritable records whether a save may replace
// the file: it is turned off when the file cannot be read, names another owner or cannot be moved
// aside, so that its content is not lost.
void SocialClient::State::loadCache()
{
    // Only the lists kept in the cache are emptied here; friends, devices and blocked are not part
    // of it.
    for (QJsonArray *list : { &messages, &performances, &activities, &operations, &seen })
        *list = QJsonArray();
    cacheWritable = true;
    QByteArray bytes;
    try {
        bytes = readBounded(cachePath(), maxCacheBytes);
    } catch (const std::exception &) {
        cacheWritable = false;
        noteDamagedCache(cacheKeptText);
        return;
    }
    // Nothing to load: the lists stay empty and saving stays allowed.
    if (bytes.isEmpty())
        return;
    QJsonParseError parse{};
    const QJsonDocument parsed = QJsonDocument::fromJson(bytes, &parse);
    const QJsonObject document = parsed.object();
    const QJsonValue owner = document.value(QLatin1String("ownerID"));
    const bool readable = parse.error == QJsonParseError::NoError && parsed.isObject()
        && document.value(QLatin1String("version")) == QJsonValue(1);
    // Tested before the damage check, because a file that fails there is renamed.
    if (readable && owner.isString() && owner.toString() != accountId()) {
        // Another account's file is not ours to move or replace.
        cacheWritable = false;
        noteDamagedCache(cacheKeptText);
        return;
    }
    if (!readable || !loadable(document)) {
        // Kept, but out of the way: the account starts from empty lists and its next save writes a
        // fresh file, instead of never saving on this machine again.
        const QString path = cachePath();
        // Gives "account-<hash>.damaged-<UTC time>.json". ofAccountCache recognises this form, so
        // deleting the account also removes these copies.
        const QString aside = path.chopped(5) + QStringLiteral(".damaged-")
            + QDateTime::fromMSecsSinceEpoch(wallClock()).toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"))
            + QStringLiteral(".json");
        // An existing copy is not replaced. If the move fails for whatever reason, saving stays
        // off, as the next save would overwrite the damaged original.
        cacheWritable = !QFileInfo::exists(aside) && QFile::rename(path, aside);
        if (cacheWritable)
            TamselResources::syncDirectory(directory);
        noteDamagedCache(cacheWritable ? cacheMovedText : cacheKeptText);
        return;
    }
    messages = document.value(QLatin1String("messages")).toArray();
    performances = document.value(QLatin1String("performances")).toArray();
    activities = document.value(QLatin1String("activities")).toArray();
    operations = document.value(QLatin1String("operations")).toArray();
    seen = document.value(QLatin1String("seen")).toArray();
}

void SocialClient::State::noteDamagedCache(const QString &text)
{
    // status is soon replaced by other messages, so the text is also kept in cacheNotice, along
    // with the account it concerns.
    status = cacheNotice = text;
    cacheNoticeAccount = accountId();
}

void SocialClient::State::requestReply(const Result &result)
{
    authBusy = false;
    if (!result.error.isEmpty()) {
        // Remembered for this address until a request succeeds, the address changes or the session
        // is reset.
        if (result.error == QLatin1String("registration_closed"))
            registrationInviteRequired = true;
        status = errorMessage(result.error);
        emit owner->changed();
        return;
    }
    registrationInviteRequired = false;
    const QJsonObject &body = result.body;
    const QJsonValue challengeId = body.value(QLatin1String("challengeID"));
    // Every field is checked before the reply is kept, because verifyCode later takes challengeID
    // and expiresAt from it as they are.
    if (body.value(QLatin1String("version")) != QJsonValue(1) || !challengeId.isString()
        || !isLowerUuid(challengeId.toString()) || !nonNegativeInteger(body.value(QLatin1String("expiresAt")))
        || !nonNegativeInteger(body.value(QLatin1String("retryAfter")))) {
        status = errorMessage(QStringLiteral("protocol"));
        emit owner->changed();
        return;
    }
    emailChallenge = body;
    status = QStringLiteral("验证码已发送，请在10分钟内填写");
    emit owner->changed();
}

void SocialClient::State::verifyReply(const Result &result, const QString &generationSnapshot)
{
    if (generation != generationSnapshot) {
        // Signed out (or reset) while the code was checked: never sign in with this session, and
        // make sure the service forgets it.
        if (!result.error.isEmpty() || !validSession(result.body))
            return;
        // false because this record has not been written to the keyring.
        forgetSession(result.body, false);
        return;
    }
    if (!result.error.isEmpty()) {
        authBusy = false;
        status = errorMessage(result.error);
        emit owner->changed();
        return;
    }
    // A session that has already expired by the local clock is refused as a protocol error, though
    // its form may be right.
    if (!validSession(result.body)
        || result.body.value(QLatin1String("expiresAt")).toDouble() <= double(wallClock())) {
        authBusy = false;
        status = errorMessage(QStringLiteral("protocol"));
        emit owner->changed();
        return;
    }
    // Still busy signing in until the session is kept on this machine.
    const QJsonObject record = result.body;
    // Stored first and activated afterwards. Only active is replaced, so revocations from earlier
    // sign-outs stay queued.
    persistCredentials(
        [this, record] {
            QJsonObject document = credentials;
            document.insert(QStringLiteral("active"), record);
            return document;
        },
        [this, record, generationSnapshot](bool stored) {
            // The generation is checked a second time, since a sign-out is also possible during
            // the keyring write.
            if (generation != generationSnapshot) {
                // Signed out while the keyring was writing: the session is not used after all.
                if (stored)
                    forgetSession(record, true);
                else
                    revokeNow(tokenOf(record), true);
                return;
            }
            authBusy = false;
            if (stored) {
                activateSession(record);
                // Set after activateSession, whose loadCache may have put a damage notice in
                // status; that text is still held in cacheNotice.
                status = QStringLiteral("登录成功");
                emit owner->changed();
                return;
            }
            // Not kept on this machine, so not signed in; the service forgets the session at once.
            emit owner->changed();
            revokeNow(tokenOf(record), false);
        });
}

// Clears this machine after the service has deleted the account. On an error or an unexpected
// reply the session and local files are left alone, and only the busy flag is released.
void SocialClient::State::deleteReply(const Result &result)
{
    if (!result.error.isEmpty()) {
        accountBusy = false;
        status = errorMessage(result.error);
        emit owner->changed();
        return;
    }
    if (result.body.value(QLatin1String("ok")) != QJsonValue(true)) {
        accountBusy = false;
        status = errorMessage(QStringLiteral("protocol"));
        emit owner->changed();
        return;
    }
    // Set before the files are removed, so that no save puts a cache file back while the keyring
    // write is still running.
    accountDeleted = true;
    // Every file that holds this account's messages goes, and none of another account's.
    const QString cacheName = QFileInfo(cachePath()).fileName();
    const QDir scope(directory);
    bool removed = true;
    // Hidden is needed for write leftovers, whose names begin with a dot.
    for (const QString &name : scope.entryList(QDir::Files | QDir::System | QDir::Hidden)) {
        // The removal stands to the left of &&, so after one failure the remaining files are still
        // tried.
        if (ofAccountCache(name, cacheName))
            removed = QFile::remove(scope.filePath(name)) && removed;
    }
    TamselResources::syncDirectory(directory);
    // The deleted account's token is not revoked: the service has forgotten it already. The
    // deletion stays busy until the keyring no longer holds the session.
    session = QJsonObject();
    persistCredentials(
        [this] {
            QJsonObject document = credentials;
            document.insert(QStringLiteral("active"), QJsonValue::Null);
            return document;
        },
        [this, removed](bool persisted) {
            // Runs whether or not the keyring write succeeded: the account is gone on the service,
            // so the user becomes a guest in both cases. It also clears accountBusy.
            resetSession();
            accountDeleted = false; // a guest from here: there is no account to write
            cacheNotice.clear(); // what it spoke of is gone with the account
            status = removed && persisted
                ? QStringLiteral("账号、好友关系、关联消息与授权已由服务端删除，已返回游客模式")
                : QStringLiteral("服务端已删除账号并退出本机；部分本机缓存或已撤销凭据未能清理，请检查本机存储");
            emit owner->ownerChanged(owner->ownerId(), owner->petId());
            emit owner->changed();
        });
}

void SocialClient::requestCode(const QString &email, const QString &invite)
{
    State &s = *m_state;
    if (!s.session.isEmpty()) {
        s.status = errorMessage(QStringLiteral("sign_out_first"));
        emit changed();
        return;
    }
    if (s.authBusy)
        return;
    // Matched before trimming, so an address with spaces around it is refused, not corrected.
    if (email.size() > 254 || !emailPattern().match(email).hasMatch() || invite.size() > 256) {
        s.status = errorMessage(QStringLiteral("email"));
        emit changed();
        return;
    }
    if (s.stopped || s.restoringCredentials)
        return;
    if (!s.credentialsReady) {
        s.status = State::credentialMessage(s.credentialError);
        emit changed();
        return;
    }
    const QString normalised = email.trimmed().toLower();
    // The need for an invite was learnt for the earlier address and says nothing about a different
    // one.
    if (normalised != s.pendingEmail)
        s.registrationInviteRequired = false;
    s.pendingEmail = normalised;
    s.authBusy = true;
    // The earlier challenge is dropped at once, so if this request fails there is none left for
    // verifyCode to use.
    s.emailChallenge = QJsonObject();
    s.status = QStringLiteral("正在发送验证码…");
    emit changed();
    const QJsonObject body{ { QStringLiteral("email"), normalised },
                            { QStringLiteral("deviceID"), s.deviceId },
                            { QStringLiteral("invite"), invite },
                            { QStringLiteral("product"), QStringLiteral("pet-tamsel") } };
    sendRequest(s, QStringLiteral("/v1/auth/request"), body, true, QString(),
                [&s](const Result &result) { s.requestReply(result); }, requestTimeout, false);
}

void SocialClient::verifyCode(const QString &code)
{
    State &s = *m_state;
    if (!s.session.isEmpty()) {
        s.status = errorMessage(QStringLiteral("sign_out_first"));
        emit changed();
        return;
    }
    if (s.authBusy || s.stopped || s.restoringCredentials)
        return;
    if (!s.credentialsReady) {
        s.status = State::credentialMessage(s.credentialError);
        emit changed();
        return;
    }
    const QJsonValue expiresAt = s.emailChallenge.value(QLatin1String("expiresAt"));
    // A missing expiresAt reads as 0 and fails the comparison, and so does a challenge that
    // expires at this very millisecond.
    if (!codePattern().match(code).hasMatch() || s.emailChallenge.isEmpty()
        || !(expiresAt.toDouble() > double(s.wallClock()))) {
        s.status = errorMessage(QStringLiteral("invalid_code"));
        emit changed();
        return;
    }
    s.authBusy = true;
    s.status = QStringLiteral("正在验证邮箱…");
    emit changed();
    const QString generationSnapshot = s.generation;
    const QJsonObject body{ { QStringLiteral("challengeID"), s.emailChallenge.value(QLatin1String("challengeID")) },
                            { QStringLiteral("code"), code },
                            { QStringLiteral("deviceID"), s.deviceId },
                            { QStringLiteral("deviceName"), QStringLiteral("Linux Qt") },
                            { QStringLiteral("product"), QStringLiteral("pet-tamsel") } };
    // Marked to survive a sign-out: the service may already have opened a session, and verifyReply
    // must see the reply to have it forgotten.
    sendRequest(s, QStringLiteral("/v1/auth/verify"), body, true, QString(),
                [&s, generationSnapshot](const Result &result) { s.verifyReply(result, generationSnapshot); },
                requestTimeout, true);
}

void SocialClient::logout()
{
    // Asked for in the account panel, which shows the notice above the status: it has been read.
    m_state->cacheNotice.clear();
    m_state->signOut({});
}

// A guest is reset at once; a signed-in user stays signed in until the keyring holds the sign-out.
// explain, if given, puts its own text in place after status is set and before changed is emitted,
// so listeners see the final message.
void SocialClient::State::signOut(const std::function<void()> &explain)
{
    if (stopped)
        return;
    if (session.isEmpty()) {
        // The store may hold a session that has not been read yet. finishRestore sees this flag
        // and signs that session out instead of activating it.
        if (restoringCredentials || !credentialsReady)
            logoutPending = true;
        resetSession();
        if (restoringCredentials)
            status = QStringLiteral("已返回游客；正在完成原本机登录的退出，不会恢复旧账号");
        else if (!credentialsReady)
            status = credentialMessage(credentialError) + logoutUnfinished;
        else
            status = signedOutText;
        if (explain)
            explain();
        emit owner->ownerChanged(owner->ownerId(), owner->petId());
        emit owner->changed();
        return;
    }
    // With the list full the token could not be kept for revocation, so the sign-out is refused
    // until some have been sent.
    if (!signingOut && revocationsOf(credentials).size() >= maxRevocations) {
        status = QStringLiteral("请联网同步设备退出后再切换账号");
    } else if (!signingOut) {
        // Signed in until the keyring holds the sign-out: a refused write leaves the session in use.
        signingOut = true;
        persistSignOut(session, [this, explain](bool stored) {
            signingOut = false;
            if (!stored) {
                // Still signed in, with the credential text, or what made the sign-out if anything.
                if (explain)
                    explain();
                emit owner->changed();
                return;
            }
            // Emptied only now, because documents built by other queued writes take active from
            // session.
            session = QJsonObject();
            resetSession();
            status = signedOutRevokeText;
            if (explain)
                explain();
            emit owner->ownerChanged(owner->ownerId(), owner->petId());
            emit owner->changed();
            flushRevocations();
        });
    }
    // Whatever made the sign-out says so now, and again once it is through.
    if (explain)
        explain();
    emit owner->changed();
}

void SocialClient::deleteAccount(const QString &confirmation)
{
    State &s = *m_state;
    // An exact match is needed; "delete" or added spaces are refused.
    if (confirmation != QLatin1String("DELETE")) {
        s.status = errorMessage(QStringLiteral("invalid_input"));
        emit changed();
        return;
    }
    if (s.stopped || !s.configured || s.session.isEmpty() || s.authBusy || s.accountBusy || s.restoringCredentials
        || s.signingOut)
        return;
    s.endActivity(QStringLiteral("cancel"), QStringLiteral("account-deletion"), QString());
    ++s.changeCounter;
    s.refreshId = newLowerUuid();
    s.refreshBusy = false;
    // Keeps refresh() and a second deletion out until deleteReply fails or the final reset clears
    // it.
    s.accountBusy = true;
    s.online = false;
    s.syncAnchor.monotonic = -1.0;
    s.claimedMessages.clear();
    s.claimedPerformances.clear();
    s.cancelDesktopEvent(QStringLiteral("account-deletion"));
    s.status = QStringLiteral("正在删除账号及关联授权…");
    emit changed();
    // Sent with the current token, which is why the session is kept until the service has
    // confirmed.
    sendRequest(s, QStringLiteral("/v1/account/delete"), { { QStringLiteral("confirmation"), QStringLiteral("DELETE") } },
                true, s.sessionToken(), [&s](const Result &result) { s.deleteReply(result); }, requestTimeout, false);
}

void SocialClient::refresh()
{
    State &s = *m_state;
    if (s.stopped || !s.configured)
        return;
    // Comes before the session check, so a guest's queued sign-outs are sent as well.
    s.flushRevocations();
    if (s.refreshBusy || s.accountBusy || s.signingOut || s.session.isEmpty())
        return;
    s.refreshId = newLowerUuid();
    s.refreshBusy = true;
    s.flush(0);
}

void SocialClient::retryCredentialRestore()
{
    State &s = *m_state;
    // Not during a sign-in: a running read refuses credential writes, so the new session could not
    // be stored and would be revoked.
    if (s.stopped || s.authBusy)
        return;
    s.restoreCredentials();
}

} // namespace PetSocial
