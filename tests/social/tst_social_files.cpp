/*
 * Checks a size-limited read and an atomic write against what may stand at a path: nothing, a
 * regular file, a directory, or a link with or without a target. For each row place() builds that
 * entry in a fresh temporary root, and the helper is then called on its path. Refusals arrive as
 * std::runtime_error with one fixed text, so the catch branches check both that the row expected
 * one and what it says. After a refused write the directory is inspected as well, after a
 * successful one the file's bytes, type and mode.
 */
#include "SocialFiles.h"

#include "TempRoot.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <stdexcept>

#include <sys/stat.h>

using namespace PetSocial;
using TestSupport::TempRoot;

namespace {

// Travels through the data tables as int and is cast back with Entry(entry).
enum class Entry { Missing, File, Directory, LinkToFile, DanglingLink };

// Puts the entry at root/name: a file of `size` bytes, a directory, a link to such a file.
QString place(const TempRoot &root, Entry entry, int size)
{
    const QString path = root.filePath(QStringLiteral("entry"));
    switch (entry) {
    case Entry::Missing:
        break;
    case Entry::File:
        root.write(QStringLiteral("entry"), QByteArray(size, 'x'));
        break;
    case Entry::Directory:
        QDir(root.path()).mkdir(QStringLiteral("entry"));
        break;
    case Entry::LinkToFile:
        root.write(QStringLiteral("target"), QByteArray(size, 'x'));
        QFile::link(root.filePath(QStringLiteral("target")), path);
        break;
    // QFile::exists() follows links and would report nothing here, so this entry tells a real look
    // at the path from a plain existence check.
    case Entry::DanglingLink:
        QFile::link(root.filePath(QStringLiteral("nowhere")), path);
        break;
    }
    return path;
}

} // namespace

class SocialFilesTest : public QObject {
    Q_OBJECT

private slots:
    void readBounded_data()
    {
        QTest::addColumn<int>("entry");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<int>("bytesRead");
        QTest::newRow("1024 bytes") << int(Entry::File) << 1024 << false << 1024;
        // The limit of 1024 is inclusive; one byte more is refused, not cut short.
        QTest::newRow("1025 bytes") << int(Entry::File) << 1025 << true << 0;
        QTest::newRow("empty file") << int(Entry::File) << 0 << false << 0;
        // A missing file reads as empty bytes without an error, so a caller can't tell it from an
        // empty file.
        QTest::newRow("missing") << int(Entry::Missing) << 0 << false << 0;
        QTest::newRow("directory") << int(Entry::Directory) << 0 << true << 0;
        // Ten bytes are far below the limit, so the link itself is the reason for the refusal.
        QTest::newRow("link to a small file") << int(Entry::LinkToFile) << 10 << true << 0;
        QTest::newRow("dangling link") << int(Entry::DanglingLink) << 0 << true << 0;
    }
    void readBounded()
    {
        QFETCH(int, entry);
        QFETCH(int, size);
        QFETCH(bool, throws);
        QFETCH(int, bytesRead);
        TempRoot root;
        const QString path = place(root, Entry(entry), size);
        try {
            const QByteArray bytes = PetSocial::readBounded(path, 1024);
            QVERIFY2(!throws, "expected a refusal");
            QCOMPARE(bytes.size(), bytesRead);
        } catch (const std::runtime_error &error) {
            QVERIFY2(throws, error.what());
            QCOMPARE(QByteArray(error.what()), QByteArrayLiteral("social storage unavailable"));
        }
    }

    void writeAtomic_data()
    {
        QTest::addColumn<int>("entry");
        QTest::addColumn<bool>("throws");
        QTest::newRow("new file") << int(Entry::Missing) << false;
        QTest::newRow("replaces a file") << int(Entry::File) << false;
        QTest::newRow("link at the target") << int(Entry::LinkToFile) << true;
        QTest::newRow("dangling link at the target") << int(Entry::DanglingLink) << true;
        QTest::newRow("directory at the target") << int(Entry::Directory) << true;
    }
    void writeAtomic()
    {
        QFETCH(int, entry);
        QFETCH(bool, throws);
        TempRoot root;
        const QString path = place(root, Entry(entry), 5);
        const QByteArray bytes("{\"deviceID\":\"x\"}");
        try {
            PetSocial::writeAtomic(path, bytes);
            QVERIFY(!throws);
        } catch (const std::runtime_error &error) {
            QVERIFY2(throws, error.what());
            QCOMPARE(QByteArray(error.what()), QByteArrayLiteral("social storage unavailable"));
            // Whatever stood there is untouched, and a link's target keeps its bytes.
            if (Entry(entry) == Entry::LinkToFile) {
                QVERIFY(QFileInfo(path).isSymLink());
                QCOMPARE(root.read(QStringLiteral("target")), QByteArray(5, 'x'));
            }
            // "entry" has no dot and doesn't match, so the filter finds only leftovers named after
            // the target, such as "entry.abc".
            QCOMPARE(QDir(root.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).filter("entry.").size(), 0);
            // The checks below hold for a finished write only.
            return;
        }
        QCOMPARE(root.read(QStringLiteral("entry")), bytes);
        struct stat st {};
        // lstat doesn't follow links, so a link left at the path would fail the regular-file
        // check.
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
        // The mask drops the file type and keeps the special bits too, so the mode must be exactly
        // owner read and write, also when an existing file was replaced.
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        QVERIFY(S_ISREG(st.st_mode));
    }
};

QTEST_GUILESS_MAIN(SocialFilesTest)
#include "tst_social_files.moc"
