/*
 * Previews and then adopts the companion preferences of an older configuration file, or switches
 * back to the ones in use before. Either kind of preview holds an id, the current settings token
 * and an expiry. confirm consumes it, and hands the change to LocalTools only while the token, the
 * time and, for a file, the content digest still match. parse unwraps the native, backup or share
 * form and keeps the preferences alone. These steps share one set of preview members, so each new
 * preview starts by dropping the old one.
 */
#include "PreferenceMigration.h"

#include "BackupPrimitives.h"
#include "LocalTools.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>
#include <QStandardPaths>
#include <QUuid>

#include <cmath>

namespace {

const QString kChooseMessage = QStringLiteral("请选择 8 MiB 内的普通塔森配置 JSON 文件。");
const QString kReadFailed = QStringLiteral("配置文件读取失败，未采用。");

// Only unknown names fail here; a missing key passes, so callers test the required ones
// themselves.
bool keysWithin(const QJsonObject &object, const QSet<QString> &allowed)
{
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!allowed.contains(it.key()))
            return false;
    }
    return true;
}

// A UUID with or without braces, not the nil one.
bool isAnyUuid(const QJsonValue &value)
{
    // fromString gives the nil UUID for text it can't parse, so the one isNull test refuses both
    // malformed and nil ids.
    return value.isString() && !QUuid::fromString(value.toString()).isNull();
}

bool isNumberIn(const QJsonValue &value, double low, double high)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && number >= low && number <= high;
}

bool isArrayUpTo(const QJsonValue &value, qsizetype max)
{
    return value.isArray() && value.toArray().size() <= max;
}

QString countsText(const QJsonValue &items, const QJsonValue &groups)
{
    return QStringLiteral("快捷方式 %1 项、分组 %2 组").arg(items.toArray().size()).arg(groups.toArray().size());
}

QString freshId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

PreferenceMigration::PreferenceMigration(LocalTools *tools, Clock clock, QObject *parent)
    : LegacyImport(std::move(clock), parent)
    , m_tools(tools)
{
}

QString PreferenceMigration::nativePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/pet-tamsel/configuration-v1.json");
}

// True only with healthy tools and no breathing exercise running or paused. Code that has just
// passed this check may dereference m_tools.
bool PreferenceMigration::toolsReady() const
{
    if (!m_tools || !m_tools->healthy())
        return false;
    const QString state = m_tools->breathingState();
    return state != QLatin1String("running") && state != QLatin1String("paused");
}

QString PreferenceMigration::toolsToken() const
{
    return m_tools ? m_tools->settingsToken() : QString();
}

// Valid from the moment of the preview up to, but not including, expiry. For a preview made at
// time T, T and T + previewMs - 1 pass and T + previewMs fails. T - 1 fails too, so a clock set
// back ends the preview.
bool PreferenceMigration::fresh(qint64 expiry) const
{
    const qint64 now = m_clock();
    return expiry - previewMs <= now && now < expiry;
}

// Returns the bytes with error cleared, or an empty array with a message in error. Callers look at
// error to tell a failed read from empty content.
QByteArray PreferenceMigration::readFile(const QString &path, QString *error)
{
    const auto refuse = [error](const QString &text) {
        if (error)
            *error = text;
        return QByteArray();
    };
    if (path.isEmpty())
        return refuse(kChooseMessage);
    TamselBackup::ReadFailure failure = TamselBackup::ReadFailure::None;
    const QByteArray bytes = TamselBackup::readFile(QFileInfo(path).absoluteFilePath(), maxBytes, &failure);
    if (failure == TamselBackup::ReadFailure::Unreadable)
        return refuse(kReadFailed);
    if (failure != TamselBackup::ReadFailure::None)
        return refuse(kChooseMessage);
    if (error)
        error->clear();
    return bytes;
}

