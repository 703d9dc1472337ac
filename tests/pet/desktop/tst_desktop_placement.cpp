/*
 * Runs a desktop placement object through Qt Test against real files in a temporary directory,
 * checking the stored bytes, the refusal messages and the geometry of its screen choice. Most
 * tests put a document on disk, construct the object, then compare its health, message and
 * getters, and read the file back to prove what was or was not written. One document builder
 * supplies both the expected output and the damaged variants, so the exact text layout is part of
 * what is tested. The lock test needs a second process, for which the executable starts itself
 * with a special argument and talks over standard input and output.
 */
#include "DesktopPlacement.h"
#include "HangLimits.h"
#include "TempRoot.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QTextStream>
#include <QThread>
#include <QtTest>

#include <cstdio>

using TestSupport::TempRoot;

namespace {

const QString kProfile = QStringLiteral("0f9a3c2e-5b1d-4e7a-9c3f-2a6b8d4e1f70");
const QString kPet = QStringLiteral("7c1e9b4a-2d3f-4a5b-8e6c-1f0a9d8b7c65");
const QString kFile = QStringLiteral("desktop-placement-v1.json");

// These texts are compared in full with message(), so any change of wording in the class must be
// made here too. They also tell the causes of refusal apart: a test that expects one text fails if
// another check fires first.
const QString kIdentityInvalid = QStringLiteral("桌宠位置目录或身份无效，农场仍可使用。");
const QString kLocked = QStringLiteral("另一实例正在使用桌宠位置设置。");
const QString kUnreadable = QStringLiteral("桌宠位置无法读取，原文件已保留。");
const QString kDamaged = QStringLiteral("桌宠位置损坏或身份不符，原文件已保留。");
const QString kModified = QStringLiteral("桌宠位置被外部修改，未覆盖。");

// The document exactly as the system writes it, with the settings text spliced in.
QByteArray documentBytes(const QByteArray &settings, const QString &profile = kProfile, const QString &pet = kPet)
{
    // The settings go in verbatim, which lets rows pass values of the wrong type or range. Keys
    // are in alphabetical order without spaces or a final newline, and tests compare whole files
    // with this result, so the layout matters down to the byte.
    return "{\"petInstanceID\":\"" + pet.toUtf8() + "\",\"product\":\"pet-tamsel\",\"profileID\":\"" + profile.toUtf8()
        + "\",\"schemaVersion\":1,\"scope\":\"device-local\",\"settings\":" + settings + "}";
}

// Every value differs from the first-run defaults (not positioned, scale 100, shown, 0 and 0), so
// a getter that fell back to a default cannot pass for one that restored the file.
const QByteArray kStoredSettings = "{\"positioned\":true,\"scale\":120,\"shown\":false,\"x\":-40,\"y\":1200}";

} // namespace

// Qt Test runs each private slot as a test, and a slot with a _data partner once for every row
// that partner adds. Each run builds its own TempRoot, so rows share no files and do not depend on
// order.
class TestDesktopPlacement : public QObject {
    Q_OBJECT
private slots:
    void firstRunWritesDefaults();
    void restoresStoredSettings();
    void refusesBadFiles_data();
    void refusesBadFiles();
    void refusesIdentityOrLinkedPaths_data();
    void refusesIdentityOrLinkedPaths();
    void lockHeldByAnotherProcess();
    void saveRules_data();
    void saveRules();
    void unchangedSaveLeavesFileAlone();
    void externalChangeStopsWriting_data();
    void externalChangeStopsWriting();
    void constrainPicksScreen_data();
    void constrainPicksScreen();
};

void TestDesktopPlacement::firstRunWritesDefaults()
{
    TempRoot root;
    // Neither directory level is created here, so the constructor has to make both before it can
    // write the document.
    const QString dir = root.filePath("nested/root");
    DesktopPlacement placement(dir, kProfile, kPet);
    QVERIFY(placement.healthy());
    QVERIFY(placement.message().isEmpty());
    QCOMPARE(placement.scale(), 100);
    QCOMPARE(placement.position(), QPoint(0, 0));
    // Position 0,0 is also a legal saved position; positioned() is what separates "never placed"
    // from "placed at the origin".
    QVERIFY(!placement.positioned());
    QVERIFY(placement.shown());
    QFile written(dir + "/" + kFile);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // No save() has been called: construction alone puts the defaults on disk.
    QCOMPARE(written.readAll(), documentBytes("{\"positioned\":false,\"scale\":100,\"shown\":true,\"x\":0,\"y\":0}"));
    QVERIFY(QFileInfo::exists(dir + "/" + kFile + ".lock"));
}

