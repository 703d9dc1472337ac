/*
 * Runs the path guard, the creation of private directories and the bounded file reader against
 * real files, links and pipes. A data row carries a Layout rather than a finished path, because
 * the temporary root exists only once the test body has made it; the body calls the layout, passes
 * the path to the function under test through failure(), and compares the message, where empty
 * means success. The rows from addGuardRows() go to three tests, so the three functions must
 * refuse the same paths with the same words. The last tests cover link swaps, parent steps and the
 * key that the store options carry.
 */
#include "ContentFileRules.h"
#include "ContentUpdateStore.h"
#include "FileSafety.h"
#include "ProductIdentity.h"
#include "TempRoot.h"

#include <QFile>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

using namespace TamselUpdates;
using TestSupport::TempRoot;

// Builds a layout below the temporary root and returns the path under test.
using Layout = std::function<QString(const TempRoot &)>;
// Registers the function type with Qt's meta-type system, through which a test data column stores
// a value and QFETCH gets it back.
Q_DECLARE_METATYPE(Layout)

namespace {

// Turns an exception into its message and a normal return into an empty string, so one comparison
// covers both outcomes. Only std::runtime_error is caught: another exception type passes through
// instead of being mistaken for a refusal.
QString failure(const std::function<void()> &call)
{
    try {
        call();
        return {};
    } catch (const std::runtime_error &error) {
        return QString::fromUtf8(error.what());
    }
}

// QVERIFY2 returns from this helper only. A failed link marks the test as failed, but the calling
// layout still goes on and returns its path.
void link(const QString &target, const QString &at)
{
    QVERIFY2(QFile::link(target, at), qPrintable(at));
}

// For paths that do not depend on the root. The path is captured by value because the layout runs
// long after the row was added.
Layout fixed(const QString &path)
{
    return [path](const TempRoot &) { return path; };
}

// A symbolic link named "ln" in the root pointing at a real directory "real" or at nothing.
QString linkedDirectory(const TempRoot &root, bool dangling)
{
    // The directory is made in both cases. With dangling set, the link names "nowhere", which is
    // not created, so the link exists while its target does not.
    QDir(root.path()).mkdir("real");
    link(root.filePath(dangling ? "nowhere" : "real"), root.filePath("ln"));
    return root.filePath("ln");
}

// The caller must have added the "layout" and "expected" columns first, in that order, since the
// values are streamed into them by position.
void addGuardRows()
{
    // The guard refuses "/" although it is absolute and has no link in it; pathSafety() at the end
    // of this test class accepts the same path.
    QTest::newRow("root itself") << fixed("/") << "Clean absolute path required";
    QTest::newRow("empty") << fixed("") << "Clean absolute path required";
    QTest::newRow("relative") << fixed("cache/state.json") << "Clean absolute path required";
    QTest::newRow("parent component") << Layout([](const TempRoot &r) { return r.filePath("a/../b"); })
                                      << "Clean absolute path required";
    QTest::newRow("current component") << Layout([](const TempRoot &r) { return r.filePath("./b"); })
                                       << "Clean absolute path required";
    QTest::newRow("doubled separator") << Layout([](const TempRoot &r) { return r.path() + "//b"; })
                                       << "Clean absolute path required";
    QTest::newRow("trailing separator") << Layout([](const TempRoot &r) { return r.filePath("b/"); })
                                        << "Clean absolute path required";
    // The length 3 is needed: without it the conversion would stop at the NUL and the row would
    // test the harmless name "b".
    QTest::newRow("NUL inside") << Layout([](const TempRoot &r) { return r.filePath(QString::fromUtf8("b\0c", 3)); })
                                << "Clean absolute path required";
    QTest::newRow("link at the path") << Layout([](const TempRoot &r) { return linkedDirectory(r, false); })
                                      << "Symlink/junction rejected";
    QTest::newRow("dangling link at the path")
        << Layout([](const TempRoot &r) { return linkedDirectory(r, true); }) << "Symlink/junction rejected";
    // "x" does not exist, so the refusal has to come from looking at the ancestors and not just at
    // the last component.
    QTest::newRow("below a link") << Layout([](const TempRoot &r) { return linkedDirectory(r, false) + "/x"; })
                                  << "Symlink/junction rejected";
    QTest::newRow("below a dangling link")
        << Layout([](const TempRoot &r) { return linkedDirectory(r, true) + "/x/y"; }) << "Symlink/junction rejected";
    QTest::newRow("parent is a regular file")
        << Layout([](const TempRoot &r) { return r.write("plain", "x") + "/child"; }) << "Parent is not directory";
    QTest::newRow("ancestor is a regular file")
        << Layout([](const TempRoot &r) { return r.write("plain", "x") + "/a/b"; }) << "Parent is not directory";
}

} // namespace

