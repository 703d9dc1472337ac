/*
 * Keeps a farm of nine plots in one JSON document and changes it by copying the state, editing the
 * copy and saving it; the copy becomes current only when the save succeeds. Opening, importing an
 * older farm and restoring a backup all pass through the same strict parser, so they share one set
 * of rules. Growth is not stored: it is worked out from the sowing time and the clock whenever it
 * is asked for. An import keeps the farm it replaced inside the document, which allows one step
 * back.
 */
#include "FarmStore.h"

#include "StoreChecks.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator64>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace {

const QString kScopeKey = QStringLiteral("accountScope");
const QString kScope = QStringLiteral("guest-local");

// The farm words each failure on its own and refuses a save while unhealthy quietly, keeping its
// earlier text.
const StoreDocumentLayout kLayout{
    .documentName = QStringLiteral("farm-v1.json"),
    .lockName = QStringLiteral("farm.lock"),
    .readLimit = FarmStore::kReadLimit,
    .messages = {
        .directoryUnsafe = QStringLiteral("农场目录无法安全打开。"),
        .fileLinked = QStringLiteral("农场文件是链接，已保留原文件。"),
        .lockHeld = QStringLiteral("另一个塔森内测实例正在使用此农场，未修改资料。"),
        .unreadable = QStringLiteral("农场存档无法读取，已保留原文件。"),
        .damaged = QStringLiteral("农场存档损坏，已保留原文件。"),
        .mismatch = QStringLiteral("农场存档或所属身份不匹配，已保留原文件且停止写入。"),
        .notWritable = {},
        .targetChanged = QStringLiteral("农场保存目标已变化，原存档已保留。"),
        .modifiedOutside = QStringLiteral("农场文件已被修改，已保留文件并停止写入。"),
        .saveFailed = QStringLiteral("农场保存失败，当前操作未提交。"),
    },
};

// These names must match the ones in growthSeconds, reward, cropTitle and cropSymbol. A crop known
// only here could be sown but would have a growth time of 0 and never ripen.
bool isKnownCrop(const QString &crop)
{
    return crop == QLatin1String("radish") || crop == QLatin1String("corn") || crop == QLatin1String("watermelon");
}

bool isBalance(const QString &balance)
{
    return balance == QLatin1String("pet") || balance == QLatin1String("balanced") || balance == QLatin1String("farm");
}

// Equal size plus every listed key present means no extra key, provided the list names none twice.
bool hasExactly(const QJsonObject &object, std::initializer_list<const char *> keys)
{
    if (object.size() != qsizetype(keys.size()))
        return false;
    for (const char *key : keys) {
        if (!object.contains(QLatin1String(key)))
            return false;
    }
    return true;
}

// Seconds between 1970-01-01 and 2001-01-01, the epoch of the earlier generation's sowing times.
constexpr double kLegacyEpochOffset = 978307200.0;
// Once these are removed from a local document, exactly the five farm keys must remain, or
// parseFarm refuses it. A new envelope key therefore has to be added here and in open().
const char *const kEnvelopeKeys[] = {"schemaVersion", "product", "accountScope", "profileID", "petInstanceID", "adoption"};

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// One legacy plot in the current plot form, its `id` being its place; false refuses the document.
bool convertLegacyPlot(const QJsonValue &value, int count, std::array<bool, 9> &seen, QJsonObject &out, int &place)
{
    if (!value.isObject())
        return false;
    const QJsonObject plot = value.toObject();
    // Unknown keys refuse the plot. Missing ones are caught below by the type checks, except crop
    // and plantedAt, which may both be absent.
    for (auto it = plot.begin(); it != plot.end(); ++it) {
        const QString key = it.key();
        if (key != QLatin1String("id") && key != QLatin1String("tilled") && key != QLatin1String("crop")
            && key != QLatin1String("plantedAt") && key != QLatin1String("watered"))
            return false;
    }
    const QJsonValue id = plot.value(QLatin1String("id"));
    if (!isIntegralInRange(id, 0, count - 1))
        return false;
    // The range check comes first because place indexes the array. With duplicates refused too,
    // count plots with ids from 0 to count - 1 fill every place exactly once.
    place = id.toInt();
    if (seen[size_t(place)])
        return false;
    seen[size_t(place)] = true;
    const QJsonValue tilled = plot.value(QLatin1String("tilled"));
    const QJsonValue watered = plot.value(QLatin1String("watered"));
    if (!tilled.isBool() || !watered.isBool())
        return false;
    const QJsonValue crop = plot.value(QLatin1String("crop"));
    const QJsonValue plantedAt = plot.value(QLatin1String("plantedAt"));
    // An empty string, not null, marks a plot without a crop in the current form.
    QJsonValue convertedCrop = QString();
    qint64 convertedTime = 0;
    if (crop.isUndefined() || crop.isNull()) {
        // A sowing time without a crop contradicts itself and refuses the document.
        if (!plantedAt.isUndefined() && !plantedAt.isNull())
            return false;
    } else {
        if (!plantedAt.isDouble())
            return false;
        // From seconds since 2001 to milliseconds since 1970: 1.5 becomes 978307201500.
        const double ms = (plantedAt.toDouble() + kLegacyEpochOffset) * 1000.0;
        // Checked while still a double, since converting a non-finite or too large value to qint64
        // would be undefined.
        if (!std::isfinite(ms) || ms < 1.0 || ms > double(FarmStore::kSowingLimitMs))
            return false;
        convertedCrop = crop; // parseFarm decides whether it is a crop at all
        convertedTime = qint64(std::round(ms));
    }
    out = QJsonObject{
        {QStringLiteral("id"), place},
        {QStringLiteral("tilled"), tilled},
        {QStringLiteral("crop"), convertedCrop},
        {QStringLiteral("plantedAt"), convertedTime},
        {QStringLiteral("watered"), watered},
    };
    return true;
}

