#include "InstallOutcome.h"
#include "TempRoot.h"

#include <QFile>
#include <QFileInfo>
#include <QtTest>

using TamselSoftware::InstallOutcome;

// What the installer leaves for the next start, and the software panel's line for it.
class InstallOutcomeTest : public QObject {
    Q_OBJECT

private slots:
    void statusTexts_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("text");
        QTest::newRow("installed") << "installed" << "已更新到塔森 0.2.2。";
        QTest::newRow("rolled back") << "rolled-back" << "塔森 0.2.2 未能启动，已回到之前的版本。";
        QTest::newRow("failed") << "failed" << "塔森 0.2.2 未能安装：新版本无法放入安装目录，当前版本继续运行。";
        QTest::newRow("gave up") << "gave-up" << "塔森 0.2.2 未能安装：塔森没有及时退出，当前版本继续运行。";
    }

    void statusTexts()
    {
        QFETCH(QString, outcome);
        QFETCH(QString, text);
        const InstallOutcome written { QStringLiteral("0.2.2-18"), outcome, QStringLiteral("cannot sync /r") };
        const auto read = InstallOutcome::fromJson(written.toJson());
        QVERIFY(read);
        QCOMPARE(read->detail, written.detail);
        QCOMPARE(read->statusText(), text);
    }

    void refusedDocuments_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("unknown outcome") << QByteArray(R"({"detail":"","outcome":"skipped","release":"0.2.2-18"})");
        QTest::newRow("release with a path") << QByteArray(R"({"detail":"","outcome":"installed","release":"../x-1"})");
        QTest::newRow("extra key") << QByteArray(R"({"detail":"","extra":1,"outcome":"installed","release":"0.2.2-18"})");
        QTest::newRow("missing detail") << QByteArray(R"({"outcome":"installed","release":"0.2.2-18"})");
        QTest::newRow("not an object") << QByteArray("[]");
    }

    void refusedDocuments()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(!InstallOutcome::fromJson(bytes));
    }

    // Taken once: the next start hears nothing more. A damaged record goes too, unread.
    void takenOnce()
    {
        TestSupport::TempRoot state;
        const QString file = state.filePath(QLatin1String(InstallOutcome::FileName));
        QVERIFY(!InstallOutcome::take(state.path()));
        state.write(QLatin1String(InstallOutcome::FileName),
                    InstallOutcome { QStringLiteral("0.2.2-18"), QStringLiteral("rolled-back"), {} }.toJson());
        const auto taken = InstallOutcome::take(state.path());
        QVERIFY(taken);
        QCOMPARE(taken->outcome, QStringLiteral("rolled-back"));
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(!InstallOutcome::take(state.path()));

        state.write(QLatin1String(InstallOutcome::FileName), "{damaged");
        QVERIFY(!InstallOutcome::take(state.path()));
        QVERIFY(!QFileInfo::exists(file));
        // A link in its place is removed itself, never read through.
        state.write(QStringLiteral("elsewhere.json"),
                    InstallOutcome { QStringLiteral("0.2.2-18"), QStringLiteral("installed"), {} }.toJson());
        QVERIFY(QFile::link(state.filePath(QStringLiteral("elsewhere.json")), file));
        QVERIFY(!InstallOutcome::take(state.path()));
        QVERIFY(!QFileInfo(file).isSymLink());
        QVERIFY(QFileInfo::exists(state.filePath(QStringLiteral("elsewhere.json"))));
    }
};

QTEST_GUILESS_MAIN(InstallOutcomeTest)
#include "tst_install_outcome.moc"
