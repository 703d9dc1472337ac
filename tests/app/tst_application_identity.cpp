/*
 * Runs prepareProcess() against each starting state of QT_QPA_PLATFORM and checks what it leaves
 * behind. An unset variable must become xcb, while a value already set must stay as it is. The
 * image reader's process-wide allocation limit must then be 256 megabytes.
 */
#include "ApplicationIdentity.h"

#include <QImageReader>
#include <QtTest>

using namespace TamselApp;

class ApplicationIdentityTest : public QObject {
    Q_OBJECT

private slots:
    void platformDefaultsToX11Only_data()
    {
        QTest::addColumn<bool>("set");
        QTest::addColumn<QByteArray>("given");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("nothing chosen: X11, also under Wayland") << false << QByteArray() << QByteArray("xcb");
        QTest::newRow("offscreen kept") << true << QByteArray("offscreen") << QByteArray("offscreen");
        QTest::newRow("explicit choice kept") << true << QByteArray("wayland") << QByteArray("wayland");
    }

    void platformDefaultsToX11Only()
    {
        QFETCH(bool, set);
        QFETCH(QByteArray, given);
        const QByteArray saved = qgetenv("QT_QPA_PLATFORM");
        if (set)
            qputenv("QT_QPA_PLATFORM", given);
        else
            qunsetenv("QT_QPA_PLATFORM");
        prepareProcess();
        // Read before the old value goes back, and compared only after that, because a failing
        // QTEST returns at once and would skip the restoring.
        const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
        qputenv("QT_QPA_PLATFORM", saved);
        QTEST(chosen, "expected");
        QCOMPARE(QImageReader::allocationLimit(), 256);
    }
};

QTEST_APPLESS_MAIN(ApplicationIdentityTest)
#include "tst_application_identity.moc"
