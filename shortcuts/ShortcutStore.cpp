#include "ShortcutStore.h"

#include "ShortcutDocument.h"
#include "StoreChecks.h"
#include "StoreDocument.h"
#include "WebsiteUrl.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <chrono>
#include <cmath>

namespace {

const QString kIdentityUnusable = QStringLiteral("本机快捷方式身份不可用。");
const QString kDirectoryUnsafe = QStringLiteral("快捷方式目录无法安全打开。");
const QString kLockHeld = QStringLiteral("另一实例正在使用快捷方式，资料未修改。");
const QString kRefused = QStringLiteral("快捷方式损坏或所属设备／档案不符，原文件已保留。");
const QString kOverLimits = QStringLiteral("快捷方式格式、数量或置顶数量不符合限制。");
const QString kModifiedOutside = QStringLiteral("快捷方式文件已被修改，保存已停止。");
const QString kSaveFailed = QStringLiteral("快捷方式保存失败，当前修改未提交。");
const QString kSaved = QStringLiteral("已保存。");

const QString kBindFailed = QStringLiteral("无法绑定所选项目。");
const QString kSessionUnavailable = QStringLiteral("当前设备会话不可用。");
const QString kGone = QStringLiteral("快捷方式已不存在。");
const QString kNeedsSelection = QStringLiteral("请先编辑此快捷方式，通过选择器重新选择本机目标。");
const QString kChanged = QStringLiteral("项目已变化，请重新选择。");
const QString kOpened = QStringLiteral("已请求系统打开所选项目。");
const QString kOpenFailed = QStringLiteral("系统未能打开此项目，请检查目标和默认应用。");

const QString kScope = QStringLiteral("guest-device-local");

// A refused save stays silent: the store reports health and activity through its own checks first.
const StoreDocumentLayout kLayout{
    .documentName = QStringLiteral("shortcuts-local-v1.json"),
    .readLimit = ShortcutStore::maxDocumentBytes,
    .ownerOnly = true,
    .messages = StoreMessages{
        .directoryUnsafe = kDirectoryUnsafe,
        .fileLinked = kDirectoryUnsafe,
        .lockHeld = kLockHeld,
        .unreadable = kRefused,
        .damaged = kRefused,
        .mismatch = kRefused,
        .notWritable = QString(),
        .targetChanged = kModifiedOutside,
        .modifiedOutside = kModifiedOutside,
        .saveFailed = kSaveFailed,
    },
};

const QString kWebsite = QStringLiteral("website");
const QStringList kNativeKinds{QStringLiteral("application"), QStringLiteral("folder"), QStringLiteral("file")};
const QStringList kColors{QStringLiteral("blue"),  QStringLiteral("red"),    QStringLiteral("orange"),
                          QStringLiteral("yellow"), QStringLiteral("green"), QStringLiteral("purple"),
                          QStringLiteral("gray")};

double steadySeconds()
{
    return double(std::chrono::steady_clock::now().time_since_epoch().count())
        * double(std::chrono::steady_clock::period::num) / double(std::chrono::steady_clock::period::den);
}

bool equalsText(const QJsonValue &value, const QString &expected)
{
    return value.isString() && value.toString() == expected;
}

bool isUuidValue(const QJsonValue &value)
{
    return value.isString() && isUuidString(value.toString());
}

// The kind rule: a website holds its canonical address and no binding; a native item is either
// unbound (no target, no binding) or bound with the target equal to the binding's path.
bool validTargetForKind(const QString &kind, const QJsonValue &target, const QJsonObject &binding)
{
    if (kind == kWebsite) {
        return binding.isEmpty() && isBoundedText(target, 4096, false)
            && TamselShortcuts::websiteURL(target.toString()) == target.toString();
    }
    if (!target.isString())
        return false;
    if (binding.isEmpty())
        return target.toString().isEmpty();
    return isNativeBinding(binding) && target.toString() == binding.value(QLatin1String("path")).toString();
}

QVariantMap listedItem(const QVariantMap &item)
{
    QVariantMap entry = item;
    entry.remove(QStringLiteral("binding"));
    entry.insert(QStringLiteral("needsSelection"),
                 item.value(QStringLiteral("kind")).toString() != kWebsite
                     && item.value(QStringLiteral("target")).toString().isEmpty());
    return entry;
}

} // namespace

QString ShortcutStore::documentName()
{
    return kLayout.documentName;
}