class ContentFileRulesTest : public QObject {
    Q_OBJECT
private slots:
    void pathGuard_data()
    {
        QTest::addColumn<Layout>("layout");
        QTest::addColumn<QString>("expected"); // empty: the path is returned unchanged
        addGuardRows();
        QTest::newRow("missing below sound ancestors")
            << Layout([](const TempRoot &r) { return r.filePath("not/yet/there"); }) << "";
        QTest::newRow("existing file") << Layout([](const TempRoot &r) { return r.write("f", "x"); }) << "";
        QTest::newRow("existing directory") << Layout([](const TempRoot &r) { return r.path(); }) << "";
    }

    // Runs the layout in a fresh root, then checks the message before the returned path. A path
    // that is accepted must come back character for character, even if nothing exists there yet.
    void pathGuard()
    {
        QFETCH(Layout, layout);
        QFETCH(QString, expected);
        TempRoot root;
        const QString path = layout(root);
        QString returned;
        QCOMPARE(failure([&] { returned = requireSafePath(path); }), expected);
        if (expected.isEmpty())
            QCOMPARE(returned, path);
    }

    void privateDirectoryRefusals_data()
    {
        QTest::addColumn<Layout>("layout");
        QTest::addColumn<QString>("expected");
        addGuardRows();
        QTest::newRow("regular file there") << Layout([](const TempRoot &r) { return r.write("f", "x"); })
                                            << "Cannot create new directory";
        QTest::newRow("directory there") << Layout([](const TempRoot &r) {
            QDir(r.path()).mkdir("d");
            return r.filePath("d");
        }) << "Cannot create new directory";
        QTest::newRow("parent missing") << Layout([](const TempRoot &r) { return r.filePath("no/d"); })
                                        << "Cannot create new directory";
    }

    // Compares the file system before and after the refused call, so a function that reports the
    // right error but leaves a directory behind, or removes what was there, still fails.
    void privateDirectoryRefusals()
    {
        QFETCH(Layout, layout);
        QFETCH(QString, expected);
        TempRoot root;
        const QString path = layout(root);
        struct stat before {};
        // lstat looks at a link itself. With stat, a dangling link would count as absent both
        // times, and its removal would go unnoticed.
        const bool existed = ::lstat(QFile::encodeName(path).constData(), &before) == 0;
        QCOMPARE(failure([&] { createPrivateDirectory(path); }), expected);
        struct stat after {};
        const bool exists = ::lstat(QFile::encodeName(path).constData(), &after) == 0;
        QCOMPARE(exists, existed); // nothing created, nothing removed
        if (existed)
            QCOMPARE(after.st_mode, before.st_mode);
    }

    void privateDirectoryIsOwnerOnly()
    {
        TempRoot root;
        // With a mask of 0 the process filters out no permission bits, so the mode found below is
        // the one the function asked for. Under a mask of 077 even a request for 0777 would end as
        // 0700 and pass.
        const mode_t oldMask = ::umask(0);
        const QString path = root.filePath("cache");
        // The error is kept in a variable so that the old mask is back before the first check,
        // which would leave the function on failure.
        const QString error = failure([&] { createPrivateDirectory(path); });
        ::umask(oldMask);
        QCOMPARE(error, QString());
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        // The mask 07777 takes in the set-user-ID, set-group-ID and sticky bits too, so none of
        // them may be set either.
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
        QCOMPARE(failure([&] { createPrivateDirectory(path); }), QStringLiteral("Cannot create new directory"));
    }

