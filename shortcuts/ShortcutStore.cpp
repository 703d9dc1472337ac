/*
 * Keeps one owner's shortcuts and groups in memory and in one locked document, and selects and
 * opens their targets. A change is made on a copy of m_state and handed to commit, which validates
 * it, saves it and only then adopts it. Picking a native target leaves a short-lived token in
 * m_pending that saveShortcut redeems. Dialogs, binders, openers and callbacks may run foreign
 * code, so methods compare m_generation, and where needed a QPointer to the store, before they go
 * on. The static functions convert between this local form and a portable backup without bindings.
 */
#include "ShortcutStore.h"

#include "ShortcutDocument.h"
#include "StoreChecks.h"
#include "StoreDocument.h"
#include "WebsiteUrl.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// These strings are built at program start in the order of their definition. kLayout copies
// several of them, so they have to stay above it.
const QString kIdentityUnusable = QStringLiteral("本机快捷方式身份不可用。");
const QString kDirectoryUnsafe = QStringLiteral("快捷方式目录无法安全打开。");
const QString kLockHeld = QStringLiteral("另一实例正在使用快捷方式，资料未修改。");
const QString kRefused = QStringLiteral("快捷方式损坏或所属设备／档案不符，原文件已保留。");
// Shown for whatever commit finds invalid, which includes a bad name or a duplicate group name and
// not just a limit.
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

const QString kKindChange = QStringLiteral("修改类型请创建新的快捷方式。");
const QString kReselect = QStringLiteral("请重新选择本机项目。");
const QString kSelectionChanged = QStringLiteral("所选项目已变化，请重新选择。");
const QString kGroupGone = QStringLiteral("分组已不存在。");

const QString kAppendUnavailable = QStringLiteral("当前快捷方式或待复制片段不可用。");
const QString kAppendEmpty = QStringLiteral("没有可复制的项目。");
const QString kAppendTooMany = QStringLiteral("复制后会超过 200 项或 20 个分组，未采用任何项目。");
const QString kAppendNameTooLong = QStringLiteral("同名分组追加后名称超过 100 字符，请先重命名当前分组。");
const QString kAppendInvalid = QStringLiteral("复制结果不符合当前存储限制。");
// appendPortable uses this one when the expected revision is already old at the call, and the next
// one when something changes while its callback runs.
const QString kAppendStale = QStringLiteral("当前快捷方式已变化，请重新预览。");
const QString kAppendChanged = QStringLiteral("预览会话或本地数据已变化，复制未提交。");

// The owner a backup document is checked for: it stands for no guest and no machine.
const QString kValidationID = QStringLiteral("00000000-0000-4000-8000-000000000001");
const QString kValidationDevice = QStringLiteral("portable-validation");

constexpr double kSelectionLifetimeSeconds = 120.0;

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

// The kind and colour words are stored in documents as they stand. Removing or respelling one
// makes a saved document that holds it fail validation, and load then refuses the whole file.
const QString kWebsite = QStringLiteral("website");
const QStringList kNativeKinds{QStringLiteral("application"), QStringLiteral("folder"), QStringLiteral("file")};
const QStringList kColors{QStringLiteral("blue"),  QStringLiteral("red"),    QStringLiteral("orange"),
                          QStringLiteral("yellow"), QStringLiteral("green"), QStringLiteral("purple"),
                          QStringLiteral("gray")};

// A steady clock does not jump when the wall clock is set, so the age of a selection stays
// meaningful. Ticks are scaled by the clock's period: with nanosecond ticks, 1500000000 of them
// give 1.5.
double steadySeconds()
{
    return double(std::chrono::steady_clock::now().time_since_epoch().count())
        * double(std::chrono::steady_clock::period::num) / double(std::chrono::steady_clock::period::den);
}

// The type test comes first because toString() turns a non-string into an empty string, which
// could equal an empty expected text.
bool equalsText(const QJsonValue &value, const QString &expected)
{
    return value.isString() && value.toString() == expected;
}

bool isUuidValue(const QJsonValue &value)
{
    return value.isString() && isUuidString(value.toString());
}

// The kind rule: a website holds its canonical address and no binding; a native item is either
// unbound (no target, no binding) or bound with the target equal to the binding's path. Returns
// the most bytes the target and the binding take in compact JSON, or -1 when the rule fails.
qint64 targetBoundForKind(const QString &kind, const QString &target, const QJsonObject &binding)
{
    // The address must come back from websiteURL unchanged, so an address that is valid but not in
    // canonical form is refused here. Callers have to store the result of websiteURL and not what
    // the user typed.
    if (kind == kWebsite) {
        const bool valid = binding.isEmpty() && isBoundedText(target, 4096, false)
            && TamselShortcuts::websiteURL(target) == target;
        // The added 2 is the empty binding, written as {}. A plain ASCII address of 20 characters
        // without quotes or backslashes gives 22 + 2 = 24.
        return valid ? compactTextBound(target) + 2 : -1;
    }
    // An unbound item takes two quotes for its empty target and two braces for its empty binding,
    // 4 bytes together.
    if (binding.isEmpty())
        return target.isEmpty() ? 2 + 2 : -1;
    QString path;
    const qint64 bindingBound = nativeBindingBound(binding, &path);
    if (bindingBound < 0 || target != path)
        return -1;
    // The path is counted twice, once as the target and once inside the binding, because both are
    // written.
    return compactTextBound(target.size()) + bindingBound;
}

// Strips the binding, so lists given to callers carry neither identity nor bookmark. An item in
// this form can't be put back into the state as it is: validation demands the binding key and
// knows no needsSelection.
QVariantMap listedItem(const QVariantMap &item)
{
    QVariantMap entry = item;
    entry.remove(QStringLiteral("binding"));
    entry.insert(QStringLiteral("needsSelection"),
                 item.value(QStringLiteral("kind")).toString() != kWebsite
                     && item.value(QStringLiteral("target")).toString().isEmpty());
    return entry;
}