double defaultRandom01()
{
    // The top 53 of 64 random bits scaled by 2^-53 give evenly spaced values from 0 up to just
    // below 1, the range harvest() requires.
    return double(QRandomGenerator64::global()->generate64() >> 11) * 0x1.0p-53;
}

} // namespace

// An empty clock or random function is replaced by the real one. open() runs in the body because
// it needs the clock, the ids and the document already built.
FarmStore::FarmStore(const QString &directory, const QString &profileID, const QString &petInstanceID,
                     std::function<qint64()> nowMs, std::function<double()> random01, QObject *parent)
    : QObject(parent)
    , m_profileID(profileID)
    , m_petInstanceID(petInstanceID)
    , m_nowMs(nowMs ? std::move(nowMs) : std::function<qint64()>([] { return QDateTime::currentMSecsSinceEpoch(); }))
    , m_random01(random01 ? std::move(random01) : std::function<double()>(defaultRandom01))
    , m_document(directory, kLayout, [this](const QString &) { emit changed(); })
{
    open(profileID, petInstanceID);
}

FarmStore::~FarmStore() = default;

void FarmStore::fail(const QString &message)
{
    m_document.fail(message);
}

// Ends in one of three ways: failed, a new farm written at once, or an existing document checked
// and taken over. m_state is replaced only in the last case, after every check has passed.
void FarmStore::open(const QString &profileID, const QString &petInstanceID)
{
    // An empty id is allowed and means that the file's id is taken or a new one made. A malformed
    // one fails before the document is opened.
    if ((!profileID.isEmpty() && !isUuidString(profileID)) || (!petInstanceID.isEmpty() && !isUuidString(petInstanceID))) {
        fail(QStringLiteral("本地档案身份无效。"));
        return;
    }

    switch (m_document.open()) {
    case StoreDocument::Opened::Failed:
        return;
    case StoreDocument::Opened::Absent:
        // Only an id the caller left out is made up. The save that follows writes the ids together
        // with the starting farm, so the next opening finds them.
        if (m_profileID.isEmpty())
            m_profileID = mintUuidString();
        if (m_petInstanceID.isEmpty())
            m_petInstanceID = mintUuidString();
        m_document.markOpened();
        if (save(m_state))
            m_status = QStringLiteral("欢迎来到塔森农场，先为地块松土。");
        return;
    case StoreDocument::Opened::Existing:
        break;
    }

    const QJsonObject document = m_document.objectRead();
    // The members take the file's ids first, because encode() below writes them; the ids the
    // caller asked for are still in the parameters and are compared there.
    m_profileID = document.value(QLatin1String("profileID")).toString();
    m_petInstanceID = document.value(QLatin1String("petInstanceID")).toString();

    const QJsonValue version = document.value(QLatin1String("schemaVersion"));
    const QJsonValue product = document.value(QLatin1String("product"));
    const QJsonValue scope = document.value(kScopeKey);
    // Schema versions 1 and 2 are accepted. An id passed by the caller must equal the one in the
    // file, while an empty one accepts whichever valid id is there.
    const bool envelope = isIntegralInRange(version, 1, 2) && product.isString()
        && product.toString() == StoreDocument::product() && scope.isString() && scope.toString() == kScope && isUuidString(m_profileID) && isUuidString(m_petInstanceID)
        && (profileID.isEmpty() || profileID == m_profileID)
        && (petInstanceID.isEmpty() || petInstanceID == m_petInstanceID);
    if (!envelope) {
        fail(m_document.messages().mismatch);
        return;
    }
    const int documentVersion = version.toInt();

    QJsonObject farm = document;
    for (const char *key : {"schemaVersion", "product", "accountScope", "profileID", "petInstanceID", "adoption"})
        farm.remove(QLatin1String(key));
    State parsed;
    QJsonObject adoption;
    bool valid = parseFarm(farm, parsed);
    // Version 1 must not have an adoption key at all; version 2 must have it as an object, empty
    // when there is nothing to go back to.
    if (valid && documentVersion == 1) {
        valid = !document.contains(QLatin1String("adoption"));
    } else if (valid) {
        const QJsonValue value = document.value(QLatin1String("adoption"));
        adoption = value.toObject();
        valid = value.isObject() && validAdoption(adoption);
    }
    if (!valid) {
        fail(m_document.messages().mismatch);
        return;
    }
    // The parsed values are encoded again in the file's own version and handed to accept(); the
    // members below are set only if it agrees.
    if (!m_document.accept(encode(parsed, documentVersion, adoption)))
        return;
    m_state = parsed;
    m_version = documentVersion;
    m_adoption = adoption;
    m_status = QStringLiteral("农场已恢复。");
}

