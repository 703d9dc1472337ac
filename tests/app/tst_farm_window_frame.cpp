// The farm window's place on a real X server, with no window manager or under each one of the
// desktop matrix: the whole frame, title bar included, lands 12 pixels inside the available area,
// and the window keeps the size that leaves room for its frame.
#include "FarmWindowGeometry.h"
#include "X11Probe.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QtTest>

class FarmWindowFrameTest : public QObject {
    Q_OBJECT

    // The frame as the user sees it: the extents the window manager announces around the window
    // (its frame window may be larger, with invisible borders), else the frame window itself.
    static QRect visibleFrame(X11Probe::Window client)
    {
        const QList<quint32> extents = X11Probe::cardinals(client, "_NET_FRAME_EXTENTS");
        if (extents.size() == 4)
            return X11Probe::geometryOnRoot(client).marginsAdded(
                QMargins(int(extents[0]), int(extents[2]), int(extents[1]), int(extents[3])));
        return X11Probe::geometryOnRoot(X11Probe::topLevelOf(client));
    }

private slots:
    void initTestCase() { QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb")); }

    void frameLandsInsideTheAvailableArea()
    {
        // As the shell does it: the QML window is already shown when it is placed.
        QQuickWindow window;
        window.setTitle(QStringLiteral("farm window under test"));
        window.resize(1120, 820);
        window.show();
        TamselApp::placeFarmWindow(&window);
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const QRect available = window.screen()->availableGeometry();
        const X11Probe::Window client = X11Probe::idOf(&window);
        QTRY_COMPARE_WITH_TIMEOUT(visibleFrame(client).topLeft(), available.topLeft() + QPoint(12, 12), 20000);
        const QRect frame = visibleFrame(client);
        const QRect inside = X11Probe::geometryOnRoot(client);
        QVERIFY2(available.contains(frame),
                 qPrintable(QStringLiteral("frame %1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
        // The fit counted the frame the window manager drew.
        const QMargins margins(inside.left() - frame.left(), inside.top() - frame.top(), frame.right() - inside.right(),
                               frame.bottom() - inside.bottom());
        const TamselApp::FarmWindowGeometry fit = TamselApp::fitFarmWindow(available, margins);
        QCOMPARE(inside.topLeft(), fit.position);
        QCOMPARE(inside.size(), fit.size);
    }
};

QTEST_MAIN(FarmWindowFrameTest)
#include "tst_farm_window_frame.moc"
