#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPolygonF>
#include <QString>
#include <QStringList>

class QPainter;

namespace ContentGen {

// The farm window's room: one backdrop per weather, all the same cosy room, whose window shows
// the weather and whose lamp is lit when it is dark outside.
class RoomPainter {
public:
    static constexpr int kWidth = 1086;
    static constexpr int kHeight = 1448;

    static QStringList weathers(); // sunny, night, cloudy, rain, storm, snow
    static QString imageName(const QString &weather) { return QStringLiteral("farm-%1.png").arg(weather); }

    static QImage paint(const QString &weather);

    // The scene description; its window, lamp and sun patch geometry is the drawing's own.
    static QByteArray sceneJson();

    // Geometry in unit coordinates of the backdrop, shared by the drawing and the scene.
    static QPolygonF windowGlass();
    static QPointF lampPoint();
    static double lampRadius();
    static QList<QPolygonF> sunPatches();
};

} // namespace ContentGen