// Empty means no earlier farm is kept. Otherwise the record must hold a complete farm that
// parseFarm accepts, because restoreBeforeAdoption() loads exactly that object.
bool FarmStore::validAdoption(const QJsonObject &adoption)
{
    if (adoption.isEmpty())
        return true;
    if (!hasExactly(adoption, {"before", "sourceSHA256", "adoptedAt"}))
        return false;
    const QJsonValue before = adoption.value(QLatin1String("before"));
    const QJsonValue source = adoption.value(QLatin1String("sourceSHA256"));
    State ignored;
    return before.isObject() && parseFarm(before.toObject(), ignored) && source.isString()
        && isLowerHexSha256(source.toString())
        && isIntegralInRange(adoption.value(QLatin1String("adoptedAt")), 1, double(kTimeLimitMs));
}

// Reshapes the older document into the current farm form and leaves the judgement of crops, coins,
// scale and balance to parseFarm. The outputs are written only on success; version and plotCount
// may be null.
bool FarmStore::parseLegacy(const QByteArray &bytes, State &out, int *version, int *plotCount)
{
    if (bytes.isEmpty() || bytes.size() > kReadLimit)
        return false;
    QJsonParseError error{};
    const QJsonDocument parsed = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !parsed.isObject())
        return false;
    QJsonObject legacy = parsed.object();
    if (!hasExactly(legacy, {"version", "plots", "visible", "scale", "balance", "coins"}))
        return false;
    const QJsonValue versionValue = legacy.value(QLatin1String("version"));
    const QJsonValue plotsValue = legacy.value(QLatin1String("plots"));
    if (!isIntegralInRange(versionValue, 1, 2) || !plotsValue.isArray())
        return false;
    const QJsonArray legacyPlots = plotsValue.toArray();
    const int count = int(legacyPlots.size());
    // An older farm has either 4 or 9 plots; another number is refused.
    if (count != 4 && count != 9)
        return false;
    // With the version gone, the remaining keys are the five that parseFarm expects.
    legacy.remove(QLatin1String("version"));

    std::array<QJsonObject, 9> placed{};
    std::array<bool, 9> seen{};
    for (const QJsonValue &value : legacyPlots) {
        QJsonObject converted;
        int place = 0;
        if (!convertLegacyPlot(value, count, seen, converted, place))
            return false;
        placed[size_t(place)] = converted;
    }
    QJsonArray plots;
    // Plots are laid out by id, not by their order in the file. A farm of 4 keeps places 0 to 3
    // and gets untilled, empty plots at 4 to 8.
    for (int i = 0; i < 9; ++i) {
        if (i < count) {
            plots.append(placed[size_t(i)]);
        } else {
            plots.append(QJsonObject{
                {QStringLiteral("id"), i},
                {QStringLiteral("tilled"), false},
                {QStringLiteral("crop"), QString()},
                {QStringLiteral("plantedAt"), 0},
                {QStringLiteral("watered"), false},
            });
        }
    }
    legacy.insert(QStringLiteral("plots"), plots);
    State state;
    if (!parseFarm(legacy, state))
        return false;
    out = state;
    if (version)
        *version = versionValue.toInt();
    if (plotCount)
        *plotCount = count;
    return true;
}

