// The folders that hold the user's data: every one made is owner-only whatever the umask, one that
// exists is narrowed when this user owns it and left alone when another does, parents that existed
// keep their bits, and anything but a directory is refused.
#include "PrivateDirectory.h"
#include "TempRoot.h"

#include <QFile>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using TamselResources::makePrivateDirectory;

namespace {

// lstat does not follow a link, so a link reports its own mode and not that of its target. The
// mask keeps the set-id and sticky bits as well, so a stray one makes a comparison fail. A path
// that cannot be examined gives 0, which no test here expects.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The umask of the test process for the life of the object.
struct Umask {
    // umask() sets the new mask and returns the old one in a single call. The mask belongs to the
    // whole process, so the destructor has to put it back even when a failed check leaves the test
    // early.
    explicit Umask(mode_t mask) : previous(::umask(mask)) { }
    ~Umask() { ::umask(previous); }
    mode_t previous;
};

} // namespace

class PrivateDirectoryTest : public QObject {
    Q_OBJECT

private slots:
    void madeOwnerOnly_data();
    void madeOwnerOnly();
    void existingOneIsNarrowedWhenOwned_data();
    void existingOneIsNarrowedWhenOwned();
    void notADirectoryIsRefused_data();
    void notADirectoryIsRefused();
};

void PrivateDirectoryTest::madeOwnerOnly_data()
{
    QTest::addColumn<int>("creationMask");
    QTest::newRow("umask 022") << 022;
    QTest::newRow("umask 000") << 0;
    QTest::newRow("umask 077") << 077;
    // Under this mask a plain mkdir with 0700 gives 0700 & ~0277 = 0500. The expected 0700
    // therefore needs the mode set again after creation, and without the write bit an ordinary
    // user could not make b inside a.
    QTest::newRow("umask 277: owner bits restored") << 0277;
}

void PrivateDirectoryTest::madeOwnerOnly()
{
    QFETCH(int, creationMask);
    TestSupport::TempRoot root;
    // The root gets a known 0755 before the mask changes, so the later check can tell whether an
    // existing parent was touched.
    QVERIFY(QFile::setPermissions(root.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                   | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                                   | QFileDevice::ReadOther | QFileDevice::ExeOther));
    const Umask mask { mode_t(creationMask) };
    QVERIFY(makePrivateDirectory(root.filePath(QStringLiteral("a/b/c"))));
    for (const char *made : { "a", "a/b", "a/b/c" })
        QCOMPARE(modeOf(root.filePath(QLatin1String(made))), mode_t(0700));
    QCOMPARE(modeOf(root.path()), mode_t(0755)); // it was there before
    // Made already: nothing changes, nothing fails.
    QVERIFY(makePrivateDirectory(root.filePath(QStringLiteral("a/b/c"))));
    QCOMPARE(modeOf(root.filePath(QStringLiteral("a/b/c"))), mode_t(0700));
}

void PrivateDirectoryTest::existingOneIsNarrowedWhenOwned_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<int>("expected");
    QTest::newRow("0755, mine") << 0755 << false << 0700;
    QTest::newRow("0777, mine") << 0777 << false << 0700;
    QTest::newRow("0711, mine") << 0711 << false << 0700;
    QTest::newRow("0700, mine") << 0700 << false << 0700;
    // For an owned folder the result is the old mode & 0700: 0755 becomes 0700, but 0500 stays
    // 0500, since narrowing takes bits away and never gives any.
    QTest::newRow("0500, mine: no bit added") << 0500 << false << 0500;
    QTest::newRow("0755, another user's") << 0755 << true << 0755;
}

void PrivateDirectoryTest::existingOneIsNarrowedWhenOwned()
{
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    QFETCH(int, expected);
    // Changing the owner takes root, so an ordinary run skips this row and reports it as skipped.
    if (otherOwner && ::geteuid() != 0)
        QSKIP("needs root to give a folder to another user");
    TestSupport::TempRoot root;
    const QString path = root.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
    QVERIFY(::chmod(QFile::encodeName(path + QStringLiteral("/inside")).constData(), 0755) == 0);
    // The row runs only as root, whose id is 0, so this id is sure to be another user's.
    if (otherOwner)
        QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
    QVERIFY(makePrivateDirectory(path));
    QCOMPARE(modeOf(path), mode_t(expected));
    QCOMPARE(modeOf(path + QStringLiteral("/inside")), mode_t(0755)); // only the folder asked for
}

void PrivateDirectoryTest::notADirectoryIsRefused_data()
{
    QTest::addColumn<QString>("target"); // below the root
    // The targets are joined to the root except the empty one, which stands for a relative path
    // because every path under the root is absolute.
    QTest::newRow("a file") << "file";
    QTest::newRow("a link to a directory") << "link";
    QTest::newRow("below a file") << "file/new";
    QTest::newRow("relative path") << "";
}

void PrivateDirectoryTest::notADirectoryIsRefused()
{
    QFETCH(QString, target);
    TestSupport::TempRoot root;
    root.write(QStringLiteral("file"), "x");
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("dir"))));
    // With 0755 set beforehand, a mode change that went through the link would show up as 0700 in
    // the check below.
    QVERIFY(::chmod(QFile::encodeName(root.filePath(QStringLiteral("dir"))).constData(), 0755) == 0);
    QVERIFY(QFile::link(root.filePath(QStringLiteral("dir")), root.filePath(QStringLiteral("link"))));
    QVERIFY(!makePrivateDirectory(target.isEmpty() ? QStringLiteral("relative/dir") : root.filePath(target)));
    QCOMPARE(modeOf(root.filePath(QStringLiteral("dir"))), mode_t(0755)); // never reached through the link
    // The relative path has to be refused before any part of it is made in the working directory.
    QVERIFY(!QFileInfo::exists(QStringLiteral("relative")));
}

QTEST_GUILESS_MAIN(PrivateDirectoryTest)
#include "tst_private_directory.moc"
