/*
 * Runs the store's own opener against shell scripts that stand first on PATH and append their name
 * and arguments to a log under one shared temporary root. initTestCase builds the scripts, the
 * targets and the binder once, and init clears both logs before a row. The row then commits one
 * shortcut, opens it, waits until nothing from the script directory still runs, and compares both
 * logs. PATH has to be changed before the first open, because a started program is looked up
 * there.
 */
#include "HangLimits.h"
#include "NativeTargets.h"
#include "ProcessesBelow.h"
#include "ShortcutStore.h"
#include "TempRoot.h"
#include "WebsiteUrl.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QTest>

// The desktop's own opener on a real X server, with logging stand-ins for xdg-open and gio first
// on PATH: which program each kind of shortcut reaches, and with what arguments.

namespace {

const QString kProfile = QStringLiteral("5f0c6a43-8f6e-4a8e-9a51-0c2f4e9d7b21");
const QString kPet = QStringLiteral("0b6f3c1e-2d4a-4c5b-8e9f-a1b2c3d4e5f6");

// Pads the number to eight hex digits to make the first group: 1 gives
// 00000001-0000-4000-8000-000000000000.
QString uuidNumber(int n)
{
    return QStringLiteral("%1-0000-4000-8000-000000000000").arg(n, 8, 16, QLatin1Char('0'));
}

} // namespace

class ShortcutOpenerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void eachKindReachesItsProgram_data();
    void eachKindReachesItsProgram();

private:
    // The lines a stand-in logged: only those its newline ended, as it may write one in pieces.
    QStringList logged(const QString &tool) const
    {
        // A log that was never created yields an empty list, which is how a program that never ran
        // shows up.
        QFile file(m_root.filePath(tool + QStringLiteral(".log")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // Splitting gives at least one part, so removeLast has something to remove even for an
        // empty log. "a\nb\n" splits into a, b and an empty part and returns a and b; an
        // unfinished "a\nb" returns only a.
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        lines.removeLast(); // what follows the last newline
        return lines;
    }

    // Once the opener has returned, what it started runs: a program is started detached only once
    // it has been executed. Every stand-in having ended, each has logged all it ever will.
    bool standInsEnded() const
    {
        // Polls while events keep running and gives false once the limit has passed, so a script
        // that hangs fails the row instead of blocking it.
        return QTest::qWaitFor([&] { return TestSupport::processesBelow(m_root.filePath(QStringLiteral("bin"))).isEmpty(); },
                               TestSupport::kHelperLimitMs);
    }

    TestSupport::TempRoot m_root;
    // Shared by the rows: the binder that makes a row's binding is also the one its store resolves
    // it with.
    std::shared_ptr<TamselShortcuts::NativeTargets> m_targets;
};

void ShortcutOpenerTest::initTestCase()
{
    // The test is about the desktop opener under X11, so another platform plugin stops the run
    // here, before a row can pass or fail for the wrong reason.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    for (const QString tool : {QStringLiteral("xdg-open"), QStringLiteral("gio")}) {
        // The two-argument arg() fills %1 and %2 in one pass and leaves the shell's %s alone. The
        // braces group the output under one append, so a call with a single argument X logs
        // "xdg-open X" and a newline.
        const QString script = QStringLiteral("#!/bin/sh\n{ printf '%s' '%1'; for a in \"$@\"; do printf ' %s' \"$a\"; done; "
                                              "printf '\\n'; } >> '%2'\n")
                                   .arg(tool, m_root.filePath(tool + QStringLiteral(".log")));
        const QString path = m_root.write(QStringLiteral("bin/") + tool, script.toUtf8());
        // Without the execute bit the PATH search would pass over the script and could reach the
        // real program.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    qputenv("PATH", QFile::encodeName(m_root.filePath(QStringLiteral("bin"))) + ':' + qgetenv("PATH"));
    m_root.write(QStringLiteral("targets/notes.txt"), "notes");
    m_root.write(QStringLiteral("targets/editor.desktop"), "[Desktop Entry]\nType=Application\nExec=true\n");
    QVERIFY(QDir().mkpath(m_root.filePath(QStringLiteral("targets/my folder"))));
    m_targets = TamselShortcuts::makeNativeTargets([] { return QByteArray("00112233445566778899aabbccddeeff"); });
}

void ShortcutOpenerTest::init()
{
    // The result is ignored because a log is missing whenever its script has not run yet.
    QFile::remove(m_root.filePath(QStringLiteral("xdg-open.log")));
    QFile::remove(m_root.filePath(QStringLiteral("gio.log")));
}

void ShortcutOpenerTest::eachKindReachesItsProgram_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("target"); // an address, or a path below the test root
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("line");

    const QString address = TamselShortcuts::websiteURL(QStringLiteral("https://例子.测试/路径?q=塔森"));
    QTest::newRow("website") << QStringLiteral("website") << address << QStringLiteral("xdg-open")
                             << QStringLiteral("xdg-open ") + address;
    // The space in the folder name has to arrive as %20 within a single URL argument.
    QTest::newRow("folder") << QStringLiteral("folder") << QStringLiteral("targets/my folder") << QStringLiteral("xdg-open")
                            << QStringLiteral("xdg-open ") + QString::fromLatin1(QUrl::fromLocalFile(m_root.filePath(QStringLiteral("targets/my folder"))).toEncoded());
    QTest::newRow("file") << QStringLiteral("file") << QStringLiteral("targets/notes.txt") << QStringLiteral("xdg-open")
                          << QStringLiteral("xdg-open ") + QString::fromLatin1(QUrl::fromLocalFile(m_root.filePath(QStringLiteral("targets/notes.txt"))).toEncoded());
    // An application goes to gio as a plain path, not as a file URL.
    QTest::newRow("application") << QStringLiteral("application") << QStringLiteral("targets/editor.desktop")
                                 << QStringLiteral("gio")
                                 << QStringLiteral("gio launch ") + m_root.filePath(QStringLiteral("targets/editor.desktop"));
    // Same target as the row above with another kind: the kind picks the program, not the .desktop
    // suffix.
    QTest::newRow("desktop entry as a file") << QStringLiteral("file") << QStringLiteral("targets/editor.desktop")
                                             << QStringLiteral("xdg-open")
                                             << QStringLiteral("xdg-open ") + QString::fromLatin1(QUrl::fromLocalFile(m_root.filePath(QStringLiteral("targets/editor.desktop"))).toEncoded());
}