// Changes nothing and returns an empty map if the store is unhealthy or the bytes are refused. The
// revision in the result is what adoptLegacy() later expects back; replacesRollback tells that an
// earlier kept farm would be overwritten.
QVariantMap FarmStore::previewLegacy(const QByteArray &bytes) const
{
    State legacy;
    int version = 0;
    int count = 0;
    if (!healthy() || !parseLegacy(bytes, legacy, &version, &count))
        return {};
    const int planted = int(std::count_if(legacy.plots.begin(), legacy.plots.end(),
                                          [](const Plot &plot) { return !plot.crop.isEmpty(); }));
    return QVariantMap{
        {QStringLiteral("sourceSHA256"), sha256Hex(bytes)},
        {QStringLiteral("revision"), revision()},
        {QStringLiteral("version"), version},
        {QStringLiteral("sourcePlots"), count},
        {QStringLiteral("planted"), planted},
        {QStringLiteral("coins"), int(legacy.coins)},
        {QStringLiteral("currentCoins"), int(m_state.coins)},
        {QStringLiteral("visible"), legacy.visible},
        {QStringLiteral("scale"), legacy.scale},
        {QStringLiteral("balance"), legacy.balance},
        {QStringLiteral("replacesRollback"), !m_adoption.isEmpty()},
    };
}

bool FarmStore::adoptLegacy(const QByteArray &bytes, const QString &expectedRevision)
{
    const qint64 now = m_nowMs();
    State legacy;
    // A revision that has moved since the preview refuses the import, so the farm replaced is the
    // one the preview was compared with. The time must fit the range validAdoption() allows, or
    // the saved record could not be opened again.
    if (!healthy() || revision() != expectedRevision || !parseLegacy(bytes, legacy) || now < 1 || now > kTimeLimitMs)
        return false;
    // Holds the whole current farm but not its own adoption record, so going back reaches one step
    // only.
    const QJsonObject record{
        {QStringLiteral("before"), farmObject(m_state)},
        {QStringLiteral("sourceSHA256"), sha256Hex(bytes)},
        {QStringLiteral("adoptedAt"), now},
    };
    if (!saveAdoption(legacy, record))
        return false;
    m_status = QStringLiteral("已采用旧农场快照；原旧版存档未修改。");
    emit changed();
    return true;
}

// Loads the kept farm and clears the record, so a second call without a new import returns false.
// Progress made since the import is given up.
bool FarmStore::restoreBeforeAdoption(const QString &expectedRevision)
{
    State before;
    if (!healthy() || revision() != expectedRevision || m_adoption.isEmpty()
        || !parseFarm(m_adoption.value(QLatin1String("before")).toObject(), before))
        return false;
    if (!saveAdoption(before, {}))
        return false;
    m_status = QStringLiteral("已切回采用前的农场；采用后的本机进度已舍弃。");
    emit changed();
    return true;
}

// save() encodes m_version and m_adoption, so both must change before it runs and go back if it
// fails. The version becomes 2 because encode() writes the adoption key only for that version.
bool FarmStore::saveAdoption(const State &state, const QJsonObject &adoption)
{
    const QJsonObject keptAdoption = m_adoption;
    const int keptVersion = m_version;
    m_adoption = adoption;
    m_version = 2;
    if (!save(state)) {
        m_adoption = keptAdoption;
        m_version = keptVersion;
        return false;
    }
    m_state = state;
    return true;
}