void TestDesktopPlacement::restoresStoredSettings()
{
    TempRoot root;
    {
        // The inner scope destroys the first object before the second opens the same directory. An
        // object that finds the lock taken comes up unhealthy, as the lock test shows.
        DesktopPlacement first(root.path(), kProfile, kPet);
        QVERIFY(first.save(QPoint(-40, 1200), 120, false));
    }
    QCOMPARE(root.read(kFile), documentBytes(kStoredSettings));
    DesktopPlacement again(root.path(), kProfile, kPet);
    QVERIFY(again.healthy());
    QCOMPARE(again.position(), QPoint(-40, 1200));
    QCOMPARE(again.scale(), 120);
    QVERIFY(!again.shown());
    QVERIFY(again.positioned());
}

void TestDesktopPlacement::refusesBadFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    // Rows that alter this text copy it first, because QByteArray::replace changes the array it is
    // called on.
    const QByteArray good = documentBytes(kStoredSettings);
    QTest::newRow("empty file") << QByteArray() << kUnreadable;
    // One byte over the limit of 16384, so the size alone decides and the content is not judged.
    QTest::newRow("16385 bytes") << QByteArray(16385, ' ') << kUnreadable;
    // Within the limit a file is parsed and judged by its content, not refused as unreadable.
    QTest::newRow("16384 bytes of spaces") << QByteArray(16384, ' ') << kDamaged;
    QTest::newRow("not JSON") << QByteArray("placement") << kDamaged;
    QTest::newRow("array") << QByteArray("[1,2]") << kDamaged;
    // From here to the reordered keys, the rows hold acceptable values in a different spelling:
    // 100.0 equals 100 as a number, and a line break or space means nothing to a JSON parser. They
    // are still refused, so comparing parsed values alone would not be enough.
    QTest::newRow("scale written 100.0")
        << documentBytes("{\"positioned\":true,\"scale\":100.0,\"shown\":true,\"x\":1,\"y\":2}") << kDamaged;
    QTest::newRow("line break") << QByteArray(good).replace(",\"scope\"", ",\n\"scope\"") << kDamaged;
    QTest::newRow("space after colon") << QByteArray(good).replace("\"schemaVersion\":1", "\"schemaVersion\": 1")
                                       << kDamaged;
    QTest::newRow("trailing newline") << good + "\n" << kDamaged;
    QTest::newRow("keys out of order")
        << QByteArray("{\"product\":\"pet-tamsel\",\"petInstanceID\":\"" + kPet.toUtf8() + "\",\"profileID\":\""
                      + kProfile.toUtf8() + "\",\"schemaVersion\":1,\"scope\":\"device-local\",\"settings\":"
                      + kStoredSettings + "}")
        << kDamaged;
    QTest::newRow("other profile")
        << documentBytes(kStoredSettings, QStringLiteral("11111111-2222-4333-8444-555555555555")) << kDamaged;
    // Upper case names the same UUID, yet the stored text must match the given identity exactly.
    QTest::newRow("profile in upper case") << documentBytes(kStoredSettings, kProfile.toUpper()) << kDamaged;
    QTest::newRow("other pet") << documentBytes(kStoredSettings, kProfile, QStringLiteral("11111111-2222-4333-8444-555555555555"))
                               << kDamaged;
    // The accepted scale runs from 80 to 140 and each coordinate from -1000000 to 1000000, ends
    // included. These rows sit one step outside, and the save rules use the same bounds.
    QTest::newRow("scale 79") << documentBytes("{\"positioned\":true,\"scale\":79,\"shown\":true,\"x\":0,\"y\":0}")
                              << kDamaged;
    QTest::newRow("scale 141") << documentBytes("{\"positioned\":true,\"scale\":141,\"shown\":true,\"x\":0,\"y\":0}")
                               << kDamaged;
    QTest::newRow("scale 100.5") << documentBytes("{\"positioned\":true,\"scale\":100.5,\"shown\":true,\"x\":0,\"y\":0}")
                                 << kDamaged;
    QTest::newRow("x 1000001")
        << documentBytes("{\"positioned\":true,\"scale\":100,\"shown\":true,\"x\":1000001,\"y\":0}") << kDamaged;
    QTest::newRow("y -1000001")
        << documentBytes("{\"positioned\":true,\"scale\":100,\"shown\":true,\"x\":0,\"y\":-1000001}") << kDamaged;
    QTest::newRow("shown written 1")
        << documentBytes("{\"positioned\":true,\"scale\":100,\"shown\":1,\"x\":0,\"y\":0}") << kDamaged;
    QTest::newRow("x as text")
        << documentBytes("{\"positioned\":true,\"scale\":100,\"shown\":true,\"x\":\"0\",\"y\":0}") << kDamaged;
    // Unknown keys are refused as well as missing ones, here inside the settings and in the last
    // row at the top level.
    QTest::newRow("sixth setting")
        << documentBytes("{\"extra\":0,\"positioned\":true,\"scale\":100,\"shown\":true,\"x\":0,\"y\":0}") << kDamaged;
    QTest::newRow("positioned missing") << documentBytes("{\"scale\":100,\"shown\":true,\"x\":0,\"y\":0}") << kDamaged;
    QTest::newRow("settings not an object") << documentBytes("[]") << kDamaged;
    QTest::newRow("schema version 2") << QByteArray(good).replace("\"schemaVersion\":1", "\"schemaVersion\":2")
                                      << kDamaged;
    QTest::newRow("guest scope") << QByteArray(good).replace("device-local", "guest-local") << kDamaged;
    QTest::newRow("seventh member") << QByteArray(good).replace("\"settings\"", "\"revision\":1,\"settings\"")
                                    << kDamaged;
}