QString keyID() { return QStringLiteral("id"); }

// Gives the first match, or -1. An empty id finds nothing in a validated list, because each stored
// id is a UUID.
int indexOfID(const QVariantList &list, const QString &id)
{
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).toMap().value(keyID()).toString() == id)
            return i;
    }
    return -1;
}

// Has to produce exactly the keys that validateLocalDocument lists and freshDocument writes. A key
// added in one place alone makes the documents fail validation.
QJsonObject localDocument(const QJsonArray &items, const QJsonArray &groups, const QString &profileID,
                          const QString &petInstanceID, const QString &device, const QString &revision)
{
    return {{QStringLiteral("schema"), 1},
            {QStringLiteral("product"), StoreDocument::product()},
            {QStringLiteral("scope"), kScope},
            {QStringLiteral("profile"), profileID},
            {QStringLiteral("pet"), petInstanceID},
            {QStringLiteral("device"), device},
            {QStringLiteral("revision"), revision},
            {QStringLiteral("items"), items},
            {QStringLiteral("groups"), groups}};
}

// A backup item in the local form: its address becomes the target, and it carries no binding.
QJsonObject localItemOfBackup(QJsonObject item)
{
    item.insert(QStringLiteral("target"), item.take(QLatin1String("website")));
    item.insert(QStringLiteral("binding"), QJsonObject());
    return item;
}

} // namespace

QString ShortcutStore::documentName()
{
    return kLayout.documentName;
}

// An empty opener, clock or chooser is replaced by the built-in one. The device key is taken
// before load runs, because load validates an existing file against it and writes it into a new
// one. Without targets the key stays empty and load fails the document.
ShortcutStore::ShortcutStore(const QString &directory, const QString &profileID, const QString &petInstanceID,
                             std::shared_ptr<TamselShortcuts::NativeTargets> targets, Opener opener, Clock clock,
                             Chooser chooser, QObject *parent)
    : QObject(parent)
    , m_profileID(profileID)
    , m_petInstanceID(petInstanceID)
    , m_targets(std::move(targets))
    , m_opener(opener ? std::move(opener) : Opener(&ShortcutStore::openWithDesktop))
    , m_clock(clock ? std::move(clock) : Clock(&steadySeconds))
    , m_chooser(chooser ? std::move(chooser) : Chooser(&ShortcutStore::chooseWithDialog))
{
    if (m_targets)
        m_deviceKey = m_targets->deviceKey();
    load(directory);
}

ShortcutStore::~ShortcutStore() = default;

// Ends in one of three ways: the document has failed, an existing file has become m_state, or a
// fresh document has been saved. The document object is created first in each case, so that
// filePath, revision and fail have something to call even after a failure.
void ShortcutStore::load(const QString &directory)
{
    m_document = std::make_unique<StoreDocument>(directory, kLayout,
                                                 [this](const QString &message) { onDocumentFailed(message); });
    // Tested before the file is opened: with an unusable identity no file could be matched to its
    // owner. The conditions are those validateLocalDocument puts on its owner arguments, so a
    // document made here can pass it.
    if (!isUuidString(m_profileID) || !isUuidString(m_petInstanceID) || m_deviceKey.isEmpty()
        || m_deviceKey.size() > 256 || m_deviceKey.contains(QChar(u'\0'))) {
        m_document->fail(kIdentityUnusable);
        return;
    }
    const StoreDocument::Opened opened = m_document->open();
    if (opened == StoreDocument::Opened::Failed)
        return;
    // Set before the file is judged, so the lists are well-formed and empty when the file is
    // refused below.
    m_state = freshDocument();
    if (opened == StoreDocument::Opened::Existing) {
        const QJsonObject document = m_document->objectRead();
        // A file of another profile, pet or device fails here in the same way as a damaged one,
        // with the same message.
        if (!validateLocalDocument(document, m_profileID, m_petInstanceID, m_deviceKey)) {
            m_document->fail(kRefused);
            return;
        }
        // Hands over the compact form of what was parsed. The state is taken from the file only if
        // this succeeds.
        if (!m_document->accept(StoreDocument::compact(document)))
            return;
        m_state = document.toVariantMap();
        return;
    }
    // commit does nothing unless the document is healthy and its lock is held, so the document is
    // marked as opened before the first save. That save also replaces the revision minted by
    // freshDocument.
    m_document->markOpened();
    commit(m_state);
}

// An empty document that already satisfies validateLocalDocument, given a usable identity. Its
// owner fields are the ones each later commit is checked against.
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

// Asks for both the store's own switch, which invalidate turns off, and the health of the
// document. Methods test it again after foreign code has run, since either may have changed
// meanwhile.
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

// Comes from the document and is not the "revision" UUID inside m_state. appendPortable compares
// its expected revision with this value.
QString ShortcutStore::revision() const
{
    return m_document->revisionHex();
}

// Keeps the stored order, so an index into this list is also an index into stateItems().
QVariantList ShortcutStore::items() const
{
    QVariantList list;
    const QVariantList stored = m_state.value(QStringLiteral("items")).toList();
    list.reserve(stored.size());
    for (const QVariant &item : stored)
        list.append(listedItem(item.toMap()));
    return list;
}

// The order is that of the whole item list with unpinned items skipped, which is why move can
// reorder pins by swapping entries there.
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

// After this the stored token is empty. saveShortcut therefore has to refuse an empty selection
// explicitly, or it would match a dropped one.
void ShortcutStore::dropSelection()
{
    m_pending.clear();
    m_pendingTime = 0;
}

// The message is stored before the signal, so a slot that reads it sees the new text.
void ShortcutStore::report(const QString &message)
{
    m_message = message;
    emit changed();
}

bool ShortcutStore::refuse(const QString &message)
{
    report(message);
    return false;
}

// The raw items with their bindings, as commitItems needs them; items() gives the stripped form
// for callers.
QVariantList ShortcutStore::stateItems() const
{
    return m_state.value(QStringLiteral("items")).toList();
}

