#include "AsNobody.h"
#include "FarmStore.h"
#include "FileSafety.h"
#include "TempRoot.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

using TestSupport::TempRoot;

namespace {

const QString kLockHeld = QStringLiteral("另一个塔森内测实例正在使用此农场，未修改资料。");

QString hexSha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QStringList entries(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A helper process over a storage root, read line by line.
class Helper {
public:
    Helper(const QString &mode, const QString &root, bool asNobody = false)
    {
        m_process.setProgram(QStringLiteral(FARM_STORE_HELPER));
        m_process.setArguments({mode, root});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (asNobody)
            TestSupport::startAsNobody(m_process);
        m_process.start();
    }
    ~Helper()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    // The next whole line, or an empty text when none arrives in time or the process ended.
    QString nextLine(int timeoutMs = 30000)
    {
        while (!m_process.canReadLine()) {
            if (m_process.state() == QProcess::NotRunning || !m_process.waitForReadyRead(timeoutMs))
                return m_process.canReadLine() ? nextLine(0) : QString();
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }
    // Every whole line still buffered after the process ended.
    QStringList remainingLines()
    {
        QStringList lines;
        while (m_process.canReadLine())
            lines << QString::fromUtf8(m_process.readLine()).trimmed();
        return lines;
    }
    void closeInput() { m_process.closeWriteChannel(); }
    bool finish() { return m_process.waitForFinished(30000) && m_process.exitStatus() == QProcess::NormalExit; }
    void killNow()
    {
        m_process.kill();
        m_process.waitForFinished(30000);
    }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
};

} // namespace

class TestFarmStoreProcess : public QObject {
    Q_OBJECT

private slots:
    void lockHeldByAnotherProcess_data();
    void lockHeldByAnotherProcess();
    void secondProcessOpensUnhealthy();
    void killedWriterNeverLeavesATornDocument();
    void readOnlyDocumentIsNotReplaced();
};

void TestFarmStoreProcess::lockHeldByAnotherProcess_data()
{
    QTest::addColumn<bool>("documentFirst");
    QTest::addColumn<bool>("killHolder");
    QTest::newRow("holder created the document, then quits") << false << false;
    QTest::newRow("holder opened an existing document, then is killed") << true << true;
}

void TestFarmStoreProcess::lockHeldByAnotherProcess()
{
    QFETCH(bool, documentFirst);
    QFETCH(bool, killHolder);
    TempRoot root;
    if (documentFirst) {
        FarmStore seed(root.path(), {}, {});
        QVERIFY(seed.loosen(0));
    }
    Helper holder(QStringLiteral("hold"), root.path());
    const QString first = holder.nextLine();
    QVERIFY2(first.startsWith(QLatin1String("healthy ")), qPrintable(first));
    const QByteArray before = root.read(QStringLiteral("farm-v1.json"));
    QCOMPARE(first.mid(8), hexSha256(before));
    const QStringList filesBefore = entries(root.path());
    // An old lock of a live process is still held: locks are never taken over on age.
    QFile lockFile(root.filePath(QStringLiteral("farm.lock")));
    QVERIFY(lockFile.open(QIODevice::ReadWrite));
    QVERIFY(lockFile.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime));
    lockFile.close();

    {
        FarmStore store(root.path(), {}, {});
        QVERIFY(!store.healthy());
        QCOMPARE(store.error(), kLockHeld);
        QVERIFY(store.revision().isEmpty());
        QVERIFY(!store.loosen(1));
        store.setBalance(QStringLiteral("farm"));
    }
    QCOMPARE(root.read(QStringLiteral("farm-v1.json")), before);
    QCOMPARE(entries(root.path()), filesBefore);

    // Once the holder is gone, cleanly or killed with its lock file left behind, the farm opens.
    if (killHolder) {
        holder.killNow();
        QVERIFY(QFileInfo::exists(root.filePath(QStringLiteral("farm.lock"))));
    } else {
        holder.closeInput();
        QVERIFY(holder.finish());
    }
    FarmStore after(root.path(), {}, {});
    QVERIFY2(after.healthy(), qPrintable(after.error()));
    QCOMPARE(after.revision(), hexSha256(before));
}

void TestFarmStoreProcess::secondProcessOpensUnhealthy()
{
    TempRoot root;
    FarmStore store(root.path(), {}, {});
    QVERIFY(store.healthy());
    const QByteArray before = root.read(QStringLiteral("farm-v1.json"));
    Helper second(QStringLiteral("hold"), root.path());
    QCOMPARE(second.nextLine(), QStringLiteral("unhealthy ") + kLockHeld);
    second.closeInput();
    QVERIFY(second.finish());
    QCOMPARE(root.read(QStringLiteral("farm-v1.json")), before);
    // The first store keeps its lock and still writes.
    QVERIFY(store.loosen(0));
}

void TestFarmStoreProcess::killedWriterNeverLeavesATornDocument()
{
    TempRoot root;
    QRandomGenerator random(20261212);
    QStringList reported; // every revision a writer announced, in order
    int unannounced = 0;
    for (int round = 0; round < 30; ++round) {
        Helper writer(QStringLiteral("churn"), root.path());
        const QString opened = writer.nextLine();
        QVERIFY2(opened.startsWith(QLatin1String("healthy ")), qPrintable(opened));
        if (reported.isEmpty())
            reported << opened.mid(8);
        QCOMPARE(opened.mid(8), reported.last());
        const int commits = int(random.bounded(1, 40));
        for (int i = 0; i < commits; ++i) {
            const QString line = writer.nextLine();
            QVERIFY2(line.size() == 64, qPrintable(line));
            reported << line;
        }
        // Land the kill somewhere inside a later commit rather than always right after one.
        QThread::usleep(random.bounded(0, 3000));
        writer.killNow();
        for (const QString &line : writer.remainingLines()) {
            QVERIFY2(line.size() == 64, qPrintable(line));
            reported << line;
        }

        const QByteArray bytes = root.read(QStringLiteral("farm-v1.json"));
        QVERIFY(!bytes.isEmpty());
        QVERIFY(QJsonDocument::fromJson(bytes).isObject());
        const QString onDisk = hexSha256(bytes);
        // The last announced document, or the one whose commit the kill interrupted after its
        // rename: never an older one.
        if (onDisk != reported.last()) {
            QVERIFY2(!reported.contains(onDisk), "an older document came back");
            reported << onDisk;
            ++unannounced;
        }
        FarmStore check(root.path(), {}, {});
        QVERIFY2(check.healthy(), qPrintable(check.error()));
        QCOMPARE(check.revision(), onDisk);
        // Nothing but the document, its lock and the marked temporary file of a save the kill
        // interrupted before its rename.
        QStringList files = entries(root.path());
        files.removeIf([](const QString &name) { return TamselResources::isWriteLeftover(name); });
        QCOMPARE(files, (QStringList{"farm-v1.json", "farm.lock"}));
    }
    qInfo("%d commits announced, %d found on disk unannounced", int(reported.size()) - unannounced, unannounced);
}

// A document the user made read-only is not replaced: the save fails with the store's text and the
// file keeps its bytes. The writer runs as nobody, since root may write any file.
void TestFarmStoreProcess::readOnlyDocumentIsNotReplaced()
{
    if (::geteuid() != 0)
        QSKIP("needs root to run the writer as another user");
    TempRoot root;
    const QString farm = root.filePath(QStringLiteral("farm"));
    {
        FarmStore seed(farm, {}, {});
        QVERIFY(seed.healthy());
    }
    const QByteArray document = QFile::encodeName(farm + QStringLiteral("/farm-v1.json"));
    QCOMPARE(::chmod(QFile::encodeName(root.path()).constData(), 0711), 0);
    QCOMPARE(::chown(QFile::encodeName(farm).constData(), 65534, 65534), 0);
    QCOMPARE(::chown(document.constData(), 65534, 65534), 0);
    QCOMPARE(::chmod(document.constData(), 0444), 0);
    const QByteArray before = root.read(QStringLiteral("farm/farm-v1.json"));

    Helper writer(QStringLiteral("churn"), farm, true);
    const QString opened = writer.nextLine();
    QVERIFY2(opened.startsWith(QLatin1String("healthy ")), qPrintable(opened));
    QCOMPARE(writer.nextLine(), QStringLiteral("failed 农场保存失败，当前操作未提交。"));
    QVERIFY(writer.finish());
    QCOMPARE(root.read(QStringLiteral("farm/farm-v1.json")), before);
    QCOMPARE(entries(farm), (QStringList{"farm-v1.json"}));
}

QTEST_GUILESS_MAIN(TestFarmStoreProcess)
#include "tst_farm_store_process.moc"
