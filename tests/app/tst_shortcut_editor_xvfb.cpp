// The shortcut editor of the real application under Xvfb, clicked and typed at by hand, its
// folder dialogs answered through the test driver: after a second choice that is cancelled, the
// editor shows what a save keeps (the stored folder of an entry being edited, nothing for a new
// one) and the save's message and the document on disk agree with it. Screenshots land in
// Testing/artifacts.

#include "DrivenApplication.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

namespace {

const QString kNothingChosen = QStringLiteral("尚未选择");

} // namespace

class ShortcutEditorXvfb : public QObject {
    Q_OBJECT

private:
    TestSupport::TempRoot m_home;
    DrivenApplication m_app{QStringLiteral(TAMSEL_ARTIFACT_DIR)};
    QString m_first;
    QString m_second;

    TestDriverClient &driver() { return m_app.driver(); }

    QJsonArray items() const
    {
        QDirIterator it(m_home.filePath(QStringLiteral("data")), {QStringLiteral("shortcuts-local-v1.json")}, QDir::Files,
                        QDirIterator::Subdirectories);
        if (!it.hasNext())
            return {};
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("items")).toArray();
    }

    bool editorOpen() { return driver().property(QStringLiteral("shortcutEditor"), QStringLiteral("opened")) == QLatin1String("true"); }
    QString shownTarget() { return driver().text(QStringLiteral("shortcutTarget")); }
    QString message() { return driver().text(QStringLiteral("shortcutEditorMessage")); }

    // "选择…" with the folder dialog answering the path (empty: cancelled).
    void choose(const QString &path)
    {
        QVERIFY(driver().choose(path));
        m_app.click(QStringLiteral("chooseTargetButton"));
    }

    // A new entry of kind "folder" with that name: the kind box follows the name field.
    void beginNewFolder(const QString &name)
    {
        m_app.click(QStringLiteral("addShortcutButton"));
        QTRY_VERIFY_WITH_TIMEOUT(editorOpen(), 20000);
        XdoTool::run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), name});
        m_app.key(QStringLiteral("Tab"));
        m_app.key(QStringLiteral("Down")); // application
        m_app.key(QStringLiteral("Down")); // folder
        QTRY_COMPARE_WITH_TIMEOUT(driver().property(QStringLiteral("shortcutEditor"), QStringLiteral("kind")),
                                  QStringLiteral("folder"), 20000);
        QCOMPARE(shownTarget(), kNothingChosen);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "runs on an X server");
        QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty());
        QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral("folders/one"))));
        QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral("folders/two"))));
        m_first = m_home.filePath(QStringLiteral("folders/one"));
        m_second = m_home.filePath(QStringLiteral("folders/two"));
        m_app.start(m_home);
        m_app.click(QStringLiteral("shortcutsButton"));
        QTRY_COMPARE_WITH_TIMEOUT(driver().property(QStringLiteral("shortcutsPanel"), QStringLiteral("opened")),
                                  QStringLiteral("true"), 20000);
    }

    void cleanupTestCase() { m_app.stop(); }

    void editedEntryKeepsItsFolder()
    {
        // A folder entry bound to the first folder.
        beginNewFolder(QStringLiteral("Work"));
        choose(m_first);
        QTRY_COMPARE_WITH_TIMEOUT(shownTarget(), m_first, 20000);
        m_app.click(QStringLiteral("saveShortcutButton"));
        QTRY_COMPARE_WITH_TIMEOUT(items().size(), 1, 20000);
        QCOMPARE(items().at(0).toObject().value(QLatin1String("target")).toString(), m_first);
        QTRY_VERIFY_WITH_TIMEOUT(!editorOpen(), 20000);

        // Edited: the second folder picked, then a choice cancelled.
        const QRect list = driver().rect(QStringLiteral("shortcutList"));
        QVERIFY(!list.isNull());
        // "编辑", the second button of the first entry (after "打开", both 72 wide).
        m_app.clickAt(QPoint(list.x() + 10 + 72 + 6 + 36, list.y() + 10 + 22 + 6 + 18 + 6 + 19));
        QTRY_VERIFY_WITH_TIMEOUT(editorOpen(), 20000);
        QCOMPARE(driver().property(QStringLiteral("shortcutEditor"), QStringLiteral("editingId")),
                 items().at(0).toObject().value(QLatin1String("id")).toString());
        QCOMPARE(shownTarget(), m_first);
        choose(m_second);
        QTRY_COMPARE_WITH_TIMEOUT(shownTarget(), m_second, 20000);
        choose(QString());
        QTRY_COMPARE_WITH_TIMEOUT(shownTarget(), m_first, 20000);
        m_app.shoot(QStringLiteral("edit-after-cancel"));

        m_app.click(QStringLiteral("saveShortcutButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!editorOpen(), 20000);
        QCOMPARE(driver().text(QStringLiteral("shortcutMessage")), QStringLiteral("已保存。"));
        QCOMPARE(items().size(), 1);
        QCOMPARE(items().at(0).toObject().value(QLatin1String("target")).toString(), m_first);
    }

    void newEntryShowsNothingChosen()
    {
        const QJsonArray before = items();
        beginNewFolder(QStringLiteral("Other"));
        choose(m_second);
        QTRY_COMPARE_WITH_TIMEOUT(shownTarget(), m_second, 20000);
        choose(QString());
        QTRY_COMPARE_WITH_TIMEOUT(shownTarget(), kNothingChosen, 20000);
        m_app.shoot(QStringLiteral("new-after-cancel"));

        m_app.click(QStringLiteral("saveShortcutButton"));
        QTRY_COMPARE_WITH_TIMEOUT(message(), QStringLiteral("请重新选择本机项目。"), 20000);
        QVERIFY(editorOpen());
        QCOMPARE(shownTarget(), kNothingChosen);
        QCOMPARE(items(), before);
        m_app.key(QStringLiteral("Escape"));
        QTRY_VERIFY_WITH_TIMEOUT(!editorOpen(), 20000);
    }
};

QTEST_GUILESS_MAIN(ShortcutEditorXvfb)
#include "tst_shortcut_editor_xvfb.moc"