// Works on a copy, so m_state keeps the old items when commit refuses.
bool ShortcutStore::commitItems(const QVariantList &items)
{
    QVariantMap state = m_state;
    state.insert(QStringLiteral("items"), items);
    return commit(std::move(state));
}

void ShortcutStore::fail(const QString &message)
{
    m_document->fail(message); // comes back through onDocumentFailed
}

// Raises the generation, so an operation waiting in a dialog, binder or opener sees that its
// ground has changed. A pending selection is dropped too, while the last valid state stays
// readable.
void ShortcutStore::onDocumentFailed(const QString &message)
{
    m_message = message;
    ++m_generation;
    dropSelection();
    emit changed();
}

// Raising the generation also cancels a chooser or binder call still running: its result is
// discarded when it returns.
void ShortcutStore::cancelSelection()
{
    ++m_generation;
    dropSelection();
}

// Turns the store off without touching the file. healthy() becomes false, so commit refuses
// changes, and the removed item is forgotten so that undo isn't offered. The items stay readable.
void ShortcutStore::invalidate()
{
    ++m_generation;
    dropSelection();
    m_active = false;
    m_undoRecord.clear();
    m_undoIndex = -1;
    emit changed();
}

// The check commit makes, without saving, so that an append can be judged during a preview.
bool ShortcutStore::validState(const QVariantMap &state) const
{
    return validateLocalDocument(QJsonObject::fromVariantMap(state), m_profileID, m_petInstanceID, m_deviceKey);
}

// The one way into the file and m_state. Returns false with both unchanged when the store is
// unhealthy, the lock is not held, or validation fails; only the last is reported here. Callers
// therefore need no rollback, but must set their own follow-up state, such as the undo record,
// after it succeeds.
bool ShortcutStore::commit(QVariantMap state)
{
    if (!healthy() || !m_document->holdsLock())
        return false;
    // A new UUID at each commit makes the saved bytes differ even when items and groups are the
    // same as before.
    state.insert(QStringLiteral("revision"), mintUuidString());
    const QJsonObject document = QJsonObject::fromVariantMap(state);
    if (!validateLocalDocument(document, m_profileID, m_petInstanceID, m_deviceKey)) {
        report(kOverLimits);
        return false;
    }
    // The change guard, the owner-only atomic write and their hard failures.
    if (!m_document->save(StoreDocument::compact(document)))
        return false;
    // Adopted only after the save, so memory does not run ahead of the file. The generation rises
    // before report emits changed, so a slot already sees the new one.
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
    const auto documentKeys = {QLatin1String("schema"), QLatin1String("product"), QLatin1String("scope"),
                               QLatin1String("profile"),  QLatin1String("pet"),     QLatin1String("device"),
                               QLatin1String("revision"), QLatin1String("items"),   QLatin1String("groups")};
    // Unknown keys are refused as well as missing ones, so extending the format means changing
    // this list and the schema rules together.
    if (!hasExactKeys(document, documentKeys))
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
    // Counts are tested before the loops, which limits the work a large document can cause.
    if (groups.size() > maxGroups || items.size() > maxItems)
        return false;

    // What the compact form takes at most, summed on the way; only a document whose bound passes
    // the limit is written out to be measured. Here: the frame, the number 1, the texts, the
    // revision (a UUID, plain ASCII) and the arrays' brackets and commas.
    qint64 bound = compactObjectFrame(documentKeys) + 1 + compactTextBound(StoreDocument::product().size())
        + compactTextBound(kScope.size()) + compactTextBound(profileID.size())
        + compactTextBound(petInstanceID.size()) + compactTextBound(device.size()) + (2 + 36) + 2 + groups.size()
        + 2 + items.size();

    // Members are read by position once their keys are known (see hasSortedKeys).
    const auto groupKeys = {QLatin1String("id"), QLatin1String("name")};
    // Groups are read before items because each item's group must be found among these ids.
    QSet<QString> groupIDs;
    QSet<QString> groupNames;
    for (const QJsonValueConstRef value : groups) {
        if (!value.isObject())
            return false;
        const QJsonObject group = value.toObject();
        if (!hasSortedKeys(group, groupKeys))
            return false;
        const QJsonValueConstRef idValue = group.constBegin()[0];
        const QJsonValueConstRef nameValue = group.constBegin()[1];
        if (!idValue.isString() || !nameValue.isString())
            return false;
        const QString id = idValue.toString();
        const QString name = nameValue.toString();
        if (!isUuidString(id) || groupIDs.contains(id) || !isDisplayName(name))
            return false;
        // Names are compared without regard to case, so "Work" and "WORK" can't stand side by
        // side. The set holds folded names only for this comparison; the stored spelling is kept.
        const QString folded = name.toCaseFolded();
        if (groupNames.contains(folded))
            return false;
        groupIDs.insert(id);
        groupNames.insert(folded);
        // Names use the bound by length, six bytes a unit. A group called "Work" counts 16 for its
        // frame, 38 for its id and 2 + 24 for its name, 80 together; its comma was counted with
        // the array.
        bound += compactObjectFrame(groupKeys) + (2 + 36) + compactTextBound(name.size());
    }

    const auto itemKeys = {QLatin1String("binding"), QLatin1String("color"), QLatin1String("group"),
                           QLatin1String("id"),      QLatin1String("kind"),  QLatin1String("name"),
                           QLatin1String("pinned"),  QLatin1String("target")};
    const qint64 itemFrame = compactObjectFrame(itemKeys);
    QSet<QString> itemIDs;
    int pinnedCount = 0;
    for (const QJsonValueConstRef value : items) {
        if (!value.isObject())
            return false;
        const QJsonObject item = value.toObject();
        if (!hasSortedKeys(item, itemKeys))
            return false;
        // The positions follow the sorted order of itemKeys. A new key shifts those behind it, so
        // both have to change together. The references point into item, which must outlive them.
        const QJsonObject::const_iterator member = item.constBegin();
        const QJsonValueConstRef binding = member[0];
        const QJsonValueConstRef colorValue = member[1];
        const QJsonValueConstRef groupValue = member[2];
        const QJsonValueConstRef idValue = member[3];
        const QJsonValueConstRef kindValue = member[4];
        const QJsonValueConstRef nameValue = member[5];
        const QJsonValueConstRef pinned = member[6];
        const QJsonValueConstRef target = member[7];
        // All types are tested before any conversion, since toString() and toBool() would quietly
        // turn a wrong type into an empty text or false.
        if (!idValue.isString() || !nameValue.isString() || !kindValue.isString() || !pinned.isBool()
            || !groupValue.isString() || !colorValue.isString() || !binding.isObject() || !target.isString())
            return false;
        const QString id = idValue.toString();
        const QString name = nameValue.toString();
        if (!isUuidString(id) || itemIDs.contains(id) || !isDisplayName(name))
            return false;
        const QString kind = kindValue.toString();
        if (kind != kWebsite && !kNativeKinds.contains(kind))
            return false;
        // Empty means no group. Otherwise it must be the id of a group in the same document, which
        // is why removeGroup clears the references in the same commit.
        const QString group = groupValue.toString();
        if (!isBoundedText(group, 36, true) || (!group.isEmpty() && !groupIDs.contains(group)))
            return false;
        const QString color = colorValue.toString();
        if (!kColors.contains(color))
            return false;
        itemIDs.insert(id);
        // The count rises only for pinned items, and the limit itself is still accepted: the item
        // that goes one past it makes the document invalid.
        if (pinned.toBool() && ++pinnedCount > maxPinned)
            return false;
        const qint64 targetBound = targetBoundForKind(kind, target.toString(), binding.toObject());
        if (targetBound < 0)
            return false;
        // The id, group, kind and colour are plain ASCII, written as they are; "false" is the
        // longer boolean.
        bound += itemFrame + (2 + 36) + (2 + group.size()) + (2 + kind.size()) + (2 + color.size())
            + compactTextBound(name) + 5 + targetBound;
    }
    // The bound is too high at times, so passing the limit proves nothing yet. Only then is the
    // document written out and its real size compared; the usual small document skips that cost.
    return bound <= maxDocumentBytes || StoreDocument::compact(document).size() <= maxDocumentBytes;
}

