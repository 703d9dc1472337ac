/*
 * Checks the text shown when local recovery stops, and when a dialog may show it. Each error
 * string goes through recoveryDialogText, which wraps advice for that cause between a fixed
 * opening and a fixed closing and puts the raw error last. A second table pairs check mode and
 * platform name with whether a dialog is wanted. The functions are called directly with plain
 * values, so no window or application object is needed.
 */
#include "RecoveryNotice.h"

#include <QtTest>

using namespace TamselApp;

class RecoveryNoticeTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs the test of the same name once per row; column names and types here must match
    // its QFETCH calls.
    void dialogNamesTheCause_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("advice");
        // This advice includes its final full stop; the other rows stop before any punctuation, so
        // their check is on a prefix only.
        QTest::newRow("second instance") << QStringLiteral("another backup session is active")
                                         << QStringLiteral("请先关闭其他塔森实例再重新启动。");
        QTest::newRow("no machine id") << QStringLiteral("backup device unavailable")
                                       << QStringLiteral("这台电脑没有可用的设备标识");
        QTest::newRow("linked data directory") << QStringLiteral("backup directory unavailable")
                                               << QStringLiteral("本地数据目录无法使用");
        QTest::newRow("read-only data directory") << QStringLiteral("backup lock cannot be created")
                                                  << QStringLiteral("本地数据目录无法写入");
        // The part after the colon is a variable system reason, so the advice has to be found
        // without matching the whole string by one fixed reason.
        QTest::newRow("lock that cannot be tested") << QStringLiteral("backup lock cannot be tested: No locks available")
                                                    << QStringLiteral("本地数据目录的锁文件无法检查");
        QTest::newRow("FIFO at the lock path") << QStringLiteral("backup lock is not a regular file")
                                               << QStringLiteral("本地数据目录无法使用");
        // Worded 另一个塔森实例, not 其他塔森实例, so the contains check in the test stays false for this row.
        QTest::newRow("store open in another copy") << QStringLiteral("module still open in another application")
                                                    << QStringLiteral("另一个塔森实例仍打开着本地存档，请先关闭它");
        QTest::newRow("module write failed") << QStringLiteral("module write failed; intent retained")
                                             << QStringLiteral("本地数据无法写入，请先释放磁盘空间");
        QTest::newRow("previous backup not saved") << QStringLiteral("cannot save previous safe backup")
                                                   << QStringLiteral("本地数据无法写入，请先释放磁盘空间");
        QTest::newRow("module lock not creatable") << QStringLiteral("module lock cannot be created")
                                                   << QStringLiteral("本地数据无法写入，请先释放磁盘空间");
        QTest::newRow("module lock that cannot be tested") << QStringLiteral("module lock cannot be tested: No locks available")
                                                           << QStringLiteral("本地数据目录的锁文件无法检查");
        QTest::newRow("intent that cannot apply") << QStringLiteral("current file differs from both transaction states")
                                                  << QStringLiteral("上次的本地恢复无法完成。如要放弃这次恢复，请把本地数据目录中的 backup-pending-v1.json 移到别处");
    }

    void dialogNamesTheCause()
    {
        QFETCH(QString, error);
        QFETCH(QString, advice);
        const QString text = recoveryDialogText(error);
        // Text between the advice and the closing is not compared here; the exact comparison in
        // secondInstanceKeepsTheFullText covers it for one error.
        QVERIFY(text.startsWith(QStringLiteral("本地数据暂时无法安全打开。") + advice));
        QVERIFY(text.endsWith(QStringLiteral("恢复记录已保留，应用没有继续载入存档。\n\n") + error));
        // Only a second instance is told to close the other one.
        QCOMPARE(text.contains(QStringLiteral("其他塔森实例")), error == QLatin1String("another backup session is active"));
        QCOMPARE(recoveryStoppedLine(error), QStringLiteral("Backup recovery stopped: ") + error + QLatin1Char('\n'));
    }

    void secondInstanceKeepsTheFullText()
    {
        QCOMPARE(recoveryDialogText(QStringLiteral("another backup session is active")),
                 QStringLiteral("本地数据暂时无法安全打开。请先关闭其他塔森实例再重新启动。恢复记录已保留，应用没有继续载入存档。\n\n"
                                "another backup session is active"));
        QCOMPARE(recoveryDialogTitle(), QStringLiteral("本地恢复未完成"));
    }

    void dialogOnlyWhereSomeoneCanAnswerIt_data()
    {
        QTest::addColumn<bool>("checkMode");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("wanted");
        QTest::newRow("X11") << false << QStringLiteral("xcb") << true;
        QTest::newRow("Wayland") << false << QStringLiteral("wayland") << true;
        QTest::newRow("offscreen") << false << QStringLiteral("offscreen") << false;
        QTest::newRow("minimal") << false << QStringLiteral("minimal") << false;
        // Same platform as the X11 row, so check mode alone turns true into false.
        QTest::newRow("check mode on X11") << true << QStringLiteral("xcb") << false;
    }

    void dialogOnlyWhereSomeoneCanAnswerIt()
    {
        QFETCH(bool, checkMode);
        QFETCH(QString, platform);
        // QTEST compares the result with the current row's "wanted" column, which therefore needs
        // no QFETCH.
        QTEST(recoveryDialogWanted(checkMode, platform), "wanted");
    }
};

// The main it generates creates no application object, so tests added here cannot rely on one.
QTEST_APPLESS_MAIN(RecoveryNoticeTest)
#include "tst_recovery_notice.moc"
