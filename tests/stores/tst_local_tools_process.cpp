/*
 * Runs a helper program as a second process on one storage root and checks that the two processes
 * cannot both use the local tools there. Holder drives the helper through its pipes: tests read
 * report() first, because that line shows the helper has finished opening, and then end it with
 * release() or kill(). The stored document's bytes or hash are compared as well, to show that a
 * refused open leaves the data as it was.
 */
#include "LocalTools.h"
#include "TempRoot.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <memory>

namespace {

const QString profile = QStringLiteral("1b4e28ba-2fa1-41d2-883f-0016d3cca427");
const QString pet = QStringLiteral("6f1c2a9e-3b4d-4c5e-8f70-112233445566");
const QString docName = QStringLiteral("local-tools-v1.json");
const QString textLock = QStringLiteral("另一实例正在使用本地设置，未修改资料。");

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The helper process holding (or failing to hold) the local tools of a storage root.
class Holder {
public:
    explicit Holder(const QString &root)
    {
        m_process.setProgram(QStringLiteral(LOCAL_TOOLS_HELPER));
        m_process.setArguments({QStringLiteral("hold"), root, profile, pet});
        // Sends the helper's error output to the test's own, so report() reads nothing but
        // standard output.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
    }
    // Also runs when a failed check leaves a test early, so the helper does not go on holding the
    // root. Tests declare the TempRoot first, so this runs before the root is destroyed.
    ~Holder()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(30000);
        }
    }
    // The helper's report, or an empty text when it ended without one.
    QString report()
    {
        // A partial line keeps the loop waiting, up to 30 seconds per round. A timeout ends it too
        // and gives an empty text.
        while (!m_process.canReadLine()) {
            if (m_process.state() == QProcess::NotRunning || !m_process.waitForReadyRead(30000))
                break;
        }
        return m_process.canReadLine() ? QString::fromUtf8(m_process.readLine()).trimmed() : QString();
    }
    bool release()
    {
        // End of input tells the helper to finish. A holder that reported unhealthy must still
        // exit with code 0 here.
        m_process.closeWriteChannel();
        return m_process.waitForFinished(30000) && m_process.exitStatus() == QProcess::NormalExit
               && m_process.exitCode() == 0;
    }
    void kill()
    {
        m_process.kill();
        QVERIFY(m_process.waitForFinished(30000));
    }

private:
    QProcess m_process;
};

} // namespace

class LocalToolsProcessTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<LocalTools> open(const TestSupport::TempRoot &root)
    {
        return std::make_unique<LocalTools>(root.path(), profile, pet, nullptr, nullptr, false);
    }

private slots:
    void anotherProcessHoldsTheStore()
    {
        TestSupport::TempRoot root;
        Holder holder(root.path());
        const QString report = holder.report();
        QVERIFY2(report.startsWith(QStringLiteral("healthy ")), qPrintable(report));
        const QByteArray bytes = root.read(docName);
        QCOMPARE(report, QStringLiteral("healthy ") + sha256Hex(bytes));

        {
            // The inner scope destroys the refused instance before the helper lets go, so the
            // later open starts afresh.
            auto tools = open(root);
            QVERIFY(!tools->healthy());
            QCOMPARE(tools->error(), textLock);
            QVERIFY(tools->reminders()->paused());
            QVERIFY(!tools->setSetting(QStringLiteral("weather"), QStringLiteral("night")));
        }
        QCOMPARE(root.read(docName), bytes);

        QVERIFY(holder.release());
        auto tools = open(root);
        QVERIFY2(tools->healthy(), qPrintable(tools->error()));
        QVERIFY(tools->setSetting(QStringLiteral("weather"), QStringLiteral("night")));
    }

    void secondProcessFindsTheStoreHeld()
    {
        TestSupport::TempRoot root;
        auto tools = open(root);
        QVERIFY(tools->healthy());
        QVERIFY(tools->setSetting(QStringLiteral("soundEnabled"), true));
        const QByteArray bytes = root.read(docName);

        Holder second(root.path());
        QCOMPARE(second.report(), QStringLiteral("unhealthy ") + textLock);
        QVERIFY(second.release());
        QCOMPARE(root.read(docName), bytes);
        // Writing still works, so the refused process did not take the hold away from this one.
        QVERIFY(tools->setSetting(QStringLiteral("soundEnabled"), false));
    }

    // A holder that dies leaves its lock file behind; the next start must not be shut out by it.
    void killedHolderLeavesNoObstacle()
    {
        TestSupport::TempRoot root;
        Holder holder(root.path());
        QVERIFY(holder.report().startsWith(QStringLiteral("healthy ")));
        holder.kill();
        // Proves the lock file really was left behind; without this check the test could pass with
        // nothing to recover from.
        QVERIFY(QFile::exists(root.filePath(docName + QStringLiteral(".lock"))));

        auto tools = open(root);
        QVERIFY2(tools->healthy(), qPrintable(tools->error()));
        QCOMPARE(tools->storeRevision(), sha256Hex(root.read(docName)));
    }
};

QTEST_GUILESS_MAIN(LocalToolsProcessTest)
#include "tst_local_tools_process.moc"