// Runs the chooser and passes its path to selectTarget. Returns an empty map, with no message of
// its own, when the store is unhealthy, the kind is not native, the user cancels, or anything
// raised the generation while the dialog was open.
QVariantMap ShortcutStore::chooseTarget(const QString &kind)
{
    // Done before the checks, so even a refused call ends the earlier selection and its token
    // can't be saved by mistake.
    ++m_generation;
    dropSelection();
    if (!healthy() || !kNativeKinds.contains(kind))
        return {};
    const QPointer<ShortcutStore> self(this);
    const quint64 generation = m_generation;
    // A copy: the dialog's nested event loop may destroy the store and its members with it.
    const Chooser chooser = m_chooser;
    const QString path = chooser(kind);
    // The self test has to come first: if the store was destroyed in the dialog, reading the other
    // members would touch freed memory.
    if (!self || m_generation != generation || !healthy() || path.isEmpty())
        return {};
    return selectTarget(kind, path);
}

// Binds the path and keeps the binding in m_pending under a new token, one selection at a time.
// The caller gets the token and the path to show, and hands the token to saveShortcut; the binding
// itself stays here.
QVariantMap ShortcutStore::selectTarget(const QString &kind, const QString &path)
{
    ++m_generation;
    dropSelection();
    if (!healthy() || !m_targets)
        return {};
    const quint64 generation = m_generation;
    // Read before binding, so the time the binder takes counts towards the selection's lifetime. A
    // clock value that is not finite would make later age comparisons meaningless and is refused.
    const double now = m_clock();
    if (!std::isfinite(now))
        return {};
    // This local share keeps the binder alive through the call, even if the store is destroyed
    // during it.
    const std::shared_ptr<TamselShortcuts::NativeTargets> targets = m_targets;
    // The key is computed anew and compared with the one the document belongs to. A binding made
    // under another key would be stored as if it belonged to this device.
    if (targets->deviceKey() != m_deviceKey)
        return {};
    const QPointer<ShortcutStore> self(this);
    QString error;
    const QVariantMap binding = targets->bind(kind, path, &error);
    if (!self)
        return {};
    // The binder's answer is checked by the same rule that validation applies later, so a
    // selection that could not be stored gets no token.
    if (healthy() && m_generation == generation && isNativeBinding(binding)) {
        const QString token = mintUuidString();
        m_pending = {{QStringLiteral("token"), token}, {QStringLiteral("kind"), kind}, {QStringLiteral("binding"), binding}};
        m_pendingTime = now;
        return {{QStringLiteral("token"), token}, {QStringLiteral("target"), binding.value(QStringLiteral("path"))}};
    }
    report(error.isEmpty() ? kBindFailed : error);
    return {};
}