ShortcutStore::ShortcutStore(const QString &directory, const QString &profileID, const QString &petInstanceID,
                             std::shared_ptr<TamselShortcuts::NativeTargets> targets, Opener opener, Clock clock,
                             Chooser chooser, QObject *parent)
    : QObject(parent)
    , m_profileID(profileID)
    , m_petInstanceID(petInstanceID)
    , m_targets(std::move(targets))
    , m_opener(opener ? std::move(opener) : Opener(&ShortcutStore::openWithDesktop))
    , m_clock(clock ? std::move(clock) : Clock(&steadySeconds))
    , m_chooser(std::move(chooser))
{
    if (!m_chooser) {
        m_chooser = [](const QString &kind) {
            const std::unique_ptr<QFileDialog> dialog = targetDialog(kind);
            if (!dialog || dialog->exec() != QDialog::Accepted)
                return QString();
            const QStringList chosen = dialog->selectedFiles();
            return chosen.isEmpty() ? QString() : chosen.first();
        };
    }
    if (m_targets)
        m_deviceKey = m_targets->deviceKey();
    load(directory);
}

ShortcutStore::~ShortcutStore() = default;

void ShortcutStore::load(const QString &directory)
{
    m_document = std::make_unique<StoreDocument>(directory, kLayout,
                                                 [this](const QString &message) { onDocumentFailed(message); });
    if (!isUuidString(m_profileID) || !isUuidString(m_petInstanceID) || m_deviceKey.isEmpty()
        || m_deviceKey.size() > 256 || m_deviceKey.contains(QChar(u'\0'))) {
        m_document->fail(kIdentityUnusable);
        return;
    }
    const StoreDocument::Opened opened = m_document->open();
    if (opened == StoreDocument::Opened::Failed)
        return;
    m_state = freshDocument();
    if (opened == StoreDocument::Opened::Existing) {
        const QJsonObject document = m_document->objectRead();
        if (!validateLocalDocument(document, m_profileID, m_petInstanceID, m_deviceKey)) {
            m_document->fail(kRefused);
            return;
        }
        if (!m_document->accept(StoreDocument::compact(document)))
            return;
        m_state = document.toVariantMap();
        return;
    }
    m_document->markOpened();
    commit(m_state);
}

QVariantMap ShortcutStore::freshDocument() const
{
    return {
        {QStringLiteral("schema"), 1},
        {QStringLiteral("product"), StoreDocument::product()},
        {QStringLiteral("scope"), kScope},
        {QStringLiteral("profile"), m_profileID},
        {QStringLiteral("pet"), m_petInstanceID},
        {QStringLiteral("device"), m_deviceKey},
        {QStringLiteral("revision"), mintUuidString()},
        {QStringLiteral("items"), QVariantList()},
        {QStringLiteral("groups"), QVariantList()},
    };
}

bool ShortcutStore::healthy() const
{
    return m_active && m_document && m_document->healthy();
}

bool ShortcutStore::canUndo() const
{
    return healthy() && !m_undoRecord.isEmpty();
}

QString ShortcutStore::filePath() const
{
    return m_document->documentPath();
}

QByteArray ShortcutStore::fileDigest() const
{
    return m_document->revision();
}

QString ShortcutStore::revision() const
{
    return m_document->revisionHex();
}

QVariantList ShortcutStore::items() const
{
    QVariantList list;
    const QVariantList stored = m_state.value(QStringLiteral("items")).toList();
    list.reserve(stored.size());
    for (const QVariant &item : stored)
        list.append(listedItem(item.toMap()));
    return list;
}

QVariantList ShortcutStore::pinned() const
{
    QVariantList list;
    for (const QVariant &item : m_state.value(QStringLiteral("items")).toList()) {
        const QVariantMap map = item.toMap();
        if (map.value(QStringLiteral("pinned")).toBool())
            list.append(listedItem(map));
    }
    return list;
}

QVariantList ShortcutStore::groups() const
{
    return m_state.value(QStringLiteral("groups")).toList();
}

void ShortcutStore::dropSelection()
{
    m_pending.clear();
    m_pendingTime = 0;
}

void ShortcutStore::report(const QString &message)
{
    m_message = message;
    emit changed();
}

void ShortcutStore::fail(const QString &message)
{
    m_document->fail(message); // comes back through onDocumentFailed
}

void ShortcutStore::onDocumentFailed(const QString &message)
{
    m_message = message;
    ++m_generation;
    dropSelection();
    emit changed();
}

void ShortcutStore::cancelSelection()
{
    ++m_generation;
    dropSelection();
}

void ShortcutStore::invalidate()
{
    ++m_generation;
    dropSelection();
    m_active = false;
    m_undoRecord.clear();
    m_undoIndex = -1;
    emit changed();
}

bool ShortcutStore::validState(const QVariantMap &state) const
{
    return validateLocalDocument(QJsonObject::fromVariantMap(state), m_profileID, m_petInstanceID, m_deviceKey);
}

