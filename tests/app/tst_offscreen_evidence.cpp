#include "OffscreenCheck.h"

#include "TempRoot.h"

#include <QImage>
#include <QJsonDocument>
#include <QtTest>

#include <sys/mount.h>
#include <unistd.h>

using namespace TamselApp;

namespace {

QImage farmImage()
{
    QImage image(64, 48, QImage::Format_ARGB32);
    image.fill(QColor("#f5f3ea"));
    return image;
}

const QJsonObject kDiagnostics { { "product", "pet-tamsel" }, { "resourcesAvailable", false }, { "pack", "" },
                                 { "error", "" }, { "accountEnabled", false }, { "player", QJsonObject() },
                                 { "store", QJsonObject() } };

} // namespace

class OffscreenEvidenceTest : public QObject {
    Q_OBJECT

private slots:
    void writesBothFilesInFull()
    {
        TestSupport::TempRoot root;
        const QString dir = root.filePath("a/b/evidence"); // missing parents are made
        QVERIFY(writeCheckEvidence(dir, farmImage(), kDiagnostics));

        QImage written(dir + "/farm-offscreen.png", "PNG");
        QCOMPARE(written.size(), QSize(64, 48));
        QCOMPARE(written.pixelColor(10, 10), QColor("#f5f3ea"));
        const QByteArray json = root.read("a/b/evidence/ui-evidence.json");
        QCOMPARE(json, QJsonDocument(kDiagnostics).toJson(QJsonDocument::Indented));
        QVERIFY(json.contains("\n    \"accountEnabled\": false"));
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList({ "farm-offscreen.png", "ui-evidence.json" }));
    }

    // A window that could not be grabbed: the files of an earlier run must not pass for this one's.
    void failureLeavesNoEvidenceOfAnEarlierRun()
    {
        TestSupport::TempRoot root;
        root.write("out/farm-offscreen.png", "old picture");
        root.write("out/ui-evidence.json", "{\"old\": true}");
        QVERIFY(!writeCheckEvidence(root.filePath("out"), QImage(), kDiagnostics));
        QVERIFY(!QFile::exists(root.filePath("out/farm-offscreen.png")));
        QVERIFY(!QFile::exists(root.filePath("out/ui-evidence.json")));
    }

    void unusableDirectoriesFail_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::newRow("below a regular file") << QStringLiteral("plain/out");
        QTest::newRow("evidence name taken by a directory") << QStringLiteral("taken");
    }

    void unusableDirectoriesFail()
    {
        QFETCH(QString, relative);
        TestSupport::TempRoot root;
        root.write("plain", "a file, not a directory");
        QVERIFY(QDir().mkpath(root.filePath("taken/ui-evidence.json")));
        QVERIFY(!writeCheckEvidence(root.filePath(relative), farmImage(), kDiagnostics));
        QVERIFY(!QFile::exists(root.filePath(relative + "/farm-offscreen.png")));
    }

    // A disk that fills up half-way must not leave a cut-short file under an evidence name. Needs
    // root for the small tmpfs.
    void fullDiskLeavesNoPartialFile()
    {
        if (geteuid() != 0)
            QSKIP("needs root to mount a small tmpfs");
        TestSupport::TempRoot root;
        const QString mountPoint = root.filePath("small");
        QVERIFY(QDir().mkpath(mountPoint));
        if (mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=64k") != 0)
            QSKIP("tmpfs mount not permitted here");
        struct Unmount {
            QByteArray path;
            ~Unmount() { umount2(path.constData(), MNT_DETACH); }
        } unmount { QFile::encodeName(mountPoint) };

        // Noise the size of the whole disk does not compress: the PNG alone cannot fit.
        QImage noisy(256, 256, QImage::Format_ARGB32);
        quint32 seed = 12345;
        for (int y = 0; y < noisy.height(); ++y) {
            for (int x = 0; x < noisy.width(); ++x) {
                seed = seed * 1664525u + 1013904223u;
                noisy.setPixel(x, y, seed);
            }
        }
        QVERIFY(!writeCheckEvidence(mountPoint, noisy, kDiagnostics));
        QVERIFY(!QFile::exists(mountPoint + "/farm-offscreen.png"));
        QVERIFY(!QFile::exists(mountPoint + "/ui-evidence.json"));
        QCOMPARE(QDir(mountPoint).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

        // A picture that fits, then a JSON document that does not: the picture stays, no JSON.
        QFile filler(mountPoint + "/filler");
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(1024, 'x');
        while (filler.write(block) == block.size() && filler.flush()) { }
        filler.close();
        // tmpfs hands out whole 4 KiB pages: free three, room for the picture but not the JSON.
        QFile::resize(filler.fileName(), filler.size() - 12 * 1024);
        QJsonObject big = kDiagnostics;
        big.insert("player", QJsonObject { { "padding", QString(32 * 1024, QLatin1Char('p')) } });
        QVERIFY(!writeCheckEvidence(mountPoint, farmImage(), big));
        QVERIFY(QFile::exists(mountPoint + "/farm-offscreen.png"));
        QVERIFY(!QFile::exists(mountPoint + "/ui-evidence.json"));
    }
};

QTEST_GUILESS_MAIN(OffscreenEvidenceTest)
#include "tst_offscreen_evidence.moc"