// Finds the item, turns its target into a URL and hands it to the opener. The stored target of a
// native item is not opened directly: its binding is resolved first, so an item that no longer
// matches yields no URL and a message. True means the opener accepted the request.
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

    // Taken before resolve and the opener, which may re-enter the event loop. A rise in the
    // generation means the item copied above may be out of date.
    const QPointer<ShortcutStore> self(this);
    const quint64 generation = m_generation;
    const QString kind = item.value(QStringLiteral("kind")).toString();
    QUrl url;
    QString error;
    if (kind == kWebsite) {
        // The stored address goes through websiteURL once more, so opening follows the same rule
        // as saving and a refusal supplies its own message.
        const QString address = TamselShortcuts::websiteURL(item.value(QStringLiteral("target")).toString(), &error);
        if (!address.isEmpty())
            url = QUrl(address, QUrl::TolerantMode);
    } else {
        const QVariantMap binding = item.value(QStringLiteral("binding")).toMap();
        // Native items from a backup arrive without a binding. They stay listed, but the user has
        // to pick a target before they can be opened.
        if (binding.isEmpty()) {
            report(kNeedsSelection);
            return false;
        }
        url = targets->resolve(kind, binding, &error);
        if (!self)
            return false;
    }

    if (healthy() && m_generation == generation && !url.isEmpty()) {
        // A copy for the same reason as the chooser: the opener may destroy the store and with it
        // the stored function while it is running.
        const Opener opener = m_opener;
        const bool opened = opener(url, kind);
        // Returns without a message when something else happened meanwhile, so that a newer
        // message is not overwritten by the outcome of this request.
        if (!self || !healthy() || m_generation != generation)
            return false;
        report(opened ? kOpened : kOpenFailed);
        return opened;
    }
    report(error.isEmpty() ? kChanged : error);
    return false;
}

// The built-in chooser. An unknown kind, a cancelled dialog and an empty selection all give an
// empty path, which chooseTarget treats as no choice.
QString ShortcutStore::chooseWithDialog(const QString &kind)
{
    const std::unique_ptr<QFileDialog> dialog = targetDialog(kind);
    if (!dialog || dialog->exec() != QDialog::Accepted)
        return QString();
    const QStringList chosen = dialog->selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
}

// Builds the dialog without running it, and gives null for a kind without one, including
// "website". The caller owns the result.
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

// The built-in opener. Without gio a desktop entry is reported as not opened and does not fall
// through to openUrl. When gio starts, true says only that the process was launched, not that the
// application came up.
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

// Creates an item when id is empty, otherwise replaces that item in place. A website takes its
// target from the website argument; a native item takes it from a pending selection, or keeps its
// stored one when edited with an empty selection. Other arguments, such as group and colour, are
// judged by commit.
bool ShortcutStore::saveShortcut(const QString &id, const QString &name, const QString &kind, const QString &website,
                                 const QString &selection, bool pinned, const QString &group, const QString &color)
{
    if (!healthy())
        return false;
    QVariantList items = stateItems();
    const int index = id.isEmpty() ? -1 : indexOfID(items, id);
    if (!id.isEmpty() && index < 0)
        return refuse(kGone);
    // The stored binding was made for its kind, so an edit may not change it: with an empty
    // selection the old binding would otherwise be kept under the new kind.
    if (index >= 0 && items.at(index).toMap().value(QStringLiteral("kind")).toString() != kind)
        return refuse(kKindChange);

    // Nothing of an edited item survives but its id and, for a native item kept as it is, its target.
    QVariantMap item{{QStringLiteral("id"), index >= 0 ? id : mintUuidString()},
                     {QStringLiteral("kind"), kind},
                     {QStringLiteral("name"), name.trimmed()},
                     {QStringLiteral("pinned"), pinned},
                     {QStringLiteral("group"), group},
                     {QStringLiteral("color"), color},
                     {QStringLiteral("binding"), QVariantMap()},
                     {QStringLiteral("target"), QString()}};
    if (kind == kWebsite) {
        QString error;
        const QString address = TamselShortcuts::websiteURL(website, &error);
        if (address.isEmpty())
            return refuse(error);
        item.insert(QStringLiteral("target"), address);
    } else if (index >= 0 && selection.isEmpty()) {
        // Copies target and binding together, since validation demands that the target equals the
        // binding's path. An unbound item stays unbound and still needs a selection.
        const QVariantMap stored = items.at(index).toMap();
        item.insert(QStringLiteral("target"), stored.value(QStringLiteral("target")));
        item.insert(QStringLiteral("binding"), stored.value(QStringLiteral("binding")));
    } else {
        // A new native item with no selection also comes here and is refused by the first
        // condition. A pending time later than now is refused too, since a negative age would pass
        // the lifetime test.
        const double now = m_clock();
        if (selection.isEmpty() || m_pending.value(QStringLiteral("token")).toString() != selection
            || m_pending.value(QStringLiteral("kind")).toString() != kind || !std::isfinite(now)
            || m_pendingTime > now || now - m_pendingTime > kSelectionLifetimeSeconds)
            return refuse(kReselect);
        // The item may have moved or been replaced since it was picked: resolve it once more.
        const QVariantMap binding = m_pending.value(QStringLiteral("binding")).toMap();
        const std::shared_ptr<TamselShortcuts::NativeTargets> targets = m_targets;
        const QPointer<ShortcutStore> self(this);
        const quint64 generation = m_generation;
        QString error;
        bool resolved = false;
        if (targets && targets->deviceKey() == m_deviceKey) {
            const QUrl url = targets->resolve(kind, binding, &error);
            if (!self)
                return false;
            // The device key is compared again after resolving, along with generation and health,
            // because the call may have taken long enough for any of them to change.
            resolved = !url.isEmpty() && m_generation == generation && healthy() && targets->deviceKey() == m_deviceKey;
        }
        if (!resolved)
            return refuse(error.isEmpty() ? kSelectionChanged : error);
        // Stores the path from the binding and not the one just resolved, since validation
        // compares the target with exactly that path. The resolved URL serves only as proof that
        // the item is still there.
        item.insert(QStringLiteral("target"), binding.value(QStringLiteral("path")));
        item.insert(QStringLiteral("binding"), binding);
    }

    if (index >= 0)
        items.replace(index, item);
    else
        items.append(item);
    // If validation refuses, for example because of a bad name, the pending selection is kept, so
    // the user can correct the entry and save with the same token while it lasts.
    if (!commitItems(items))
        return false;
    ++m_generation;
    // A successful save ends the selection whichever kind was saved, so a token serves one save at
    // most.
    dropSelection();
    return true;
}

bool ShortcutStore::saveShortcut(const QString &id, const QString &name, const QString &kind, const QString &website,
                                 const QString &selection, bool pinned, const QString &group)
{
    return saveShortcut(id, name, kind, website, selection, pinned, group, QStringLiteral("blue"));
}

