/*
 * Drives the store through choosing, binding and opening a target, with the chooser, opener and
 * clock replaced by callbacks that read the test object's members. init resets those members and
 * makes a new root before each test function or data row. A test then builds a store with
 * makeStore, sets the answers or hooks, makes one call and checks the result, the message, the
 * number of changed signals and what reached the binder or opener. The hooks run in the middle of
 * a store call, which is how the tests change or delete the store while it is waiting for an
 * answer.
 */
#include "ShortcutFixtures.h"
#include "ShortcutStore.h"
#include "TempRoot.h"
#include "WebsiteUrl.h"

#include <QApplication>
#include <QFileDialog>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

using namespace ShortcutFixtures;

namespace {

// The expected texts are compared word for word with message(), so a change of wording in the
// store has to be made here too.
const QString kBindFailed = QStringLiteral("无法绑定所选项目。");
const QString kSelectMismatch = QStringLiteral("请选择类型匹配的普通本机项目；链接和别名不受支持。");
const QString kMoved = QStringLiteral("原项目已移动、替换或不可用，请重新选择。");
const QString kSessionUnavailable = QStringLiteral("当前设备会话不可用。");
const QString kGone = QStringLiteral("快捷方式已不存在。");
const QString kNeedsSelection = QStringLiteral("请先编辑此快捷方式，通过选择器重新选择本机目标。");
const QString kChanged = QStringLiteral("项目已变化，请重新选择。");
const QString kOpened = QStringLiteral("已请求系统打开所选项目。");
const QString kOpenFailed = QStringLiteral("系统未能打开此项目，请检查目标和默认应用。");
// A new healthy store already shows this text, so the tests also use it to prove that a call left
// the message alone.
const QString kSaved = QStringLiteral("已保存。");

struct OpenCall {
    QUrl url;
    QString kind;
};

} // namespace

// Target selection and opening over real files, with the platform binder and with a binder the
// test controls; the chooser, the opener and the clock are the test's.
class ShortcutSelectionTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void dialogsPerKind_data();
    void dialogsPerKind();

    void chooseTargetBindsARealFile();
    void chooseTargetRefusesWithoutDialog_data();
    void chooseTargetRefusesWithoutDialog();
    void chooserCancels();
    void chooserDestroysTheStore();
    void chooserChangesTheStore_data();
    void chooserChangesTheStore();
    void realBinderRefusals_data();
    void realBinderRefusals();
    void selectTargetQuietRefusals_data();
    void selectTargetQuietRefusals();
    void bindingFailures_data();
    void bindingFailures();

    void openWebsiteFullyEncoded();
    void openerResult_data();
    void openerResult();
    void openRealFileAndDeletedTarget();
    void openRefusals_data();
    void openRefusals();
    void openerChangesTheStore();
    void openerDestroysTheStore();
    void resolveChangesTheStore();

private:
    // A store over the test root with the given binder; the chooser answers m_choice, the opener
    // logs to m_opened and answers m_openResult, the clock reads m_now.
    std::unique_ptr<ShortcutStore> makeStore(std::shared_ptr<TamselShortcuts::NativeTargets> targets)
    {
        // The callbacks look up the members when they are called, so a test may set the answers
        // and hooks after the store has been built.
        return std::make_unique<ShortcutStore>(
            m_root->path(), kProfile, kPet, std::move(targets),
            [this](const QUrl &url, const QString &kind) {
                // Logged before the hook runs, so the call still counts when the hook invalidates
                // or deletes the store.
                m_opened.append({url, kind});
                if (m_duringOpen)
                    m_duringOpen();
                return m_openResult;
            },
            [this] { return m_now; },
            [this](const QString &kind) {
                m_chosenKinds.append(kind);
                if (m_duringChoice)
                    m_duringChoice();
                return m_choice;
            });
    }
    std::shared_ptr<TamselShortcuts::NativeTargets> realTargets()
    {
        // The bytes are the same on each call, so a binding made by one such binder is accepted by
        // another.
        return TamselShortcuts::makeNativeTargets([] { return QByteArray("0123456789abcdef0123456789abcdef"); });
    }
    // Commits one item beside whatever the store holds.
    void addItem(ShortcutStore &store, const QJsonObject &newItem)
    {
        // Works on a copy of the state and commits the whole of it, so items added earlier
        // survive.
        QVariantMap state = store.state();
        QVariantList items = state.value(QStringLiteral("items")).toList();
        items.append(newItem.toVariantMap());
        state.insert(QStringLiteral("items"), items);
        // A failed QVERIFY in a helper is recorded but returns only from the helper; the calling
        // test carries on.
        QVERIFY(store.commit(state));
    }

    // Held by pointer so that init can replace it. It contains both the store's document and the
    // target files.
    std::unique_ptr<TestSupport::TempRoot> m_root;
    // Empty stands for a cancelled dialog.
    QString m_choice;
    QStringList m_chosenKinds;
    // Runs while the chooser is being asked, before its answer goes back to the store.
    // m_duringOpen does the same for the opener.
    std::function<void()> m_duringChoice;
    std::function<void()> m_duringOpen;
    QList<OpenCall> m_opened;
    bool m_openResult = true;
    double m_now = 500.0;
};