void TestDesktopPlacement::refusesBadFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    TempRoot root;
    const QString path = root.write(kFile, bytes);
    // Taken before the object exists, so the final comparison also catches a rewrite with
    // identical bytes, which comparing content alone would miss.
    const QDateTime modified = QFileInfo(path).lastModified();

    DesktopPlacement placement(root.path(), kProfile, kPet);
    QVERIFY(!placement.healthy());
    QCOMPARE(placement.message(), message);
    // An unhealthy object keeps answering with the defaults and never writes.
    QCOMPARE(placement.scale(), 100);
    QVERIFY(!placement.positioned());
    // These arguments would be accepted by a healthy object, so the refusal comes from the state
    // left by the constructor. The message must stay that of the first failure.
    QVERIFY(!placement.save(QPoint(10, 10), 100, true));
    QCOMPARE(placement.message(), message);
    QCOMPARE(root.read(kFile), bytes);
    QCOMPARE(QFileInfo(path).lastModified(), modified);
}

void TestDesktopPlacement::refusesIdentityOrLinkedPaths_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("pet");
    QTest::addColumn<QString>("layout"); // "plain", "linked file", "linked directory", "directory below a file"

    QTest::newRow("profile not a UUID") << QStringLiteral("guest") << kPet << "plain";
    // The nil UUID is well formed but identifies nothing, so checking the format alone would let
    // it through.
    QTest::newRow("nil pet") << kProfile << QStringLiteral("00000000-0000-0000-0000-000000000000") << "plain";
    QTest::newRow("empty profile") << QString() << kPet << "plain";
    QTest::newRow("document is a link") << kProfile << kPet << "linked file";
    QTest::newRow("directory is a link") << kProfile << kPet << "linked directory";
    QTest::newRow("directory below a file") << kProfile << kPet << "directory below a file";
}

