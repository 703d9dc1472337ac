/*
 * Copies old shortcuts into the store in two steps that share one pending preview. chooseFile gets
 * a path and hands a reader to prepare, which parses the source, asks the store for a summary and
 * keeps the payload, two digests and a random id. confirm takes that id back, reads the source
 * again and appends. cancel raises m_generation, and work that has called out to a dialog or
 * reader compares it with its own copy to learn whether its session still stands.
 */
#include "ShortcutMigration.h"

#include "BackupPrimitives.h"
#include "LegacyShortcuts.h"
#include "PreviewSupport.h"
#include "ShortcutStore.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>
#include <QUuid>

#include <exception>

namespace {

} // namespace

ShortcutMigration::ShortcutMigration(ShortcutStore *store, Clock clock, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_clock(clock ? std::move(clock) : Clock(&TamselBackup::steadyMs))
    , m_chooser(&chooseWithNativeDialog)
{
    // A null store is allowed: storeHealthy() is then false, and chooseFile, prepare and confirm
    // return before they use m_store.
    if (m_store)
        connect(m_store, &ShortcutStore::changed, this, &ShortcutMigration::observe);
}

void ShortcutMigration::setChooser(OpenFileChooser chooser)
{
    m_chooser = chooser ? std::move(chooser) : OpenFileChooser(&chooseWithNativeDialog);
}

bool ShortcutMigration::storeHealthy() const
{
    return m_store && m_store->healthy();
}

bool ShortcutMigration::available() const
{
    return storeHealthy();
}

QString ShortcutMigration::storeDigestNow() const
{
    return m_store ? m_store->revision() : QString();
}

bool ShortcutMigration::fail(const QString &message)
{
    m_message = message;
    emit changed();
    return false;
}

bool ShortcutMigration::fresh() const
{
    const qint64 now = m_clock();
    // The lower bound refuses a clock that has gone backwards and the upper one is exclusive: a
    // preview started at 5000 is fresh at 124999 and expired at 125000. After cancel both bounds
    // are 0, so no time passes.
    return m_previewStart <= now && now < m_previewExpiry;
}

bool ShortcutMigration::current() const
{
    if (!storeHealthy() || m_storeDigest.isEmpty() || storeDigestNow() != m_storeDigest)
        return false;
    // The digest of the file's bytes has to equal the revision previewed, so a write to the file
    // that the loaded store has not noticed also ends the preview.
    return TamselBackup::digest(TamselBackup::readFile(m_store->filePath(), storeFileLimit)) == m_storeDigest;
}

void ShortcutMigration::cancel()
{
    // Work in progress still holds the old number and gives up at its next comparison. m_message
    // is left alone here.
    ++m_generation;
    m_reader = nullptr;
    m_payload = QJsonObject();
    m_preview.clear();
    m_storeDigest.clear();
    m_sourceDigest.clear();
    m_previewStart = 0;
    m_previewExpiry = 0;
    emit changed();
}

void ShortcutMigration::observe()
{
    // confirm empties m_preview before it appends, so a change signal raised by that append does
    // not cancel the running commit here.
    if (!m_preview.isEmpty() && !(storeHealthy() && storeDigestNow() == m_storeDigest)) {
        cancel();
        m_message = QStringLiteral("快捷方式已变化，请重新预览。");
    }
    emit changed();
}

bool ShortcutMigration::chooseFile()
{
    if (m_confirming)
        return false;
    cancel();
    if (!storeHealthy())
        return false;
    const quint64 generation = m_generation;
    const QPointer<ShortcutMigration> self(this);
    const OpenFileChooser chooser = m_chooser;
    const QString path = chooser(QStringLiteral("选择旧塔森配置中的快捷方式"), QStringLiteral("JSON (*.json)"));
    // The object may be deleted while the dialog is open, so self is tested before any member is
    // read.
    if (!self || m_generation != generation || path.isEmpty() || !storeHealthy())
        return false;
    return prepare([path] { return TamselBackup::readFile(path, sourceLimit); }, QFileInfo(path).fileName());
}

bool ShortcutMigration::prepare(Reader reader, const QString &sourceName)
{
    if (m_confirming)
        return false;
    cancel();
    if (!storeHealthy() || !reader)
        return fail(QStringLiteral("当前无法复制旧快捷方式。"));
    const quint64 generation = m_generation;
    const QString d0 = storeDigestNow();
    const qint64 t0 = m_clock();
    if (t0 < 0 || t0 > 1000000000000LL)
        return false;
    try {
        const QByteArray bytes = reader();
        // The reader may have let a cancel or another prepare run. Returning without fail() keeps
        // the message set meanwhile.
        if (m_generation != generation || !storeHealthy() || storeDigestNow() != d0)
            return false;
        const LegacyShortcuts::ParseResult result = LegacyShortcuts::parse(bytes);
        if (result.payload.isEmpty())
            return fail(result.error);
        QString errorText;
        const QVariantMap summary = m_store->previewPortableAppend(result.payload, &errorText);
        if (summary.isEmpty())
            return fail(errorText);
        const qint64 t1 = m_clock();
        // The age limit matches the exclusive expiry: 119999 ms after t0 still passes, while
        // 120000 would already be expired.
        if (m_generation != generation || !storeHealthy() || storeDigestNow() != d0 || t1 < t0 || t1 - t0 > 119999
            || TamselBackup::digest(TamselBackup::readFile(m_store->filePath(), storeFileLimit)) != d0)
            return fail(QStringLiteral("来源读取期间存档或有效期已变化，请重新预览。"));

        int reselect = 0;
        for (const QJsonValue &item : result.payload.value(QLatin1String("items")).toArray()) {
            // Anything but a website counts, an item without a kind included: five items with two
            // websites give 3.
            if (item.toObject().value(QLatin1String("kind")).toString() != QLatin1String("website"))
                ++reselect;
        }
        m_reader = std::move(reader);
        m_payload = result.payload;
        m_storeDigest = d0;
        m_sourceDigest = TamselBackup::digest(bytes);
        m_previewStart = t0;
        // The lifetime runs from before the read, so a read of 20000 ms leaves 100000 ms to
        // confirm.
        m_previewExpiry = t0 + previewMs;
        QVariantMap preview = summary;
        preview.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
        preview.insert(QStringLiteral("source"), sourceName.left(160));
        preview.insert(QStringLiteral("format"), result.format);
        preview.insert(QStringLiteral("reselect"), reselect);
        m_preview = preview;
        m_message = QStringLiteral("仅预览快捷方式和分组。确认后追加复制，当前项目保持原样。");
        emit changed();
        return true;
    } catch (const std::exception &failure) {
        return fail(QStringLiteral("读取未完成：") + QString::fromLocal8Bit(failure.what()));
    }
}

bool ShortcutMigration::confirm(const QString &token)
{
    // The empty-token test matters because a cleared preview has an empty id, which an empty token
    // would otherwise match.
    if (m_confirming || !storeHealthy() || token.isEmpty() || token != m_preview.value(QStringLiteral("id")).toString()
        || !m_reader)
        return false;
    if (!fresh() || !current()) {
        cancel();
        return fail(QStringLiteral("预览已过期或当前快捷方式已变化，请重新预览。"));
    }

    const TamselBackup::FlagGuard confirming(m_confirming);
    const quint64 generation = m_generation;
    const QString sourceDigest = m_sourceDigest;
    const QString storeDigest = m_storeDigest;
    // Local copies are needed because m_reader is dropped just below and a cancel during the
    // signal or the read clears the other members.
    const Reader reader = m_reader;
    const QJsonObject payload = m_payload;
    // Spends the preview: the same token cannot be confirmed twice, even if this attempt fails.
    // m_storeDigest and the time bounds stay, as fresh() and current() still need them below.
    m_preview.clear();
    m_reader = nullptr;
    emit changed();

    try {
        const QByteArray bytes = reader();
        if (m_generation != generation || !fresh() || !current() || TamselBackup::digest(bytes) != sourceDigest)
            return fail(QStringLiteral("来源、存档或会话已变化，本次复制未提交。"));
        const QPointer<ShortcutMigration> self(this);
        // Lets the store repeat the checks during its append. self comes first, so a deleted
        // object is not dereferenced.
        const auto guard = [self, generation] {
            return self && self->m_generation == generation && self->fresh() && self->current();
        };
        if (!m_store->appendPortable(payload, storeDigest, guard))
            return fail(m_store->message());
        m_payload = QJsonObject();
        m_storeDigest.clear();
        m_sourceDigest.clear();
        m_message = QStringLiteral("旧快捷方式已追加复制。本机项目请编辑并重新选择目标；原文件和其它资料保持不变。");
        emit changed();
        return true;
    } catch (const std::exception &failure) {
        return fail(QStringLiteral("复制未提交：") + QString::fromLocal8Bit(failure.what()));
    }
}
