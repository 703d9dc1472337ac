#include "InstallOutcome.h"
#include "TempRoot.h"

#include <QFile>
#include <QFileInfo>
#include <QtTest>

using TamselSoftware::InstallOutcome;

// What the installer leaves for the run it concerns, and the software panel's lines for it.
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

    // While "current" still names the release that failed, the release running instead says so and
    // what to do; once it has pointed "current" back, that it is back.
    void strandedTexts()
    {
        const InstallOutcome failed { QStringLiteral("0.2.2-18"), QStringLiteral("failed"), {} };
        QCOMPARE(failed.strandedText(QStringLiteral("0.2.1-17")),
                 QStringLiteral("塔森 0.2.2 未能安装，也没能切回正在运行的 0.2.1：磁盘空间或文件数可能已用完。"
                                "请先释放一些磁盘空间，再退出并重新启动塔森；退出时会再次尝试切回 0.2.1，"
                                "否则下次启动的仍是 0.2.2。"));
        QCOMPARE(failed.restoredText(), QStringLiteral("塔森 0.2.2 未能安装，已回到之前的版本。"));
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

    // The installer's word to the release it starts back: the outcome and the installation it is
    // about, taken once out of the environment; anything but exactly that about this installation
    // is no word at all.
    void wordsFromTheInstaller_data()
    {
        QTest::addColumn<QByteArray>("word");
        QTest::addColumn<bool>("heard");
        const QByteArray good = R"({"detail":"no inode","outcome":"failed","release":"0.2.2-18","root":"/home/u/tamsel"})";
        QTest::newRow("as the installer says it") << good << true;
        QTest::newRow("about another installation")
            << QByteArray(good).replace("/home/u/tamsel", "/home/u/other") << false;
        QTest::newRow("about the installation's parent") << QByteArray(good).replace("/tamsel", "") << false;
        QTest::newRow("the record's document, no installation")
            << QByteArray(R"({"detail":"","outcome":"failed","release":"0.2.2-18"})") << false;
        QTest::newRow("installation not a text")
            << QByteArray(R"({"detail":"","outcome":"failed","release":"0.2.2-18","root":1})") << false;
        QTest::newRow("extra key") << QByteArray(good).replace("{", R"({"pid":1,)") << false;
        QTest::newRow("unknown outcome") << QByteArray(good).replace("failed", "skipped") << false;
        QTest::newRow("release with a path") << QByteArray(good).replace("0.2.2-18", "../x-1") << false;
        QTest::newRow("duplicate key") << QByteArray(good).replace("{", R"({"outcome":"failed",)") << false;
        QTest::newRow("trailing data") << good + "x" << false;
        QTest::newRow("truncated") << good.chopped(1) << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void wordsFromTheInstaller()
    {
        QFETCH(QByteArray, word);
        QFETCH(bool, heard);
        const QString root = QStringLiteral("/home/u/tamsel");
        const auto told = InstallOutcome::fromEnvironment(word, root);
        QCOMPARE(told.has_value(), heard);
        if (heard) {
            QCOMPARE(told->release, QStringLiteral("0.2.2-18"));
            QCOMPARE(told->outcome, QStringLiteral("failed"));
            QCOMPARE(told->detail, QStringLiteral("no inode"));
            QCOMPARE(told->toEnvironment(root), word);
        }
        QVERIFY(!InstallOutcome::fromEnvironment(word, QString()));

        // Taken once: nothing this process starts afterwards inherits it.
        qputenv(InstallOutcome::EnvironmentName, word);
        QCOMPARE(InstallOutcome::takeFromEnvironment(), word);
        QVERIFY(!qEnvironmentVariableIsSet(InstallOutcome::EnvironmentName));
        QCOMPARE(InstallOutcome::takeFromEnvironment(), QByteArray());
    }

    // An install is news to the release it installed; anything else to the release that runs
    // instead. Only the run it concerns takes it; another leaves it in place.
    void takenByTheRunItConcerns_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("clientBuild");
        QTest::addColumn<bool>("taken");
        QTest::newRow("installed, by the new release") << "installed" << 18 << true;
        QTest::newRow("installed, not by the earlier one") << "installed" << 17 << false;
        QTest::newRow("rolled back, by the earlier release") << "rolled-back" << 17 << true;
        QTest::newRow("rolled back, not by the one that failed") << "rolled-back" << 18 << false;
        QTest::newRow("failed, by the earlier release") << "failed" << 17 << true;
        QTest::newRow("failed, not by the one that failed") << "failed" << 18 << false;
        QTest::newRow("gave up, by the release that did not quit") << "gave-up" << 17 << true;
    }

    void takenByTheRunItConcerns()
    {
        QFETCH(QString, outcome);
        QFETCH(int, clientBuild);
        QFETCH(bool, taken);
        TestSupport::TempRoot state;
        const QString file = state.write(QLatin1String(InstallOutcome::FileName),
                                         InstallOutcome { QStringLiteral("0.2.2-18"), outcome, {} }.toJson());
        const auto heard = InstallOutcome::take(state.path(), clientBuild);
        QCOMPARE(heard.has_value(), taken);
        QCOMPARE(QFileInfo::exists(file), !taken);
        if (taken)
            QCOMPARE(heard->outcome, outcome);
        // Taken once: the next start hears nothing more.
        QVERIFY(!InstallOutcome::take(state.path(), clientBuild));
    }

    // Of two runs that read it at once, only the one whose removal succeeds hears of it. A damaged
    // record goes, unread; a link in its place is removed itself, never read through.
    void takenOnce()
    {
        TestSupport::TempRoot state;
        const QString file = state.filePath(QLatin1String(InstallOutcome::FileName));
        QVERIFY(!InstallOutcome::read(state.path()));
        state.write(QLatin1String(InstallOutcome::FileName),
                    InstallOutcome { QStringLiteral("0.2.2-18"), QStringLiteral("installed"), {} }.toJson());
        QVERIFY(InstallOutcome::read(state.path()));
        QVERIFY(InstallOutcome::read(state.path())); // reading leaves it
        QVERIFY(InstallOutcome::remove(state.path()));
        QVERIFY(!InstallOutcome::remove(state.path())); // the second run's removal: not its news
        QVERIFY(!InstallOutcome::take(state.path(), 18));

        state.write(QLatin1String(InstallOutcome::FileName), "{damaged");
        QVERIFY(!InstallOutcome::read(state.path()));
        QVERIFY(!QFileInfo::exists(file));
        state.write(QStringLiteral("elsewhere.json"),
                    InstallOutcome { QStringLiteral("0.2.2-18"), QStringLiteral("installed"), {} }.toJson());
        QVERIFY(QFile::link(state.filePath(QStringLiteral("elsewhere.json")), file));
        QVERIFY(!InstallOutcome::take(state.path(), 18));
        QVERIFY(!QFileInfo(file).isSymLink());
        QVERIFY(QFileInfo::exists(state.filePath(QStringLiteral("elsewhere.json"))));
    }
};

QTEST_GUILESS_MAIN(InstallOutcomeTest)
#include "tst_install_outcome.moc"
