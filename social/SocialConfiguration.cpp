// SocialClient: the account's configuration on the service, read and written with a revision
// check, and clearing the local message cache.
#include "SocialClientState.h"

#include "PortableConfiguration.h"

namespace PetSocial {

namespace {

constexpr int configurationTimeout = 15000;

const QString readFirstText = QStringLiteral("请先读取当前账号的云端配置，再明确保存");
const QString refusedDocumentText = QStringLiteral("云端仅接受完整所选白名单字段，不能包含本机路径、凭据或授权");
const QString conflictText = QStringLiteral("云端配置已被其他设备更新，请重新读取后预览");
const QString emptyText = QStringLiteral("此账号还没有云端配置");
const QString savedText = QStringLiteral("云端配置已保存");
const QString readText = QStringLiteral("已读取当前云端配置；恢复仍需本机预览与确认");

// A null record is the service's answer for an account without a configuration, so it passes for a
// read. A write has to bring back the record it stored. A reply without the key yields an
// undefined value, not null, and is refused by the object test.
bool acceptableRecord(const QJsonValue &record, bool write)
{
    if (record.isNull())
        return !write;
    if (!record.isObject())
        return false;
    const QJsonObject object = record.toObject();
    // The revision is checked this strictly because putCloudConfiguration sends it back unchanged
    // as expectedRevision.
    const QJsonValue revision = object.value(QLatin1String("revision"));
    const QJsonValue configuration = object.value(QLatin1String("configuration"));
    return object.value(QLatin1String("schemaVersion")) == QJsonValue(1) && revision.isString()
        && isLowerUuid(revision.toString()) && configuration.isObject()
        && validPortableConfiguration(configuration.toObject());
}

} // namespace

// Does not look at configurationBusy itself: callers must have checked it, and the session, before
// calling.
void SocialClient::State::configurationRequest(const QString &path, const QJsonObject &body)
{
    configurationBusy = true;
    // A fresh id for each request lets configurationReply tell the reply it waits for from a late
    // one. The lambda holds copies of the id and the pet, since both members may change before the
    // reply arrives.
    configurationRequestId = newLowerUuid();
    const QString requestId = configurationRequestId;
    const QString petSnapshot = owner->petId();
    const bool write = path.endsWith(QLatin1String("/put"));
    configurationStatus = write ? QStringLiteral("正在保存云端配置…") : QStringLiteral("正在读取云端配置…");
    emit owner->changed();
    sendRequest(*this, path, body, true, sessionToken(),
                [this, requestId, petSnapshot, write](const Result &result) {
                    configurationReply(result, requestId, petSnapshot, write);
                },
                configurationTimeout, false);
}

void SocialClient::State::configurationReply(const Result &result, const QString &requestId,
                                             const QString &petSnapshot, bool write)
{
    // This test comes before the busy flag is touched, because by then the flag may belong to a
    // newer request.
    if (requestId != configurationRequestId || petSnapshot != owner->petId())
        return;
    configurationBusy = false;
    if (!result.error.isEmpty()) {
        if (result.status == 401) {
            // Signing out resets the configuration; the reason is shown after it.
            signOut([this, code = result.error] { configurationStatus = errorMessage(code); });
        } else {
            // After a 409 the document held here keeps its old revision, so a further put would
            // send that same revision again. Only a successful read brings the newer one.
            configurationStatus = result.status == 409 ? conflictText : errorMessage(result.error);
        }
        emit owner->changed();
        return;
    }
    const QJsonValue record = result.body.value(QLatin1String("record"));
    if (result.body.value(QLatin1String("version")) == QJsonValue(1) && acceptableRecord(record, write)) {
        // A null record becomes an empty object. Together with configurationLoaded this means
        // "read, and there is none", which is what allows a first save.
        configurationDocument = record.toObject();
        configurationLoaded = true;
        // The empty text can only follow a read, as acceptableRecord refuses a write reply without
        // a full record.
        configurationStatus = configurationDocument.isEmpty() ? emptyText : write ? savedText : readText;
    } else {
        // The record read before stays, and so does the right to write over it.
        configurationStatus = errorMessage(QStringLiteral("protocol"));
    }
    emit owner->changed();
}

void SocialClient::getCloudConfiguration()
{
    State &s = *m_state;
    if (s.session.isEmpty() || s.configurationBusy || s.stopped)
        return;
    s.configurationRequest(QStringLiteral("/v1/configuration/get"), { { QStringLiteral("product"), QStringLiteral("pet-tamsel") } });
}

// True means only that the request was handed over. Whether the service stored the document shows
// later in configurationStatus, announced through changed.
bool SocialClient::putCloudConfiguration(const QVariantMap &portable)
{
    State &s = *m_state;
    if (s.session.isEmpty() || s.configurationBusy || s.stopped || !s.configurationLoaded) {
        s.configurationStatus = readFirstText;
        emit changed();
        return false;
    }
    const QJsonObject document = QJsonObject::fromVariantMap(portable);
    if (!validPortableConfiguration(document)) {
        s.configurationStatus = refusedDocumentText;
        emit changed();
        return false;
    }
    // After a read that found nothing the expected revision is null; after one that brought
    // revision R it is R. A successful put replaces the document with the record from its reply,
    // so the next put can follow without another read.
    const QJsonValue expected = s.configurationDocument.isEmpty()
        ? QJsonValue(QJsonValue::Null)
        : s.configurationDocument.value(QLatin1String("revision"));
    s.configurationRequest(QStringLiteral("/v1/configuration/put"),
                           { { QStringLiteral("product"), QStringLiteral("pet-tamsel") },
                             { QStringLiteral("schemaVersion"), 1 },
                             { QStringLiteral("expectedRevision"), expected },
                             { QStringLiteral("configuration"), document } });
    return true;
}

void SocialClient::setLocalConfiguration(std::function<QJsonObject()> source)
{
    m_state->localConfiguration = std::move(source);
}

bool SocialClient::putLocalConfiguration()
{
    // The source is called at each save, so the document is composed at that moment. Without a
    // source an empty map goes through the same checks as any other document.
    const auto &source = m_state->localConfiguration;
    return putCloudConfiguration(source ? source().toVariantMap() : QVariantMap());
}

void SocialClient::clearLocalCache()
{
    State &s = *m_state;
    if (s.session.isEmpty())
        return;
    // The activity and the desktop event end first, because both refer to records in the lists
    // emptied below. They stay ended even when the save fails.
    stopActivity();
    s.cancelDesktopEvent(QStringLiteral("cache-cleared"));
    // save() writes the state as it stands, so the lists must be emptied before it runs. These
    // copies put them back if it fails, keeping memory and file in step.
    const QJsonArray keptMessages = s.messages;
    const QJsonArray keptPerformances = s.performances;
    const QJsonArray keptActivities = s.activities;
    s.messages = QJsonArray();
    s.performances = QJsonArray();
    s.activities = QJsonArray();
    if (s.save()) {
        s.status = QStringLiteral("本机消息缓存已清除；待发送记录保留，服务器记录仍可同步");
    } else {
        // save() has shown the storage message.
        s.messages = keptMessages;
        s.performances = keptPerformances;
        s.activities = keptActivities;
    }
    emit changed();
}

} // namespace PetSocial