// Returns the preferences without petScale, or an empty object with error set. Success leaves
// exactly eight members, so an empty result can serve as the failure sign. The output pointers may
// be null, and format and excluded are written only on success.
QJsonObject PreferenceMigration::parse(const QByteArray &bytes, QString *format, QString *excluded, QString *error)
{
    const auto refuse = [error](const QString &text) {
        if (error)
            *error = text;
        return QJsonObject();
    };
    if (bytes.isEmpty() || bytes.size() > maxBytes)
        return refuse(QStringLiteral("配置文件为空或超过 8 MiB。"));
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return refuse(QStringLiteral("配置不是有效的 JSON 对象。"));

    QString label = QStringLiteral("旧本机配置");
    QStringList parts;
    const QJsonObject root = document.object();
    QJsonObject payload = root;
    bool native = true;
    // The presence of format alone decides between a package and a bare native configuration, so a
    // native file with that key is judged by the package rules.
    if (root.contains(QLatin1String("format"))) {
        static const QSet<QString> envelopeKeys{QStringLiteral("format"),  QStringLiteral("version"),
                                                QStringLiteral("id"),      QStringLiteral("createdAt"),
                                                QStringLiteral("purpose"), QStringLiteral("backup"),
                                                QStringLiteral("portable")};
        const QJsonValue version = root.value(QLatin1String("version"));
        if (!keysWithin(root, envelopeKeys)
            || root.value(QLatin1String("format")) != QJsonValue(QStringLiteral("pet-tamsel.configuration"))
            || !version.isDouble() || version.toDouble() != 1.0 || !isAnyUuid(root.value(QLatin1String("id")))
            || !isNumberIn(root.value(QLatin1String("createdAt")), -63113904000.0, 253402300799.0))
            return refuse(QStringLiteral("配置包格式、版本或元数据不受支持。"));
        const QString purpose = root.value(QLatin1String("purpose")).toString();
        // The purpose must match the one section present: a package holding both backup and
        // portable is refused, whichever purpose it names.
        if (purpose == QLatin1String("backup") && root.value(QLatin1String("backup")).isObject()
            && !root.contains(QLatin1String("portable"))) {
            payload = root.value(QLatin1String("backup")).toObject();
            label = QStringLiteral("旧个人备份");
        } else if (purpose == QLatin1String("share") && root.value(QLatin1String("portable")).isObject()
                   && !root.contains(QLatin1String("backup"))) {
            payload = root.value(QLatin1String("portable")).toObject();
            label = QStringLiteral("旧分享配置");
            native = false;
        } else {
            return refuse(QStringLiteral("配置包用途与内容不一致。"));
        }
    }

    if (native) {
        static const QSet<QString> nativeKeys{QStringLiteral("schemaVersion"), QStringLiteral("revision"),
                                              QStringLiteral("preferences"),   QStringLiteral("device"),
                                              QStringLiteral("schedule"),      QStringLiteral("shortcuts"),
                                              QStringLiteral("groups")};
        const QJsonValue version = payload.value(QLatin1String("schemaVersion"));
        if (!keysWithin(payload, nativeKeys) || !version.isDouble() || version.toDouble() != 1.0
            || !isAnyUuid(payload.value(QLatin1String("revision"))) || !payload.value(QLatin1String("device")).isObject()
            || !payload.value(QLatin1String("schedule")).isObject()
            || !isArrayUpTo(payload.value(QLatin1String("shortcuts")), 2000)
            || !isArrayUpTo(payload.value(QLatin1String("groups")), 200))
            return refuse(QStringLiteral("仅支持旧 schema 1 本机配置；结构或版本不受支持。"));
        parts << QStringLiteral("设备位置与布局（含小屋）") << QStringLiteral("作息")
              << countsText(payload.value(QLatin1String("shortcuts")), payload.value(QLatin1String("groups")));
    } else {
        static const QSet<QString> shareKeys{QStringLiteral("preferences"), QStringLiteral("schedule"),
                                             QStringLiteral("shortcuts")};
        if (!keysWithin(payload, shareKeys))
            return refuse(QStringLiteral("分享配置含未知字段，请使用受支持的旧版本配置。"));
        if (payload.contains(QLatin1String("schedule"))) {
            if (!payload.value(QLatin1String("schedule")).isObject())
                return refuse(QStringLiteral("作息片段格式无效。"));
            parts << QStringLiteral("作息");
        }
        if (payload.contains(QLatin1String("shortcuts"))) {
            static const QSet<QString> fragmentKeys{QStringLiteral("items"), QStringLiteral("groups")};
            const QJsonValue value = payload.value(QLatin1String("shortcuts"));
            const QJsonObject shortcuts = value.toObject();
            if (!value.isObject() || !keysWithin(shortcuts, fragmentKeys)
                || !isArrayUpTo(shortcuts.value(QLatin1String("items")), 2000)
                || !isArrayUpTo(shortcuts.value(QLatin1String("groups")), 200))
                return refuse(QStringLiteral("快捷方式片段格式无效。"));
            parts << countsText(shortcuts.value(QLatin1String("items")), shortcuts.value(QLatin1String("groups")));
        }
    }

    const QJsonValue preferencesValue = payload.value(QLatin1String("preferences"));
    if (!preferencesValue.isObject())
        return refuse(QStringLiteral("文件没有可采用的陪伴偏好；本入口不恢复其它资料。"));
    QJsonObject preferences = preferencesValue.toObject();
    // Nine members including petScale, so that eight remain once it is removed. A missing petScale
    // fails the number test; the other eight are left to validImportedSettings.
    if (preferences.size() != 9 || !isNumberIn(preferences.value(QLatin1String("petScale")), 0.75, 1.4))
        return refuse(QStringLiteral("旧陪伴偏好字段或桌宠缩放值无效。"));
    preferences.remove(QLatin1String("petScale"));
    if (!LocalTools::validImportedSettings(preferences))
        return refuse(QStringLiteral("旧陪伴偏好含未知字段、错误类型或不受支持的值。"));

    // petScale was removed above, so it heads the excluded list for every form. A native file with
    // 12 shortcuts and 3 groups gives "桌宠缩放；设备位置与布局（含小屋）；作息；快捷方式 12 项、分组 3 组".
    parts.prepend(QStringLiteral("桌宠缩放"));
    if (format)
        *format = label;
    if (excluded)
        *excluded = parts.join(QStringLiteral("；"));
    if (error)
        error->clear();
    return preferences;
}

