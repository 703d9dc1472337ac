/*
 * Writes small zip files with ZipWriter, has ArchiveUnpacker expand them into a staging directory,
 * and inspects the modes, contents and errors that result. Each case gets its own temporary root
 * from init(), and archive() and target() are paths inside it, so an entry that escaped by one
 * level would land beside the staging directory, where a case can look for it. The unpack() helper
 * turns a thrown refusal into text to compare. Cases about the exception itself or the keepGoing
 * callback run an unpacker directly.
 */
#include "ArchiveUnpacker.h"
#include "TempRoot.h"
#include "ZipWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>

using TamselSoftware::ArchiveUnpacker;
using TestSupport::ZipWriter;

namespace {

// Reads the mode with lstat, so a link is reported as a link and not as what it points to. A
// missing path gives 0, which matches no expected permission and no file type.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

} // namespace

class ArchiveUnpackerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSupport::TempRoot> m_root;
    QString archive() const { return m_root->filePath(QStringLiteral("update.zip")); }
    QString target() const { return m_root->filePath(QStringLiteral("stage")); }

    // Unpacks with the given limits; the error text, or empty on success.
    QString unpack(const ZipWriter &zip, qint64 maxBytes = ArchiveUnpacker::DefaultMaxBytes,
                   int maxEntries = ArchiveUnpacker::DefaultMaxEntries)
    {
        // A fixture that cannot be written yields a text of its own, so a refusal case fails on
        // the wrong reason instead of passing.
        if (!zip.write(archive()))
            return QStringLiteral("fixture not written");
        ArchiveUnpacker unpacker;
        unpacker.maxBytes = maxBytes;
        unpacker.maxEntries = maxEntries;
        try {
            unpacker.unpack(archive(), target());
        } catch (const std::runtime_error &e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    }

private slots:
    void init()
    {
        // Qt Test calls init() before each data row too, so nothing staged by one row can collide
        // with the next.
        m_root = std::make_unique<TestSupport::TempRoot>();
        QVERIFY(QDir().mkpath(target()));
    }

    void releaseTree()
    {
        ZipWriter zip;
        zip.addDirectory(QStringLiteral("bin/"));
        zip.addFile(QStringLiteral("bin/tamsel"), "#!/bin/sh\n", 0755);
        zip.addFile(QStringLiteral("bin/tamsel-software-install"), "binary", 04755); // set-id is dropped
        zip.addFile(QStringLiteral("Resources/software-install.json"), "{}", 0600);   // implicit parent
        zip.addFile(QStringLiteral("Resources/EncryptedAssets/a/b/index.json"), QByteArray(5000, 'x'), 0640);
        QCOMPARE(unpack(zip), QString());
        const QString t = target();
        // The mask 07777 includes the set-id and sticky bits, so 04755 coming out as 0755 proves
        // the drop. Modes are not copied as they stand: 0600 and 0640 both come out as 0644, while
        // the executable entries keep 0755.
        QCOMPARE(modeOf(t + "/bin") & 07777, mode_t(0755));
        QCOMPARE(modeOf(t + "/bin/tamsel") & 07777, mode_t(0755));
        QCOMPARE(modeOf(t + "/bin/tamsel-software-install") & 07777, mode_t(0755));
        QCOMPARE(modeOf(t + "/Resources/software-install.json") & 07777, mode_t(0644));
        QCOMPARE(modeOf(t + "/Resources/EncryptedAssets/a/b/index.json") & 07777, mode_t(0644));
        QFile file(t + "/Resources/EncryptedAssets/a/b/index.json");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray(5000, 'x'));
    }

    void refused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("absolute path") << "file" << "/tmp/evil" << "refused entry name";
        // Seen from the stage directory, "../evil" would be "evil" in the root, and
        // "bin/../../evil" in the next row resolves to the same place. That is the path refused()
        // looks at last.
        QTest::newRow("parent") << "file" << "../evil" << "refused entry name";
        QTest::newRow("parent inside") << "file" << "bin/../../evil" << "refused entry name";
        QTest::newRow("dot") << "file" << "./bin/tamsel" << "refused entry name";
        QTest::newRow("empty component") << "file" << "bin//tamsel" << "refused entry name";
        QTest::newRow("backslash") << "file" << "bin\\..\\evil" << "refused entry name";
        QTest::newRow("symbolic link") << "symlink" << "bin/tamsel" << "link entry";
        QTest::newRow("character device") << "chr" << "bin/tty" << "not a plain file or directory";
        QTest::newRow("block device") << "blk" << "bin/disk" << "not a plain file or directory";
        QTest::newRow("socket") << "socket" << "bin/sock" << "not a plain file or directory";
        QTest::newRow("duplicate file") << "duplicate" << "bin/tamsel" << "duplicate entry";
        QTest::newRow("duplicate directory") << "duplicate-dir" << "bin/" << "duplicate entry";
    }

    // Each refused entry stops the unpacking, and nothing lands outside the staging directory.
    void refused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(QString, reason);
        ZipWriter zip;
        // A good entry goes first, so the refusal has to come from the entry under test and not
        // from the archive as a whole.
        zip.addFile(QStringLiteral("first.txt"), "ok");
        // For the special entries the octal mode carries the file type above the permissions:
        // 020000 is a character device, 060000 a block device and 0140000 a socket, each with 0644
        // added.
        if (kind == QLatin1String("file"))
            zip.addFile(name, "evil");
        else if (kind == QLatin1String("symlink"))
            zip.addSymlink(name, "/etc/passwd");
        else if (kind == QLatin1String("chr"))
            zip.addSpecial(name, 020644);
        else if (kind == QLatin1String("blk"))
            zip.addSpecial(name, 060644);
        else if (kind == QLatin1String("fifo"))
            zip.addSpecial(name, 010644);
        else if (kind == QLatin1String("socket"))
            zip.addSpecial(name, 0140644);
        else if (kind == QLatin1String("duplicate")) {
            // Both entries are acceptable alone; the repeated name is what gets refused.
            zip.addFile(name, "one", 0755);
            zip.addFile(name, "two", 0755);
        } else if (kind == QLatin1String("duplicate-dir")) {
            zip.addDirectory(name);
            zip.addDirectory(name);
        }
        const QString error = unpack(zip);
        // Only the start is compared, so the message may go on with details. An empty error,
        // meaning the archive was accepted, fails here as well.
        QVERIFY2(error.startsWith(reason), qPrintable(error));
        QVERIFY(!QFileInfo::exists(m_root->filePath(QStringLiteral("evil"))));
    }

    // The zip reader itself turns a FIFO entry into a plain file, and any name ending in "/" into a
    // directory: neither can become anything but those two.
    void readerNormalisedTypes()
    {
        ZipWriter zip;
        zip.addSpecial(QStringLiteral("pipe"), 010644);
        zip.addFile(QStringLiteral("folder/"), "", 0644);
        QCOMPARE(unpack(zip), QString());
        QVERIFY(S_ISREG(modeOf(target() + QStringLiteral("/pipe"))));
        QVERIFY(S_ISDIR(modeOf(target() + QStringLiteral("/folder"))));
    }

    void limits()
    {
        ZipWriter zip;
        for (int i = 0; i < 4; ++i)
            zip.addFile(QStringLiteral("f%1").arg(i), QByteArray(600, 'a'));
        // Four files of 600 bytes make exactly 2400 bytes in 4 entries, so both limits are
        // inclusive. The two runs below lower one limit by one each, to 2399 bytes and to 3
        // entries, and expect that limit's own message.
        QCOMPARE(unpack(zip, 2400, 4), QString());
        // The stage is emptied between runs because the names repeat, and a file left from the run
        // before would be refused as existing before a limit was reached.
        QVERIFY(QDir(target()).removeRecursively() && QDir().mkpath(target()));
        QCOMPARE(unpack(zip, 2399, 4), QStringLiteral("archive expands beyond its limit"));
        QVERIFY(QDir(target()).removeRecursively() && QDir().mkpath(target()));
        QCOMPARE(unpack(zip, 2400, 3), QStringLiteral("too many entries"));
    }

    // What is already in the staging directory is never written through or over.
    void existingTargets()
    {
        // The planted link leads from the stage back to the root, so writing "bin/evil" through it
        // would create "evil" there.
        QVERIFY(QFile::link(m_root->path(), target() + QStringLiteral("/bin")));
        ZipWriter zip;
        zip.addFile(QStringLiteral("bin/evil"), "evil");
        QVERIFY(unpack(zip).startsWith(QStringLiteral("not a directory")));
        QVERIFY(!QFileInfo::exists(m_root->filePath(QStringLiteral("evil"))));

        QFile planted(target() + QStringLiteral("/note"));
        QVERIFY(planted.open(QIODevice::WriteOnly));
        planted.write("mine");
        planted.close();
        ZipWriter over;
        over.addFile(QStringLiteral("note"), "theirs");
        QVERIFY(unpack(over).startsWith(QStringLiteral("cannot create")));
        QVERIFY(planted.open(QIODevice::ReadOnly));
        // The old bytes show that the planted file was neither replaced nor truncated by the
        // failed attempt.
        QCOMPARE(planted.readAll(), QByteArray("mine"));
    }

    void notAnArchive()
    {
        QFile file(archive());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("this is not a zip archive at all");
        file.close();
        ArchiveUnpacker unpacker;
        // The unpacker is called without the helper because the exception type is what is checked
        // here.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, unpacker.unpack(archive(), target()));
    }

    void stopsWhenAsked()
    {
        ZipWriter zip;
        zip.addFile(QStringLiteral("a"), "1");
        zip.addFile(QStringLiteral("b"), "2");
        QVERIFY(zip.write(archive()));
        int asked = 0;
        ArchiveUnpacker unpacker;
        // The first question is answered yes and the second no, so "a" is on disk and "b" is not.
        unpacker.keepGoing = [&] { return ++asked < 2; };
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, unpacker.unpack(archive(), target()));
        QVERIFY(QFileInfo::exists(target() + QStringLiteral("/a")));
        QVERIFY(!QFileInfo::exists(target() + QStringLiteral("/b")));
    }

    // A stop asked for in the middle of one large entry ends the unpacking there, and no descriptor
    // the unpacker holds on the staging tree would outlive an exec meanwhile.
    void stopsWithinAnEntry()
    {
        const qint64 size = 8 << 20;
        ZipWriter zip;
        zip.addFile(QStringLiteral("large.bin"), QByteArray(size, 'z'));
        QVERIFY(zip.write(archive()));
        // The links in /proc/self/fd give resolved paths. Without the canonical form, a temporary
        // directory reached through a link would match no descriptor and the check below would
        // pass without testing anything.
        const QString staging = QFileInfo(target()).canonicalFilePath();
        int asked = 0;
        QStringList inherited;
        ArchiveUnpacker unpacker;
        unpacker.keepGoing = [&] {
            const QDir fds(QStringLiteral("/proc/self/fd"));
            // QDir::System keeps descriptors for sockets and devices in the listing, which would
            // otherwise be left out.
            for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
                const int number = fd.toInt();
                const QString to = QFile::symLinkTarget(fds.filePath(fd));
                // The added slash keeps a sibling whose name merely begins like the stage from
                // matching. A descriptor without FD_CLOEXEC would stay open in a program started
                // by exec.
                if ((to == staging || to.startsWith(staging + QLatin1Char('/')))
                    && !(::fcntl(number, F_GETFD) & FD_CLOEXEC))
                    inherited << to;
            }
            return ++asked < 3;
        };
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, unpacker.unpack(archive(), target()));
        // The third answer is the first no, and the count shows that no further question follows
        // it.
        QCOMPARE(asked, 3);
        QVERIFY2(inherited.isEmpty(), qPrintable(inherited.join(QLatin1Char(' '))));
        // The partial file stays behind. Of 8 MiB, less than 2 MiB may have been written, which
        // shows that the question is asked within the entry and not just between entries.
        const qint64 written = QFileInfo(target() + QStringLiteral("/large.bin")).size();
        QVERIFY2(written < size / 4, qPrintable(QString::number(written)));
    }
};

QTEST_GUILESS_MAIN(ArchiveUnpackerTest)
#include "tst_archive_unpacker.moc"