void TestDesktopPlacement::refusesIdentityOrLinkedPaths()
{
    QFETCH(QString, profile);
    QFETCH(QString, pet);
    QFETCH(QString, layout);
    TempRoot root;
    // The link target holds a fully valid document for the same profile and pet. Following the
    // link would therefore succeed, and only a check on the link itself can produce the refusal.
    const QByteArray elsewhere = documentBytes(kStoredSettings);
    const QString target = root.write("elsewhere/" + kFile, elsewhere);
    QString directory = root.filePath("store");
    QDir().mkpath(directory);
    if (layout == "linked file") {
        QVERIFY(QFile::link(target, directory + "/" + kFile));
    } else if (layout == "linked directory") {
        directory = root.filePath("link");
        QVERIFY(QFile::link(root.filePath("elsewhere"), directory));
    } else if (layout == "directory below a file") {
        // A path component is a regular file here, so the directory cannot be created.
        directory = root.filePath("elsewhere/" + kFile + "/store");
    }

    DesktopPlacement placement(directory, profile, pet);
    QVERIFY(!placement.healthy());
    QCOMPARE(placement.message(), kIdentityInvalid);
    QCOMPARE(root.read("elsewhere/" + kFile), elsewhere);
    // With a bad identity the directory itself is usable, so this shows that no default document
    // is written before the identity has been checked.
    if (layout == "plain")
        QVERIFY(!QFileInfo::exists(directory + "/" + kFile));
}

void TestDesktopPlacement::lockHeldByAnotherProcess()
{
    TempRoot root;
    const QByteArray stored = documentBytes(kStoredSettings);
    root.write(kFile, stored);

    QProcess holder;
    // The helper is this same executable, and main() recognises the two arguments. If a check
    // below returns early, the QProcess destructor kills the helper, so it does not outlive the
    // test.
    holder.start(QCoreApplication::applicationFilePath(), {"--hold-lock", root.filePath(kFile + ".lock")});
    QVERIFY(holder.waitForStarted());
    QVERIFY(holder.waitForReadyRead(TestSupport::kHelperLimitMs));
    // Waiting for this line ensures the lock is really held before the object tries for it; a
    // started process alone would leave a race.
    QCOMPARE(holder.readLine().trimmed(), QByteArray("locked"));

    {
        DesktopPlacement placement(root.path(), kProfile, kPet);
        QVERIFY(!placement.healthy());
        QCOMPARE(placement.message(), kLocked);
        QVERIFY(!placement.save(QPoint(1, 1), 100, true));
    }
    QCOMPARE(root.read(kFile), stored);

    // Closing the channel gives the helper end of file, on which it leaves its loop and releases
    // the lock. Waiting for its exit makes sure the lock is gone before the next object is built.
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(TestSupport::kHelperLimitMs));
    DesktopPlacement after(root.path(), kProfile, kPet);
    QVERIFY(after.healthy());
    QCOMPARE(after.scale(), 120);
}

void TestDesktopPlacement::saveRules_data()
{
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<int>("scale");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("smallest scale") << QPoint(0, 0) << 80 << true;
    QTest::newRow("largest scale, far corner") << QPoint(-1000000, 1000000) << 140 << true;
    QTest::newRow("scale 79") << QPoint(0, 0) << 79 << false;
    QTest::newRow("scale 141") << QPoint(0, 0) << 141 << false;
    QTest::newRow("x beyond a million") << QPoint(1000001, 0) << 100 << false;
    QTest::newRow("y below minus a million") << QPoint(0, -1000001) << 100 << false;
}

void TestDesktopPlacement::saveRules()
{
    QFETCH(QPoint, position);
    QFETCH(int, scale);
    QFETCH(bool, accepted);
    TempRoot root;
    DesktopPlacement placement(root.path(), kProfile, kPet);
    const QByteArray before = root.read(kFile);

    QCOMPARE(placement.save(position, scale, true), accepted);
    // A value out of range only fails that one call: the object stays healthy with an empty
    // message, unlike the lasting failure after an outside change.
    QVERIFY(placement.healthy());
    QVERIFY(placement.message().isEmpty());
    if (accepted) {
        QCOMPARE(placement.position(), position);
        QCOMPARE(placement.scale(), scale);
        QVERIFY(placement.positioned());
        DesktopPlacement reread(root.filePath("other"), kProfile, kPet); // a second store elsewhere is fine
        QVERIFY(reread.healthy());
    } else {
        QCOMPARE(root.read(kFile), before);
        QVERIFY(!placement.positioned());
    }
}