bool ShortcutStore::saveShortcut(const QString &id, const QString &name, const QString &kind, const QString &website,
                                 const QString &selection, bool pinned)
{
    return saveShortcut(id, name, kind, website, selection, pinned, QString(), QStringLiteral("blue"));
}

// Saves the item again with its present values and the new pin. For a website the listed target is
// its canonical address and passes unchanged; for a native item that argument is ignored and the
// empty selection keeps the stored binding. As a full save it also drops a pending selection.
bool ShortcutStore::pin(const QString &id, bool pinned)
{
    const QVariantList entries = items();
    const int index = indexOfID(entries, id);
    if (index < 0)
        return false;
    const QVariantMap entry = entries.at(index).toMap();
    return saveShortcut(id, entry.value(QStringLiteral("name")).toString(), entry.value(QStringLiteral("kind")).toString(),
                        entry.value(QStringLiteral("target")).toString(), QString(), pinned,
                        entry.value(QStringLiteral("group")).toString(), entry.value(QStringLiteral("color")).toString());
}

// Moves a pin one place among the pins by swapping two entries of the full list. With A pinned, B
// unpinned and C pinned, moving C by -1 finds pins at 0 and 2 and swaps those, giving C, B, A; B
// keeps its place.
bool ShortcutStore::move(const QString &id, int offset)
{
    if (offset != 1 && offset != -1)
        return false;
    QVariantList items = stateItems();
    QList<int> pinnedIndices;
    int position = -1;
    for (int i = 0; i < items.size(); ++i) {
        const QVariantMap item = items.at(i).toMap();
        if (!item.value(QStringLiteral("pinned")).toBool())
            continue;
        if (item.value(keyID()).toString() == id && position < 0)
            position = int(pinnedIndices.size());
        pinnedIndices.append(i);
    }
    // For an unknown or unpinned id position is -1, and an offset of 1 would then give the
    // valid-looking target 0. The next test therefore checks position as well.
    const int target = position + offset;
    if (position < 0 || target < 0 || target >= pinnedIndices.size())
        return false;
    items.swapItemsAt(pinnedIndices.at(position), pinnedIndices.at(target));
    return commitItems(items);
}

// Takes the item out and keeps it whole, binding included, so that undo can restore it without a
// new selection. A second removal replaces the record, so only the latest one can be undone.
bool ShortcutStore::remove(const QString &id)
{
    QVariantList items = stateItems();
    const int index = indexOfID(items, id);
    if (index < 0)
        return false;
    const QVariantMap removed = items.takeAt(index).toMap();
    if (!commitItems(items))
        return false;
    // Set after commit, so a failed removal leaves the earlier record usable. commit has already
    // emitted changed with the old undo state, hence the second signal below.
    m_undoRecord = removed;
    m_undoIndex = index;
    emit changed();
    return true;
}

// Puts the removed item back near its old place, adjusted to what has changed since, and forgets
// it once the commit succeeds. After a refused commit the record stays.
bool ShortcutStore::undo()
{
    if (!canUndo())
        return false;
    QVariantMap item = m_undoRecord;
    // The free pin may have been taken in the meantime. Restoring the item unpinned keeps the pin
    // limit, which would otherwise make commit refuse it altogether.
    if (pinned().size() >= maxPinned)
        item.insert(QStringLiteral("pinned"), false);
    const QString group = item.value(QStringLiteral("group")).toString();
    // The item's group may have been removed since, and a reference to a missing group is invalid.
    // An item that had no group also comes here and just stays without one.
    if (indexOfID(groups(), group) < 0)
        item.insert(QStringLiteral("group"), QString());
    QVariantList items = stateItems();
    // The list may have become shorter: an item removed from index 5 goes to the end, index 3,
    // when three items are left.
    items.insert(std::clamp(m_undoIndex, 0, int(items.size())), item);
    if (!commitItems(items))
        return false;
    m_undoRecord.clear();
    m_undoIndex = -1;
    emit changed();
    return true;
}

// Adds a group or renames one in place, keeping its id so that items still refer to it. A name
// that is empty, too long or equal to another group's name apart from case is refused by commit.
bool ShortcutStore::saveGroup(const QString &id, const QString &name)
{
    QVariantList list = groups();
    const QVariantMap group{{keyID(), id.isEmpty() ? mintUuidString() : id}, {QStringLiteral("name"), name.trimmed()}};
    if (id.isEmpty()) {
        list.append(group);
    } else {
        const int index = indexOfID(list, id);
        if (index < 0)
            return refuse(kGroupGone);
        list.replace(index, group);
    }
    QVariantMap state = m_state;
    state.insert(QStringLiteral("groups"), list);
    return commit(std::move(state));
}

bool ShortcutStore::removeGroup(const QString &id)
{
    QVariantList list = groups();
    bool removed = false;
    // Runs backwards so that removing an entry does not shift the ones still to be looked at.
    for (qsizetype i = list.size() - 1; i >= 0; --i) {
        if (list.at(i).toMap().value(keyID()).toString() == id) {
            list.removeAt(i);
            removed = true;
        }
    }
    if (!removed)
        return false;
    QVariantList items = stateItems();
    // The items stay and only lose their group. Both lists go into one commit, because a state
    // whose items name a removed group would not validate.
    for (QVariant &value : items) {
        QVariantMap item = value.toMap();
        if (item.value(QStringLiteral("group")).toString() == id) {
            item.insert(QStringLiteral("group"), QString());
            value = item;
        }
    }
    QVariantMap state = m_state;
    state.insert(QStringLiteral("groups"), list);
    state.insert(QStringLiteral("items"), items);
    return commit(std::move(state));
}