    void boundedRead_data()
    {
        QTest::addColumn<Layout>("layout");
        QTest::addColumn<QString>("expected"); // empty: the file's bytes come back
        addGuardRows();
        // The bound is inclusive: 4096 bytes are read with a bound of 4096, and 4097 bytes are
        // refused below.
        QTest::newRow("exactly the bound") << Layout([](const TempRoot &r) { return r.write("f", QByteArray(4096, 'a')); })
                                           << "";
        QTest::newRow("empty file") << Layout([](const TempRoot &r) { return r.write("f", {}); }) << "";
        QTest::newRow("one byte over") << Layout([](const TempRoot &r) { return r.write("f", QByteArray(4097, 'a')); })
                                       << "Missing, special or oversized resource";
        QTest::newRow("missing") << Layout([](const TempRoot &r) { return r.filePath("absent"); })
                                 << "Missing, special or oversized resource";
        QTest::newRow("directory") << Layout([](const TempRoot &r) { return r.path(); })
                                   << "Missing, special or oversized resource";
        // Opening a FIFO for reading normally blocks until a writer appears, and none does here,
        // so a reader that did not guard against special files would hang this row.
        QTest::newRow("FIFO") << Layout([](const TempRoot &r) {
            const QString path = r.filePath("pipe");
            // QVERIFY cannot be used in this lambda, because it returns without a value and the
            // lambda must return a path.
            if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
                qFatal("mkfifo failed");
            return path;
        }) << "Missing, special or oversized resource";
        // The target is a small regular file that would be readable by its own name, so the link
        // is the only ground for refusing it.
        QTest::newRow("link to a sound file") << Layout([](const TempRoot &r) {
            link(r.write("f", "data"), r.filePath("ln"));
            return r.filePath("ln");
        }) << "Symlink/junction rejected";
    }

    void boundedRead()
    {
        QFETCH(Layout, layout);
        QFETCH(QString, expected);
        TempRoot root;
        const QString path = layout(root);
        QByteArray bytes;
        QCOMPARE(failure([&] { bytes = readBoundedResourceFile(path, 4096); }), expected);
        if (expected.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(bytes, file.readAll());
        }
    }

    // Every read checks again: a file replaced by a link after a good read is refused.
    void linkSwappedInAfterAGoodRead()
    {
        TempRoot root;
        const QString path = root.write("state.json", "{\"a\":1}");
        const QString decoy = root.write("decoy.json", "{\"a\":2}");
        // The first read shows that the path is acceptable before the swap. The decoy has the same
        // length and other content, so following the link later would succeed and raise no error.
        QCOMPARE(readBoundedResourceFile(path, 4096), QByteArray("{\"a\":1}"));
        QVERIFY(QFile::remove(path));
        link(decoy, path);
        QCOMPARE(failure([&] { readBoundedResourceFile(path, 4096); }), QStringLiteral("Symlink/junction rejected"));
    }

    void largeBoundReadsSmallFile()
    {
        TempRoot root;
        const QString path = root.write("f", "tiny");
        // Adding one to this bound would overflow, and a buffer of this size cannot be allocated,
        // so the read has to go by the size of the file.
        QCOMPARE(readBoundedResourceFile(path, std::numeric_limits<qint64>::max()), QByteArray("tiny"));
    }

    void linkBeforeAParentStepIsStillSeen()
    {
        TestSupport::TempRoot root;
        QVERIFY(QDir().mkpath(root.filePath("real/sub")));
        // The system resolves "ln" first, so "ln/.." is "<root>/real" and not the root.
        QVERIFY(QFile::link(root.filePath("real/sub"), root.filePath("ln")));
        // Cleaned, "<root>/ln/../f" is "<root>/f" and would never show the link.
        QCOMPARE(TamselResources::pathSafety(root.path() + "/ln/../f"), TamselResources::PathSafety::Link);
        // The same parent step without a link is accepted, and so is a trailing separator: this
        // check looks for links and leaves the spelling of the path to requireSafePath().
        QCOMPARE(TamselResources::pathSafety(root.path() + "/real/sub/../f"), TamselResources::PathSafety::Safe);
        QCOMPARE(TamselResources::pathSafety(root.path() + "/real/sub/"), TamselResources::PathSafety::Safe);
        QCOMPARE(TamselResources::pathSafety(QStringLiteral("/")), TamselResources::PathSafety::Safe);
    }

    void optionsCarryTheContentKey()
    {
        const ContentUpdateStore::Options options{QStringLiteral("/var/cache/x"), QString(64, QLatin1Char('a')), 17, 1};
        QCOMPARE(options.publicKey(), TamselResources::ProductIdentity::compiled().contentKey());
        QCOMPARE(options.publicKey().size(), 32);
        // Both checks above would also hold if the two compiled keys were equal, so this one
        // proves that content and software are verified with different keys.
        QVERIFY(options.publicKey() != TamselResources::ProductIdentity::compiled().softwareKey());
    }
};

QTEST_GUILESS_MAIN(ContentFileRulesTest)
#include "tst_content_file_rules.moc"