// Applies the envelope and farm rules of open() to a document in memory, without a store. Both
// have to change together, or a document accepted here could be refused on opening.
bool FarmStore::validateLocalDocument(const QJsonObject &document, const QString &profileID,
                                      const QString &petInstanceID)
{
    if (!isUuidString(profileID) || !isUuidString(petInstanceID))
        return false;
    const QJsonValue version = document.value(QLatin1String("schemaVersion"));
    // Comparing whole JSON values also refuses a wrong type or a missing key.
    if (document.value(QLatin1String("profileID")) != QJsonValue(profileID)
        || document.value(QLatin1String("petInstanceID")) != QJsonValue(petInstanceID)
        || document.value(QLatin1String("product")) != QJsonValue(StoreDocument::product())
        || document.value(kScopeKey) != QJsonValue(kScope) || !isIntegralInRange(version, 1, 2))
        return false;
    QJsonObject farm = document;
    for (const char *key : kEnvelopeKeys)
        farm.remove(QLatin1String(key));
    State ignored;
    if (!parseFarm(farm, ignored))
        return false;
    const QJsonValue adoption = document.value(QLatin1String("adoption"));
    if (version.toInt() == 1)
        return adoption.isUndefined();
    return adoption.isObject() && validAdoption(adoption.toObject());
}

// The document's own ids serve as the expected ones, so only their form is checked. A refused
// document gives an empty object.
QJsonObject FarmStore::backupDocumentFromLocal(const QJsonObject &localDocument)
{
    if (!validateLocalDocument(localDocument, localDocument.value(QLatin1String("profileID")).toString(),
                               localDocument.value(QLatin1String("petInstanceID")).toString()))
        return {};
    QJsonObject farm = localDocument;
    for (const char *key : kEnvelopeKeys)
        farm.remove(QLatin1String(key));
    // Only the farm goes into the backup; ids and the kept earlier farm stay behind. This
    // schemaVersion counts the backup format and is 1 even for a local document of version 2.
    return QJsonObject{{QStringLiteral("schemaVersion"), 1}, {QStringLiteral("farm"), farm}};
}

bool FarmStore::validateBackupDocument(const QJsonObject &backupDocument)
{
    State ignored;
    return hasExactly(backupDocument, {"schemaVersion", "farm"})
        && backupDocument.value(QLatin1String("schemaVersion")) == QJsonValue(1)
        && backupDocument.value(QLatin1String("farm")).isObject()
        && parseFarm(backupDocument.value(QLatin1String("farm")).toObject(), ignored);
}

// The way back from backupDocumentFromLocal: the farm is given the ids passed in, not those it was
// saved under. An invalid backup or id gives an empty object.
QJsonObject FarmStore::localDocumentForBackup(const QJsonObject &backupDocument, const QString &profileID,
                                              const QString &petInstanceID)
{
    if (!validateBackupDocument(backupDocument) || !isUuidString(profileID) || !isUuidString(petInstanceID))
        return {};
    QJsonObject document = backupDocument.value(QLatin1String("farm")).toObject();
    const QJsonObject head = StoreDocument::envelope(2, kScope, profileID, petInstanceID, kScopeKey);
    for (auto it = head.begin(); it != head.end(); ++it)
        document.insert(it.key(), it.value());
    // Version 2 requires the key, and empty says there is no earlier farm to restore.
    document.insert(QStringLiteral("adoption"), QJsonObject());
    return document;
}

// The inverse of parseFarm: it writes the same five keys, and each plot's id is its index, as the
// parser demands.
QJsonObject FarmStore::farmObject(const State &state)
{
    QJsonArray plots;
    for (int i = 0; i < int(state.plots.size()); ++i) {
        const Plot &plot = state.plots[size_t(i)];
        plots.append(QJsonObject{
            {QStringLiteral("id"), i},
            {QStringLiteral("tilled"), plot.tilled},
            {QStringLiteral("crop"), plot.crop},
            {QStringLiteral("plantedAt"), plot.plantedAt},
            {QStringLiteral("watered"), plot.watered},
        });
    }
    return QJsonObject{
        {QStringLiteral("coins"), state.coins},
        {QStringLiteral("visible"), state.visible},
        {QStringLiteral("scale"), state.scale},
        {QStringLiteral("balance"), state.balance},
        {QStringLiteral("plots"), plots},
    };
}

