#pragma once

// The application's user interface under qrc:/tamsel/, compiled into tamsel_app and registered
// before main. Declared here, at file scope, because the tests of this directory are compiled
// inside namespaces of their own, where Q_CLEANUP_RESOURCE would declare a function of that
// namespace instead.
int qCleanupResources_tamsel();
