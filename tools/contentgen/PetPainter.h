#pragma once

#include "PetPose.h"

#include <QBrush>
#include <QColor>
#include <QPainterPath>
#include <QPointF>

class QPainter;

namespace ContentGen {

// How one pack draws the character: the same creature, inked and cel-shaded or soft and
// painterly.
struct PetStyle {
    bool celShaded = true;
    double outlineWidth = 4.5;
    double featureWidth = 4.2; // closed eyes, smile
    QColor outline;
    QColor body, bodyLight, bodyShade;
    QColor belly;
    QColor foot;
    QColor leaf, leafShade, stem;
    QColor cheek;
    QColor eye;
    QColor mouth, tongue;
    QColor particleOutline; // transparent: particles without ink

    static PetStyle cel();
    static PetStyle soft();
};

// Paints the pet in a 320 x 320 frame with its feet on the ground near the bottom centre.
class PetPainter {
public:
    explicit PetPainter(PetStyle style) : m_style(std::move(style)) {}

    // Draws one frame with the painter's origin at the frame's top-left corner.
    void paint(QPainter &painter, const PetPose &pose) const;

private:
    QBrush bodyBrush(const QColor &light, const QColor &mid, const QColor &dark, const QPointF &centre,
                     double radius) const;
    void fillInked(QPainter &painter, const QPainterPath &path, const QBrush &brush) const;
    void drawShadow(QPainter &painter, const PetPose &pose) const;
    void drawFeet(QPainter &painter, const PetPose &pose) const;
    void drawArm(QPainter &painter, const PetPose &pose, bool right) const;
    void drawSprout(QPainter &painter, const PetPose &pose) const;
    void drawBody(QPainter &painter, const PetPose &pose) const;
    void drawFace(QPainter &painter, const PetPose &pose) const;
    void drawProp(QPainter &painter, const PetPose &pose) const;
    void drawCup(QPainter &painter, const PetPose &pose) const;
    void drawHoe(QPainter &painter, const PetPose &pose) const;
    void drawSeedBag(QPainter &painter, const PetPose &pose) const;
    void drawWateringCan(QPainter &painter, const PetPose &pose) const;
    void drawStream(QPainter &painter, const PetPose &pose) const;
    void drawParticle(QPainter &painter, const Particle &particle) const;

    PetStyle m_style;
};

} // namespace ContentGen