void ShortcutSelectionTest::init()
{
    // Runs before each data row too, so no document committed by an earlier row can be loaded by
    // the next store.
    m_root = std::make_unique<TestSupport::TempRoot>();
    QVERIFY(m_root->isValid());
    m_choice.clear();
    m_chosenKinds.clear();
    // The hooks capture pointers to stores that ended with their own test, so a leftover hook must
    // not run in the next one.
    m_duringChoice = nullptr;
    m_duringOpen = nullptr;
    m_opened.clear();
    m_openResult = true;
    m_now = 500.0;
    m_root->write(QStringLiteral("targets/notes.txt"), "notes");
    m_root->write(QStringLiteral("targets/editor.desktop"), "[Desktop Entry]\nType=Application\nExec=true\n");
    QVERIFY(QDir().mkpath(m_root->filePath(QStringLiteral("targets/folder"))));
}

void ShortcutSelectionTest::dialogsPerKind_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("dirsOnly");

    // Directory mode and ShowDirsOnly are separate settings, so the row checks both.
    QTest::newRow("folder") << QStringLiteral("folder") << QStringLiteral("选择文件夹") << int(QFileDialog::Directory)
                            << QString() << true;
    QTest::newRow("file") << QStringLiteral("file") << QStringLiteral("选择文件") << int(QFileDialog::ExistingFile)
                          << QString() << false;
    QTest::newRow("application") << QStringLiteral("application") << QStringLiteral("选择应用")
                                 << int(QFileDialog::ExistingFile) << QStringLiteral("应用 (*.desktop)") << false;
}

void ShortcutSelectionTest::dialogsPerKind()
{
    QFETCH(QString, kind);
    QFETCH(QString, title);
    QFETCH(int, mode);
    QFETCH(QString, filter);
    QFETCH(bool, dirsOnly);
    const std::unique_ptr<QFileDialog> dialog = ShortcutStore::targetDialog(kind);
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), title);
    QCOMPARE(int(dialog->fileMode()), mode);
    QVERIFY(dialog->isModal());
    // With a parent, the widget would have a second owner besides the unique_ptr.
    QVERIFY(!dialog->parentWidget());
    QCOMPARE(dialog->testOption(QFileDialog::ShowDirsOnly), dirsOnly);
    if (filter.isEmpty()) {
        QCOMPARE(dialog->nameFilters().size(), 1); // Qt's own "all files" entry
    } else {
        QCOMPARE(dialog->nameFilters(), QStringList{filter});
        // Only the application dialog has a filter of its own, so the starting directory is
        // checked in this branch.
        QCOMPARE(dialog->directoryUrl(), QUrl::fromLocalFile(QStringLiteral("/usr/share/applications")));
    }
    // A website has no local target to pick, so no dialog is made and the pointer is null.
    QVERIFY(!ShortcutStore::targetDialog(QStringLiteral("website")));
}