// Leaves out the owner, the revision and the bindings. A website's target becomes "website"; a
// native item gets an empty one there, so its local path does not enter the backup. Ids, pins and
// groups are kept.
QJsonObject ShortcutStore::backupDocumentFromLocal(const QJsonObject &local)
{
    // The document is checked against the owner it names itself, so this proves that it is
    // well-formed and not whose it is. An invalid one gives an empty object.
    if (!validateLocalDocument(local, local.value(QLatin1String("profile")).toString(),
                               local.value(QLatin1String("pet")).toString(), local.value(QLatin1String("device")).toString()))
        return {};
    QJsonArray items;
    for (const QJsonValue &value : local.value(QLatin1String("items")).toArray()) {
        QJsonObject item = value.toObject();
        item.remove(QStringLiteral("binding"));
        const QJsonValue target = item.take(QLatin1String("target"));
        item.insert(QStringLiteral("website"),
                    item.value(QLatin1String("kind")).toString() == kWebsite ? target.toString() : QString());
        items.append(item);
    }
    return {{QStringLiteral("schemaVersion"), 1},
            {QStringLiteral("items"), items},
            {QStringLiteral("groups"), local.value(QLatin1String("groups"))}};
}

// Turns the backup into a local document with the placeholder owner and lets validateLocalDocument
// judge it, so both forms share one set of rules for names, groups, pins and size.
bool ShortcutStore::validateBackupDocument(const QJsonObject &document)
{
    if (!hasExactKeys(document, {QLatin1String("schemaVersion"), QLatin1String("items"), QLatin1String("groups")}))
        return false;
    const QJsonValue version = document.value(QLatin1String("schemaVersion"));
    if (!version.isDouble() || version.toDouble() != 1.0)
        return false;
    const QJsonValue items = document.value(QLatin1String("items"));
    const QJsonValue groups = document.value(QLatin1String("groups"));
    if (!items.isArray() || !groups.isArray())
        return false;
    QJsonArray converted;
    for (const QJsonValue &value : items.toArray()) {
        if (!value.isObject())
            return false;
        const QJsonObject item = value.toObject();
        const QJsonValue website = item.value(QLatin1String("website"));
        // These keys must be refused before the conversion, which writes both itself and would
        // silently cover what the backup contained.
        if (!website.isString() || item.contains(QLatin1String("target")) || item.contains(QLatin1String("binding")))
            return false;
        if (item.value(QLatin1String("kind")).toString() != kWebsite && !website.toString().isEmpty())
            return false;
        converted.append(localItemOfBackup(item));
    }
    return validateLocalDocument(localDocument(converted, groups.toArray(), kValidationID, kValidationID,
                                               kValidationDevice, kValidationID),
                                 kValidationID, kValidationID, kValidationDevice);
}

// Gives a backup the owner passed in. With freshIds each id is replaced, so the result can stand
// beside existing items without clashes; otherwise the ids are kept. Returns an empty object on
// failure.
QJsonObject ShortcutStore::localDocumentForBackup(const QJsonObject &backupDocument, const QString &profileID,
                                                  const QString &petInstanceID, const QString &device, bool freshIds)
{
    if (!validateBackupDocument(backupDocument))
        return {};
    // Maps old group ids to new ones. It is complete before the items are read, and validation has
    // ensured that each non-empty group of an item is in it.
    QHash<QString, QString> renamed;
    QJsonArray groups;
    for (const QJsonValue &value : backupDocument.value(QLatin1String("groups")).toArray()) {
        QJsonObject group = value.toObject();
        if (freshIds) {
            const QString fresh = mintUuidString();
            renamed.insert(group.value(QLatin1String("id")).toString(), fresh);
            group.insert(QStringLiteral("id"), fresh);
        }
        groups.append(group);
    }
    QJsonArray items;
    for (const QJsonValue &value : backupDocument.value(QLatin1String("items")).toArray()) {
        QJsonObject item = localItemOfBackup(value.toObject());
        if (freshIds) {
            item.insert(QStringLiteral("id"), mintUuidString());
            const QString group = item.value(QLatin1String("group")).toString();
            if (!group.isEmpty())
                item.insert(QStringLiteral("group"), renamed.value(group));
        }
        items.append(item);
    }
    const QJsonObject local = localDocument(items, groups, profileID, petInstanceID, device, mintUuidString());
    // Checked again with the real owner: a device key longer than the placeholder may take a
    // document over the size limit that passed before.
    return validateLocalDocument(local, profileID, petInstanceID, device) ? local : QJsonObject();
}

// Stricter than the local check: no item may carry a binding, because a restored document can't
// bring one from a backup. Each native item must therefore be unbound and be selected again by the
// user.
bool ShortcutStore::validateRestoredDocument(const QJsonObject &localDocument, const QString &profileID,
                                             const QString &petInstanceID, const QString &device)
{
    if (!validateLocalDocument(localDocument, profileID, petInstanceID, device))
        return false;
    for (const QJsonValue &value : localDocument.value(QLatin1String("items")).toArray()) {
        const QJsonObject item = value.toObject();
        if (!item.value(QLatin1String("binding")).toObject().isEmpty())
            return false;
        if (item.value(QLatin1String("kind")).toString() != kWebsite
            && !item.value(QLatin1String("target")).toString().isEmpty())
            return false;
    }
    return true;
}