// All or nothing: out is assigned only after every check, so a refused farm leaves the caller's
// state untouched. Extra or missing keys refuse it just as wrong values do.
bool FarmStore::parseFarm(const QJsonObject &farm, State &out)
{
    if (!hasExactly(farm, {"plots", "visible", "scale", "balance", "coins"}))
        return false;
    const QJsonValue visible = farm.value(QLatin1String("visible"));
    if (!visible.isBool())
        return false;
    const QJsonValue scale = farm.value(QLatin1String("scale"));
    // The same limits that setScale() clamps to; moving one without the other would let the store
    // save a scale it cannot open.
    if (!scale.isDouble() || !std::isfinite(scale.toDouble()) || scale.toDouble() < 0.6 || scale.toDouble() > 1.2)
        return false;
    const QJsonValue balance = farm.value(QLatin1String("balance"));
    if (!balance.isString() || !isBalance(balance.toString()))
        return false;
    const QJsonValue coins = farm.value(QLatin1String("coins"));
    // The upper limit is the largest qint32, so the conversion further down cannot overflow.
    if (!isIntegralInRange(coins, 0, 2147483647.0))
        return false;
    const QJsonValue plotsValue = farm.value(QLatin1String("plots"));
    if (!plotsValue.isArray() || plotsValue.toArray().size() != 9)
        return false;

    State state;
    const QJsonArray plots = plotsValue.toArray();
    for (int i = 0; i < 9; ++i) {
        const QJsonValue value = plots.at(i);
        if (!value.isObject())
            return false;
        const QJsonObject object = value.toObject();
        if (!hasExactly(object, {"crop", "id", "plantedAt", "tilled", "watered"}))
            return false;
        const QJsonValue id = object.value(QLatin1String("id"));
        const QJsonValue tilled = object.value(QLatin1String("tilled"));
        const QJsonValue watered = object.value(QLatin1String("watered"));
        const QJsonValue crop = object.value(QLatin1String("crop"));
        const QJsonValue plantedAt = object.value(QLatin1String("plantedAt"));
        // Plots must stand in order with id equal to index; a list with ids 1, 0, 2 is refused,
        // not sorted.
        if (!id.isDouble() || id.toDouble() != double(i) || !tilled.isBool() || !watered.isBool() || !crop.isString()
            || !isIntegralInRange(plantedAt, 0, double(kTimeLimitMs)))
            return false;
        Plot plot;
        plot.tilled = tilled.toBool();
        plot.watered = watered.toBool();
        plot.crop = crop.toString();
        plot.plantedAt = qint64(plantedAt.toDouble());
        // A plot is either empty, with no crop, time 0 and no water, or holds a known crop on
        // tilled soil with a positive time. Watered without a crop is refused, while tilled
        // without a crop is fine.
        if ((!plot.crop.isEmpty() || plot.plantedAt != 0 || plot.watered)
            && (!isKnownCrop(plot.crop) || !plot.tilled || plot.plantedAt <= 0))
            return false;
        state.plots[size_t(i)] = plot;
    }
    state.visible = visible.toBool();
    state.scale = scale.toDouble();
    state.balance = balance.toString();
    state.coins = qint32(coins.toDouble());
    out = state;
    return true;
}

// Takes version and adoption as arguments so that open() can encode a file's values before the
// members hold them.
QByteArray FarmStore::encode(const State &state, int version, const QJsonObject &adoption) const
{
    QJsonObject document = farmObject(state);
    const QJsonObject head = StoreDocument::envelope(version, kScope, m_profileID, m_petInstanceID, kScopeKey);
    for (auto it = head.begin(); it != head.end(); ++it)
        document.insert(it.key(), it.value());
    if (version == 2)
        document.insert(QStringLiteral("adoption"), adoption);
    return StoreDocument::compact(document);
}

bool FarmStore::save(const State &state)
{
    return m_document.save(encode(state, m_version, m_adoption));
}

// The one path for player actions and settings: save, then replace the state, then signal. On a
// failed save nothing changes in memory and false goes back to the caller. Listeners to changed
// already see the new state, and actionCommitted follows only for a named action.
bool FarmStore::commit(const State &next, const QString &status, const QString &action, int plot)
{
    if (!save(next))
        return false;
    m_state = next;
    m_status = status;
    emit changed();
    if (!action.isEmpty())
        emit actionCommitted(action, plot);
    return true;
}

// Also requires a healthy store, so the plot actions need no check of their own for that.
bool FarmStore::validIndex(int plot) const
{
    return plot >= 0 && plot <= 8 && healthy();
}

// Seconds from sowing to ripeness without water. An unknown crop gives 0, which progress() tests
// before it divides.
int FarmStore::growthSeconds(const QString &crop)
{
    if (crop == QLatin1String("radish"))
        return 300;
    if (crop == QLatin1String("corn"))
        return 1800;
    if (crop == QLatin1String("watermelon"))
        return 7200;
    return 0;
}