void ShortcutSelectionTest::chooseTargetBindsARealFile()
{
    const auto store = makeStore(realTargets());
    QVERIFY(store->healthy());
    QSignalSpy changed(store.get(), &ShortcutStore::changed);
    m_choice = m_root->filePath(QStringLiteral("targets/notes.txt"));
    const QVariantMap first = store->chooseTarget(QStringLiteral("file"));
    QCOMPARE(m_chosenKinds, QStringList{QStringLiteral("file")});
    // QVariantMap keeps its keys sorted, so the order is fixed and an additional key would fail
    // the comparison.
    QCOMPARE(first.keys(), (QStringList{QStringLiteral("target"), QStringLiteral("token")}));
    QCOMPARE(first.value(QStringLiteral("target")).toString(), m_choice);
    // The round trip through QUuid proves the exact form: lower case, with hyphens and without
    // braces. Text that is not a UUID parses to the null one and comes back different.
    QVERIFY(QUuid::fromString(first.value(QStringLiteral("token")).toString()).toString(QUuid::WithoutBraces)
            == first.value(QStringLiteral("token")).toString());
    // A selection is quiet: the message stays and no signal goes out.
    QCOMPARE(changed.size(), 0);
    QCOMPARE(store->message(), kSaved);

    m_choice = m_root->filePath(QStringLiteral("targets/editor.desktop"));
    const QVariantMap second = store->chooseTarget(QStringLiteral("application"));
    QCOMPARE(second.value(QStringLiteral("target")).toString(), m_choice);
    // The same store issues a new token per selection, so an earlier token cannot pass for the
    // later one.
    QVERIFY(second.value(QStringLiteral("token")) != first.value(QStringLiteral("token")));

    m_choice = m_root->filePath(QStringLiteral("targets/folder"));
    QCOMPARE(store->chooseTarget(QStringLiteral("folder")).value(QStringLiteral("target")).toString(), m_choice);
}

void ShortcutSelectionTest::chooseTargetRefusesWithoutDialog_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("invalidated");
    QTest::newRow("website") << QStringLiteral("website") << false;
    // Kinds are matched with case, so "File" is as unknown as an empty kind.
    QTest::newRow("capitalised") << QStringLiteral("File") << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("invalidated") << QStringLiteral("file") << true;
}

void ShortcutSelectionTest::chooseTargetRefusesWithoutDialog()
{
    QFETCH(QString, kind);
    QFETCH(bool, invalidated);
    const auto store = makeStore(std::make_shared<FakeTargets>());
    if (invalidated)
        store->invalidate();
    // Were a dialog asked after all, it would answer with this path, so an empty result cannot
    // come from a cancelled choice.
    m_choice = QStringLiteral("/etc/hostname");
    // Read after invalidate(), so the comparison below counts only the step made by chooseTarget.
    // Even a refused choice moves the generation on by one.
    const quint64 generation = store->generation();
    QVERIFY(store->chooseTarget(kind).isEmpty());
    QVERIFY(m_chosenKinds.isEmpty());
    QCOMPARE(store->generation(), generation + 1);
    QVERIFY(!store->selectionPending());
}

void ShortcutSelectionTest::chooserCancels()
{
    const auto store = makeStore(realTargets());
    m_choice = m_root->filePath(QStringLiteral("targets/notes.txt"));
    QVERIFY(!store->chooseTarget(QStringLiteral("file")).isEmpty());
    // A successful choice leaves a selection pending, which gives the next call something to drop.
    QVERIFY(store->selectionPending());

    // Starting a new choice drops the old one even when the dialog is cancelled.
    QSignalSpy changed(store.get(), &ShortcutStore::changed);
    // From here the chooser answers as if cancelled, which is neither an error nor a change: no
    // signal and no new message.
    m_choice.clear();
    QVERIFY(store->chooseTarget(QStringLiteral("file")).isEmpty());
    QVERIFY(!store->selectionPending());
    QCOMPARE(changed.size(), 0);
    QCOMPARE(store->message(), kSaved);

    // So does a kind without a dialog.
    m_choice = m_root->filePath(QStringLiteral("targets/notes.txt"));
    QVERIFY(!store->chooseTarget(QStringLiteral("file")).isEmpty());
    // The refused kind returns nothing, yet the selection made on the line before is gone
    // afterwards.
    QVERIFY(store->chooseTarget(QStringLiteral("website")).isEmpty());
    QVERIFY(!store->selectionPending());
}

void ShortcutSelectionTest::chooserDestroysTheStore()
{
    auto targets = std::make_shared<FakeTargets>();
    // release() gives up ownership because the hook deletes the store; a unique_ptr would delete
    // it a second time.
    ShortcutStore *store = makeStore(targets).release();
    // Becomes null when the object is destroyed, which proves that the hook really ran.
    QPointer<ShortcutStore> watch(store);
    m_choice = QStringLiteral("/etc/hostname");
    m_duringChoice = [&store] { delete store; };
    QVERIFY(store->chooseTarget(QStringLiteral("file")).isEmpty());
    QVERIFY(watch.isNull());
    // The test's own shared_ptr keeps the fake binder alive after the store, so its count can
    // still be read. Zero shows that chooseTarget stopped once its store was gone.
    QCOMPARE(targets->binds, 0);
}

