/*
 * Keeps one settings object in memory in step with one document on disk. Construction opens the
 * document, writing the defaults when there is none and adopting an existing one only if it
 * matches exactly what this class would write. Later changes go through apply(), which saves
 * before it touches memory. While the store is unhealthy, apply() refuses and atmosphere() ignores
 * the settings held.
 */
#include "RoomSettings.h"

#include "RoomAtmosphere.h"
#include "StoreChecks.h"

namespace {

const QString keySettings = QStringLiteral("settings");

const StoreTexts texts{
    .directoryOrIdentity = QStringLiteral("农场氛围目录或身份无效，保留原手动背景。"),
    .lockHeld = QStringLiteral("另一实例正在使用农场氛围设置。"),
    .unreadable = QStringLiteral("氛围设置无法读取，原文件已保留。"),
    .damagedOrMismatch = QStringLiteral("氛围设置损坏或身份不符，原文件已保留。"),
    .notWritable = QStringLiteral("氛围设置不可写，原文件已保留。"),
    .modifiedOutside = QStringLiteral("氛围设置已被外部修改，未覆盖。"),
    .saveFailed = QStringLiteral("氛围设置保存失败，未应用更改。"),
};
// The initialiser calls texts.messages(), so texts must stay defined above it: objects in one
// source file are initialised from top to bottom.
const StoreDocumentLayout layout{
    .documentName = RoomSettings::documentName(),
    .readLimit = RoomSettings::readLimit,
    .messages = texts.messages(),
};

} // namespace

// The defaults are in place before open() runs, so each path that fails there leaves valid
// settings in memory. Nothing can be connected to changed yet, so the creator has to read
// healthy() and error() afterwards.
RoomSettings::RoomSettings(const QString &directory, const QString &profileID, const QString &petInstanceID,
                           QObject *parent)
    : QObject(parent)
    , m_profileID(profileID)
    , m_petInstanceID(petInstanceID)
    , m_document(directory, layout, [this](const QString &) { emit changed(); })
    , m_settings(RoomAtmosphere::defaultSettings())
{
    open();
}

RoomSettings::~RoomSettings() = default;

void RoomSettings::open()
{
    // Identities are checked first, so with a bad one the document is never opened and no defaults
    // are written.
    if (!isNonNilUuid(m_profileID) || !isNonNilUuid(m_petInstanceID)) {
        fail(texts.directoryOrIdentity);
        return;
    }
    switch (m_document.open()) {
    case StoreDocument::Opened::Failed:
        return;
    case StoreDocument::Opened::Existing: {
        const QJsonObject parsed = m_document.objectRead();
        // A missing or non-object value reads as an empty object, which valid() then refuses.
        const QJsonObject settings = parsed.value(keySettings).toObject();
        // Rebuilding the document from its settings checks the envelope, the identity and that no
        // other key is present; accept() then requires the exact compact bytes.
        if (!valid(settings) || document(settings) != parsed) {
            fail(texts.damagedOrMismatch);
            return;
        }
        if (!m_document.accept(StoreDocument::compact(parsed)))
            return;
        m_settings = settings;
        break;
    }
    case StoreDocument::Opened::Absent:
        m_document.markOpened();
        // The result can be ignored, since a failed write leaves the same defaults in memory.
        save(m_settings);
        break;
    }
}

QJsonObject RoomSettings::document(const QJsonObject &settings) const
{
    // Both save() and the comparison in open() use this shape, so changing it makes documents
    // already on disk fail to match.
    QJsonObject document = StoreDocument::envelope(1, QStringLiteral("device-local"), m_profileID, m_petInstanceID);
    document.insert(keySettings, settings);
    return document;
}

bool RoomSettings::save(const QJsonObject &settings)
{
    // Memory changes only after the write succeeded, so a failed save keeps the earlier settings
    // in use.
    if (!m_document.save(StoreDocument::compact(document(settings))))
        return false;
    m_settings = settings;
    return true;
}

void RoomSettings::fail(const QString &message)
{
    m_document.fail(message); // emits changed through the document's hook
}

bool RoomSettings::apply(const QString &mode, const QString &phase, const QString &motion)
{
    const QJsonObject candidate{{QStringLiteral("mode"), mode},
                                {QStringLiteral("phase"), phase},
                                {QStringLiteral("motion"), motion}};
    if (!healthy() || !valid(candidate))
        return false;
    // Unchanged settings count as success without a write or a signal.
    if (candidate == m_settings)
        return true;
    if (!save(candidate))
        return false;
    // Emitted after save() has updated m_settings, so connected slots read the new values.
    emit changed();
    return true;
}

QVariantMap RoomSettings::atmosphere(const QString &manualWeather, const QDateTime &now) const
{
    // An empty object fails validation on its size, which selects the still manual scene; the
    // manual weather is still honoured there.
    return resolve(healthy() ? m_settings : QJsonObject{}, manualWeather, now);
}

bool RoomSettings::valid(const QJsonObject &settings)
{
    return RoomAtmosphere::validSettings(settings);
}

QVariantMap RoomSettings::resolve(const QJsonObject &settings, const QString &manualWeather, const QDateTime &now)
{
    return RoomAtmosphere::resolve(settings, manualWeather, now);
}