bool ShortcutStore::commit(QVariantMap state)
{
    if (!healthy() || !m_document->holdsLock())
        return false;
    state.insert(QStringLiteral("revision"), mintUuidString());
    const QJsonObject document = QJsonObject::fromVariantMap(state);
    if (!validateLocalDocument(document, m_profileID, m_petInstanceID, m_deviceKey)) {
        report(kOverLimits);
        return false;
    }
    // The change guard, the owner-only atomic write and their hard failures.
    if (!m_document->save(StoreDocument::compact(document)))
        return false;
    m_state = std::move(state);
    ++m_generation;
    report(kSaved);
    return true;
}

bool ShortcutStore::validateLocalDocument(const QJsonObject &document, const QString &profileID,
                                          const QString &petInstanceID, const QString &device)
{
    if (!isUuidString(profileID) || !isUuidString(petInstanceID) || device.isEmpty() || device.size() > 256
        || device.contains(QChar(u'\0')))
        return false;
    if (!hasExactKeys(document, {QLatin1String("schema"), QLatin1String("product"), QLatin1String("scope"),
                               QLatin1String("profile"), QLatin1String("pet"), QLatin1String("device"),
                               QLatin1String("revision"), QLatin1String("items"), QLatin1String("groups")}))
        return false;
    const QJsonValue schema = document.value(QLatin1String("schema"));
    if (!schema.isDouble() || schema.toDouble() != 1.0)
        return false;
    if (!equalsText(document.value(QLatin1String("product")), StoreDocument::product())
        || !equalsText(document.value(QLatin1String("scope")), kScope)
        || !equalsText(document.value(QLatin1String("profile")), profileID)
        || !equalsText(document.value(QLatin1String("pet")), petInstanceID)
        || !equalsText(document.value(QLatin1String("device")), device))
        return false;
    if (!isUuidValue(document.value(QLatin1String("revision"))))
        return false;
    const QJsonValue itemsValue = document.value(QLatin1String("items"));
    const QJsonValue groupsValue = document.value(QLatin1String("groups"));
    if (!itemsValue.isArray() || !groupsValue.isArray())
        return false;
    const QJsonArray items = itemsValue.toArray();
    const QJsonArray groups = groupsValue.toArray();
    if (groups.size() > maxGroups || items.size() > maxItems)
        return false;

    QSet<QString> groupIDs;
    QSet<QString> groupNames;
    for (const QJsonValue &value : groups) {
        if (!value.isObject())
            return false;
        const QJsonObject group = value.toObject();
        if (!hasExactKeys(group, {QLatin1String("id"), QLatin1String("name")}))
            return false;
        const QJsonValue id = group.value(QLatin1String("id"));
        const QJsonValue name = group.value(QLatin1String("name"));
        if (!isUuidValue(id) || groupIDs.contains(id.toString()) || !isDisplayName(name))
            return false;
        const QString folded = name.toString().toCaseFolded();
        if (groupNames.contains(folded))
            return false;
        groupIDs.insert(id.toString());
        groupNames.insert(folded);
    }

    QSet<QString> itemIDs;
    int pinnedCount = 0;
    for (const QJsonValue &value : items) {
        if (!value.isObject())
            return false;
        const QJsonObject item = value.toObject();
        if (!hasExactKeys(item, {QLatin1String("binding"), QLatin1String("color"), QLatin1String("group"),
                               QLatin1String("id"), QLatin1String("kind"), QLatin1String("name"),
                               QLatin1String("pinned"), QLatin1String("target")}))
            return false;
        const QJsonValue id = item.value(QLatin1String("id"));
        if (!isUuidValue(id) || itemIDs.contains(id.toString()) || !isDisplayName(item.value(QLatin1String("name"))))
            return false;
        const QJsonValue kind = item.value(QLatin1String("kind"));
        if (!kind.isString() || (kind.toString() != kWebsite && !kNativeKinds.contains(kind.toString())))
            return false;
        const QJsonValue pinned = item.value(QLatin1String("pinned"));
        if (!pinned.isBool())
            return false;
        const QJsonValue group = item.value(QLatin1String("group"));
        if (!isBoundedText(group, 36, true) || (!group.toString().isEmpty() && !groupIDs.contains(group.toString())))
            return false;
        const QJsonValue color = item.value(QLatin1String("color"));
        if (!color.isString() || !kColors.contains(color.toString()))
            return false;
        const QJsonValue binding = item.value(QLatin1String("binding"));
        if (!binding.isObject())
            return false;
        itemIDs.insert(id.toString());
        if (pinned.toBool() && ++pinnedCount > maxPinned)
            return false;
        if (!validTargetForKind(kind.toString(), item.value(QLatin1String("target")), binding.toObject()))
            return false;
    }
    return StoreDocument::compact(document).size() <= maxDocumentBytes;
}

