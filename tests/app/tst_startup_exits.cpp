#include "ApplicationIdentity.h"
#include "ApplicationShell.h"
#include "OffscreenCheck.h"

#include "InterfaceResources.h"

#include "TemporaryHome.h"

#include <QApplication>
#include <QResource>
#include <QTimer>
#include <QtTest>

// The farm window's QML decides exits 6, 7 and 14, and can fail the offscreen check. The shell is started in-process with its own
// user interface taken out of the resources and a fixture mapped at the same place instead.
class StartupExitsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ::qCleanupResources_tamsel();
        QVERIFY(!QFile::exists(QStringLiteral(":/tamsel/Main.qml")));
    }

    void interfaceFailures_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("QML that does not compile") << QStringLiteral("no-root") << int(TamselApp::ExitNoRootObject);
        QTest::newRow("root is not a window") << QStringLiteral("not-a-window") << int(TamselApp::ExitRootNotWindow);
        QTest::newRow("no pet window") << QStringLiteral("no-pet-window") << int(TamselApp::ExitPetWindowMissing);
        QTest::newRow("pet window without its sprite") << QStringLiteral("no-pet-sprite")
                                                       << int(TamselApp::ExitPetWindowMissing);
    }

    void interfaceFailures()
    {
        QFETCH(QString, fixture);
        QFETCH(int, exitCode);
        const QString rcc = QStringLiteral(FIXTURE_DIR "/") + fixture + QStringLiteral(".rcc");
        QVERIFY2(QResource::registerResource(rcc), qPrintable(rcc));
        QVERIFY(QFile::exists(QStringLiteral(":/tamsel/Main.qml")));
        {
            TamselApp::ApplicationShell shell(TamselApp::StartupOptions {});
            if (fixture == QLatin1String("no-root"))
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("NoSuchType")));
            QCOMPARE(shell.start(), exitCode);
            QVERIFY(!shell.storageRoot().isEmpty());
        }
        QVERIFY(QResource::unregisterResource(rcc));

        // Everything made before the failure is gone again, down to the coordinator lock.
        QVERIFY(!QFile::exists(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
                               + QStringLiteral("/f1-guest/backup-coordinator.lock")));
        QVERIFY(!QFile::exists(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
                               + QStringLiteral("/f1-guest/farm.lock")));
    }

    // The offscreen check runs to its end in-process; a QML warning that Qt only logs under a
    // "qt.qml" category fails it as one reported by the engine does.
    void checkOverFixture_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("declared handler parameters") << QStringLiteral("check-clean") << int(TamselApp::CheckPassed);
        QTest::newRow("undeclared handler parameter")
            << QStringLiteral("check-undeclared-parameter") << int(TamselApp::CheckFailed);
    }

    void checkOverFixture()
    {
        QFETCH(QString, fixture);
        QFETCH(int, exitCode);
        const QString rcc = QStringLiteral(FIXTURE_DIR "/") + fixture + QStringLiteral(".rcc");
        QVERIFY2(QResource::registerResource(rcc), qPrintable(rcc));
        int code = -1;
        {
            TamselApp::StartupOptions options;
            options.checkMode = true;
            TamselApp::ApplicationShell shell(options);
            if (exitCode == TamselApp::CheckFailed)
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Parameter \"plot\" is not declared")));
            QCOMPARE(shell.start(), int(TamselApp::StartupReady));
            QTimer stuck;
            stuck.setSingleShot(true);
            QObject::connect(&stuck, &QTimer::timeout, qApp, [] { QCoreApplication::exit(-2); });
            stuck.start(20000);
            code = QCoreApplication::exec();
            // The closed farm window also asked the application to quit; that belongs to this run.
            QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
        }
        QVERIFY(QResource::unregisterResource(rcc));
        QCOMPARE(code, exitCode);
    }
};

int main(int argc, char **argv)
{
    TemporaryHome home;
    QApplication app(argc, argv);
    TamselApp::applyApplicationIdentity();
    StartupExitsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup_exits.moc"