// Drops everything confirm depends on, for either kind of preview. m_message stays, and changed is
// emitted even when there was no preview.
void PreferenceMigration::cancel()
{
    m_preview.clear();
    m_settings = QJsonObject();
    m_sourceDigest.clear();
    m_reader = nullptr;
    m_expiry = 0;
    emit changed();
}

// Reads through reader, parses, and publishes an adopt preview; the settings themselves are not
// touched yet. The reader is kept so that confirm can read the same source again.
bool PreferenceMigration::prepare(Reader reader, const QString &source)
{
    cancel();
    if (!toolsReady())
        return fail(QStringLiteral("请先结束呼吸练习，并确保本地设置可用。"));
    // Taken before the read and compared after it, so a preview is not built on settings that
    // changed while the file was being read.
    const QString token = toolsToken();
    QString error;
    const QByteArray bytes = reader ? reader(&error) : QByteArray();
    // Empty bytes without an error go on to parse, which refuses them with its own message; a
    // missing reader ends there too.
    if (bytes.isEmpty() && !error.isEmpty())
        return fail(error);
    QString format;
    QString excluded;
    const QJsonObject settings = parse(bytes, &format, &excluded, &error);
    if (settings.isEmpty())
        return fail(error);
    if (toolsToken() != token || !toolsReady())
        return fail(QStringLiteral("读取期间当前设置已变化，请重新预览。"));

    m_sourceDigest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    m_settings = settings;
    m_reader = std::move(reader);
    m_expiry = m_clock() + previewMs;
    m_preview = QVariantMap{{QStringLiteral("kind"), QStringLiteral("adopt")},
                            {QStringLiteral("id"), freshId()},
                            {QStringLiteral("revision"), token},
                            {QStringLiteral("source"), source.left(256)},
                            {QStringLiteral("format"), format},
                            {QStringLiteral("excluded"), excluded},
                            {QStringLiteral("settings"), settings.toVariantMap()},
                            {QStringLiteral("replacesRollback"), m_tools->canRestoreSettings()}};
    m_message = QStringLiteral("仅预览 8 项陪伴偏好；未支持的部分不会采用。");
    emit changed();
    return true;
}

