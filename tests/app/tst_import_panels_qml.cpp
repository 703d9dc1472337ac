// The preference and farm sections and the shortcut import dialog over the real importers and stores,
// offscreen, with a file chooser the test answers: what the confirmation shows (and keeps showing
// while it closes), that its buttons and keys reach the importer, and that every way of closing
// drops the preview.

#include "FarmMigration.h"
#include "FarmStore.h"
#include "InterfaceTypes.h"
#include "LegacyFixtures.h"
#include "LocalTools.h"
#include "NativeTargets.h"
#include "PreferenceMigration.h"
#include "QmlDiagnosticWatch.h"
#include "QuickItemClick.h"
#include "QuickItemSearch.h"
#include "ShortcutMigration.h"
#include "ShortcutStore.h"
#include "TempRoot.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <functional>
#include <memory>

using TestSupport::findInWindow;

using namespace LegacyFixtures;

namespace {

// The three stores in init() are all opened with this same pair of ids and over the same temporary
// folder.
const QString kProfile = QStringLiteral("1b4e28ba-2fa1-41d2-883f-0016d3cca427");
const QString kPet = QStringLiteral("6f1c2a9e-3b4d-4c5e-8f70-112233445566");

// The text is loaded without a URL of its own, so the import names the resource folder in full.
// The two import sections sit in the scrolled column and are on screen from the start, while the
// shortcuts panel stays closed until a test invokes its "open". Its objectName is what findChild()
// looks for.
const char kHost[] = R"(
import QtQuick
import QtQuick.Controls
import "qrc:/tamsel"
ApplicationWindow {
    width: 800
    height: 700
    visible: true
    ScrollView {
        anchors.fill: parent
        Column {
            spacing: 12
            PreferencePanel { width: 420 }
            FarmImportPanel { width: 420 }
        }
    }
    ShortcutsPanel { objectName: "shortcutsPanel" }
}
)";

} // namespace

// What a dialog says each time it starts to close and once it has closed.
class ClosingWords : public QObject {
    Q_OBJECT

public:
    // The dialog is known only as a QObject, so the string form of connect() is used, which looks
    // the signals up by name at run time. Whatever the words function captures must outlive this
    // object, because it is called again on every signal.
    ClosingWords(QObject *dialog, std::function<QString()> words)
        : m_words(std::move(words))
    {
        // aboutToHide comes first and closed after it, so one complete closing adds two entries to
        // seen, in that order.
        connect(dialog, SIGNAL(aboutToHide()), this, SLOT(read()));
        connect(dialog, SIGNAL(closed()), this, SLOT(read()));
    }
    QStringList seen;

private slots:
    // The words are fetched at the moment of the signal rather than when the object is made, so a
    // text that changes halfway through the closing shows up as a differing entry.
    void read() { seen << m_words(); }

private:
    std::function<QString()> m_words;
};

// Every test gets fresh stores, importers and a fresh window from init(). A test sets m_chosen,
// clicks through the panels, waits for the dialog to reach its state, and then asks the importer
// and the store behind it what really happened. The texts are compared literally, so a change of
// wording in a panel has to be made here as well.
class ImportPanelsQml : public QObject {
    Q_OBJECT

private:
    // Each importer holds a plain pointer to its store, and the engine holds plain pointers to all
    // of them. The order of these members matches that: what is used is declared before what uses
    // it. cleanup() leaves the folder alone, and the next init() replaces it once nothing is open
    // over it.
    std::unique_ptr<TestSupport::TempRoot> m_root;
    std::unique_ptr<LocalTools> m_tools;
    std::unique_ptr<PreferenceMigration> m_preferences;
    std::unique_ptr<FarmStore> m_farm;
    std::unique_ptr<FarmMigration> m_farmImport;
    std::unique_ptr<ShortcutStore> m_shortcuts;
    std::unique_ptr<ShortcutMigration> m_shortcutImport;
    std::unique_ptr<TamselApp::QmlDiagnosticWatch> m_log;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    // Belongs to the engine. It dangles once cleanup() has reset the engine and is set anew by the
    // next init().
    QQuickWindow *m_window = nullptr;
    // The choosers read this when a button asks for a file, so it must be set before the click.
    QString m_chosen;
    // The clock of the three importers. No test moves it, so no time passes for them between a
    // preview and its confirmation.
    qint64 m_now = 1000;

