/*
 * Checks that the settings window gets the application icon, that no native window work is counted
 * offscreen, and that the chrome's lifetime ends with its window.
 */
#include "SettingsWindowChrome.h"

#include <QPointer>
#include <QQuickWindow>
#include <QtTest>

using namespace TamselApp;

// Runs on the offscreen platform, where the chrome must leave the native window alone.
class SettingsWindowChromeTest : public QObject {
    Q_OBJECT

private slots:
    void productIconComesFromTheResources()
    {
        const QIcon icon = productIcon();
        QVERIFY(!icon.isNull());
        // An icon made from a file name is not null even if the file cannot be loaded, so a pixmap
        // has to be rendered as well.
        QVERIFY(!icon.pixmap(64, 64).isNull());
    }

    void windowGetsTheApplicationIconAndNoNativeWorkOffscreen()
    {
        QGuiApplication::setWindowIcon(productIcon());
        QQuickWindow window;
        installSettingsWindowChrome(&window);
        QVERIFY(!window.icon().isNull());
        QCOMPARE(window.icon().cacheKey(), QGuiApplication::windowIcon().cacheKey());

        // Read before show(), so that showing, exposure and the colour change all fall inside the
        // comparison.
        const int before = nativeChromeApplications();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.setColor(Qt::darkGreen);
        QTest::qWait(20); // lets the queued re-applies run
        QCOMPARE(nativeChromeApplications(), before);
    }

    void chromeDiesWithItsWindow()
    {
        auto *window = new QQuickWindow;
        installSettingsWindowChrome(window);
        // Taken after the install, so objects it parented directly to the window are watched; each
        // QPointer turns null when its object is destroyed.
        const QList<QObject *> children = window->findChildren<QObject *>(QString(), Qt::FindDirectChildrenOnly);
        QList<QPointer<QObject>> watched;
        for (QObject *child : children)
            watched.append(child);
        window->show();
        delete window; // a queued apply must not outlive it
        QTest::qWait(20);
        for (const QPointer<QObject> &child : watched)
            QVERIFY(child.isNull());
    }

    void nullWindowIsIgnored()
    {
        installSettingsWindowChrome(nullptr);
    }
};

QTEST_MAIN(SettingsWindowChromeTest)
#include "tst_settings_window_chrome.moc"
