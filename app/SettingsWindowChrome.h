#pragma once

#include <QIcon>

class QQuickWindow;

// The farm window's settings-window look and the product icon. On Linux the window manager draws
// the title bar, so the native part does nothing; the icon, the event filter and the offscreen
// skip stay, so a platform that can style its title bar only has to fill in the native apply.
namespace TamselApp {

QIcon productIcon();

// Gives the window the application's icon and keeps the native look applied while it lives.
void installSettingsWindowChrome(QQuickWindow *window);

void observeNativeSettingsWindowChrome(QQuickWindow *window);
void applyNativeSettingsWindowChrome(QQuickWindow *window);

// How often the native look was applied, for tests: the native apply itself has no visible effect here.
int nativeChromeApplications();

} // namespace TamselApp
