/*
 * Moves an older farm into the current one in two steps. A preview keeps the source bytes, their
 * reader, an id and an expiry; confirm then reads the source again and goes on only if id, time
 * window, store revision and bytes still agree. Both preview kinds, adopt and restore, share the
 * same fields, and confirm empties them before it checks anything, so a preview serves for one
 * attempt. FarmStore does the parsing, adopting and restoring.
 */
#include "FarmMigration.h"

#include "BackupPrimitives.h"
#include "FarmStore.h"
#include "FileSafety.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

namespace {

const QString kNoNativeFarm = QStringLiteral("这台电脑没有可读取的旧塔森农场。");
const QString kUnsupported = QStringLiteral("旧农场格式或大小不支持，原存档未修改。");
const QString kChooseFile = QStringLiteral("请选择 16 KiB 内的普通 JSON 文件。");

// Empty bytes are the failure value of the readers here, which is why each of them also refuses an
// empty source. The error pointer may be null.
QByteArray refused(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return QByteArray();
}

QString freshId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

QString legacyTamselFarmSettingsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/local.pet-tamsel.demo.ini");
}

QByteArray readLegacyTamselFarm(QString *error, const std::function<void()> &afterCheck)
{
    const QString path = legacyTamselFarmSettingsPath();
    // A missing file gets the "no old farm" text, while a file that exists but fails a check gets
    // the "unsupported" one.
    if (!TamselResources::entryExists(path))
        return refused(error, kNoNativeFarm);
    // Read once, before Qt parses a byte of it: no link anywhere on the path, a regular file opened
    // without following a final link, small enough to read at once. A link put on a parent folder
    // while the file was opened shows when the path is walked again.
    if (!TamselBackup::isLinkFreePath(path))
        return refused(error, kUnsupported);
    if (afterCheck)
        afterCheck();
    const TamselResources::BoundedRead read = TamselResources::readRegularFile(path, FarmMigration::maxSettingsBytes);
    if (!read.ok() || !TamselBackup::isLinkFreePath(path))
        return refused(error, kUnsupported);
    // Qt's own INI reading, of exactly those bytes: a private copy in a folder of this process's own,
    // gone again before this returns. Read only: nothing is set or synced, so no lock or temporary
    // file appears anywhere.
    QVariant value;
    {
        // Declared first in this block and so destroyed last: the settings object and the file are
        // gone before the folder is removed. The value outlives the block as a copy.
        const QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/tamsel-legacy-farm-XXXXXX"));
        const QString copy = scratch.filePath(QStringLiteral("settings.ini"));
        QFile file(copy);
        // NewOnly makes the open fail if the name already exists. The flush must succeed before
        // QSettings opens the same path on its own, or it could read a short file.
        if (!scratch.isValid()
            || !file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            || file.write(read.bytes) != read.bytes.size() || !file.flush())
            return refused(error, kUnsupported);
        file.close();
        QSettings settings(copy, QSettings::IniFormat);
        value = settings.value(QStringLiteral("desktopFarm.v1"));
        if (settings.status() != QSettings::NoError)
            return refused(error, kUnsupported);
    }
    if (!value.isValid())
        return refused(error, kNoNativeFarm);
    // Qt gives a byte array only for an INI entry stored in its byte array notation; plain text
    // comes back as a string and is refused.
    if (value.metaType().id() != QMetaType::QByteArray)
        return refused(error, kUnsupported);
    const QByteArray bytes = value.toByteArray();
    if (bytes.isEmpty() || bytes.size() > FarmMigration::maxBytes)
        return refused(error, kUnsupported);
    if (error)
        error->clear();
    return bytes;
}

FarmMigration::FarmMigration(FarmStore *store, Clock clock, QObject *parent)
    : LegacyImport(std::move(clock), parent)
    , m_store(store)
{
}

QByteArray FarmMigration::readFile(const QString &path, QString *error)
{
    // The path is made absolute first because the shared reader refuses relative ones.
    const QByteArray bytes =
        path.isEmpty() ? QByteArray() : TamselBackup::readFile(QFileInfo(path).absoluteFilePath(), maxBytes);
    if (bytes.isEmpty())
        return refused(error, kChooseFile);
    if (error)
        error->clear();
    return bytes;
}

