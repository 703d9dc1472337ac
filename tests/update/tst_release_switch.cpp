/*
 * Runs ReleaseSwitch against real directories and symbolic links, then inspects the disk as well
 * as the returned values. The usual path stages a small tree beside the installation, copies it to
 * releases/<name> with addRelease, and makes it current by pointing the "current" link at it.
 * Tests tell copies apart by the text in bin/tamsel, so reading R/current/bin/tamsel shows which
 * release is really reached through the link. Refused operations must throw std::runtime_error or
 * return false, and the tests then check that "current" still names the same release.
 */
#include "ReleaseSwitch.h"
#include "TempRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using TamselSoftware::ReleaseSwitch;

namespace {

// Uses lstat, so a link would report its own mode and not its target's. The mask keeps the
// permission, setuid, setgid and sticky bits and drops the file type. A path that cannot be
// examined gives 0, which fails a comparison with 0755 or 0644.
mode_t permissions(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

} // namespace

class ReleaseSwitchTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSupport::TempRoot> m_root;
    // The installation is a subdirectory of the temporary root, so staged trees lie next to it and
    // never show up in listings of R.
    QString root() const { return m_root->filePath(QStringLiteral("R")); }

    // A staged tree like an unpacked update.
    QString stage(const QString &name, const QByteArray &program)
    {
        const QString dir = m_root->filePath(name);
        m_root->write(name + QStringLiteral("/bin/tamsel"), program);
        m_root->write(name + QStringLiteral("/Resources/software-install.json"), "{}");
        // The program is given mode 0700 on purpose: addAndSwitch later expects 0755 in the
        // release, which a copy that merely kept the staged mode would not have.
        QFile::setPermissions(dir + QStringLiteral("/bin/tamsel"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return dir;
    }

private slots:
    // Qt Test calls this before each test function and again for each data row, so no row sees
    // links or releases left by another.
    void init()
    {
        // Assigning the new root destroys the previous TempRoot object. Only an empty releases
        // directory is made below, so every test starts without a "current" link.
        m_root = std::make_unique<TestSupport::TempRoot>();
        QVERIFY(QDir().mkpath(root() + QStringLiteral("/releases")));
    }

    void releaseNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "0.2.2-18" << true;
        QTest::newRow("letters") << "1.0_beta-3" << true;
        QTest::newRow("no build") << "0.2.2" << false;
        QTest::newRow("parent") << "..-1" << false;
        // Two dots in a row are refused even inside a name with no slash, while the single dots of
        // "0.2.2-18" are accepted.
        QTest::newRow("dots inside") << "0..2-1" << false;
        QTest::newRow("slash") << "a/b-1" << false;
        QTest::newRow("leading dot") << ".x-1" << false;
        // Refusing this suffix keeps a half-finished copy from passing as a release that could be
        // switched to.
        QTest::newRow("incoming leftover") << "0.2.2-18.incoming" << false;
        QTest::newRow("empty") << "" << false;
    }

    void releaseNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(ReleaseSwitch::validReleaseName(name), valid);
    }

    void addAndSwitch()
    {
        const ReleaseSwitch releases(root());
        releases.addRelease(stage(QStringLiteral("old"), "old"), QStringLiteral("0.2.1-17"));
        releases.switchTo(QStringLiteral("0.2.1-17"));
        // symLinkTarget returns an absolute path, so this checks where the link leads, not whether
        // its stored text is relative.
        QCOMPARE(QFile::symLinkTarget(root() + "/current"), root() + "/releases/0.2.1-17");
        QCOMPARE(releases.currentRelease(), QStringLiteral("0.2.1-17"));

        releases.addRelease(stage(QStringLiteral("new"), "new"), QStringLiteral("0.2.2-18"));
        QCOMPARE(releases.currentRelease(), QStringLiteral("0.2.1-17")); // adding switches nothing
        releases.switchTo(QStringLiteral("0.2.2-18"));
        QCOMPARE(releases.currentRelease(), QStringLiteral("0.2.2-18"));
        QCOMPARE(m_root->read(QStringLiteral("R/current/bin/tamsel")), QByteArray("new"));
        // Modes come from addRelease, not from the staged tree: 0700 went in for the program and
        // 0755 comes out, with 0644 for the plain file.
        QCOMPARE(permissions(root() + "/releases/0.2.2-18/bin/tamsel"), mode_t(0755));
        QCOMPARE(permissions(root() + "/releases/0.2.2-18/Resources/software-install.json"), mode_t(0644));
        QVERIFY(!QFileInfo::exists(root() + "/current.new"));
        QCOMPARE(releases.releases(), QStringList({ "0.2.1-17", "0.2.2-18" }));
    }