    // Finds items of the window and can return null. A dialog is not an item itself, so those are
    // looked up through dialog() instead.
    QQuickItem *named(const QByteArray &name) const { return findInWindow(m_window, QString::fromLatin1(name)); }

    // A missing item yields a text such as "<missing preferenceResult>", so a comparison fails
    // with the name in its message rather than on a null pointer.
    QString text(const QByteArray &name) const
    {
        QQuickItem *item = named(name);
        return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(QString::fromLatin1(name));
    }

    // A failed check leaves only this helper. The calling test is marked as failed but runs on to
    // its next line.
    void click(const QByteArray &name) { QVERIFY2(TestSupport::clickItem(m_window, named(name)), name.constData()); }

    // Searches the tree of QObject children, where a popup is found whether it is open or closed.
    QObject *dialog(const QByteArray &name) const { return m_window->findChild<QObject *>(QString::fromLatin1(name)); }

    // One of the three confirmations: the button that previews a chosen file, the dialog and its two
    // buttons, the importer's preview, and whether the import went through. The shortcuts panel
    // that holds the third must be open.
    struct Confirmation {
        QByteArray choose, dialog, cancel, confirm;
        // Both functions ask the live importer or store on each call, so one Confirmation serves
        // before, during and after a closing. An empty map means that no preview is held.
        std::function<QVariantMap()> preview;
        // For the farm and the preferences this turns false again after a switch-back, because it
        // asks whether there is something to restore.
        std::function<bool()> done;
    };
    // Besides describing the dialog, this writes the source file and points m_chosen at it, so it
    // has to be called before the choose button is clicked. Any name other than the two tested for
    // gets the shortcut import.
    Confirmation confirmation(const QString &section)
    {
        if (section == QLatin1String("farmImport")) {
            m_chosen = m_root->write(QStringLiteral("old/farm.json"), bytes(fourPlotFarm()));
            return { "farmImportChoose", "farmImportConfirmation", "farmImportCancel", "farmImportConfirm",
                     [this] { return m_farmImport->preview(); }, [this] { return m_farm->canRestore(); } };
        }
        if (section == QLatin1String("preference")) {
            m_chosen = m_root->write(QStringLiteral("old/share.json"), bytes(sharePackage()));
            return { "preferenceChoose", "preferenceConfirmation", "preferenceCancel", "preferenceConfirm",
                     [this] { return m_preferences->preview(); }, [this] { return m_tools->canRestoreSettings(); } };
        }
        m_chosen = m_root->write(QStringLiteral("old/share.json"), bytes(sharePackage()));
        // Counted when the description is made, so it must be made before the import. The package
        // brings three items: starting from n, done() sees n + 3 and turns true.
        const qsizetype before = m_shortcuts->items().size();
        return { "shortcutImportButton", "shortcutImportDialog", "shortcutImportCancel", "shortcutImportConfirm",
                 [this] { return m_shortcutImport->preview(); },
                 [this, before] { return m_shortcuts->items().size() > before; } };
    }

private slots:
    void initTestCase()
    {
        // The style has to be chosen before the first Qt Quick Controls type is loaded.
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        // Each cleanup() destroys the only window, while the application object serves all the
        // tests. Losing a window must not make it quit.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        TamselApp::registerInterfaceTypes();
    }