void TestDesktopPlacement::unchangedSaveLeavesFileAlone()
{
    TempRoot root;
    root.write(kFile, documentBytes(kStoredSettings));
    // An hour back, so that a rewrite shows in the modification time even on a file system with
    // coarse timestamps.
    const QDateTime old = QDateTime::currentDateTimeUtc().addSecs(-3600);
    {
        QFile file(root.filePath(kFile));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
    }
    DesktopPlacement placement(root.path(), kProfile, kPet);
    QVERIFY(placement.healthy());
    QVERIFY(placement.save(QPoint(-40, 1200), 120, false));
    QCOMPARE(QFileInfo(root.filePath(kFile)).lastModified().toUTC(), old);
    // Only the shown flag differs from the stored state, and that is enough to cause a write.
    QVERIFY(placement.save(QPoint(-40, 1200), 120, true));
    QVERIFY(QFileInfo(root.filePath(kFile)).lastModified().toUTC() != old);
}

void TestDesktopPlacement::externalChangeStopsWriting_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("rewritten") << "rewrite";
    QTest::newRow("deleted") << "delete";
}

void TestDesktopPlacement::externalChangeStopsWriting()
{
    QFETCH(QString, change);
    TempRoot root;
    DesktopPlacement placement(root.path(), kProfile, kPet);
    QVERIFY(placement.save(QPoint(5, 6), 100, true));

    // The replacement is a valid document for the same identity, so what stops the save is that
    // the file no longer holds what this object wrote, not damage.
    const QByteArray foreign = documentBytes(kStoredSettings);
    if (change == "rewrite")
        root.write(kFile, foreign);
    else
        QVERIFY(QFile::remove(root.filePath(kFile)));

    QVERIFY(!placement.save(QPoint(7, 8), 100, true));
    QCOMPARE(placement.message(), kModified);
    QVERIFY(!placement.healthy());
    // The failure lasts: a second attempt is refused too, and a deleted file is not created again.
    QVERIFY(!placement.save(QPoint(9, 9), 100, true));
    if (change == "rewrite")
        QCOMPARE(root.read(kFile), foreign);
    else
        QVERIFY(!QFileInfo::exists(root.filePath(kFile)));
}

