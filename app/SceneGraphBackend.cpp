/*
 * Asks OpenGL for its renderer name and switches Qt Quick to software drawing if that name belongs
 * to a CPU rasteriser. An explicit choice in the environment or a failed probe leaves Qt's default
 * alone.
 */
#include "SceneGraphBackend.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace TamselApp {

bool isSoftwareRasteriser(const QByteArray &renderer)
{
    // Lower-cased because the names below are, so "Software Rasterizer" matches too. Searching for
    // a substring allows for details around the name.
    const QByteArray name = renderer.toLower();
    for (const char *rasteriser : {"llvmpipe", "softpipe", "swrast", "software rasterizer"}) {
        if (name.contains(rasteriser))
            return true;
    }
    return false;
}

bool environmentChoseSceneGraphBackend(const QProcessEnvironment &environment)
{
    for (const char *name : {"QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QSG_RHI_BACKEND"}) {
        // A variable that is set but blank does not count as a choice.
        if (!environment.value(QString::fromLatin1(name)).trimmed().isEmpty())
            return true;
    }
    return false;
}

QByteArray chooseSceneGraphBackend(const QProcessEnvironment &environment)
{
    // Without a windowing system there is no OpenGL to ask, and Qt Quick already draws in software.
    if (environmentChoseSceneGraphBackend(environment) || QGuiApplication::platformName() == QLatin1String("offscreen"))
        return {};
    QOpenGLContext context;
    if (!context.create())
        return {};
    QOffscreenSurface surface;
    // The surface takes the format the context really got, since the two must be compatible for
    // makeCurrent.
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return {};
    const auto *text = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    // Copied while the context is current, because the string belongs to OpenGL. A null answer
    // becomes an empty name, which matches no rasteriser.
    const QByteArray renderer = text ? QByteArray(text) : QByteArray();
    context.doneCurrent();
    if (isSoftwareRasteriser(renderer))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return renderer;
}

} // namespace TamselApp