    void init()
    {
        m_root = std::make_unique<TestSupport::TempRoot>();
        // The callbacks given to the stores return constants, so each run of a test sees the same
        // values.
        m_tools = std::make_unique<LocalTools>(m_root->path(), kProfile, kPet, [] { return 1000LL; },
                                               [] { return 1.0; }, false);
        QVERIFY(m_tools->healthy());
        m_preferences = std::make_unique<PreferenceMigration>(m_tools.get(), [this] { return m_now; });
        // The arguments are ignored: whatever the panel asks for, the answer is the path in
        // m_chosen at that moment.
        m_preferences->setChooser([this](const QString &, const QString &) { return m_chosen; });
        m_farm = std::make_unique<FarmStore>(m_root->path(), kProfile, kPet, [] { return 1800000000000LL; },
                                             [] { return 0.5; });
        QVERIFY(m_farm->healthy());
        m_farmImport = std::make_unique<FarmMigration>(m_farm.get(), [this] { return m_now; });
        m_farmImport->setChooser([this](const QString &, const QString &) { return m_chosen; });
        m_shortcuts = std::make_unique<ShortcutStore>(
            m_root->path(), kProfile, kPet,
            TamselShortcuts::makeNativeTargets([] { return QByteArray("0123456789abcdef0123456789abcdef"); }),
            [](const QUrl &, const QString &) { return true; }, [] { return 1.0; },
            [](const QString &) { return QString(); });
        QVERIFY(m_shortcuts->healthy());
        // This local group is there for shortcutImportDialog(), where an incoming group of the
        // same name has to be renamed.
        QVERIFY(m_shortcuts->saveGroup(QString(), QStringLiteral("Work")));
        m_shortcutImport = std::make_unique<ShortcutMigration>(m_shortcuts.get(), [this] { return m_now; });
        m_shortcutImport->setChooser([this](const QString &, const QString &) { return m_chosen; });

        // Created before the engine, so that warnings raised while the panels load are seen too.
        m_log = std::make_unique<TamselApp::QmlDiagnosticWatch>();
        m_engine = std::make_unique<QQmlApplicationEngine>();
        QQmlContext *context = m_engine->rootContext();
        // The context properties are set before the QML is loaded, so the bindings find the
        // objects on their first evaluation. The engine does not take ownership of them.
        context->setContextProperty(QStringLiteral("localTools"), m_tools.get());
        context->setContextProperty(QStringLiteral("preferenceMigration"), m_preferences.get());
        context->setContextProperty(QStringLiteral("farmStore"), m_farm.get());
        context->setContextProperty(QStringLiteral("farmMigration"), m_farmImport.get());
        context->setContextProperty(QStringLiteral("shortcutStore"), m_shortcuts.get());
        context->setContextProperty(QStringLiteral("shortcutMigration"), m_shortcutImport.get());
        m_engine->loadData(QByteArray(kHost));
        // QML that fails to load leaves the list empty, and first() must not be called on an empty
        // list.
        QVERIFY(!m_engine->rootObjects().isEmpty());
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
        // Clicks and keys need a window that is really showing, so the tests start only after it
        // is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
    }

    void cleanup()
    {
        // The watch is null when init() stopped before creating it, and then there is nothing to
        // report.
        QVERIFY2(!m_log || !m_log->seen(), "a panel logged a QML warning");
        // The QML goes first, since its bindings still refer to the importers and stores. After
        // that each importer is dropped before the store it points to.
        m_engine.reset();
        m_log.reset();
        m_shortcutImport.reset();
        m_shortcuts.reset();
        m_farmImport.reset();
        m_farm.reset();
        m_preferences.reset();
        m_tools.reset();
    }