QVariantMap ShortcutStore::chooseTarget(const QString &kind)
{
    ++m_generation;
    dropSelection();
    if (!healthy() || !kNativeKinds.contains(kind))
        return {};
    const QPointer<ShortcutStore> self(this);
    const quint64 generation = m_generation;
    // A copy: the dialog's nested event loop may destroy the store and its members with it.
    const Chooser chooser = m_chooser;
    const QString path = chooser(kind);
    if (!self || m_generation != generation || !healthy() || path.isEmpty())
        return {};
    return selectTarget(kind, path);
}

QVariantMap ShortcutStore::selectTarget(const QString &kind, const QString &path)
{
    ++m_generation;
    dropSelection();
    if (!healthy() || !m_targets)
        return {};
    const quint64 generation = m_generation;
    const double now = m_clock();
    if (!std::isfinite(now))
        return {};
    const std::shared_ptr<TamselShortcuts::NativeTargets> targets = m_targets;
    if (targets->deviceKey() != m_deviceKey)
        return {};
    const QPointer<ShortcutStore> self(this);
    QString error;
    const QVariantMap binding = targets->bind(kind, path, &error);
    if (!self)
        return {};
    if (healthy() && m_generation == generation && isNativeBinding(binding)) {
        const QString token = mintUuidString();
        m_pending = {{QStringLiteral("token"), token}, {QStringLiteral("kind"), kind}, {QStringLiteral("binding"), binding}};
        m_pendingTime = now;
        return {{QStringLiteral("token"), token}, {QStringLiteral("target"), binding.value(QStringLiteral("path"))}};
    }
    report(error.isEmpty() ? kBindFailed : error);
    return {};
}

bool ShortcutStore::open(const QString &id)
{
    const std::shared_ptr<TamselShortcuts::NativeTargets> targets = m_targets;
    if (!healthy() || !targets || targets->deviceKey() != m_deviceKey) {
        report(kSessionUnavailable);
        return false;
    }
    QVariantMap item;
    for (const QVariant &value : m_state.value(QStringLiteral("items")).toList()) {
        if (value.toMap().value(QStringLiteral("id")).toString() == id) {
            item = value.toMap();
            break;
        }
    }
    if (item.isEmpty()) {
        report(kGone);
        return false;
    }

    const QPointer<ShortcutStore> self(this);
    const quint64 generation = m_generation;
    const QString kind = item.value(QStringLiteral("kind")).toString();
    QUrl url;
    QString error;
    if (kind == kWebsite) {
        const QString address = TamselShortcuts::websiteURL(item.value(QStringLiteral("target")).toString(), &error);
        if (!address.isEmpty())
            url = QUrl(address, QUrl::TolerantMode);
    } else {
        const QVariantMap binding = item.value(QStringLiteral("binding")).toMap();
        if (binding.isEmpty()) {
            report(kNeedsSelection);
            return false;
        }
        url = targets->resolve(kind, binding, &error);
        if (!self)
            return false;
    }

    if (healthy() && m_generation == generation && !url.isEmpty()) {
        const Opener opener = m_opener;
        const bool opened = opener(url, kind);
        if (!self || !healthy() || m_generation != generation)
            return false;
        report(opened ? kOpened : kOpenFailed);
        return opened;
    }
    report(error.isEmpty() ? kChanged : error);
    return false;
}

std::unique_ptr<QFileDialog> ShortcutStore::targetDialog(const QString &kind)
{
    auto dialog = std::make_unique<QFileDialog>();
    dialog->setModal(true);
    if (kind == QLatin1String("folder")) {
        dialog->setWindowTitle(QStringLiteral("选择文件夹"));
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
    } else if (kind == QLatin1String("file")) {
        dialog->setWindowTitle(QStringLiteral("选择文件"));
        dialog->setFileMode(QFileDialog::ExistingFile);
    } else if (kind == QLatin1String("application")) {
        dialog->setWindowTitle(QStringLiteral("选择应用"));
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setDirectory(QStringLiteral("/usr/share/applications"));
        dialog->setNameFilter(QStringLiteral("应用 (*.desktop)"));
    } else {
        return nullptr;
    }
    return dialog;
}

bool ShortcutStore::openWithDesktop(const QUrl &url, const QString &kind)
{
    if (kind == QLatin1String("application") && url.isLocalFile()) {
        const QFileInfo info(url.toLocalFile());
        if (info.isFile() && info.suffix().compare(QLatin1String("desktop"), Qt::CaseInsensitive) == 0) {
            // A desktop entry is started as the application it describes, never shown as text.
            const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
            return !gio.isEmpty() && QProcess::startDetached(gio, {QStringLiteral("launch"), info.filePath()});
        }
    }
    return QDesktopServices::openUrl(url);
}