void ShortcutSelectionTest::chooserChangesTheStore_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("invalidate") << QStringLiteral("invalidate");
    QTest::newRow("commit") << QStringLiteral("commit");
    QTest::newRow("cancel") << QStringLiteral("cancel");
    QTest::newRow("hard failure") << QStringLiteral("fail");
}

void ShortcutSelectionTest::chooserChangesTheStore()
{
    QFETCH(QString, change);
    auto targets = std::make_shared<FakeTargets>();
    const auto store = makeStore(targets);
    ShortcutStore *s = store.get();
    m_choice = QStringLiteral("/etc/hostname");
    // Each change takes place while the choice is still open, so the path that comes back belongs
    // to an outdated request. Even committing the unchanged state or cancelling the selection is
    // enough to make it so.
    m_duringChoice = [s, change] {
        if (change == QLatin1String("invalidate"))
            s->invalidate();
        else if (change == QLatin1String("commit"))
            s->commit(s->state());
        else if (change == QLatin1String("cancel"))
            s->cancelSelection();
        else
            s->fail(QStringLiteral("快捷方式文件已被修改，保存已停止。"));
    };
    // A hard failure sets its own message, which the abandoned choice must not overwrite; the
    // other three changes leave the saved text in place.
    const QString messageAfter = change == QLatin1String("fail") ? QStringLiteral("快捷方式文件已被修改，保存已停止。") : kSaved;
    QVERIFY(store->chooseTarget(QStringLiteral("folder")).isEmpty());
    // The outdated path is dropped before binding, so the binder never sees it.
    QCOMPARE(targets->binds, 0);
    QVERIFY(!store->selectionPending());
    QCOMPARE(store->message(), messageAfter);
}

void ShortcutSelectionTest::realBinderRefusals_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("relative");
    // The chooser here returns whatever path the test gives it, so the binder itself has to check
    // that the type on disk fits the kind.
    QTest::newRow("folder as application") << QStringLiteral("application") << QStringLiteral("targets/folder");
    QTest::newRow("file as folder") << QStringLiteral("folder") << QStringLiteral("targets/notes.txt");
    QTest::newRow("link as file") << QStringLiteral("file") << QStringLiteral("targets/link.txt");
    QTest::newRow("missing") << QStringLiteral("file") << QStringLiteral("targets/missing.txt");
}

void ShortcutSelectionTest::realBinderRefusals()
{
    QFETCH(QString, kind);
    QFETCH(QString, relative);
    // Created for each row, though only "link as file" selects it. The link points to an ordinary
    // file, so that refusal comes from the link and not from a missing target.
    QVERIFY(QFile::link(m_root->filePath(QStringLiteral("targets/notes.txt")), m_root->filePath(QStringLiteral("targets/link.txt"))));
    const auto store = makeStore(realTargets());
    QSignalSpy changed(store.get(), &ShortcutStore::changed);
    m_choice = m_root->filePath(relative);
    QVERIFY(store->chooseTarget(kind).isEmpty());
    QCOMPARE(store->message(), kSelectMismatch);
    // Unlike a cancelled dialog, a refused path is reported: one signal and a message.
    QCOMPARE(changed.size(), 1);
    QVERIFY(!store->selectionPending());
    // A refused selection is no storage failure, so the store stays usable.
    QVERIFY(store->healthy());
}

void ShortcutSelectionTest::selectTargetQuietRefusals_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::newRow("device key changed") << QStringLiteral("key");
    QTest::newRow("clock not finite") << QStringLiteral("clock");
    QTest::newRow("invalidated") << QStringLiteral("invalidated");
}