    void preferenceAdoptAndSwitchBack()
    {
        QCOMPARE(text("preferenceNative"), QStringLiteral("预览这台电脑的旧偏好"));
        // Nothing has been adopted in the fresh store yet, so there is nothing to switch back to.
        QVERIFY(!named("preferenceRestore")->isEnabled());
        m_chosen = m_root->write(QStringLiteral("old/config.json"), bytes(nativeConfig()));
        click("preferenceChoose");
        QObject *confirmation = dialog("preferenceConfirmation");
        // The opened property becomes true only after the opening transition has ended, while
        // visible is already true during it.
        QTRY_VERIFY(confirmation->property("opened").toBool());
        QCOMPARE(confirmation->property("title").toString(), QStringLiteral("仅采用陪伴偏好"));
        // The complete text is compared, so it also pins down what is listed as excluded: scale,
        // device positions, routine, and the shortcuts with their counts.
        const QString expected = QStringLiteral(
            "来源：config.json（旧本机配置）\n喝水：开启，30 分钟\n活动：关闭，45 分钟\n呼吸：5 分钟\n"
            "声音：开启；减少动态：关闭\n动作素材：二维 · 轻快\n\n"
            "明确排除：桌宠缩放；设备位置与布局（含小屋）；作息；快捷方式 3 项、分组 2 组。这些部分未作完整恢复校验，也不会采用。\n"
            "确认会替换当前这 8 项偏好，并保留采用前快照供切回。");
        QCOMPARE(text("preferenceSummary"), expected);
        QCOMPARE(text("preferenceConfirm"), QStringLiteral("确认仅采用偏好"));
        click("preferenceConfirm");
        QTRY_VERIFY(!confirmation->property("visible").toBool());
        QCOMPARE(text("preferenceResult"), QStringLiteral("已采用 8 项陪伴偏好；其它旧资料未采用，原文件保留。"));
        // The 30 minutes promised in the summary have arrived in the store, so the result line is
        // not taken on its word alone.
        QCOMPARE(m_tools->settingsObject().value(QLatin1String("waterMinutes")).toInt(), 30);

        QTRY_VERIFY(named("preferenceRestore")->isEnabled());
        // The same dialog object serves both directions and only its title, summary and button
        // text differ, which is why the pointer found earlier is used again.
        click("preferenceRestore");
        QTRY_VERIFY(confirmation->property("opened").toBool());
        QCOMPARE(confirmation->property("title").toString(), QStringLiteral("切回采用前的偏好"));
        QCOMPARE(text("preferenceConfirm"), QStringLiteral("确认切回"));
        QVERIFY(text("preferenceSummary").startsWith(QStringLiteral("切回将舍弃采用以来")));
        click("preferenceConfirm");
        QTRY_COMPARE(text("preferenceResult"), QStringLiteral("已切回采用前的 8 项陪伴偏好。"));
        // The snapshot is used up by switching back, so a second switch-back is not on offer.
        QVERIFY(!m_tools->canRestoreSettings());
    }

    // Follows the coins through a whole round: 0 in the fresh farm, 120 after adopting the file,
    // and 0 again after switching back. The dialog must name the first two before anything is
    // replaced.
    void farmAdoptAndSwitchBack()
    {
        QCOMPARE(text("farmImportNative"), QStringLiteral("预览这台电脑的旧农场"));
        QVERIFY(!named("farmImportRestore")->isEnabled());
        m_chosen = m_root->write(QStringLiteral("old/farm.json"), bytes(fourPlotFarm()));
        click("farmImportChoose");
        QObject *confirmation = dialog("farmImportConfirmation");
        QTRY_VERIFY(confirmation->property("opened").toBool());
        QCOMPARE(confirmation->property("title").toString(), QStringLiteral("采用旧农场快照"));
        QCOMPARE(text("farmImportSummary"),
                 QStringLiteral("来源：farm.json\n旧农场：120 金币，4 块地，2 块已播种。\n"
                                "当前：0 金币。采用将替换当前农场，并保留本次采用前快照供切回。"));
        QCOMPARE(text("farmImportConfirm"), QStringLiteral("确认采用"));
        click("farmImportConfirm");
        QTRY_VERIFY(!confirmation->property("visible").toBool());
        QCOMPARE(text("farmImportMessage"), QStringLiteral("已采用旧农场快照；原旧版存档未修改。"));
        QCOMPARE(m_farm->coins(), 120);

        QTRY_VERIFY(named("farmImportRestore")->isEnabled());
        click("farmImportRestore");
        QTRY_VERIFY(confirmation->property("opened").toBool());
        QCOMPARE(confirmation->property("title").toString(), QStringLiteral("切回采用前的农场"));
        QCOMPARE(text("farmImportSummary"), QStringLiteral("切回后将舍弃采用以来的新进度，包括播种和收获。确认切回？"));
        QCOMPARE(text("farmImportConfirm"), QStringLiteral("确认切回"));
        click("farmImportConfirm");
        QTRY_COMPARE(text("farmImportMessage"), QStringLiteral("已切回采用前的农场；采用后的本机进度已舍弃。"));
        QCOMPARE(m_farm->coins(), 0);
        QVERIFY(!m_farm->canRestore());
    }