void ShortcutOpenerTest::eachKindReachesItsProgram()
{
    QFETCH(QString, kind);
    QFETCH(QString, target);
    QFETCH(QString, tool);
    QFETCH(QString, line);

    // A fresh directory per row keeps the store's document apart from the scripts and targets in
    // m_root.
    TestSupport::TempRoot storage;
    ShortcutStore store(storage.path(), kProfile, kPet, m_targets); // the desktop's own opener
    QVERIFY(store.healthy());
    QVariantMap entry{{QStringLiteral("id"), uuidNumber(1)}, {QStringLiteral("name"), QStringLiteral("Target")},
                      {QStringLiteral("kind"), kind},        {QStringLiteral("pinned"), false},
                      {QStringLiteral("group"), QString()},  {QStringLiteral("color"), QStringLiteral("blue")},
                      {QStringLiteral("target"), target},    {QStringLiteral("binding"), QVariantMap()}};
    // Local kinds need an absolute path and a binding made for that path; a website keeps its
    // address and the empty binding.
    if (kind != QLatin1String("website")) {
        const QString path = m_root.filePath(target);
        const QVariantMap binding = m_targets->bind(kind, path);
        QVERIFY(!binding.isEmpty());
        entry.insert(QStringLiteral("target"), path);
        entry.insert(QStringLiteral("binding"), binding);
    }
    // commit takes the whole state, so the item list is replaced inside a copy of the current one.
    QVariantMap state = store.state();
    state.insert(QStringLiteral("items"), QVariantList{entry});
    QVERIFY(store.commit(state));

    QVERIFY2(store.open(uuidNumber(1)), qPrintable(store.message()));
    // Reading the logs any earlier could miss a line that a detached script has yet to write.
    QVERIFY2(standInsEnded(), "the programs the opener started end");
    QCOMPARE(logged(tool), QStringList{line});
    // The other program is never reached; a desktop entry saved as a file is never started.
    const QString other = tool == QLatin1String("gio") ? QStringLiteral("xdg-open") : QStringLiteral("gio");
    QCOMPARE(logged(other), QStringList());
}

// The class with Q_OBJECT is defined in this .cpp, so its generated .moc has to be included here
// as well.
QTEST_MAIN(ShortcutOpenerTest)
#include "tst_shortcut_opener_xvfb.moc"
