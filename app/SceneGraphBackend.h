#pragma once

#include <QByteArray>
#include <QProcessEnvironment>

namespace TamselApp {

// Whether an OpenGL renderer string names a rasteriser that draws on the CPU (Mesa's llvmpipe,
// softpipe or swrast). On those, Qt Quick's own software renderer costs a fraction of OpenGL:
// it repaints only what changed instead of the whole window on every frame.
bool isSoftwareRasteriser(const QByteArray &renderer);

// Whether the environment has already picked a Qt Quick backend or graphics API, which then wins.
bool environmentChoseSceneGraphBackend(const QProcessEnvironment &environment);

// Probes OpenGL with an off-screen context and selects Qt Quick's software backend when the only
// OpenGL is a software rasteriser, unless the environment chose. Call after the application
// object exists and before the first Qt Quick window. Returns the probed renderer string (empty
// when there was no probe or no OpenGL).
QByteArray chooseSceneGraphBackend(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

} // namespace TamselApp