// The lower bound also ends a preview when the clock has gone back. With an expiry of 500000,
// clock values from 380000 to 500000 pass, and 379999 and 500001 fail.
bool FarmMigration::fresh(qint64 expiry) const
{
    const qint64 now = m_clock();
    return expiry - previewMs <= now && now <= expiry;
}

// Drops everything confirm needs, but leaves the message, so the last text stays on show.
void FarmMigration::cancel()
{
    m_preview.clear();
    m_sourceBytes.clear();
    m_reader = nullptr;
    m_expiry = 0;
    emit changed();
}

bool FarmMigration::prepare(Reader reader, const QString &source)
{
    cancel();
    QString error;
    const QByteArray bytes = reader ? reader(&error) : QByteArray();
    QVariantMap map = m_store ? m_store->previewLegacy(bytes) : QVariantMap();
    // An empty map means refusal. The reader's own message wins over the general one.
    if (map.isEmpty())
        return fail(error.isEmpty() ? QStringLiteral("旧农场无法通过检查，原文件和当前农场均未修改。") : error);

    // The map's revision, which confirm compares with the store's, must come from previewLegacy:
    // this method adds none.
    map.insert(QStringLiteral("kind"), QStringLiteral("adopt"));
    map.insert(QStringLiteral("id"), freshId());
    map.insert(QStringLiteral("source"), source);
    m_reader = std::move(reader);
    m_sourceBytes = bytes;
    m_preview = map;
    m_expiry = m_clock() + previewMs;
    m_message = QStringLiteral("请核对旧农场快照；采用只替换当前游客农场。");
    emit changed();
    return true;
}

bool FarmMigration::previewNative()
{
    return prepare([](QString *error) { return readLegacyTamselFarm(error); }, QStringLiteral("这台电脑上的旧塔森农场"));
}

bool FarmMigration::chooseFile()
{
    cancel();
    QString path;
    // On false the object may already be destroyed, so no member may be touched after this. The
    // reader below holds the path by value because confirm calls it again later.
    if (!choose(QStringLiteral("选择旧塔森农场 JSON"), &path))
        return false;
    return prepare([path](QString *error) { return readFile(path, error); }, QFileInfo(path).fileName());
}

bool FarmMigration::prepareRestore()
{
    cancel();
    if (!m_store || !m_store->healthy() || !m_store->canRestore())
        return fail(QStringLiteral("没有可切回的采用前农场。"));
    // No reader or bytes are kept for a restore; the revision ties it to the farm as it is now.
    m_preview = QVariantMap{{QStringLiteral("kind"), QStringLiteral("restore")},
                            {QStringLiteral("id"), freshId()},
                            {QStringLiteral("revision"), m_store->revision()},
                            {QStringLiteral("currentCoins"), m_store->coins()}};
    m_expiry = m_clock() + previewMs;
    emit changed();
    return true;
}

bool FarmMigration::confirm(const QString &id)
{
    // Copies, because cancel clears the members.
    const QVariantMap preview = m_preview;
    const QByteArray sourceBytes = m_sourceBytes;
    const Reader reader = m_reader;
    const qint64 expiry = m_expiry;
    cancel();

    const QString revision = preview.value(QStringLiteral("revision")).toString();
    // Without a preview the stored id reads as empty text, so an empty id has to be refused before
    // the comparison.
    if (!m_store || id.isEmpty() || id != preview.value(QStringLiteral("id")).toString() || !fresh(expiry)
        || revision != m_store->revision())
        return fail(QStringLiteral("预览已过期或当前农场已变化，请重新预览。"));

    const QString kind = preview.value(QStringLiteral("kind")).toString();
    bool ok = false;
    if (kind == QLatin1String("restore")) {
        ok = m_store->restoreBeforeAdoption(revision);
    } else if (kind == QLatin1String("adopt")) {
        QString error;
        const QByteArray bytes = reader ? reader(&error) : QByteArray();
        if (bytes != sourceBytes)
            return fail(QStringLiteral("旧源已变化或不可读，请重新预览；未采用。"));
        // The second read takes time, so the window is checked again just before the store
        // changes.
        if (!fresh(expiry))
            return fail(QStringLiteral("读取旧源期间预览已过期，请重新预览。"));
        ok = m_store->adoptLegacy(sourceBytes, revision);
    }
    if (!ok)
        return fail(QStringLiteral("操作未提交，原文件已保留。"));
    m_message = m_store->status();
    emit changed();
    return true;
}
