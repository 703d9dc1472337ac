/*
 * Draws one pose of the pet as vector shapes into a frame whose origin is the top left corner of
 * its cell. paint() sets the order: ground shadow, then the character under the lift, lean and
 * scale of the pose, then poured water and loose particles in plain frame coordinates. Hands,
 * shoulders and turned features come from PetGeometry, so paws and the props they hold stay
 * together. The style chooses between flat colours with hard shadows and soft gradients, and
 * shapes are shared by both. Painter state is passed down through these methods, so transforms and
 * clips are wrapped in save and restore.
 */
#include "PetPainter.h"

#include "PetGeometry.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPathStroker>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace ContentGen {

using namespace PetGeometry;

namespace {

// Multiplies the alpha the colour already has instead of replacing it. A cheek colour with alpha
// 190 faded by 0.5 ends near 95, so translucent style colours keep their relative strength.
QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(std::clamp(c.alphaF() * alpha, 0.0, 1.0));
    return c;
}

// The round, slightly bottom-heavy body of the pet.
QPainterPath bodyPath()
{
    QPainterPath path;
    constexpr int steps = 120;
    // The loop includes the last step, so the outline returns to its starting point before it is
    // closed. As y grows downwards, a positive sine is the lower half. It is up to 5 percent
    // wider, and its power curve pushes points down: a sine of 0.5 gives about 41 instead of 38.
    // The upper half stays linear, since a fractional power of a negative sine would be NaN.
    for (int i = 0; i <= steps; ++i) {
        const double a = 2.0 * kPi * i / steps;
        const double s = std::sin(a);
        const double c = std::cos(a);
        const double widen = 1.0 + 0.05 * s;
        // The lower half is a little flatter, so the body sits on its feet.
        const double y = s > 0 ? kBodyRy * std::pow(s, 0.88) : kBodyRy * s;
        const QPointF pt(kBodyRx * c * widen, kBodyY + y);
        if (i == 0)
            path.moveTo(pt);
        else
            path.lineTo(pt);
    }
    path.closeSubpath();
    return path;
}

// Faces away from the viewer fade out over this range of the facing factor.
double facing(double cosine) { return std::clamp((cosine - 0.08) / 0.25, 0.0, 1.0); }

// The leaf grows along positive x from its base at the origin to its tip at the given length, so
// callers place it with a translate and a rotate. The negative y side bulges slightly more than
// the other.
QPainterPath leafPath(double length, double width)
{
    QPainterPath leaf;
    leaf.moveTo(0, 0);
    leaf.cubicTo(length * 0.25, -width, length * 0.75, -width * 0.9, length, 0);
    leaf.cubicTo(length * 0.7, width * 0.85, length * 0.25, width * 0.8, 0, 0);
    leaf.closeSubpath();
    return leaf;
}

QPainterPath starPath(double r)
{
    QPainterPath star;
    // The control points lie close to the centre, which pulls the edges inwards between the four
    // tips. A radius of 11 puts them at 3.08 on both axes.
    const double k = r * 0.28;
    star.moveTo(0, -r);
    star.quadTo(k, -k, r, 0);
    star.quadTo(k, k, 0, r);
    star.quadTo(-k, k, -r, 0);
    star.quadTo(-k, -k, 0, -r);
    star.closeSubpath();
    return star;
}

// Where a watering can sits: hung from the right hand and tipped by the pose's angle.
QTransform canTransform(const PetPose &pose)
{
    QTransform t;
    const QPointF hand = handLocal(pose, true);
    t.translate(hand.x(), hand.y());
    t.rotate(pose.propAngle);
    t.scale(pose.propScale, pose.propScale);
    // In Qt the left matrix is applied first, so a point goes from can to body to frame
    // coordinates. The steps above must mirror drawWateringCan(), and bodyTransform() must mirror
    // paint(), or the water would leave from a place beside the drawn spout.
    return t * bodyTransform(pose);
}

// Shared by the drawn spout and the start of the stream, so moving the rose moves the water with
// it.
constexpr double kSpoutX = 56.0; // the rose at the end of the spout, in can coordinates
constexpr double kSpoutY = 2.0;

} // namespace

// Designated initialisers have to follow the order in which PetStyle declares its fields. The
// visible particle outline here is also what switches on the ink lines in drawParticle().
PetStyle PetStyle::cel()
{
    const QColor ink(0x4a, 0x2e, 0x22);
    return {.celShaded = true,
            .outlineWidth = 4.5,
            .featureWidth = 4.4,
            .outline = ink,
            .body = QColor(0xff, 0xc9, 0x78),
            .bodyLight = QColor(0xff, 0xe3, 0xae),
            .bodyShade = QColor(0xf0, 0xa0, 0x4e),
            .belly = QColor(0xff, 0xf0, 0xcf),
            .foot = QColor(0xf6, 0xb0, 0x60),
            .leaf = QColor(0x8b, 0xd1, 0x6a),
            .leafShade = QColor(0x5b, 0xaa, 0x48),
            .stem = QColor(0x5b, 0xaa, 0x48),
            .cheek = QColor(0xff, 0x86, 0x86, 190),
            .eye = QColor(0x2e, 0x1e, 0x1a),
            .mouth = QColor(0x8a, 0x32, 0x33),
            .tongue = QColor(0xff, 0x8a, 0x8a),
            .particleOutline = ink};
}

// The transparent particle outline has alpha 0, which drawParticle() reads as a request to draw
// without ink.
PetStyle PetStyle::soft()
{
    return {.celShaded = false,
            .outlineWidth = 2.6,
            .featureWidth = 3.6,
            .outline = QColor(0xb0, 0x78, 0x4e),
            .body = QColor(0xff, 0xdc, 0xae),
            .bodyLight = QColor(0xff, 0xf6, 0xe6),
            .bodyShade = QColor(0xf0, 0xb2, 0x78),
            .belly = QColor(0xff, 0xf8, 0xec),
            .foot = QColor(0xf7, 0xc2, 0x8c),
            .leaf = QColor(0xb4, 0xe6, 0x94),
            .leafShade = QColor(0x74, 0xbe, 0x63),
            .stem = QColor(0x7c, 0xbf, 0x68),
            .cheek = QColor(0xff, 0x93, 0xa8, 170),
            .eye = QColor(0x4a, 0x32, 0x28),
            .mouth = QColor(0xa0, 0x48, 0x4a),
            .tongue = QColor(0xff, 0x9c, 0xa4),
            .particleOutline = Qt::transparent};
}