// Builds the state that would result from adding a backup, without changing the store. Preview and
// append share it, so they follow the same rules for names, pins and limits. On refusal it returns
// an empty map and a message; the summary is written on success only.
QVariantMap ShortcutStore::buildPortableAppend(const QJsonObject &backupDocument, QVariantMap *summary,
                                               QString *error) const
{
    const auto refuseWith = [error](const QString &text) {
        if (error)
            *error = text;
        return QVariantMap();
    };
    if (!healthy() || !m_targets || m_targets->deviceKey() != m_deviceKey || !validateBackupDocument(backupDocument))
        return refuseWith(kAppendUnavailable);
    // Fresh ids let the same backup be added twice without duplicate ids. They also differ between
    // a preview and the append after it, so the summary shows names and no ids.
    const QJsonObject incoming
        = localDocumentForBackup(backupDocument, m_profileID, m_petInstanceID, m_deviceKey, true);
    const QJsonArray incomingItems = incoming.value(QLatin1String("items")).toArray();
    const QJsonArray incomingGroups = incoming.value(QLatin1String("groups")).toArray();
    if (incomingItems.isEmpty() && incomingGroups.isEmpty())
        return refuseWith(kAppendEmpty);
    QVariantList items = stateItems();
    QVariantList groupList = groups();
    if (groupList.size() + incomingGroups.size() > maxGroups || items.size() + incomingItems.size() > maxItems)
        return refuseWith(kAppendTooMany);

    // Grows with each group added below, so two incoming groups can't end up with the same name
    // either.
    QSet<QString> namesInUse;
    for (const QVariant &group : groupList)
        namesInUse.insert(group.toMap().value(QStringLiteral("name")).toString().toCaseFolded());
    int pinnedCount = int(pinned().size());

    QHash<QString, QString> finalNames;
    QVariantList groupSummary;
    int renamedGroups = 0;
    for (const QJsonValue &value : incomingGroups) {
        QJsonObject group = value.toObject();
        const QString name = group.value(QLatin1String("name")).toString();
        // With "Work" in use, "Work" becomes "Work（2）". If the backup also brings a group named
        // "Work（2）", that becomes "Work（2）（2）". The number is filled into the suffix alone, so a
        // "%1" inside a name stays as it is.
        QString candidate = name;
        // The suffix always goes onto the incoming name, never onto an earlier candidate.
        for (int counter = 2; namesInUse.contains(candidate.toCaseFolded()); ++counter)
            candidate = name + QStringLiteral("（%1）").arg(counter);
        // The suffix "（2）" takes three units: a clashing name of 97 units just fits, and one of 98
        // is refused, which ends the whole append.
        if (candidate.size() > 100)
            return refuseWith(kAppendNameTooLong);
        if (candidate != name)
            ++renamedGroups;
        group.insert(QStringLiteral("name"), candidate);
        namesInUse.insert(candidate.toCaseFolded());
        // Keyed by the fresh id, which the incoming items already refer to, so the summary can
        // show each item's group under its final name.
        finalNames.insert(group.value(QLatin1String("id")).toString(), candidate);
        groupList.append(group.toVariantMap());
        groupSummary.append(QVariantMap{{QStringLiteral("sourceName"), name}, {QStringLiteral("name"), candidate}});
    }

    QVariantList itemSummary;
    int unpinned = 0;
    for (const QJsonValue &value : incomingItems) {
        QJsonObject item = value.toObject();
        if (item.value(QLatin1String("pinned")).toBool()) {
            // Existing pins come first and incoming ones fill the free places in their order. With
            // one place left and three pinned items, the first keeps its pin and two are counted
            // as unpinned, rather than the append being refused.
            if (pinnedCount < maxPinned) {
                ++pinnedCount;
            } else {
                item.insert(QStringLiteral("pinned"), false);
                ++unpinned;
            }
        }
        const QString kind = item.value(QLatin1String("kind")).toString();
        items.append(item.toVariantMap());
        itemSummary.append(QVariantMap{
            {QStringLiteral("name"), item.value(QLatin1String("name")).toString()},
            {QStringLiteral("kind"), kind},
            {QStringLiteral("website"), kind == kWebsite ? item.value(QLatin1String("target")).toString() : QString()},
            {QStringLiteral("pinned"), item.value(QLatin1String("pinned")).toBool()},
            {QStringLiteral("groupName"), finalNames.value(item.value(QLatin1String("group")).toString())},
        });
    }

    // Still carries the old revision, which is valid here; commit mints the new one. The merged
    // document as a whole may break the size limit even though both parts were within it.
    QVariantMap merged = m_state;
    merged.insert(QStringLiteral("items"), items);
    merged.insert(QStringLiteral("groups"), groupList);
    if (!validState(merged))
        return refuseWith(kAppendInvalid);
    if (summary) {
        *summary = {{QStringLiteral("addedItems"), int(incomingItems.size())},
                    {QStringLiteral("addedGroups"), int(incomingGroups.size())},
                    {QStringLiteral("renamedGroups"), renamedGroups},
                    {QStringLiteral("unpinnedItems"), unpinned},
                    {QStringLiteral("items"), itemSummary},
                    {QStringLiteral("groups"), groupSummary}};
    }
    if (error)
        error->clear();
    return merged;
}

// Discards the merged state and returns just the summary. To make sure that this is what gets
// added, the caller passes the revision it saw to appendPortable.
QVariantMap ShortcutStore::previewPortableAppend(const QJsonObject &backupDocument, QString *error) const
{
    QVariantMap summary;
    if (buildPortableAppend(backupDocument, &summary, error).isEmpty())
        return {};
    return summary;
}

// Adds the backup as one commit, so either all of it arrives or none. The expected revision ties
// the call to the state that was previewed, and an empty one is refused. An empty stillValid
// counts as agreement.
bool ShortcutStore::appendPortable(const QJsonObject &backupDocument, const QString &expectedRevision,
                                   const std::function<bool()> &stillValid)
{
    if (expectedRevision.isEmpty() || expectedRevision != revision())
        return refuse(kAppendStale);
    QString error;
    const QVariantMap merged = buildPortableAppend(backupDocument, nullptr, &error);
    if (merged.isEmpty())
        return refuse(error);
    const QPointer<ShortcutStore> self(this);
    const bool valid = !stillValid || stillValid();
    if (!self)
        return false;
    // The revision is compared a second time because the callback may have changed the store. The
    // merged state was built before it ran, and committing that would undo such a change.
    if (!valid || expectedRevision != revision())
        return refuse(kAppendChanged);
    if (!commit(merged))
        return false;
    ++m_generation;
    // Like a saved shortcut, a successful append ends a pending selection.
    dropSelection();
    return true;
}