void ShortcutSelectionTest::selectTargetQuietRefusals()
{
    QFETCH(QString, refusal);
    auto targets = std::make_shared<FakeTargets>();
    const auto store = makeStore(targets);
    // The first selection succeeds and stays pending, so the refused call below has to clear it as
    // well as return nothing.
    QVERIFY(!store->selectTarget(QStringLiteral("file"), QStringLiteral("/etc/hostname")).isEmpty());
    // The key and the clock change behind the store's back; only the last branch tells the store
    // itself.
    if (refusal == QLatin1String("key"))
        targets->key = QStringLiteral("another-device");
    else if (refusal == QLatin1String("clock"))
        m_now = std::numeric_limits<double>::quiet_NaN();
    else
        store->invalidate();
    // Attached after the setup, so a signal sent by invalidate() is not counted.
    QSignalSpy changed(store.get(), &ShortcutStore::changed);
    const int binds = targets->binds;
    QVERIFY(store->selectTarget(QStringLiteral("file"), QStringLiteral("/etc/hostname")).isEmpty());
    QCOMPARE(changed.size(), 0);
    // The refusal comes before the binder is asked, so the count stays where the first selection
    // left it.
    QCOMPARE(targets->binds, binds);
    QCOMPARE(store->message(), kSaved);
    QVERIFY(!store->selectionPending());
}

void ShortcutSelectionTest::bindingFailures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("message");
    QTest::newRow("binder's message") << QStringLiteral("message") << QStringLiteral("无法绑定别名或非普通项目。");
    QTest::newRow("silent binder") << QStringLiteral("silent") << kBindFailed;
    // In this row and the next the store changes during the bind call, so the outcome is reported
    // as a failed binding with the general text.
    QTest::newRow("invalidated while binding") << QStringLiteral("invalidate") << kBindFailed;
    QTest::newRow("cancelled while binding") << QStringLiteral("cancel") << kBindFailed;
}

void ShortcutSelectionTest::bindingFailures()
{
    QFETCH(QString, failure);
    QFETCH(QString, message);
    auto targets = std::make_shared<FakeTargets>();
    const auto store = makeStore(targets);
    ShortcutStore *s = store.get();
    // One signal reports the failed binding. Cancelling during the call adds none, so that row
    // also expects one.
    int signalsExpected = 1;
    if (failure == QLatin1String("message")) {
        targets->bindError = message;
    } else if (failure == QLatin1String("silent")) {
        targets->refuseBind = true;
    } else if (failure == QLatin1String("invalidate")) {
        targets->duringCall = [s] { s->invalidate(); };
        // invalidate() sends a signal of its own, and the failed binding adds the second.
        signalsExpected = 2;
    } else {
        targets->duringCall = [s] { s->cancelSelection(); };
    }
    QSignalSpy changed(store.get(), &ShortcutStore::changed);
    QVERIFY(store->selectTarget(QStringLiteral("file"), QStringLiteral("/etc/hostname")).isEmpty());
    // The binder was reached exactly once, so these failures arise during or after binding and not
    // in the checks before it.
    QCOMPARE(targets->binds, 1);
    QCOMPARE(store->message(), message);
    QCOMPARE(changed.size(), signalsExpected);
    QVERIFY(!store->selectionPending());
}

void ShortcutSelectionTest::openWebsiteFullyEncoded()
{
    const auto store = makeStore(std::make_shared<FakeTargets>());
    // Host, path, query and fragment all hold non-ASCII text, so each part of the address needs
    // encoding.
    const QString address = TamselShortcuts::websiteURL(QStringLiteral("https://例子.测试/路径?q=塔森#片段"));
    QVERIFY(!address.isEmpty());
    addItem(*store, item(uuidNumber(1), QStringLiteral("Site"), QStringLiteral("website"), address));
    QVERIFY(store->open(uuidNumber(1)));
    QCOMPARE(m_opened.size(), 1);
    // The stored address has to reach the opener byte for byte: a second encoding pass would turn
    // each % into %25.
    QCOMPARE(QString::fromLatin1(m_opened.first().url.toEncoded()), address);
    QCOMPARE(m_opened.first().kind, QStringLiteral("website"));
    // The xn-- prefix marks a host label in its ASCII form.
    QVERIFY(address.startsWith(QLatin1String("https://xn--")));
    QCOMPARE(store->message(), kOpened);
}

void ShortcutSelectionTest::openerResult_data()
{
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("message");
    QTest::newRow("accepted") << true << kOpened;
    QTest::newRow("refused") << false << kOpenFailed;
}

