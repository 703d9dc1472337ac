/*
 * Checks the store's lock between processes: a helper program opens a store on the same root and
 * holds it, and the tests look at which side is kept out. The helper prints one line, "healthy"
 * with the revision or "unhealthy" with the message. Reading it also tells the test that the
 * helper has finished opening, so report() has to come before the file is examined.
 */
#include "ShortcutFixtures.h"
#include "ShortcutStore.h"
#include "TempRoot.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>

using namespace ShortcutFixtures;

namespace {

const QString kLockHeld = QStringLiteral("另一实例正在使用快捷方式，资料未修改。");
const QString kFileName = QStringLiteral("shortcuts-local-v1.json");

// The helper process holding (or failing to hold) the shortcut store of a storage root.
class Holder {
public:
    explicit Holder(const QString &root)
    {
        m_process.setProgram(QStringLiteral(SHORTCUT_STORE_HELPER));
        m_process.setArguments({QStringLiteral("hold"), root});
        // Errors go straight to the test's own output, so that report() reads nothing but the
        // helper's line.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
    }
    ~Holder()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(30000);
        }
    }
    QString report()
    {
        // Data may arrive without a full line, hence the loop. It ends when the helper exits or
        // stays silent for 30 seconds; the empty string then returned fails the caller's check.
        while (!m_process.canReadLine()) {
            if (m_process.state() == QProcess::NotRunning || !m_process.waitForReadyRead(30000))
                break;
        }
        return m_process.canReadLine() ? QString::fromUtf8(m_process.readLine()).trimmed() : QString();
    }
    bool kill()
    {
        // A killed helper runs no destructors, so it cannot release the lock itself.
        m_process.kill();
        return m_process.waitForFinished(30000);
    }

private:
    QProcess m_process;
};

} // namespace

class ShortcutStoreProcessTest : public QObject {
    Q_OBJECT

private slots:
    void secondProcessIsKeptOut();
    void secondProcessIsRefused();
};

void ShortcutStoreProcessTest::secondProcessIsKeptOut()
{
    TestSupport::TempRoot root;
    Holder holder(root.path());
    const QString report = holder.report();
    QVERIFY2(report.startsWith(QLatin1String("healthy ")), qPrintable(report));
    const QByteArray bytes = root.read(kFileName);
    const QDateTime modified = QFileInfo(root.filePath(kFileName)).lastModified();

    {
        // The inner scope ends this refused store before the later start.
        ShortcutStore store(root.path(), kProfile, kPet, std::make_shared<FakeTargets>());
        QVERIFY(!store.healthy());
        QCOMPARE(store.message(), kLockHeld);
        QVERIFY(store.items().isEmpty());
        QVERIFY(store.groups().isEmpty());
        QVERIFY(!store.commit(document({}).toVariantMap()));
    }
    QCOMPARE(root.read(kFileName), bytes);
    QCOMPARE(QFileInfo(root.filePath(kFileName)).lastModified(), modified);

    // A lock left by a process that died is taken over at the next start.
    QVERIFY(holder.kill());
    ShortcutStore after(root.path(), kProfile, kPet, std::make_shared<FakeTargets>());
    QVERIFY(after.healthy());
    // "healthy " is 8 characters long, so the rest is the helper's revision. Equal values mean the
    // takeover loaded the same file.
    QCOMPARE(after.revision(), report.mid(8));
}

void ShortcutStoreProcessTest::secondProcessIsRefused()
{
    TestSupport::TempRoot root;
    ShortcutStore store(root.path(), kProfile, kPet, std::make_shared<FakeTargets>());
    QVERIFY(store.healthy());
    const QByteArray bytes = root.read(kFileName);
    Holder holder(root.path());
    QCOMPARE(holder.report(), QStringLiteral("unhealthy ") + kLockHeld);
    QCOMPARE(root.read(kFileName), bytes);
    // The refused helper has not disturbed the holder, which can still save.
    QVERIFY(store.commit(store.state()));
}

QTEST_GUILESS_MAIN(ShortcutStoreProcessTest)
#include "tst_shortcut_store_process.moc"