// The flat style uses the middle colour alone and ignores the light, the dark and the position. In
// the soft style, points beyond the radius take the dark colour, because a gradient pads with its
// last stop by default.
QBrush PetPainter::bodyBrush(const QColor &light, const QColor &mid, const QColor &dark, const QPointF &centre,
                             double radius) const
{
    if (m_style.celShaded)
        return QBrush(mid);
    QRadialGradient g(centre, radius, centre);
    g.setColorAt(0.0, light);
    g.setColorAt(0.55, mid);
    g.setColorAt(1.0, dark);
    return QBrush(g);
}

// The pen is centred on the path, so half the line lies inside the shape and can be covered by
// shading painted later. The pen and brush stay set on the painter afterwards, so callers choose
// their own before drawing on.
void PetPainter::fillInked(QPainter &painter, const QPainterPath &path, const QBrush &brush) const
{
    painter.setBrush(brush);
    QPen pen(m_style.outline, m_style.outlineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.drawPath(path);
}

void PetPainter::paint(QPainter &painter, const PetPose &pose) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Drawn before the character's transform is set up, so the shadow stays flat on the ground
    // while the pet lifts or leans.
    drawShadow(painter, pose);

    painter.save();
    // These steps, together with the squash below, repeat bodyTransform() in the same order.
    // PetGeometry uses that function to place hands and the hoe blade in the frame, so a change
    // here needs the same change there.
    painter.translate(kGroundX + pose.x, kGroundY - pose.lift);
    painter.rotate(pose.tilt);
    painter.scale(kScale, kScale);
    // The feet come before the squash is applied, so they keep their shape while the body deforms;
    // drawFeet() moves them sideways by the squash itself.
    drawFeet(painter, pose);
    painter.scale(pose.squashX, pose.squashY);
    // A negative cosine means that the shoulder has turned to the far side. Facing forward, both
    // shoulders have about 0.63 and both arms go in front. At a turn of 90 degrees the right one
    // drops to about -0.77 and is drawn before the body, which then hides it. The tests for below
    // zero and for zero or more complement each other, so an arm is drawn once.
    const double leftFacing = turned(-kShoulderX, pose.turn).y();
    const double rightFacing = turned(kShoulderX, pose.turn).y();
    if (leftFacing < 0)
        drawArm(painter, pose, false);
    if (rightFacing < 0)
        drawArm(painter, pose, true);
    drawSprout(painter, pose);
    drawBody(painter, pose);
    drawFace(painter, pose);
    drawProp(painter, pose); // before the arms, so the paw closes over what it holds
    if (leftFacing >= 0)
        drawArm(painter, pose, false);
    if (rightFacing >= 0)
        drawArm(painter, pose, true);
    painter.restore();

    // The character's transform has been restored by now. The stream does its own mapping into the
    // frame, and particle positions are used as frame coordinates, so neither is tilted or
    // squashed a second time.
    drawStream(painter, pose);
    for (const Particle &particle : pose.particles)
        drawParticle(painter, particle);
    painter.restore();
}