void ShortcutSelectionTest::openerResult()
{
    QFETCH(bool, result);
    QFETCH(QString, message);
    auto targets = std::make_shared<FakeTargets>();
    // The fake binder answers with this URL when asked to resolve, whatever is on disk.
    targets->resolved = QUrl::fromLocalFile(QStringLiteral("/srv/app.desktop"));
    const auto store = makeStore(targets);
    addItem(*store, item(uuidNumber(2), QStringLiteral("App"), QStringLiteral("application"), QStringLiteral("/srv/app.desktop"),
                         binding(QStringLiteral("/srv/app.desktop"))));
    // The bytes and the generation are taken after the item is committed, so a later difference
    // could only come from open().
    const QByteArray file = m_root->read(QStringLiteral("shortcuts-local-v1.json"));
    const quint64 generation = store->generation();
    m_openResult = result;
    QSignalSpy changed(store.get(), &ShortcutStore::changed);
    // open() hands back the opener's own answer, and one signal goes out whether it is true or
    // false.
    QCOMPARE(store->open(uuidNumber(2)), result);
    QCOMPARE(store->message(), message);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(m_opened.size(), 1);
    // What gets opened is the URL the binder resolved.
    QCOMPARE(m_opened.first().url, targets->resolved);
    QCOMPARE(m_opened.first().kind, QStringLiteral("application"));
    // Opening changes nothing of the document or the store's state.
    QCOMPARE(store->generation(), generation);
    QCOMPARE(m_root->read(QStringLiteral("shortcuts-local-v1.json")), file);
    QVERIFY(store->healthy());
}

void ShortcutSelectionTest::openRealFileAndDeletedTarget()
{
    const auto store = makeStore(realTargets());
    m_choice = m_root->filePath(QStringLiteral("targets/notes.txt"));
    QVERIFY(!store->chooseTarget(QStringLiteral("file")).isEmpty());
    // Selecting returns only a target and a token, so the binding for the item comes from a second
    // binder with the same key bytes.
    const QVariantMap bound = TamselShortcuts::makeNativeTargets([] { return QByteArray("0123456789abcdef0123456789abcdef"); })
                                  ->bind(QStringLiteral("file"), m_choice);
    addItem(*store, item(uuidNumber(3), QStringLiteral("Notes"), QStringLiteral("file"), m_choice, QJsonObject::fromVariantMap(bound)));

    // The file still exists, so the binding resolves and the opener gets the path as a file URL.
    QVERIFY(store->open(uuidNumber(3)));
    QCOMPARE(m_opened.size(), 1);
    QCOMPARE(m_opened.first().url, QUrl::fromLocalFile(m_choice));
    QCOMPARE(m_opened.first().kind, QStringLiteral("file"));

    const QByteArray file = m_root->read(QStringLiteral("shortcuts-local-v1.json"));
    // The item and its binding stay in the document; only the file is gone. The next open has to
    // notice this while resolving.
    QVERIFY(QFile::remove(m_choice));
    QSignalSpy changed(store.get(), &ShortcutStore::changed);
    QVERIFY(!store->open(uuidNumber(3)));
    QCOMPARE(store->message(), kMoved);
    QCOMPARE(changed.size(), 1);
    // Still one call, the successful one from before: the missing target never reaches the opener.
    QCOMPARE(m_opened.size(), 1);
    QVERIFY(store->healthy());
    // The failed open does not remove or rewrite the shortcut, so the user can select its target
    // again.
    QCOMPARE(m_root->read(QStringLiteral("shortcuts-local-v1.json")), file);
}

void ShortcutSelectionTest::openRefusals_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("message");
    // Numbers 4 and 5 are the items that exist in each row, so 99 matches neither.
    QTest::newRow("unknown id") << uuidNumber(99) << QString() << kGone;
    QTest::newRow("unbound item") << uuidNumber(5) << QString() << kNeedsSelection;
    QTest::newRow("device key changed") << uuidNumber(4) << QStringLiteral("key") << kSessionUnavailable;
    QTest::newRow("invalidated") << uuidNumber(4) << QStringLiteral("invalidate") << kSessionUnavailable;
    // Resolving can fail with or without a reason. Without one the store uses its own text; with
    // one it passes on the binder's message, as the next row expects.
    QTest::newRow("not resolved, silently") << uuidNumber(4) << QStringLiteral("unresolved") << kChanged;
    QTest::newRow("not resolved, with a reason") << uuidNumber(4) << QStringLiteral("moved") << kMoved;
}