bool PreferenceMigration::previewNative()
{
    const QString path = nativePath();
    return prepare([path](QString *error) { return readFile(path, error); }, QStringLiteral("这台电脑的旧塔森配置"));
}

bool PreferenceMigration::chooseFile()
{
    // The old preview goes before the dialog opens, so it can't be confirmed while the dialog's
    // event loop runs. prepare checks the tools afresh once a path is back.
    cancel();
    QString path;
    if (!choose(QStringLiteral("选择旧塔森配置或备份"), &path))
        return false;
    // The path is captured by value because the reader outlives this call inside m_reader. Only
    // the file name becomes the source label.
    return prepare([path](QString *error) { return readFile(path, error); }, QFileInfo(path).fileName());
}

bool PreferenceMigration::prepareRestore()
{
    cancel();
    if (!toolsReady() || !m_tools->canRestoreSettings())
        return fail(QStringLiteral("没有可切回的偏好，或呼吸练习尚未结束。"));
    m_preview = QVariantMap{{QStringLiteral("kind"), QStringLiteral("restore")},
                            {QStringLiteral("id"), freshId()},
                            {QStringLiteral("revision"), toolsToken()}};
    m_expiry = m_clock() + previewMs;
    emit changed();
    return true;
}

bool PreferenceMigration::confirm(const QString &id)
{
    // Copies first, because cancel() clears the members. Cancelling before the checks makes a
    // preview single-use: a wrong id or a failed read uses it up as well, and the user must
    // preview again.
    const QVariantMap preview = m_preview;
    const Reader reader = m_reader;
    const QByteArray sourceDigest = m_sourceDigest;
    const QJsonObject settings = m_settings;
    const qint64 expiry = m_expiry;
    cancel();

    const QString revision = preview.value(QStringLiteral("revision")).toString();
    // An empty id is refused outright, since without a preview the stored id is empty too and
    // would match.
    if (id.isEmpty() || id != preview.value(QStringLiteral("id")).toString() || !fresh(expiry)
        || revision != toolsToken() || !toolsReady())
        return fail(QStringLiteral("预览已过期、设置已变化或正在呼吸练习，请重新预览。"));

    const QString kind = preview.value(QStringLiteral("kind")).toString();
    bool ok = false;
    if (kind == QLatin1String("restore")) {
        ok = m_tools->restoreSettings(revision);
    } else if (kind == QLatin1String("adopt")) {
        QString error;
        const QByteArray bytes = reader ? reader(&error) : QByteArray();
        // The source is read again and must have the digest seen at preview time. Time and token
        // are tested a second time because the read comes between the first test and the commit.
        if (!reader || !error.isEmpty() || QCryptographicHash::hash(bytes, QCryptographicHash::Sha256) != sourceDigest
            || !fresh(expiry) || revision != toolsToken())
            return fail(QStringLiteral("旧源或当前设置已变化、读取失败或预览过期，未采用。"));
        // The settings parsed for the preview are used without a second parse, as equal digests
        // mean the same bytes. The digest goes along as 64 hex characters.
        ok = m_tools->adoptSettings(settings, QString::fromLatin1(sourceDigest.toHex()), revision);
    }
    if (!ok) {
        const QString storeError = m_tools->error();
        return fail(storeError.isEmpty() ? QStringLiteral("操作未提交，原设置已保留。") : storeError);
    }
    m_message = kind == QLatin1String("restore") ? QStringLiteral("已切回采用前的 8 项陪伴偏好。")
                                                 : QStringLiteral("已采用 8 项陪伴偏好；其它旧资料未采用，原文件保留。");
    emit changed();
    return true;
}