// Coins for a plain harvest; harvest() may double them.
int FarmStore::reward(const QString &crop)
{
    if (crop == QLatin1String("radish"))
        return 5;
    if (crop == QLatin1String("corn"))
        return 20;
    if (crop == QLatin1String("watermelon"))
        return 60;
    return 0;
}

QString FarmStore::cropTitle(const QString &crop)
{
    if (crop == QLatin1String("radish"))
        return QStringLiteral("小萝卜");
    if (crop == QLatin1String("corn"))
        return QStringLiteral("玉米");
    if (crop == QLatin1String("watermelon"))
        return QStringLiteral("西瓜");
    return {};
}

QString FarmStore::cropSymbol(const QString &crop)
{
    if (crop == QLatin1String("radish"))
        return QStringLiteral("🥕");
    if (crop == QLatin1String("corn"))
        return QStringLiteral("🌽");
    if (crop == QLatin1String("watermelon"))
        return QStringLiteral("🍉");
    return {};
}

// Water cuts the whole growth time by a fifth, counted from sowing and not from the moment of
// watering. A radish needs 300000 ms dry and 240000 ms watered, so watering it after 250 seconds
// makes it ripe at once.
qint64 FarmStore::maturity(const Plot &plot)
{
    return plot.plantedAt + qint64(plot.watered ? 800 : 1000) * growthSeconds(plot.crop);
}

double FarmStore::progress(const Plot &plot, qint64 nowMs)
{
    if (plot.crop.isEmpty() || growthSeconds(plot.crop) == 0)
        return 0.0;
    // Subtracted as doubles, so extreme clock values cannot overflow. A dry radish sown 150000 ms
    // ago gives 0.5; a clock set back before the sowing time is clamped to 0.
    const double fraction = (double(nowMs) - double(plot.plantedAt)) / double(maturity(plot) - plot.plantedAt);
    return std::clamp(fraction, 0.0, 1.0);
}

QString FarmStore::countdown(const Plot &plot, qint64 nowMs)
{
    if (plot.crop.isEmpty())
        return plot.tilled ? QStringLiteral("可以播种") : QStringLiteral("等待松土");
    // Uses the same test as the ready flag in plots(), so text and flag agree for the same
    // reading.
    if (progress(plot, nowMs) >= 1.0)
        return QStringLiteral("可以收获了");
    const qint64 ripe = maturity(plot);
    // Compared before subtracting so that no clock value can overflow the difference.
    qint64 seconds = 7200;
    // 7200 seconds is the longest growth time, so a clock far before ripeness shows at most two
    // hours. Otherwise the rest is rounded up to whole seconds: 61500 ms gives 62.
    if (nowMs > ripe - 7200000)
        seconds = std::max<qint64>((ripe - nowMs + 999) / 1000, 0);
    if (seconds <= 59)
        return QStringLiteral("还要 %1 秒").arg(seconds);
    // Minutes are rounded up below an hour, so 62 seconds shows 2 minutes. From an hour on they
    // are rounded down: 5430 seconds shows 1 hour 30 minutes.
    if (seconds < 3600)
        return QStringLiteral("还要 %1 分钟").arg((seconds + 59) / 60);
    return QStringLiteral("还要 %1 小时 %2 分钟").arg(seconds / 3600).arg((seconds % 3600) / 60);
}

QVariantList FarmStore::plots() const
{
    // One reading serves all nine plots, so they are shown as of the same moment.
    const qint64 now = m_nowMs();
    QVariantList result;
    for (int i = 0; i < int(m_state.plots.size()); ++i) {
        const Plot &plot = m_state.plots[size_t(i)];
        const double grown = progress(plot, now);
        result.append(QVariantMap{
            {QStringLiteral("id"), i},
            {QStringLiteral("tilled"), plot.tilled},
            {QStringLiteral("crop"), plot.crop},
            {QStringLiteral("cropTitle"), cropTitle(plot.crop)},
            {QStringLiteral("symbol"), cropSymbol(plot.crop)},
            {QStringLiteral("watered"), plot.watered},
            {QStringLiteral("progress"), grown},
            {QStringLiteral("ready"), grown >= 1.0},
            {QStringLiteral("countdown"), countdown(plot, now)},
        });
    }
    return result;
}