void ShortcutSelectionTest::openRefusals()
{
    QFETCH(QString, id);
    QFETCH(QString, situation);
    QFETCH(QString, message);
    auto targets = std::make_shared<FakeTargets>();
    targets->resolved = QUrl::fromLocalFile(QStringLiteral("/srv/data"));
    const auto store = makeStore(targets);
    addItem(*store, item(uuidNumber(4), QStringLiteral("Data"), QStringLiteral("folder"), QStringLiteral("/srv/data"),
                         binding(QStringLiteral("/srv/data"))));
    // Holds no target and no binding, so there is nothing to resolve and the user is sent back to
    // the chooser.
    addItem(*store, item(uuidNumber(5), QStringLiteral("Restored"), QStringLiteral("folder"), QString()));
    // The situation is set up after both commits, because an invalidated store or a changed key
    // could affect saving. Rows with an empty situation match no branch and keep the working
    // setup.
    if (situation == QLatin1String("key"))
        targets->key = QStringLiteral("another-device");
    else if (situation == QLatin1String("invalidate"))
        store->invalidate();
    else if (situation == QLatin1String("unresolved"))
        targets->resolved = QUrl();
    else if (situation == QLatin1String("moved"))
        targets->resolved = QUrl(), targets->resolveError = kMoved;
    // Attached after invalidate(), so the one signal counted below comes from the refused open.
    QSignalSpy changed(store.get(), &ShortcutStore::changed);
    QVERIFY(!store->open(id));
    QCOMPARE(store->message(), message);
    QCOMPARE(changed.size(), 1);
    // Each refusal is decided before the opener is called.
    QVERIFY(m_opened.isEmpty());
}

void ShortcutSelectionTest::openerChangesTheStore()
{
    const auto store = makeStore(std::make_shared<FakeTargets>());
    addItem(*store, item(uuidNumber(1), QStringLiteral("Site"), QStringLiteral("website"), QStringLiteral("https://example.com/")));
    ShortcutStore *s = store.get();
    // The opener still answers true, but the store was invalidated while it ran, so open() has to
    // return false and must not show the text for a successful request.
    m_duringOpen = [s] { s->invalidate(); };
    QSignalSpy changed(store.get(), &ShortcutStore::changed);
    QVERIFY(!store->open(uuidNumber(1)));
    QCOMPARE(m_opened.size(), 1);
    QCOMPARE(store->message(), kSaved); // the quit's own signal only
    QCOMPARE(changed.size(), 1);
}

void ShortcutSelectionTest::openerDestroysTheStore()
{
    // Released from its unique_ptr because the hook deletes it during open().
    ShortcutStore *doomed = makeStore(std::make_shared<FakeTargets>()).release();
    addItem(*doomed, item(uuidNumber(1), QStringLiteral("Site"), QStringLiteral("website"), QStringLiteral("https://example.com/")));
    QPointer<ShortcutStore> watch(doomed);
    m_duringOpen = [doomed] { delete doomed; };
    // The opener's true answer comes back to a store that no longer exists, so the result is
    // false. From here only the QPointer may be used, as doomed dangles.
    QVERIFY(!doomed->open(uuidNumber(1)));
    QVERIFY(watch.isNull());
    QCOMPARE(m_opened.size(), 1);
}

void ShortcutSelectionTest::resolveChangesTheStore()
{
    auto targets = std::make_shared<FakeTargets>();
    // Resolving would succeed with this URL, so the refusal below can only come from the change
    // made during the call.
    targets->resolved = QUrl::fromLocalFile(QStringLiteral("/srv/data"));
    const auto store = makeStore(targets);
    addItem(*store, item(uuidNumber(4), QStringLiteral("Data"), QStringLiteral("folder"), QStringLiteral("/srv/data"),
                         binding(QStringLiteral("/srv/data"))));
    ShortcutStore *s = store.get();
    // Set after the item is committed, so the hook cannot fire before open() asks the binder.
    targets->duringCall = [s] { s->cancelSelection(); };
    QVERIFY(!store->open(uuidNumber(4)));
    // Cancelling the selection is enough to make the resolved URL outdated, even though the item
    // itself is unchanged. The URL is dropped and the opener is not called.
    QCOMPARE(store->message(), kChanged);
    QVERIFY(m_opened.isEmpty());
}

// dialogsPerKind creates real QFileDialog widgets, which need the application object this main
// function sets up.
QTEST_MAIN(ShortcutSelectionTest)
#include "tst_shortcut_selection.moc"