void PetPainter::drawShadow(QPainter &painter, const PetPose &pose) const
{
    // Fades and shrinks the shadow as the pet rises. A lift of 30 gives 0.5, so the radius falls
    // to 75 percent and the centre alpha to 0.13. From a lift of 42 on the value holds at 0.7,
    // which leaves a faint shadow even at the top of a high jump.
    const double away = std::clamp(pose.lift / 60.0, 0.0, 0.7);
    const double rx = 66.0 * kScale * (1.0 - 0.5 * away) * pose.squashX;
    QRadialGradient g(QPointF(kGroundX + pose.x, kGroundY + 2.0), rx);
    const QColor shade = m_style.celShaded ? QColor(0x4a, 0x2e, 0x22) : QColor(0x8a, 0x5a, 0x3a);
    g.setColorAt(0.0, withAlpha(shade, 0.26 * (1.0 - away)));
    g.setColorAt(0.7, withAlpha(shade, 0.18 * (1.0 - away)));
    g.setColorAt(1.0, withAlpha(shade, 0.0));
    painter.save();
    // Moves the shadow centre to the origin, flattens and moves back, so the squeeze happens
    // around the centre. Drawing a circle in this space flattens the gradient together with the
    // shape.
    painter.translate(kGroundX + pose.x, kGroundY + 2.0);
    painter.scale(1.0, 0.16);
    painter.translate(-(kGroundX + pose.x), -(kGroundY + 2.0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(g);
    painter.drawEllipse(QPointF(kGroundX + pose.x, kGroundY + 2.0), rx, rx);
    painter.restore();
}

void PetPainter::drawFeet(QPainter &painter, const PetPose &pose) const
{
    for (int side = -1; side <= 1; side += 2) {
        const double lift = side < 0 ? pose.footLiftLeft : pose.footLiftRight;
        // The sideways offset carries the squash because the painter does not have it yet. With no
        // lift the ellipse reaches from -25 to 3, so its lower edge sits just below the ground
        // line.
        const QPointF centre(side * 34.0 * pose.squashX, -11.0 - lift);
        QPainterPath foot;
        foot.addEllipse(centre, 24.0, 14.0);
        fillInked(painter, foot,
                  bodyBrush(m_style.bodyLight, m_style.foot, m_style.bodyShade, centre + QPointF(-6, -6), 26.0));
    }
}

void PetPainter::drawArm(QPainter &painter, const PetPose &pose, bool right) const
{
    // Both ends are in body coordinates, which is the space the painter is in here. The light of
    // the soft brush is placed relative to the paw, so it travels with the arm.
    const QPointF from = shoulder(pose, right);
    const QPointF to = handLocal(pose, right);
    QPainterPath line;
    line.moveTo(from);
    line.lineTo(to);
    QPainterPathStroker stroker;
    stroker.setWidth(kArmWidth);
    stroker.setCapStyle(Qt::RoundCap);
    // The stroker turns the line into a filled capsule, and simplifying it removes overlapping
    // edges, so the ink follows the outside of the limb.
    const QPainterPath arm = stroker.createStroke(line).simplified();
    fillInked(painter, arm, bodyBrush(m_style.bodyLight, m_style.body, m_style.bodyShade, to + QPointF(-5, -8), 22.0));
    if (m_style.celShaded) {
        // A small cel shadow on the underside of the paw.
        painter.save();
        painter.setClipPath(arm);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_style.bodyShade);
        painter.drawEllipse(to + QPointF(right ? 4.0 : 2.0, 7.0), 9.0, 6.0);
        painter.restore();
        // The paw shadow has covered the inner half of the ink line, so the outline is drawn once
        // more on top, outside the clip.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(m_style.outline, m_style.outlineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(arm);
    }
}

void PetPainter::drawSprout(QPainter &painter, const PetPose &pose) const
{
    // The sprout's origin lies 4 units below the crown, at -162, and the stem begins 10 lower
    // still. Its root is inside the body, which is painted afterwards and hides the join.
    const double top = kBodyY - kBodyRy + 4.0;
    painter.save();
    painter.translate(0.0, top);
    const double facingScale = std::cos(radians(pose.turn));
    // Narrows the sprout as the body turns and mirrors it once the back shows. Widths under 0.3
    // are held there so it does not collapse to a line: a turn of 80 degrees gives 0.17 and is
    // raised to 0.3, while 100 degrees gives -0.17 and becomes -0.3.
    const double sx = std::abs(facingScale) < 0.3 ? (facingScale < 0 ? -0.3 : 0.3) : facingScale;
    painter.scale(sx, 1.0);
    // Applied after the scale call, so it acts on the shape first; the sway is then narrowed along
    // with the sprout.
    painter.rotate(pose.sproutSway);

    QPainterPath stem;
    stem.moveTo(0, 10);
    stem.cubicTo(-2, -4, 3, -16, 1, -28);
    painter.setBrush(Qt::NoBrush);
    // A wide stroke in the outline colour goes under a narrower one in the stem colour. The rim
    // left showing is half the outline width on both sides, 2.25 units in the cel style. The mug
    // handle, hoe handle and can handle use the same method.
    painter.setPen(QPen(m_style.outline, 6.0 + m_style.outlineWidth, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(stem);
    painter.setPen(QPen(m_style.stem, 6.0, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(stem);

    const QPointF tip(1, -28);
    struct LeafSpec {
        double angle, length, width;
    };
    // Leaves point along positive x before rotation and y grows downwards, so -150 degrees aims up
    // and to the left and -28 degrees up and to the right.
    const LeafSpec leaves[2] = {{-150.0, 34.0, 13.0}, {-28.0, 40.0, 15.0}};
    for (const LeafSpec &recipe : leaves) {
        painter.save();
        painter.translate(tip);
        painter.rotate(recipe.angle);
        const QPainterPath leaf = leafPath(recipe.length, recipe.width);
        if (m_style.celShaded) {
            fillInked(painter, leaf, m_style.leaf);
            // The rectangle covers the positive y half in the leaf's own axes, and the clip trims
            // it to the leaf. The outline is then repeated, because the shade paints over its
            // inner half.
            painter.save();
            painter.setClipPath(leaf);
            painter.setPen(Qt::NoPen);
            painter.setBrush(m_style.leafShade);
            painter.drawRect(QRectF(0, 0, recipe.length, recipe.width));
            painter.restore();
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(m_style.outline, m_style.outlineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPath(leaf);
        } else {
            QLinearGradient g(0, -recipe.width, 0, recipe.width);
            g.setColorAt(0.0, m_style.leaf.lighter(108));
            g.setColorAt(1.0, m_style.leafShade);
            fillInked(painter, leaf, g);
        }
        painter.setPen(QPen(withAlpha(m_style.leafShade.darker(130), 0.8), 1.8, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(3, 0), QPointF(recipe.length * 0.75, -1.0));
        painter.restore();
    }
    painter.restore();
}

void PetPainter::drawBody(QPainter &painter, const PetPose &pose) const
{
    // The outline does not depend on the turn. Turning is shown by moving, narrowing and fading
    // the features on this fixed shape, and by changing which arms lie in front.
    const QPainterPath body = bodyPath();
    fillInked(painter, body,
              bodyBrush(m_style.bodyLight, m_style.body, m_style.bodyShade, QPointF(-26, kBodyY - 36), 128.0));

    painter.save();
    painter.setClipPath(body);
    painter.setPen(Qt::NoPen);
    // Belly patch, following the body when it turns.
    const QPointF belly = turned(0.0, pose.turn);
    // A cosine of 0.33 or more counts as fully visible and 0.08 or less as hidden. At a turn of 75
    // degrees the cosine is about 0.26, so the patch is drawn at about 72 percent. At 90 degrees
    // it is skipped.
    const double bellyFacing = facing(belly.y());
    if (bellyFacing > 0) {
        QColor c = m_style.belly;
        if (!m_style.celShaded) {
            QRadialGradient g(QPointF(belly.x(), kBodyY + 42), 52.0);
            g.setColorAt(0.0, withAlpha(c, bellyFacing));
            g.setColorAt(0.75, withAlpha(c, 0.85 * bellyFacing));
            g.setColorAt(1.0, withAlpha(c, 0.0));
            painter.setBrush(g);
        } else {
            painter.setBrush(withAlpha(c, bellyFacing));
        }
        // The width follows the cosine like a disc seen at an angle, with a floor of 0.2 so that
        // the fading patch does not thin to a sliver before it is gone.
        painter.drawEllipse(QPointF(belly.x(), kBodyY + 44), 46.0 * std::max(0.2, belly.y()), 32.0);
    }
    if (m_style.celShaded) {
        // A hard-edged shadow crescent on the lower right, lit from the upper left.
        QPainterPath shadow = body.subtracted(body.translated(-13.0, -15.0));
        // The shape left over is the part of the body that a copy moved 13 left and 15 up does not
        // cover, so the crescent follows any change to bodyPath().
        painter.setBrush(m_style.bodyShade);
        painter.drawPath(shadow);
        painter.setBrush(withAlpha(Qt::white, 0.85));
        painter.save();
        painter.translate(-44, kBodyY - 46);
        painter.rotate(-38);
        painter.drawEllipse(QPointF(0, 0), 15.0, 7.5);
        painter.restore();
        painter.drawEllipse(QPointF(-24, kBodyY - 62), 3.5, 3.5);
    } else {
        QRadialGradient g(QPointF(-40, kBodyY - 44), 30.0);
        g.setColorAt(0.0, withAlpha(Qt::white, 0.75));
        g.setColorAt(1.0, withAlpha(Qt::white, 0.0));
        painter.setBrush(g);
        painter.drawEllipse(QPointF(-40, kBodyY - 44), 30.0, 30.0);
        // A warm rim of reflected light along the lower edge.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(withAlpha(QColor(0xff, 0xf0, 0xd8), 0.5), 5.0));
        painter.drawPath(body.translated(2.0, -3.0));
    }
    painter.restore();
    // Crescent and belly were painted over the inner half of the ink, so the cel style draws the
    // line again after the clip is lifted. The soft style leaves its rim light lying over the
    // edge.
    if (m_style.celShaded) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(m_style.outline, m_style.outlineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(body);
    }
}

void PetPainter::drawFace(QPainter &painter, const PetPose &pose) const
{
    const double eyeY = kBodyY - 14.0;
    painter.save();
    // Cheeks.
    for (int side = -1; side <= 1; side += 2) {
        // Places the cheek on the round body, so it slides and narrows as the pet turns. At a turn
        // of 40 degrees the right cheek sits near the edge with a cosine of about 0.2 and is under
        // half visible, while the left one has come almost to the middle.
        const QPointF at = turned(side * 50.0, pose.turn);
        const double f = facing(at.y());
        if (f <= 0)
            continue;
        const QPointF centre(at.x(), eyeY + 22.0);
        if (m_style.celShaded) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(withAlpha(m_style.cheek, f));
            painter.drawEllipse(centre, 13.0 * at.y(), 8.0);
            painter.setBrush(withAlpha(Qt::white, 0.6 * f));
            painter.drawEllipse(centre + QPointF(-4.0 * at.y(), -2.5), 2.6 * at.y(), 2.0);
        } else {
            QRadialGradient g(centre, 17.0);
            g.setColorAt(0.0, withAlpha(m_style.cheek, f));
            g.setColorAt(1.0, withAlpha(m_style.cheek, 0.0));
            painter.setPen(Qt::NoPen);
            painter.setBrush(g);
            painter.save();
            // Flattens around the cheek's own centre, so the round gradient becomes an oval that
            // fades to nothing exactly at its rim.
            painter.translate(centre);
            painter.scale(std::max(0.1, at.y()), 0.65);
            painter.translate(-centre);
            painter.drawEllipse(centre, 17.0, 17.0);
            painter.restore();
        }
    }

    // Eyes.
    for (int side = -1; side <= 1; side += 2) {
        const QPointF at = turned(side * 27.0, pose.turn);
        const double f = facing(at.y());
        if (f <= 0)
            continue;
        // Visibility starts at a cosine of 0.08, so this floor keeps the last trace of an eye at
        // the edge from getting narrower than 15 percent.
        const double w = std::max(0.15, at.y());
        const QPointF centre(at.x(), eyeY);
        // Happy eyes close into arches early, so they never pass through a squint.
        if (pose.eyeOpen > (pose.eyesHappy ? 0.6 : 0.22)) {
            // At an openness of 0.5 a happy eye is already an arch, while a normal one is still an
            // oval with a vertical radius of 6.25. A normal eye turns into a lid line at 0.22 or
            // below.
            const double open = pose.eyeOpen;
            painter.setPen(Qt::NoPen);
            painter.setBrush(withAlpha(m_style.eye, f));
            // The upward and downward look shrinks with the eye, so a closing eye settles back at
            // its normal height. The eye shape moves by half of the look, and its highlights move
            // with it.
            const QPointF look(pose.lookX, pose.lookY * open);
            painter.drawEllipse(centre + look * 0.5, 9.5 * w, 12.5 * open);
            painter.setBrush(withAlpha(Qt::white, f));
            // Highlights are left out on a half-closed eye, where they would fill most of the
            // remaining oval.
            if (open > 0.5) {
                painter.drawEllipse(centre + look * 0.5 + QPointF(-2.8 * w + 1.0, -4.5 * open), 3.8 * w, 3.8 * open);
                painter.drawEllipse(centre + look * 0.5 + QPointF(3.0 * w, 4.6 * open), 1.9 * w, 1.9 * open);
            }
        } else {
            QPainterPath lid;
            // The control point decides the expression: above the ends the curve bows upwards into
            // a smiling arch, below them it hangs down like a resting lid.
            if (pose.eyesHappy) {
                lid.moveTo(centre + QPointF(-9.0 * w, 3.0));
                lid.quadTo(centre + QPointF(0, -11.0), centre + QPointF(9.0 * w, 3.0));
            } else {
                lid.moveTo(centre + QPointF(-9.0 * w, 0.0));
                lid.quadTo(centre + QPointF(0, 8.0), centre + QPointF(9.0 * w, 0.0));
            }
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(withAlpha(m_style.eye, f), m_style.featureWidth, Qt::SolidLine, Qt::RoundCap));
            painter.drawPath(lid);
        }
    }

    // Mouth.
    const QPointF at = turned(0.0, pose.turn);
    const double f = facing(at.y());
    if (f > 0) {
        const double w = std::max(0.2, at.y());
        const QPointF centre(at.x(), eyeY + 18.0);
        // Nearly closed mouths become two small arcs that meet in the middle, since a filled shape
        // this thin would show little but its outline.
        if (pose.mouthOpen < 0.06) {
            QPainterPath smile;
            smile.moveTo(centre + QPointF(-8.0 * w, -2.0));
            smile.quadTo(centre + QPointF(-4.0 * w, 4.0), centre + QPointF(0, 0));
            smile.quadTo(centre + QPointF(4.0 * w, 4.0), centre + QPointF(8.0 * w, -2.0));
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(withAlpha(m_style.eye, f), m_style.featureWidth * 0.8, Qt::SolidLine, Qt::RoundCap,
                                Qt::RoundJoin));
            painter.drawPath(smile);
        } else {
            // Opening widens the mouth and deepens it faster: at 1 the half width is 11 and the
            // depth 18, against 6.3 and about 5.8 just past the threshold. The width also shrinks
            // with the turn, the depth does not.
            const double m = pose.mouthOpen;
            const double half = (6.0 + 5.0 * m) * w;
            const double depth = 5.0 + 13.0 * m;
            QPainterPath mouth;
            mouth.moveTo(centre + QPointF(-half, -2.0));
            mouth.quadTo(centre + QPointF(0, 1.0), centre + QPointF(half, -2.0));
            mouth.cubicTo(centre + QPointF(half, depth), centre + QPointF(-half, depth), centre + QPointF(-half, -2.0));
            mouth.closeSubpath();
            painter.setPen(Qt::NoPen);
            painter.setBrush(withAlpha(m_style.mouth, f));
            painter.drawPath(mouth);
            painter.save();
            // The tongue is deliberately larger than the space for it. With the mouth fully open
            // the lower lip reaches about 13 below the centre while the tongue spans about 7 to
            // 21, so the clip leaves its rounded top.
            painter.setClipPath(mouth);
            painter.setBrush(withAlpha(m_style.tongue, f));
            painter.drawEllipse(centre + QPointF(0, depth * 0.78), half * 0.8, depth * 0.38);
            painter.restore();
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(withAlpha(m_style.eye, f), m_style.featureWidth * 0.65, Qt::SolidLine, Qt::RoundCap,
                                Qt::RoundJoin));
            painter.drawPath(mouth);
        }
    }
    painter.restore();
}

void PetPainter::drawProp(QPainter &painter, const PetPose &pose) const
{
    // The scale lets a prop grow in and shrink away, and near zero there is nothing worth drawing.
    if (pose.propScale <= 0.01)
        return;
    switch (pose.prop) {
    case Prop::None:
        break;
    case Prop::Cup:
        drawCup(painter, pose);
        break;
    case Prop::Hoe:
        drawHoe(painter, pose);
        break;
    case Prop::SeedBag:
        drawSeedBag(painter, pose);
        break;
    case Prop::WateringCan:
        drawWateringCan(painter, pose);
        break;
    }
}

void PetPainter::drawCup(QPainter &painter, const PetPose &pose) const
{
    const QPointF hand = handLocal(pose, true);
    painter.save();
    // The hand becomes the origin, so the mug tips and grows around the paw. Its body lies to the
    // left of that point, and a negative angle lowers this far side.
    painter.translate(hand);
    painter.rotate(pose.propAngle);
    painter.scale(pose.propScale, pose.propScale);
    // A mug held by its handle, its body on the side of the face.
    QPainterPath handle;
    handle.moveTo(-2, -9);
    handle.cubicTo(12, -11, 12, 11, -2, 9);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(m_style.outline, 6.0 + m_style.outlineWidth, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(handle);
    painter.setPen(QPen(QColor(0xfd, 0xf6, 0xec), 6.0, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(handle);
    const QRectF mug(-32, -18, 32, 38);
    QPainterPath body;
    body.addRoundedRect(mug, 7, 7);
    QLinearGradient g(mug.topLeft(), mug.topRight());
    // The cel style gives both stops the same colour, which makes the gradient a flat fill without
    // a second code path. The hoe blade does the same.
    g.setColorAt(0.0, QColor(0xff, 0xfb, 0xf4));
    g.setColorAt(1.0, m_style.celShaded ? QColor(0xff, 0xfb, 0xf4) : QColor(0xe8, 0xdc, 0xcc));
    fillInked(painter, body, g);
    painter.save();
    painter.setClipPath(body);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x6b, 0xb6, 0xff));
    painter.drawRect(QRectF(mug.left(), -2, mug.width(), 9));
    painter.setBrush(QColor(0xff, 0xe0, 0x6a));
    painter.drawEllipse(QPointF(mug.center().x(), 2.5), 4.0, 4.0);
    if (m_style.celShaded) {
        painter.setBrush(QColor(0xe0, 0xd6, 0xc8));
        painter.drawRect(QRectF(mug.right() - 8, mug.top(), 8, mug.height()));
    }
    painter.restore();
    // The stripe, dot and shade were clipped to the mug but lie over the inner half of its
    // outline, so the line is drawn again.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(m_style.outline, m_style.outlineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(body);
    // Steam while the mug is upright.
    const double steam = std::clamp(1.0 + pose.propAngle / 15.0, 0.0, 1.0) * pose.propScale;
    // Steam is full at an angle of 0 or above, half at -7.5 degrees and gone at -15. It also fades
    // with the prop's scale.
    if (steam > 0.05) {
        for (int i = 0; i < 2; ++i) {
            const double x = -22.0 + 12.0 * i;
            // One unit of propTime is a full sine cycle, so the wisps look the same at 0 and at 1.
            // The offset of 1.7 keeps the two from swaying together.
            const double phase = pose.propTime * 2.0 * kPi + i * 1.7;
            QPainterPath wisp;
            wisp.moveTo(x, -24);
            wisp.cubicTo(x + 5.0 * std::sin(phase), -30, x - 5.0 * std::sin(phase), -36, x, -44);
            painter.setPen(QPen(withAlpha(QColor(0xff, 0xff, 0xff), 0.8 * steam), 3.5, Qt::SolidLine, Qt::RoundCap));
            painter.drawPath(wisp);
        }
    }
    painter.restore();
}

void PetPainter::drawHoe(QPainter &painter, const PetPose &pose) const
{
    const QPointF hand = handLocal(pose, true);
    // The turn is left out, so the handle keeps its own angle while the hand holding it follows
    // the body; hoeBladeInFrame() does the same. At 90 degrees the handle points right and the
    // second vector points down, which is the way the blade faces.
    const QPointF dir = armDirection(pose.propAngle, true);
    const QPointF across(-dir.y(), dir.x());
    // Lengths are multiplied by the scale instead of scaling the painter, so the handle keeps its
    // thickness of 7 while the hoe grows.
    const double s = pose.propScale;
    const QPointF butt = hand - dir * kHoeButt * s;
    const QPointF head = hand + dir * kHoeHandle * s;
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(m_style.outline, 7.0 + m_style.outlineWidth, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(butt, head);
    painter.setPen(QPen(QColor(0xc5, 0x8a, 0x4e), 7.0, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(butt, head);
    if (m_style.celShaded) {
        painter.setPen(QPen(QColor(0xe2, 0xae, 0x74), 2.0, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(butt - across * 1.5, head - across * 1.5);
    }
    // The blade, square to the handle, facing the ground on the downstroke.
    QPainterPath blade;
    // The root lies 66 units from the hand at full scale, and the blade reaches kHoeBlade beyond
    // it. hoeBladeInFrame() computes the middle of this edge from the same numbers, so the two
    // have to change together.
    const QPointF root = head + dir * 2.0 * s;
    // The blade starts 4 units behind the handle's centre line, so it overlaps the wood, and it
    // widens from 16 at the root to 26 at the edge.
    blade.moveTo(root - dir * 8.0 * s - across * 4.0 * s);
    blade.lineTo(root + dir * 8.0 * s - across * 4.0 * s);
    blade.lineTo(root + dir * 13.0 * s + across * kHoeBlade * s);
    blade.lineTo(root - dir * 13.0 * s + across * kHoeBlade * s);
    blade.closeSubpath();
    QLinearGradient g(root, root + across * kHoeBlade * s);
    g.setColorAt(0.0, QColor(0x8d, 0x98, 0xa3));
    g.setColorAt(1.0, m_style.celShaded ? QColor(0x8d, 0x98, 0xa3) : QColor(0xc9, 0xd2, 0xda));
    fillInked(painter, blade, g);
    if (m_style.celShaded) {
        painter.setPen(QPen(QColor(0xdc, 0xe4, 0xea), 2.5, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(root + dir * 6.0 * s + across * 5.0 * s, root + dir * 9.0 * s + across * (kHoeBlade - 6.0) * s);
    }
    painter.restore();
}

void PetPainter::drawSeedBag(QPainter &painter, const PetPose &pose) const
{
    // The bag hangs from the left hand, unlike the other props, and ignores the prop angle, so it
    // follows the paw without tipping in it.
    const QPointF hand = handLocal(pose, false);
    painter.save();
    painter.translate(hand + QPointF(4, 14));
    painter.scale(pose.propScale, pose.propScale);
    QPainterPath sack;
    sack.moveTo(-9, -12);
    sack.cubicTo(-24, -4, -24, 22, 0, 22);
    sack.cubicTo(24, 22, 24, -4, 9, -12);
    sack.quadTo(0, -8, -9, -12);
    sack.closeSubpath();
    QRadialGradient g(QPointF(-6, 2), 26);
    g.setColorAt(0.0, QColor(0xec, 0xc8, 0x94));
    g.setColorAt(1.0, QColor(0xc8, 0x98, 0x5e));
    fillInked(painter, sack, m_style.celShaded ? QBrush(QColor(0xdd, 0xb2, 0x7a)) : QBrush(g));
    // Neck ruffle and tie.
    QPainterPath ruffle;
    ruffle.moveTo(-10, -12);
    ruffle.lineTo(-14, -22);
    ruffle.quadTo(0, -16, 14, -22);
    ruffle.lineTo(10, -12);
    ruffle.closeSubpath();
    // The ruffle shares its lower edge with the top of the sack, and the tie drawn next covers
    // that seam.
    fillInked(painter, ruffle, QColor(0xe8, 0xc4, 0x8e));
    painter.setPen(QPen(QColor(0x8a, 0x4a, 0x2a), 3.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(-10, -12), QPointF(10, -12));
    // A few seeds peeking out.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x8b, 0x5a, 0x2b));
    painter.drawEllipse(QPointF(-4, -20), 2.5, 2.0);
    painter.drawEllipse(QPointF(3, -21), 2.5, 2.0);
    painter.restore();
}

void PetPainter::drawWateringCan(QPainter &painter, const PetPose &pose) const
{
    const QPointF hand = handLocal(pose, true);
    painter.save();
    // Move, turn and scale must stay in this order, because canTransform() repeats it to find the
    // spout for the stream.
    painter.translate(hand);
    painter.rotate(pose.propAngle);
    painter.scale(pose.propScale, pose.propScale);
    const QColor tin = QColor(0x5c, 0xc6, 0xb8);
    // Spout from the lower front of the can up to the rose.
    QPainterPath spout;
    // The spout's lower end lies inside the can's rectangle. The can is painted later and covers
    // it, so the two look joined.
    spout.moveTo(20, 28);
    spout.lineTo(kSpoutX - 5, kSpoutY - 3);
    spout.lineTo(kSpoutX + 1, kSpoutY + 4);
    spout.lineTo(22, 42);
    spout.closeSubpath();
    fillInked(painter, spout, tin.darker(110));
    painter.save();
    painter.translate(kSpoutX, kSpoutY);
    painter.rotate(-40);
    QPainterPath rose;
    rose.moveTo(-4, -5);
    rose.lineTo(8, -10);
    rose.lineTo(8, 10);
    rose.lineTo(-4, 5);
    rose.closeSubpath();
    fillInked(painter, rose, tin.darker(125));
    painter.restore();
    // The loop handle the paw holds.
    QPainterPath handle;
    // The middle of this curve passes about 1.5 above the origin, which is the hand, so the paw
    // appears to grip it. The ends at 18 lie below the can's top edge at 12 and disappear behind
    // the body.
    handle.moveTo(-12, 18);
    handle.cubicTo(-12, -8, 16, -8, 16, 18);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(m_style.outline, 7.0 + m_style.outlineWidth, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(handle);
    painter.setPen(QPen(tin.darker(108), 7.0, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(handle);
    // The can body.
    const QRectF can(-20, 12, 44, 38);
    QPainterPath body;
    body.addRoundedRect(can, 8, 8);
    QLinearGradient g(can.topLeft(), can.topRight());
    g.setColorAt(0.0, tin.lighter(125));
    g.setColorAt(1.0, tin.darker(112));
    fillInked(painter, body, m_style.celShaded ? QBrush(tin) : QBrush(g));
    painter.save();
    painter.setClipPath(body);
    painter.setPen(Qt::NoPen);
    if (m_style.celShaded) {
        painter.setBrush(tin.darker(118));
        painter.drawRect(QRectF(can.right() - 10, can.top(), 10, can.height()));
    }
    painter.setBrush(withAlpha(Qt::white, 0.7));
    painter.drawRoundedRect(QRectF(can.left() + 6, can.top() + 6, 5, can.height() - 14), 2.5, 2.5);
    painter.setBrush(QColor(0xff, 0xe0, 0x6a));
    painter.drawEllipse(QPointF(can.center().x() + 2, can.center().y() + 2), 6.0, 6.0);
    painter.restore();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(m_style.outline, m_style.outlineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(body);
    painter.restore();
}

void PetPainter::drawStream(QPainter &painter, const PetPose &pose) const
{
    if (pose.prop != Prop::WateringCan || pose.pour <= 0.02)
        return;
    const QTransform can = canTransform(pose);
    const QPointF tip = can.map(QPointF(kSpoutX + 6.0, kSpoutY + 5.0));
    // A second point further out along the rose's axis is mapped as well. The difference of the
    // two gives the direction of flow with the can's tilt and the body's lean and squash already
    // included.
    const QPointF beyond = can.map(QPointF(kSpoutX + 6.0 + 34.0, kSpoutY + 5.0 - 30.0));
    QPointF v = beyond - tip;
    const double len = std::hypot(v.x(), v.y());
    // Reduces the direction to unit length, so the prop's scale does not change the speed of the
    // water. A zero length would divide by zero and falls back to pointing right.
    v = len > 0 ? v / len : QPointF(1, 0);
    const double groundY = kGroundY + 6.0;
    constexpr double speed = 120.0, gravity = 700.0;
    // The fall term is gravity times tau squared, without a factor of one half. The landing
    // calculation further down relies on this same form.
    auto along = [&](double tau) { return tip + QPointF(v.x() * speed * tau, v.y() * speed * tau + gravity * tau * tau); };
    // A thin sheet of water along the arc, with drops running down it.
    QPainterPath sheet;
    sheet.moveTo(tip);
    // The arc is traced in short steps and ends with the first point past the ground; the limit on
    // tau bounds it when the ground is not reached.
    for (double tau = 0.02; tau < 0.6; tau += 0.02) {
        const QPointF p = along(tau);
        sheet.lineTo(p);
        if (p.y() > groundY)
            break;
    }
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withAlpha(QColor(0x9e, 0xd8, 0xf6), 0.55 * pose.pour), 6.0, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(sheet);
    painter.setPen(QPen(withAlpha(Qt::white, 0.6 * pose.pour), 2.0, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(sheet.translated(-1.5, -1.0));
    painter.restore();
    constexpr int drops = 10;
    for (int k = 0; k < drops; ++k) {
        for (int lane = -1; lane <= 1; lane += 2) {
            // The fractional part makes a drop start again at the spout when its run is over. With
            // propTime 0.5, k 3 and lane 1 the sum is 1.2 + 0.3 + 0.74 = 2.24, so the drop is 24
            // percent along. The lane term keeps the two sides out of step.
            const double life = std::fmod(pose.propTime * 2.4 + double(k) / drops + 0.37 * (lane + 1), 1.0);
            const QPointF p = along(life * 0.5) + QPointF(lane * 6.0 * life, 0.0);
            if (p.y() > groundY)
                continue;
            // These particles are built for this frame alone and drawn at once; the pose's own
            // list is not changed.
            Particle d;
            d.kind = Particle::Kind::Drop;
            d.pos = p;
            // Cycles through sizes 0.9, 1.05 and 1.2. Adding 2 keeps the left side of the
            // remainder positive for lane -1.
            d.size = 0.9 + 0.3 * ((k + lane + 2) % 3) / 2.0;
            d.alpha = pose.pour;
            drawParticle(painter, d);
        }
    }
    // Splashes where the water meets the ground.
    const double a = gravity, b = v.y() * speed, c = tip.y() - groundY;
    // Solves a·tau² + b·tau + c = 0 for the later crossing, where the water comes down. For level
    // flow from 63 above the ground, tau is the root of 63 / 700, so 0.3, and the water lands 36
    // to the side. The maximum keeps the square root valid if the arc does not meet the ground
    // level.
    const double land = (-b + std::sqrt(std::max(0.0, b * b - 4.0 * a * c))) / (2.0 * a);
    const QPointF hit(tip.x() + v.x() * speed * land, groundY);
    for (int i = 0; i < 3; ++i) {
        Particle s;
        s.kind = Particle::Kind::Splash;
        s.pos = hit + QPointF(-8.0 + 8.0 * i, 0.0);
        s.size = 0.8 + 0.3 * std::sin(pose.propTime * 14.0 + i * 2.1);
        s.alpha = pose.pour;
        // The variant picks the lean in drawParticle(), so the three strokes fan out to the left,
        // straight up and to the right.
        s.variant = i;
        drawParticle(painter, s);
    }
}

void PetPainter::drawParticle(QPainter &painter, const Particle &particle) const
{
    if (particle.alpha <= 0.01)
        return;
    painter.save();
    painter.translate(particle.pos);
    painter.rotate(particle.rotation);
    // Scales line widths along with the shape, so a particle keeps its proportions at any size.
    // Shapes below are drawn around the origin, which also makes it the centre of rotation.
    painter.scale(particle.size, particle.size);
    const double a = particle.alpha;
    // The outline colour's alpha is the switch for ink: with a transparent one most kinds get no
    // pen, and notes get a thin darker edge of their own colour.
    const bool ink = m_style.particleOutline.alpha() > 0;
    const QPen inkPen(withAlpha(m_style.particleOutline, a), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (particle.kind) {
    case Particle::Kind::Seed: {
        static const QColor colours[3] = {QColor(0x8b, 0x5a, 0x2b), QColor(0xb0, 0x7a, 0x3c), QColor(0x6e, 0x4a, 0x24)};
        painter.setPen(ink ? QPen(withAlpha(m_style.particleOutline, a), 1.4) : QPen(Qt::NoPen));
        // The remainder is used as an array index and keeps the sign of the variant in C++, so
        // variants must not be negative. The same holds for clods and notes.
        painter.setBrush(withAlpha(colours[particle.variant % 3], a));
        painter.drawEllipse(QPointF(0, 0), 4.5, 3.0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(QColor(0xff, 0xe8, 0xc0), 0.8 * a));
        painter.drawEllipse(QPointF(-1.5, -1.0), 1.4, 0.9);
        break;
    }
    case Particle::Kind::Dirt: {
        QPainterPath clod;
        const double r[6] = {6.0, 4.5, 5.5, 4.0, 6.0, 5.0};
        for (int i = 0; i < 6; ++i) {
            const double angle = 2.0 * kPi * i / 6.0;
            // The variant shifts the starting place in the ring of radii, so variant 1 begins 4.5,
            // 5.5, 4.0. That gives clods of different outline from one table; odd and even
            // variants also differ in colour.
            const double rr = r[(i + particle.variant) % 6];
            const QPointF pt(rr * std::cos(angle), rr * std::sin(angle));
            if (i == 0)
                clod.moveTo(pt);
            else
                clod.lineTo(pt);
        }
        clod.closeSubpath();
        painter.setPen(ink ? QPen(withAlpha(m_style.particleOutline, a), 1.4) : QPen(Qt::NoPen));
        painter.setBrush(withAlpha(particle.variant % 2 ? QColor(0x7a, 0x52, 0x32) : QColor(0x9a, 0x6a, 0x42), a));
        painter.drawPath(clod);
        break;
    }
    case Particle::Kind::Note: {
        static const QColor colours[4] = {QColor(0xff, 0x7b, 0xa5), QColor(0x6b, 0xb6, 0xff), QColor(0xff, 0xb3, 0x47),
                                          QColor(0x7b, 0xd3, 0x89)};
        const QColor c = withAlpha(colours[particle.variant % 4], a);
        QPainterPath note;
        // Even variants are single notes with a flag, odd ones are pairs joined by a beam. As
        // colour goes by the remainder of 4, a single note takes the first or third colour and a
        // pair the second or fourth.
        if (particle.variant % 2 == 0) {
            note.addEllipse(QPointF(-4, 12), 7.0, 5.2);
            note.addRect(QRectF(1.2, -14, 3.2, 26));
            QPainterPath flag;
            flag.moveTo(1.5, -14);
            flag.cubicTo(12, -10, 14, -2, 9, 4);
            flag.cubicTo(10, -2, 7, -6, 1.5, -7);
            note = note.united(flag);
        } else {
            note.addEllipse(QPointF(-10, 12), 6.5, 5.0);
            note.addEllipse(QPointF(10, 9), 6.5, 5.0);
            note.addRect(QRectF(-5.8, -14, 3.0, 26));
            note.addRect(QRectF(14.2, -17, 3.0, 26));
            QPainterPath beam;
            beam.moveTo(-5.8, -14);
            beam.lineTo(17.2, -17);
            beam.lineTo(17.2, -11);
            beam.lineTo(-5.8, -8);
            beam.closeSubpath();
            note = note.united(beam);
        }
        note = note.simplified();
        painter.setPen(ink ? inkPen : QPen(withAlpha(c.darker(130), a), 1.0));
        painter.setBrush(c);
        painter.drawPath(note);
        break;
    }
    case Particle::Kind::Sparkle: {
        const QPainterPath star = starPath(11.0);
        painter.setPen(ink ? QPen(withAlpha(m_style.particleOutline, a), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin)
                           : QPen(Qt::NoPen));
        painter.setBrush(withAlpha(QColor(0xff, 0xe0, 0x5a), a));
        painter.drawPath(star);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(QColor(0xff, 0xfb, 0xe6), a));
        // A smaller pale star on top of the yellow one gives the sparkle a bright core.
        painter.drawPath(starPath(4.5));
        break;
    }
    case Particle::Kind::Drop: {
        QPainterPath drop;
        drop.moveTo(0, -7);
        drop.cubicTo(3, -2, 5, 1, 4, 3.5);
        drop.cubicTo(3, 6.5, -3, 6.5, -4, 3.5);
        drop.cubicTo(-5, 1, -3, -2, 0, -7);
        drop.closeSubpath();
        // Drops use a blue line in place of the style's ink; that colour decides here just whether
        // there is a line.
        painter.setPen(ink ? QPen(withAlpha(QColor(0x2f, 0x6f, 0x9a), a), 1.2) : QPen(Qt::NoPen));
        painter.setBrush(withAlpha(QColor(0x7e, 0xc8, 0xf2), a));
        painter.drawPath(drop);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(Qt::white, 0.8 * a));
        painter.drawEllipse(QPointF(-1.3, 1.5), 1.2, 1.6);
        break;
    }
    case Particle::Kind::Splash: {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(withAlpha(QColor(0x7e, 0xc8, 0xf2), a), 2.4, Qt::SolidLine, Qt::RoundCap));
        // The stroke starts at the point of impact and rises 8 units: variant 0 leans left, 1 goes
        // straight up and other values lean right.
        const double spread = particle.variant == 1 ? 0.0 : (particle.variant == 0 ? -1.0 : 1.0);
        painter.drawLine(QPointF(0, 0), QPointF(spread * 5.0, -8.0));
        break;
    }
    }
    painter.restore();
}

} // namespace ContentGen