void TestDesktopPlacement::constrainPicksScreen_data()
{
    QTest::addColumn<QRect>("window");
    QTest::addColumn<QList<QRect>>("screens");
    QTest::addColumn<bool>("center");
    QTest::addColumn<QRect>("expected");

    const QRect left(0, 0, 1440, 900);
    const QRect right(1440, 0, 1920, 1080);
    // The window spans x 1300 to 1619, with 140 columns on the left screen and 180 on the right.
    // The right one wins and x is moved up to its edge at 1440.
    QTest::newRow("larger overlap wins") << QRect(1300, 100, 320, 320) << QList<QRect>{left, right} << false
                                         << QRect(1440, 100, 320, 320);
    QTest::newRow("inside stays put") << QRect(200, 300, 320, 320) << QList<QRect>{left, right} << false
                                      << QRect(200, 300, 320, 320);
    // With no overlap the nearest screen centre decides, then the window is clamped: x to 1440 +
    // 1920 - 320 = 3040 and y to 1080 - 320 = 760.
    QTest::newRow("outside every screen: nearest centre")
        << QRect(5000, 2000, 320, 320) << QList<QRect>{left, right} << false << QRect(3040, 760, 320, 320);
    // The right screen is listed first, so list order alone would give the wrong answer.
    QTest::newRow("above the left screen") << QRect(100, -900, 320, 320) << QList<QRect>{right, left} << false
                                           << QRect(100, 0, 320, 320);
    // The pet stood on B, which was unplugged: only A remains, and the pet lands at A's right edge.
    QTest::newRow("screen removed: best remaining") << QRect(1600, 100, 320, 320) << QList<QRect>{left} << false
                                                    << QRect(1120, 100, 320, 320);
    QTest::newRow("larger than the screen shrinks") << QRect(10, 10, 500, 400) << QList<QRect>{QRect(0, 0, 300, 200)}
                                                    << false << QRect(0, 0, 300, 200);
    QTest::newRow("zero-sized screens skipped")
        << QRect(0, 0, 100, 100) << QList<QRect>{QRect(0, 0, 0, 500), QRect(0, 0, 500, 0), QRect(600, 0, 400, 400)}
        << false << QRect(600, 0, 100, 100);
    QTest::newRow("no screen") << QRect(0, 0, 100, 100) << QList<QRect>{} << false << QRect();
    QTest::newRow("only empty screens") << QRect(0, 0, 100, 100) << QList<QRect>{QRect(0, 0, 0, 0)} << false << QRect();
    // The screen centre is (0 + 99) / 2 = 49 in integers, and 49 - 50 / 2 = 24. Computing (100 -
    // 50) / 2 would give 25, so the order of the divisions matters.
    QTest::newRow("centred: integer halves") << QRect(300, 0, 50, 50) << QList<QRect>{QRect(0, 0, 100, 100)} << true
                                             << QRect(24, 24, 50, 50);
    QTest::newRow("centred on the screen holding more")
        << QRect(1300, 100, 320, 320) << QList<QRect>{left, right} << true << QRect(2239, 379, 320, 320);
    QTest::newRow("full tie: first listed") << QRect(-200, -200, 100, 100)
                                            << QList<QRect>{QRect(0, 0, 100, 100), QRect(0, 0, 100, 100)} << false
                                            << QRect(0, 0, 100, 100);
    // Both overlaps are 10 by 20. The centres lie at 49,499 and 149,49 and the window's at 99,9,
    // so the second screen is nearer although it is listed later.
    QTest::newRow("equal overlap: nearer centre")
        << QRect(90, 0, 20, 20) << QList<QRect>{QRect(0, 0, 100, 1000), QRect(100, 0, 100, 100)} << false
        << QRect(100, 0, 20, 20);
    QTest::newRow("zero width window becomes 1") << QRect(10, 10, 0, 0) << QList<QRect>{left} << false
                                                 << QRect(10, 10, 1, 1);
    // The distance on each axis to the first screen is 4000000000, beyond a 32-bit int, and the
    // sum of the squares, about 3.2e19, is beyond 64 bits too. A wrapped result could make the far
    // screen look nearest.
    QTest::newRow("far coordinates do not overflow")
        << QRect(2000000000, 2000000000, 100, 100) << QList<QRect>{QRect(-2000000000, -2000000000, 100, 100), left}
        << false << QRect(1340, 800, 100, 100);
}

void TestDesktopPlacement::constrainPicksScreen()
{
    QFETCH(QRect, window);
    QFETCH(QList<QRect>, screens);
    QFETCH(bool, center);
    QFETCH(QRect, expected);
    const QRect result = DesktopPlacement::constrain(window, screens, center);
    // Without a usable screen any invalid rectangle will do, so validity is compared first and the
    // coordinates only when a real result is expected.
    QCOMPARE(result.isValid(), expected.isValid());
    if (expected.isValid())
        QCOMPARE(result, expected);
}

// A second process for the lock test: holds the lock until its standard input closes.
static int holdLock(const char *path)
{
    QLockFile lock(QString::fromLocal8Bit(path));
    // With 0, QLockFile does not treat an existing lock as stale because of its age.
    lock.setStaleLockTime(0);
    // Tries once without waiting. On failure the helper exits with 3 and prints nothing, so the
    // parent's wait for output fails instead of seeing a false "locked".
    if (!lock.tryLock(0))
        return 3;
    std::fputs("locked\n", stdout);
    // Standard output is a pipe here and normally buffered; without the flush the line would stay
    // in this process while the parent waits for it.
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) {
    }
    return 0;
}

int main(int argc, char **argv)
{
    // Checked before Qt Test sees the arguments, since it would try to parse the flag as one of
    // its own options and the helper must not run the tests again.
    if (argc == 3 && qstrcmp(argv[1], "--hold-lock") == 0)
        return holdLock(argv[2]);
    QCoreApplication app(argc, argv);
    TestDesktopPlacement test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop_placement.moc"