    void refusals()
    {
        const ReleaseSwitch releases(root());
        releases.addRelease(stage(QStringLiteral("one"), "1"), QStringLiteral("0.2.1-17"));
        releases.switchTo(QStringLiteral("0.2.1-17"));
        // The same release twice, a missing one, a bad name: refused, current untouched.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, releases.addRelease(stage(QStringLiteral("two"), "2"), "0.2.1-17"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, releases.switchTo(QStringLiteral("0.2.9-99")));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, releases.addRelease(stage(QStringLiteral("three"), "3"), "../x-1"));
        // The content is still "1", not "2", so the refused second copy did not overwrite the
        // running release's files.
        QCOMPARE(m_root->read(QStringLiteral("R/current/bin/tamsel")), QByteArray("1"));

        // A staged tree with a link in it is refused; its partial copy is left to prune.
        const QString linked = stage(QStringLiteral("linked"), "4");
        // The link points at a file that normally exists and is readable, so following it would
        // succeed; the refusal must come from finding a link.
        QVERIFY(QFile::link(QStringLiteral("/etc/passwd"), linked + QStringLiteral("/Resources/passwd")));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, releases.addRelease(linked, QStringLiteral("0.2.3-19")));
        QVERIFY(!QFileInfo::exists(root() + "/releases/0.2.3-19"));
        QCOMPARE(releases.currentRelease(), QStringLiteral("0.2.1-17"));
        releases.prune({ QStringLiteral("0.2.1-17") });
        // Hidden entries are listed too, so a leftover under a dot name would also fail the
        // comparison.
        QCOMPARE(QDir(root() + "/releases").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList { "0.2.1-17" });
    }

    // A release of the same name that is not running (one switched back from, or cut short) gives
    // way to the new copy; the running one is never removed.
    void replacesAReleaseThatIsNotRunning()
    {
        const ReleaseSwitch releases(root());
        releases.addRelease(stage(QStringLiteral("old"), "old"), QStringLiteral("0.2.1-17"));
        releases.switchTo(QStringLiteral("0.2.1-17"));
        releases.addRelease(stage(QStringLiteral("broken"), "broken"), QStringLiteral("0.2.2-18"));
        // This file is in neither staged tree. If addRelease merged the new copy into the old
        // directory, it would survive and the check below would fail.
        m_root->write(QStringLiteral("R/releases/0.2.2-18/bin/leftover"), "x");

        releases.addRelease(stage(QStringLiteral("fixed"), "fixed"), QStringLiteral("0.2.2-18"));
        QCOMPARE(m_root->read(QStringLiteral("R/releases/0.2.2-18/bin/tamsel")), QByteArray("fixed"));
        QVERIFY(!QFileInfo::exists(root() + "/releases/0.2.2-18/bin/leftover"));
        QCOMPARE(releases.currentRelease(), QStringLiteral("0.2.1-17"));

        QVERIFY_THROWS_EXCEPTION(std::runtime_error, releases.removeRelease(QStringLiteral("0.2.1-17")));
        QCOMPARE(m_root->read(QStringLiteral("R/current/bin/tamsel")), QByteArray("old"));
        releases.removeRelease(QStringLiteral("0.2.2-18"));
        releases.removeRelease(QStringLiteral("0.2.2-18")); // already gone: fine
        QCOMPARE(releases.releases(), QStringList { "0.2.1-17" });

        // A link in the way is removed itself, never what it points at.
        QVERIFY(QFile::link(root() + "/releases/0.2.1-17", root() + "/releases/0.2.3-19"));
        releases.removeRelease(QStringLiteral("0.2.3-19"));
        QVERIFY(!QFileInfo(root() + "/releases/0.2.3-19").isSymLink());
        QCOMPARE(m_root->read(QStringLiteral("R/releases/0.2.1-17/bin/tamsel")), QByteArray("old"));
    }

    // A leftover ".incoming" copy from an interrupted run is replaced.
    void interruptedCopy()
    {
        m_root->write(QStringLiteral("R/releases/0.2.2-18.incoming/bin/half"), "x");
        const ReleaseSwitch releases(root());
        releases.addRelease(stage(QStringLiteral("new"), "new"), QStringLiteral("0.2.2-18"));
        QVERIFY(!QFileInfo::exists(root() + "/releases/0.2.2-18.incoming"));
        // The earlier partial file is absent from the finished release, so the copy began from an
        // empty directory instead of continuing the old one.
        QVERIFY(!QFileInfo::exists(root() + "/releases/0.2.2-18/bin/half"));
    }

    // Pointing "current" back from the release that failed: only while it still names that one, in
    // one step through a link of this process's own. A release switched in meanwhile stays, and so
    // does the link scripts/install.sh may be about to move in.
    void switchesOnlyFromTheFailedRelease_data()
    {
        QTest::addColumn<QString>("current"); // at the switch
        QTest::addColumn<bool>("switched");
        QTest::newRow("current names the failed release") << "0.2.2-18" << true;
        QTest::newRow("a newer release switched in meanwhile") << "0.2.3-19" << false;
        QTest::newRow("already back") << "0.2.1-17" << false;
    }

    void switchesOnlyFromTheFailedRelease()
    {
        QFETCH(QString, current);
        QFETCH(bool, switched);
        const ReleaseSwitch releases(root());
        for (const char *name : { "0.2.1-17", "0.2.2-18", "0.2.3-19" })
            releases.addRelease(stage(QLatin1String(name), name), QLatin1String(name));
        releases.switchTo(current);
        // Planted after switchTo, because addAndSwitch expects that call to leave no
        // "current.new". The target is relative and resolves from R, where the link lies.
        QVERIFY(QFile::link(QStringLiteral("releases/0.2.3-19"), root() + "/current.new")); // install.sh's, in flight

        // With current at 0.2.2-18 this returns true and current becomes 0.2.1-17. With 0.2.3-19
        // it returns false and current stays 0.2.3-19.
        QCOMPARE(releases.switchFrom(QStringLiteral("0.2.2-18"), QStringLiteral("0.2.1-17")), switched);
        QCOMPARE(releases.currentRelease(), switched ? QStringLiteral("0.2.1-17") : current);
        // QDir::System makes broken links appear as well, so a temporary link left behind would be
        // seen even if it led nowhere.
        QCOMPARE(QDir(root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 QStringList({ "current", "current.new", "releases" }));
        QCOMPARE(QFile::symLinkTarget(root() + "/current.new"), root() + "/releases/0.2.3-19");
        // By now "current" no longer names 0.2.2-18 in any row, yet a missing target still throws
        // instead of returning false.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 releases.switchFrom(QStringLiteral("0.2.2-18"), QStringLiteral("0.2.9-99")));
    }

    void currentThatIsNotOurs_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("absolute") << "/tmp";
        QTest::newRow("outside releases") << "elsewhere/0.2.1-17";
        // This target does start with "releases/", but its last part leads back to R itself, so
        // the name has to be checked as well as the prefix.
        QTest::newRow("bad name") << "releases/..";
    }

    void currentThatIsNotOurs()
    {
        QFETCH(QString, target);
        // The system call stores the target text exactly as given, which matters because the rows
        // differ only in that text.
        QCOMPARE(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(root() + "/current").constData()), 0);
        // An unrecognised link yields an empty name, not an exception.
        QCOMPARE(ReleaseSwitch(root()).currentRelease(), QString());
    }
};

QTEST_GUILESS_MAIN(ReleaseSwitchTest)
#include "tst_release_switch.moc"