bool FarmStore::loosen(int plot)
{
    if (!validIndex(plot))
        return false;
    const Plot &current = m_state.plots[size_t(plot)];
    if (current.tilled || !current.crop.isEmpty())
        return false;
    // Edits a copy; m_state stays as it is until commit() has saved the new farm. The other
    // actions follow the same pattern.
    State next = m_state;
    next.plots[size_t(plot)].tilled = true;
    return commit(next, QStringLiteral("松土完成，可以播种了。"), QStringLiteral("loosen_soil"), plot);
}

bool FarmStore::sow(int plot, const QString &crop)
{
    const qint64 now = m_nowMs();
    if (!validIndex(plot) || !isKnownCrop(crop))
        return false;
    const Plot &current = m_state.plots[size_t(plot)];
    // Needs tilled, empty soil. The clock must read at least 1, because a sowing time of 0 stands
    // for nothing planted and parseFarm would refuse it beside a crop.
    if (!current.tilled || !current.crop.isEmpty() || now < 1 || now > kSowingLimitMs)
        return false;
    State next = m_state;
    Plot &sown = next.plots[size_t(plot)];
    sown.crop = crop;
    sown.plantedAt = now;
    sown.watered = false;
    return commit(next, cropTitle(crop) + QStringLiteral("已播种。"), QStringLiteral("sow"), plot);
}

bool FarmStore::water(int plot)
{
    if (!validIndex(plot))
        return false;
    const Plot &current = m_state.plots[size_t(plot)];
    if (current.crop.isEmpty() || current.watered)
        return false;
    // A ripe crop has nothing left to gain from water. A growing one may be watered once, as the
    // check above shows.
    if (progress(current, m_nowMs()) >= 1.0)
        return false;
    State next = m_state;
    next.plots[size_t(plot)].watered = true;
    return commit(next, QStringLiteral("浇水完成，成熟时间缩短 20%。"), QStringLiteral("water"), plot);
}

// Ripeness is checked before the random value is drawn, so a refused early attempt uses none up.
bool FarmStore::harvest(int plot)
{
    if (!validIndex(plot))
        return false;
    const Plot &current = m_state.plots[size_t(plot)];
    if (current.crop.isEmpty() || progress(current, m_nowMs()) < 1.0)
        return false;
    const double roll = m_random01();
    // The random function may come from the caller, so a value outside 0 to just below 1 refuses
    // the harvest and leaves the crop standing.
    if (!std::isfinite(roll) || roll < 0.0 || roll >= 1.0)
        return false;
    // A roll below 0.15 doubles the reward, about 15 harvests in 100: corn then brings 40 instead
    // of 20.
    const bool doubled = roll < 0.15;
    const qint32 gain = reward(current.crop) * (doubled ? 2 : 1);
    // Subtracting from the limit avoids overflowing the sum. If the coins would not fit, the
    // harvest is refused and the crop stays.
    if (m_state.coins > 2147483647 - gain)
        return false;
    State next = m_state;
    next.coins = m_state.coins + gain;
    // The soil stays tilled, so the plot can be sown again without loosening.
    next.plots[size_t(plot)] = Plot{true, QString(), 0, false};
    const QString status = doubled ? QStringLiteral("双倍收获！获得 %1 金币。").arg(gain)
                                   : QStringLiteral("收获完成，获得 %1 金币。").arg(gain);
    return commit(next, status);
}

void FarmStore::setVisible(bool visible)
{
    // An unchanged value returns early, which saves a write to disk and a signal; the other two
    // setters do the same.
    if (!healthy() || visible == m_state.visible)
        return;
    State next = m_state;
    next.visible = visible;
    commit(next, QStringLiteral("农场显示已更新。"));
}

void FarmStore::setScale(double scale)
{
    if (!std::isfinite(scale) || !healthy())
        return;
    const double limited = std::clamp(scale, 0.6, 1.2);
    // Compared after clamping: asking for 5.0 when the scale is already 1.2 writes nothing.
    if (limited == m_state.scale)
        return;
    State next = m_state;
    next.scale = limited;
    commit(next, QStringLiteral("农场大小已更新。"));
}

void FarmStore::setBalance(const QString &balance)
{
    // An unknown balance is ignored, since parseFarm would refuse the saved document on the next
    // opening.
    if (!healthy() || !isBalance(balance) || balance == m_state.balance)
        return;
    State next = m_state;
    next.balance = balance;
    commit(next, QStringLiteral("塔森与农场比例已更新。"));
}

// Growth moves with the clock without any state change, so this signal is what prompts listeners
// to read plots() again.
void FarmStore::refresh()
{
    emit changed();
}