    void closeDropsThePreview_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("how");
        // Two sections times three ways of closing give six rows. The shortcut dialog lives inside
        // a panel that has to be opened first, and its closing is checked in
        // shortcutImportDialog().
        for (const char *section : {"preference", "farmImport"}) {
            QTest::addRow("%s, cancel button", section) << section << "button";
            QTest::addRow("%s, escape", section) << section << "escape";
            QTest::addRow("%s, panel closed", section) << section << "panel";
        }
    }

    void closeDropsThePreview()
    {
        QFETCH(QString, section);
        QFETCH(QString, how);
        const bool farm = section == QLatin1String("farmImport");
        m_chosen = farm ? m_root->write(QStringLiteral("old/farm.json"), bytes(fourPlotFarm()))
                        : m_root->write(QStringLiteral("old/share.json"), bytes(sharePackage()));
        // The section is also the prefix of the object names: "farmImport" with "Choose" added
        // gives "farmImportChoose", and likewise for the dialog, the cancel button and the panel.
        const QByteArray name = section.toLatin1();
        const auto preview = [&] { return farm ? m_farmImport->preview() : m_preferences->preview(); };
        click(name + "Choose");
        QObject *confirmation = dialog(name + "Confirmation");
        QTRY_VERIFY(confirmation->property("opened").toBool());
        // Without this check the emptiness tested at the end would also hold if no preview had
        // ever been made.
        QVERIFY(!preview().isEmpty());
        if (how == QLatin1String("button"))
            click(name + "Cancel");
        else if (how == QLatin1String("escape"))
            QTest::keyClick(m_window, Qt::Key_Escape);
        else
            QMetaObject::invokeMethod(named(name + "Panel"), "dismiss");
        QTRY_VERIFY(!confirmation->property("visible").toBool());
        QVERIFY(preview().isEmpty());
        // Both stores are asked whichever section was used: a closed dialog must have adopted
        // nothing anywhere.
        QCOMPARE(m_tools->canRestoreSettings(), false);
        QCOMPARE(m_farm->canRestore(), false);
    }

    void shortcutImportDialog()
    {
        QObject *panel = m_window->findChild<QObject *>(QStringLiteral("shortcutsPanel"));
        // The host window has no button for this panel, so it is opened by invoking its method.
        QMetaObject::invokeMethod(panel, "open");
        QTRY_VERIFY(panel->property("opened").toBool());
        QCOMPARE(text("shortcutImportButton"), QStringLiteral("从旧配置复制…"));
        // The second group of the package is renamed to "Work", the name init() has already saved
        // locally. That is the one clash the summary counts.
        m_chosen = m_root->write(QStringLiteral("old/share.json"),
                                 bytes(edited(sharePackage(), QStringLiteral("portable/shortcuts/groups/1/name"),
                                              QStringLiteral("Work"))));
        click("shortcutImportButton");
        QObject *importDialog = dialog("shortcutImportDialog");
        QTRY_VERIFY(importDialog->property("opened").toBool());
        QCOMPARE(importDialog->property("title").toString(), QStringLiteral("从旧配置追加复制"));
        QCOMPARE(text("shortcutImportSummary"),
                 QStringLiteral("来源：share.json（旧分享配置 v1）\n追加 3 项、2 个分组。2 个本机目标需要重新选择；"
                                "1 个同名分组会加序号，0 项因置顶已满改为不置顶。\n"
                                "现有项目与授权保持原样。只复制下列内容；农场、偏好、日程、设备位置、旧路径和书签均不采用。"));
        // The lines of the dialog: the renamed group and a native item to pick again.
        QStringList lines;
        // Walks the visual children depth first and keeps each non-empty text. It is a
        // std::function because the lambda has to call itself by name.
        std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
            const QString t = item->property("text").toString();
            if (!t.isEmpty())
                lines << t;
            const QList<QQuickItem *> children = item->childItems();
            for (QQuickItem *child : children)
                collect(child);
        };
        collect(importDialog->property("contentItem").value<QQuickItem *>());
        // Only the presence of the line matters, not its place. On failure all the collected lines
        // are printed, joined by bars.
        QVERIFY2(lines.contains(QStringLiteral("分组：Work → Work（2）")), qPrintable(lines.join(QLatin1Char('|'))));
        QVERIFY2(lines.contains(QStringLiteral("Editor · 应用\n复制后通过选择器重新选择目标")),
                 qPrintable(lines.join(QLatin1Char('|'))));

        // Taken right before confirming, as the base for both counts below.
        const int before = m_shortcuts->items().size();
        click("shortcutImportConfirm");
        QTRY_VERIFY(!importDialog->property("visible").toBool());
        QCOMPARE(m_shortcuts->items().size(), before + 3);
        QCOMPARE(text("shortcutImportMessage"),
                 QStringLiteral("旧快捷方式已追加复制。本机项目请编辑并重新选择目标；原文件和其它资料保持不变。"));

        // Cancelling, and closing the panel, drop a preview.
        click("shortcutImportButton");
        QTRY_VERIFY(importDialog->property("opened").toBool());
        click("shortcutImportCancel");
        QTRY_VERIFY(!importDialog->property("visible").toBool());
        QVERIFY(m_shortcutImport->preview().isEmpty());
        click("shortcutImportButton");
        QTRY_VERIFY(importDialog->property("opened").toBool());
        // The panel is closed while its import dialog is open, and the dialog has to go with it.
        QMetaObject::invokeMethod(panel, "close");
        QTRY_VERIFY(!importDialog->property("visible").toBool());
        QVERIFY(m_shortcutImport->preview().isEmpty());
        // Of the three previews only the confirmed one added items, so the count is still three
        // above the start.
        QCOMPARE(m_shortcuts->items().size(), before + 3);
    }

    void keysPressTheFocusedButton_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<bool>("confirmed");
        // Three sections times four key sequences give twelve rows. One Tab leads from the cancel
        // button to the confirm button, so only the last sequence imports.
        for (const char *section : {"preference", "farmImport", "shortcutImport"}) {
            QTest::addRow("%s, return on cancel", section) << section << QList<int>{Qt::Key_Return} << false;
            QTest::addRow("%s, enter on cancel", section) << section << QList<int>{Qt::Key_Enter} << false;
            QTest::addRow("%s, escape", section) << section << QList<int>{Qt::Key_Escape} << false;
            QTest::addRow("%s, tab to confirm, return", section) << section << QList<int>{Qt::Key_Tab, Qt::Key_Return}
                                                                 << true;
        }
    }

    // "取消" has the focus when a confirmation opens; Return and Enter press the focused button and
    // Escape cancels.
    void keysPressTheFocusedButton()
    {
        QFETCH(QString, section);
        QFETCH(QList<int>, keys);
        QFETCH(bool, confirmed);
        // The button that starts this import is inside the shortcuts panel, so the panel has to be
        // fully open before the click.
        if (section == QLatin1String("shortcutImport")) {
            QObject *panel = m_window->findChild<QObject *>(QStringLiteral("shortcutsPanel"));
            QMetaObject::invokeMethod(panel, "open");
            QTRY_VERIFY(panel->property("opened").toBool());
        }
        const Confirmation c = confirmation(section);
        click(c.choose);
        QObject *box = dialog(c.dialog);
        QTRY_VERIFY(box->property("opened").toBool());
        // The keys go to whatever has the focus. Sent before it has reached the cancel button,
        // they would prove nothing about that button.
        QTRY_VERIFY(named(c.cancel)->hasActiveFocus());
        for (const int key : keys)
            QTest::keyClick(m_window, Qt::Key(key));
        QTRY_VERIFY(!box->property("visible").toBool());
        // The preview is gone after confirming as well as after cancelling. What tells the two
        // apart is done().
        QVERIFY(c.preview().isEmpty());
        QCOMPARE(c.done(), confirmed);
    }

    void switchBackKeepsItsWordsWhileClosing_data()
    {
        QTest::addColumn<QString>("section");
        // The shortcut import only appends and offers no switch-back here, so two rows suffice.
        QTest::addColumn<QString>("title");
        QTest::newRow("farm") << "farmImport" << "切回采用前的农场";
        QTest::newRow("preferences") << "preference" << "切回采用前的偏好";
    }

    // Confirming a switch-back drops the preview before the dialog closes: its title, summary and
    // button still say what they said when it opened until it is gone.
    void switchBackKeepsItsWordsWhileClosing()
    {
        QFETCH(QString, section);
        QFETCH(QString, title);
        // There must be something to switch back from, so the first half of the test adopts the
        // source file in the usual way.
        const Confirmation c = confirmation(section);
        click(c.choose);
        QObject *box = dialog(c.dialog);
        QTRY_VERIFY(box->property("opened").toBool());
        click(c.confirm);
        QTRY_VERIFY(c.done());
        QTRY_VERIFY(!box->property("visible").toBool());

        const QByteArray name = section.toLatin1();
        click(name + "Restore");
        QTRY_VERIFY(box->property("opened").toBool());
        // Read from the dialog's own parts, which are hidden once it has closed.
        const auto part = [box](const QByteArray &part) {
            QObject *item = box->findChild<QObject *>(QString::fromLatin1(part));
            return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(QLatin1String(part));
        };
        const auto shown = [&] {
            // The three texts that depend on the direction of the dialog, always in the order
            // title, summary, button.
            return QStringList{box->property("title").toString(), part(name + "Summary"), part(c.confirm)};
        };
        // The reference copy, taken while the dialog is fully open and the preview still exists.
        const QStringList opened = shown();
        QCOMPARE(opened.first(), title);
        QVERIFY(opened.at(1).startsWith(QStringLiteral("切回")));
        QCOMPARE(opened.last(), QStringLiteral("确认切回"));
        // Declared after the lambda it captures by reference, so it is destroyed first and never
        // calls into something gone.
        ClosingWords closing(box, [&] { return shown().join('|'); });
        click(c.confirm);
        QTRY_VERIFY(!box->property("visible").toBool());
        // For these two sections done() means that a snapshot can be restored. False here shows
        // that the switch-back went through.
        QVERIFY(!c.done());
        // Exactly two entries are expected, one for each signal, and both must equal the
        // reference. A text that fell back to the adoption wording would differ in one of them.
        QCOMPARE(closing.seen, (QStringList{opened.join('|'), opened.join('|')}));
    }
};

int main(int argc, char **argv)
{
    // The application object must exist before any window or QML engine is made, and it lives
    // until all the tests have run.
    QApplication app(argc, argv);
    ImportPanelsQml test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_import_panels_qml.moc"
