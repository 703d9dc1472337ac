/*
 * Paints a room as one image per weather name and writes a JSON description of the same room. Most
 * positions are fractions of the image's width and height, turned into pixels just before drawing,
 * while small details are pixel offsets from such a point. paint() looks up the weather's row of
 * colours and flags, draws the room back to front, lays the weather's tint over it, and then draws
 * the dark weathers' view and the lit lamp again on top of that tint. The helpers share one
 * painter and set their own pen and brush, so the order of calls decides what covers what. The
 * window, lamp and sun patch shapes come from static functions that both the painting and the JSON
 * read, which keeps the two in step.
 */
#include "RoomPainter.h"

#include "Hash01.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace ContentGen {

namespace {

constexpr double W = RoomPainter::kWidth;
constexpr double H = RoomPainter::kHeight;
constexpr double kPi = 3.14159265358979323846;

// Turns fractions of the image into a pixel position. The axes scale separately, so equal
// fractions in x and y need not be equal lengths. U(0, y).y() is used where just a height has to
// be converted.
QPointF U(double x, double y) { return {x * W, y * H}; }
// Takes two opposite corners, not a corner and a size. UR(0.2, 0.965, 0.8, 1.05) ends below the
// image, where the painter cuts it off.
QRectF UR(double x0, double y0, double x1, double y1) { return QRectF(U(x0, y0), U(x1, y1)); }

QPolygonF toPixels(const QPolygonF &unit)
{
    QPolygonF out;
    for (const QPointF &p : unit)
        out << QPointF(p.x() * W, p.y() * H);
    return out;
}

// Replaces the colour's alpha instead of multiplying it. The colour is taken by value, so a
// constant such as kInk can be passed in and stays as it was.
QColor alpha(QColor c, double a)
{
    c.setAlphaF(std::clamp(a, 0.0, 1.0));
    return c;
}

const QColor kInk(0x5a, 0x3c, 0x2a);

// The width is in pixels. With an alpha below 1, the colours under the line show through it.
QPen inkPen(double width = 4.0, double a = 0.85)
{
    return QPen(alpha(kInk, a), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// dark and lampOn are separate because rain lights the lamp without dimming the room. The tint is
// used in two ways by paint(): blended normally in light weather, multiplied into the picture in
// dark weather.
struct Weather {
    QString name;
    bool dark = false;   // night and storm: the room is dimmed and the window keeps its colours
    bool lampOn = false; // night, rain and storm
    QColor skyTop, skyBottom;
    QColor hillFar, hillNear;
    QColor tint; // laid over the room (alpha carries strength)
};

// Any name but the first five paints as snow, the last row.
Weather weatherFor(const QString &name)
{
    static const Weather table[] = {
        {QStringLiteral("sunny"), false, false, QColor(0x6c, 0xbd, 0xf2), QColor(0xd2, 0xee, 0xfb),
         QColor(0x9c, 0xd6, 0x86), QColor(0x72, 0xbb, 0x5e), QColor(0xff, 0xe4, 0xb0, 18)},
        {QStringLiteral("night"), true, true, QColor(0x12, 0x1a, 0x3a), QColor(0x2e, 0x3c, 0x6e),
         QColor(0x22, 0x30, 0x52), QColor(0x18, 0x24, 0x40), QColor(0x2a, 0x36, 0x7a, 190)},
        {QStringLiteral("cloudy"), false, false, QColor(0xaa, 0xb8, 0xc6), QColor(0xdc, 0xe3, 0xea),
         QColor(0x9e, 0xb8, 0x92), QColor(0x7f, 0xa2, 0x72), QColor(0xc8, 0xd0, 0xd8, 0)},
        {QStringLiteral("rain"), false, true, QColor(0x7c, 0x8a, 0x9a), QColor(0xa9, 0xb5, 0xc1),
         QColor(0x7e, 0x98, 0x82), QColor(0x5e, 0x7e, 0x62), QColor(0x50, 0x60, 0x78, 40)},
        {QStringLiteral("storm"), true, true, QColor(0x2c, 0x33, 0x46), QColor(0x58, 0x62, 0x78),
         QColor(0x46, 0x58, 0x54), QColor(0x34, 0x46, 0x40), QColor(0x38, 0x42, 0x66, 150)},
        {QStringLiteral("snow"), false, false, QColor(0xbc, 0xcb, 0xdc), QColor(0xec, 0xf2, 0xf8),
         QColor(0xe4, 0xec, 0xf4), QColor(0xf6, 0xf9, 0xfc), QColor(0xd8, 0xe6, 0xf6, 22)},
    };
    // The search stops one row before the end, so a miss returns the last row rather than an
    // iterator that can't be read. This makes the order of the table matter: a row added after
    // snow would become the one used for unmatched names.
    const auto row = std::find_if(std::begin(table), std::end(table) - 1,
                                  [&name](const Weather &w) { return w.name == name; });
    // A copy, because the static table is shared by later calls and the name is changed below.
    Weather w = *row;
    w.name = name;
    return w;
}

// ---- the view through the window -------------------------------------------------------

void cloud(QPainter &p, QPointF c, double s, QColor fill, QColor shade)
{
    // Three overlapping ellipses and a rectangle that gives the flat base. Winding fill is needed
    // because the default odd-even rule would leave holes where they overlap; simplified() then
    // merges them into one outline. At s = 1.2 the ellipses reach 72 * 1.2 pixels to either side,
    // about 173 pixels across.
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.addEllipse(c + QPointF(-38 * s, 6 * s), 34 * s, 24 * s);
    path.addEllipse(c + QPointF(0, -10 * s), 42 * s, 36 * s);
    path.addEllipse(c + QPointF(40 * s, 4 * s), 32 * s, 26 * s);
    path.addRect(QRectF(c + QPointF(-60 * s, 4 * s), c + QPointF(62 * s, 30 * s)));
    path = path.simplified();
    p.setPen(Qt::NoPen);
    p.setBrush(shade);
    // The shade goes first and 6 * s lower, so the fill painted over it leaves a darker rim along
    // the underside.
    p.drawPath(path.translated(0, 6 * s));
    p.setBrush(fill);
    p.drawPath(path);
}

// Expects the caller to have clipped the painter to the glass, since the sky fills the whole
// bounding rectangle, arch corners included, and rain streaks can run past it. The sky, stars and
// falling weather follow the view, but the sun, moon, clouds, tree and fence are placed by
// fractions of the whole image, so moving the window means moving those too.
void drawLandscape(QPainter &p, const Weather &w, const QRectF &view)
{
    QLinearGradient sky(view.topLeft(), view.bottomLeft());
    sky.setColorAt(0.0, w.skyTop);
    sky.setColorAt(1.0, w.skyBottom);
    p.fillRect(view, sky);
    p.setPen(Qt::NoPen);

    if (w.name == QLatin1String("sunny")) {
        const QPointF sun = U(0.39, 0.12);
        QRadialGradient glow(sun, 150);
        glow.setColorAt(0.0, QColor(255, 246, 200, 230));
        // The last stop keeps the colour and drops just the alpha, so the glow fades out with no
        // visible rim.
        glow.setColorAt(1.0, QColor(255, 246, 200, 0));
        p.setBrush(glow);
        p.drawEllipse(sun, 150, 150);
        p.setBrush(QColor(0xff, 0xe0, 0x6a));
        p.drawEllipse(sun, 42, 42);
        cloud(p, U(0.6, 0.13), 0.9, QColor(0xff, 0xff, 0xff), QColor(0xdd, 0xec, 0xf6));
        cloud(p, U(0.47, 0.2), 0.6, QColor(0xff, 0xff, 0xff), QColor(0xdd, 0xec, 0xf6));
    } else if (w.name == QLatin1String("night")) {
        // The second argument of hash01 gives position, size and brightness separate values for
        // the same star. Stars stay in the upper 70 per cent of the view, above most of the hills.
        // For hash values from 0 to 1, the radius runs from 1.2 to 3.4 pixels and the alpha from
        // 140 to 250.
        for (int i = 0; i < 46; ++i) {
            const QPointF at(view.left() + view.width() * hash01(i, 1), view.top() + view.height() * 0.7 * hash01(i, 2));
            const double r = 1.2 + 2.2 * hash01(i, 3);
            p.setBrush(QColor(255, 250, 225, int(140 + 110 * hash01(i, 4))));
            p.drawEllipse(at, r, r);
        }
        const QPointF moon = U(0.6, 0.12);
        QRadialGradient glow(moon, 130);
        glow.setColorAt(0.0, QColor(220, 230, 255, 120));
        glow.setColorAt(1.0, QColor(220, 230, 255, 0));
        p.setBrush(glow);
        p.drawEllipse(moon, 130, 130);
        QPainterPath crescent;
        crescent.addEllipse(moon, 40, 40);
        QPainterPath bite;
        // The crescent is a circle of radius 40 with a shifted circle of radius 34 cut out. The
        // shift is about 21.6 pixels, so the cut reaches 55.6 pixels towards the upper right and
        // opens the rim there, while on the opposite side it reaches 12.4, leaving the crescent
        // about 27.6 pixels thick.
        bite.addEllipse(moon + QPointF(18, -12), 34, 34);
        p.setBrush(QColor(0xff, 0xf4, 0xc8));
        p.drawPath(crescent.subtracted(bite));
    } else if (w.name == QLatin1String("cloudy")) {
        cloud(p, U(0.36, 0.11), 1.0, QColor(0xf4, 0xf6, 0xf8), QColor(0xc6, 0xcf, 0xd8));
        cloud(p, U(0.62, 0.15), 1.2, QColor(0xee, 0xf1, 0xf4), QColor(0xbf, 0xc8, 0xd2));
        cloud(p, U(0.46, 0.21), 0.8, QColor(0xf8, 0xf9, 0xfa), QColor(0xc9, 0xd2, 0xdb));
    } else if (w.name == QLatin1String("rain") || w.name == QLatin1String("storm")) {
        const bool storm = w.name == QLatin1String("storm");
        const QColor fill = storm ? QColor(0x4a, 0x52, 0x66) : QColor(0x9a, 0xa5, 0xb2);
        const QColor shade = storm ? QColor(0x32, 0x38, 0x4a) : QColor(0x7c, 0x88, 0x96);
        cloud(p, U(0.34, 0.1), 1.2, fill, shade);
        cloud(p, U(0.6, 0.12), 1.4, fill, shade);
        // Drawn last and slightly lighter, so the middle cloud stands out in front of the other
        // two.
        cloud(p, U(0.5, 0.17), 1.0, fill.lighter(106), shade);
        if (storm) {
            QPainterPath bolt;
            const QPointF a = U(0.55, 0.15);
            bolt.moveTo(a);
            bolt.lineTo(a + QPointF(-24, 70));
            bolt.lineTo(a + QPointF(-4, 66));
            bolt.lineTo(a + QPointF(-30, 150));
            bolt.lineTo(a + QPointF(26, 52));
            bolt.lineTo(a + QPointF(4, 56));
            bolt.lineTo(a + QPointF(22, 0));
            bolt.closeSubpath();
            QRadialGradient flash(a + QPointF(-4, 70), 170);
            flash.setColorAt(0.0, QColor(255, 250, 200, 120));
            flash.setColorAt(1.0, QColor(255, 250, 200, 0));
            p.setBrush(flash);
            // The flash lies under the bolt, which is then painted over it at full strength.
            p.drawEllipse(a + QPointF(-4, 70), 170, 170);
            p.setBrush(QColor(0xff, 0xf6, 0xb0));
            p.setPen(QPen(QColor(255, 255, 235), 3));
            p.drawPath(bolt);
            // The hills below set a brush but no pen, so the bolt's outline pen has to be taken
            // away here or they would be outlined too.
            p.setPen(Qt::NoPen);
        }
    } else { // snow
        cloud(p, U(0.38, 0.1), 1.0, QColor(0xfa, 0xfc, 0xff), QColor(0xd6, 0xe0, 0xec));
        cloud(p, U(0.63, 0.13), 1.1, QColor(0xfa, 0xfc, 0xff), QColor(0xd6, 0xe0, 0xec));
    }

    // Rolling hills with a little tree and a fence, the farm beyond the room.
    QPainterPath far;
    far.moveTo(view.left(), U(0, 0.225).y());
    // The handles on both sides of the joint at (0.56, 0.215) are offset by 0.06 and 0.01 in
    // opposite directions, so the ridge passes from one curve to the next without a kink.
    far.cubicTo(U(0.38, 0.19), U(0.5, 0.205), U(0.56, 0.215));
    far.cubicTo(U(0.62, 0.225), U(0.66, 0.2), QPointF(view.right(), U(0, 0.205).y()));
    // The outline is closed along the bottom of the view, so the hill fills everything under its
    // ridge. The nearer hill is painted afterwards and hides the lower part.
    far.lineTo(view.bottomRight());
    far.lineTo(view.bottomLeft());
    far.closeSubpath();
    p.setBrush(w.hillFar);
    p.drawPath(far);
    QPainterPath near;
    near.moveTo(view.left(), U(0, 0.245).y());
    near.cubicTo(U(0.42, 0.225), U(0.56, 0.24), QPointF(view.right(), U(0, 0.232).y()));
    near.lineTo(view.bottomRight());
    near.lineTo(view.bottomLeft());
    near.closeSubpath();
    p.setBrush(w.hillNear);
    p.drawPath(near);

    const bool snowy = w.name == QLatin1String("snow");
    // The foot of the tree; trunk, crown and snow caps are pixel offsets from it, with negative y
    // going up.
    const QPointF trunk = U(0.64, 0.222);
    p.setBrush(w.dark ? QColor(0x2a, 0x22, 0x2a) : QColor(0x8a, 0x5e, 0x3c));
    p.drawRect(QRectF(trunk.x() - 6, trunk.y() - 30, 12, 34));
    // Dark wins over snow here. The override after it names rain and cloudy, whose rows are not
    // dark, so the dark crown of a storm is left alone.
    QColor crown = w.dark ? QColor(0x1e, 0x34, 0x3a) : (snowy ? QColor(0x6e, 0x9a, 0x7a) : QColor(0x4e, 0x9c, 0x4a));
    if (w.name == QLatin1String("rain") || w.name == QLatin1String("cloudy"))
        crown = QColor(0x5a, 0x8a, 0x56);
    p.setBrush(crown);
    p.drawEllipse(trunk + QPointF(0, -52), 36, 34);
    p.drawEllipse(trunk + QPointF(-22, -36), 24, 22);
    p.drawEllipse(trunk + QPointF(22, -38), 24, 22);
    if (snowy) {
        p.setBrush(QColor(0xfa, 0xfc, 0xff));
        p.drawEllipse(trunk + QPointF(0, -76), 26, 10);
        p.drawEllipse(trunk + QPointF(-24, -54), 16, 7);
        p.drawEllipse(trunk + QPointF(24, -56), 16, 7);
    }
    // Fence posts.
    const QColor fence = w.dark ? QColor(0x3a, 0x34, 0x40) : QColor(0xd8, 0xc0, 0x98);
    p.setBrush(fence);
    for (int i = 0; i < 6; ++i) {
        const double x = U(0.33 + i * 0.045, 0).x();
        p.drawRect(QRectF(x, U(0, 0.247).y(), 8, 30));
    }
    p.drawRect(QRectF(U(0.32, 0.252), U(0.57, 0.257)));

    // Falling weather.
    if (w.name == QLatin1String("rain") || w.name == QLatin1String("storm")) {
        const bool storm = w.name == QLatin1String("storm");
        // Painted after the hills, tree and fence so that the rain falls in front of them.
        p.setPen(QPen(QColor(225, 235, 245, storm ? 150 : 130), 2.2, Qt::SolidLine, Qt::RoundCap));
        const int count = storm ? 150 : 95;
        for (int i = 0; i < count; ++i) {
            const QPointF a(view.left() + view.width() * hash01(i, 11), view.top() + view.height() * hash01(i, 12));
            const double len = 22 + 18 * hash01(i, 13);
            // Streaks lean to the left, more strongly in a storm: one 40 pixels long shifts 18
            // pixels sideways there and 8 in plain rain.
            p.drawLine(a, a + QPointF(storm ? -len * 0.45 : -len * 0.2, len));
        }
        p.setPen(Qt::NoPen);
    } else if (snowy) {
        for (int i = 0; i < 120; ++i) {
            const QPointF a(view.left() + view.width() * hash01(i, 21), view.top() + view.height() * hash01(i, 22));
            const double r = 2.0 + 4.0 * hash01(i, 23);
            p.setBrush(QColor(255, 255, 255, int(170 + 80 * hash01(i, 24))));
            p.drawEllipse(a, r, r);
        }
    }
}

// Drops running on the glass in rain.
void drawGlassDrops(QPainter &p, const QRectF &view, int count)
{
    // A drop's place depends on its index and the view, not on the count. As long as hash01 gives
    // the same value for the same arguments, a higher count adds drops without moving the others.
    for (int i = 0; i < count; ++i) {
        const QPointF a(view.left() + view.width() * hash01(i, 31), view.top() + view.height() * hash01(i, 32));
        const double r = 3.0 + 5.0 * hash01(i, 33);
        // Reset for each drop, because a trail drawn in the previous round leaves its wide pen
        // behind and would outline this ellipse.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(235, 242, 250, 90));
        p.drawEllipse(a, r * 0.85, r);
        p.setBrush(QColor(255, 255, 255, 170));
        p.drawEllipse(a + QPointF(-r * 0.3, -r * 0.35), r * 0.28, r * 0.3);
        // With evenly spread hash values about two drops in five get a trail. It runs upwards for
        // five radii, the way the drop came: 25 pixels for a radius of 5.
        if (hash01(i, 34) > 0.6) {
            p.setPen(QPen(QColor(235, 242, 250, 70), r * 0.6, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(a, a + QPointF(0, -r * 5));
        }
    }
    p.setPen(Qt::NoPen);
}

// ---- the room --------------------------------------------------------------------------

// A full-width band of the room between two heights, shading from top to bottom.
void fillBand(QPainter &p, double top, double bottom, const QColor &topColour, const QColor &bottomColour)
{
    // The gradient spans the same two heights as the rectangle, so the colours are reached exactly
    // at its edges. Both heights are fractions of the image.
    QLinearGradient band(U(0, top), U(0, bottom));
    band.setColorAt(0.0, topColour);
    band.setColorAt(1.0, bottomColour);
    p.fillRect(UR(0, top, 1, bottom), band);
}

// Works from back to front: the stripes run down to 0.34, the wainscot starts at 0.335 and covers
// their ends, and the rail from 0.328 to 0.342 then hides the seam between the two.
void drawWall(QPainter &p)
{
    fillBand(p, 0, 0.42, QColor(0xf2, 0xe2, 0xc8), QColor(0xf7, 0xea, 0xd4));
    // Soft wallpaper stripes with tiny dots.
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 14; ++i) {
        // Fourteen stripes at thirteen equal steps put the first and last centres on the image's
        // edges, so half of each is cut off. The dots sit half a step, W / 26, to the right of a
        // stripe, and odd columns drop by 31 pixels, half the spacing of 62, which staggers them.
        const double x = i * W / 13.0;
        p.setBrush(QColor(0xe9, 0xd5, 0xb6, 110));
        p.drawRect(QRectF(x - 14, 0, 28, U(0, 0.34).y()));
        p.setBrush(QColor(0xe3, 0xb9, 0x9a, 120));
        for (int j = 0; j < 8; ++j)
            p.drawEllipse(QPointF(x + W / 26.0, 40 + j * 62 + (i % 2) * 31), 4, 4);
    }
    // Wainscot panelling along the bottom of the wall.
    fillBand(p, 0.335, 0.42, QColor(0xc9, 0x93, 0x62), QColor(0xb8, 0x80, 0x50));
    p.setBrush(QColor(0xdb, 0xa8, 0x78));
    p.drawRect(UR(0, 0.328, 1, 0.342));
    p.setPen(inkPen(3.0, 0.35));
    for (int i = 0; i < 9; ++i) {
        // Panels are 0.09 wide with gaps of 0.02. The ninth starts at 0.90 and ends at 0.99,
        // inside the image.
        const double x0 = 0.02 + i * 0.11;
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(UR(x0, 0.352, x0 + 0.09, 0.408), 8, 8);
    }
    p.setPen(inkPen(4.0, 0.6));
    p.drawLine(U(0, 0.328), U(1, 0.328));
    p.drawLine(U(0, 0.42), U(1, 0.42));
    p.setPen(Qt::NoPen);
}

void drawFloor(QPainter &p)
{
    fillBand(p, 0.42, 1.0, QColor(0xb7, 0x7f, 0x4e), QColor(0xc9, 0x92, 0x5c));
    // Boards converge gently towards the back wall.
    p.setPen(QPen(alpha(QColor(0x8a, 0x58, 0x32), 0.45), 3));
    // Lines are 0.07 apart at the wall and 0.115 apart at the bottom, spreading from an upright
    // line in the middle. For i = 4 the line goes from 0.78 to 0.96; those further out leave
    // through the sides of the image.
    for (int i = -8; i <= 8; ++i) {
        const double top = 0.5 + i * 0.07;
        const double bottom = 0.5 + i * 0.115;
        p.drawLine(U(top, 0.42), U(bottom, 1.0));
    }
    p.setPen(Qt::NoPen);
}

// Wider at the near edge for perspective, with the near corners outside the image so that the side
// rims run off the picture. The front face in drawGardenBed() repeats the near edge's numbers,
// -0.03, 1.03 and 0.915, and has to change with them.
QPolygonF bedOuter() { return QPolygonF{U(0.035, 0.47), U(0.965, 0.47), U(1.03, 0.915), U(-0.03, 0.915)}; }
// Lies inside bedOuter() and is painted over it, so the strip left between the two is the visible
// rim.
QPolygonF bedSoil() { return QPolygonF{U(0.06, 0.49), U(0.94, 0.49), U(0.995, 0.895), U(0.005, 0.895)}; }

// The indoor garden bed whose nine patches the farm plots sit on.
void drawGardenBed(QPainter &p)
{
    // Front face of the wooden box.
    QPolygonF front{U(-0.03, 0.915), U(1.03, 0.915), U(1.03, 0.955), U(-0.03, 0.955)};
    p.setBrush(QColor(0x8e, 0x58, 0x30));
    p.setPen(inkPen(4.0, 0.7));
    p.drawPolygon(front);
    p.setPen(inkPen(2.5, 0.35));
    for (int i = 1; i < 8; ++i)
        p.drawLine(U(i / 8.0, 0.92), U(i / 8.0, 0.95));
    // Rim.
    p.setBrush(QColor(0xb0, 0x76, 0x44));
    p.setPen(inkPen(4.0, 0.7));
    p.drawPolygon(bedOuter());
    // Soil.
    QLinearGradient soil(U(0, 0.49), U(0, 0.9));
    soil.setColorAt(0.0, QColor(0x7a, 0x54, 0x38));
    soil.setColorAt(1.0, QColor(0x8a, 0x60, 0x40));
    p.setBrush(soil);
    p.setPen(inkPen(3.0, 0.6));
    p.drawPolygon(bedSoil());
    // Nine slightly darker patches under the plots' places.
    const double rows[3] = {0.54, 0.665, 0.82};
    // One line per row, back to front. The outer columns move from 0.20 and 0.80 out to 0.16 and
    // 0.84, following the slant of the bed's sides.
    const double cols[3][3] = {{0.20, 0.50, 0.80}, {0.18, 0.50, 0.82}, {0.16, 0.50, 0.84}};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Each patch is 0.24 wide and 0.086 high around its centre. The back left one covers
            // 0.08 to 0.32 across and 0.497 to 0.583 down, just below the soil's back edge at
            // 0.49.
            const QRectF patch = UR(cols[r][c] - 0.12, rows[r] - 0.043, cols[r][c] + 0.12, rows[r] + 0.043);
            // Needed inside the loop, because the furrows of the previous patch leave their pen
            // set.
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x62, 0x42, 0x2c));
            p.drawRoundedRect(patch.translated(0, 4), 22, 22);
            p.setBrush(QColor(0x6c, 0x49, 0x30));
            p.drawRoundedRect(patch, 22, 22);
            // Furrows.
            p.setPen(QPen(QColor(0x7d, 0x56, 0x3a), 3, Qt::SolidLine, Qt::RoundCap));
            for (int k = 1; k <= 3; ++k) {
                // Furrows lie at a quarter, half and three quarters of the height. They stop 26
                // pixels from the sides, which keeps them clear of the corners rounded at 22.
                const double y = patch.top() + patch.height() * k / 4.0;
                p.drawLine(QPointF(patch.left() + 26, y), QPointF(patch.right() - 26, y));
            }
        }
    }
    // Tufts of grass and small flowers along the rim.
    const double tufts[][2] = {{0.07, 0.5}, {0.93, 0.5}, {0.3, 0.6}, {0.7, 0.6}, {0.035, 0.72}, {0.965, 0.72},
                               {0.33, 0.75}, {0.67, 0.75}, {0.02, 0.885}, {0.98, 0.885}};
    // The bound has to match the number of entries in tufts.
    for (int i = 0; i < 10; ++i) {
        const QPointF at = U(tufts[i][0], tufts[i][1]);
        for (int k = -2; k <= 2; ++k) {
            QPainterPath blade;
            blade.moveTo(at + QPointF(k * 5.0 - 4, 0));
            // The blades fan out from the middle one. For k = 0 the tip is 26 pixels up; for k = 2
            // it is 18 pixels to the side and 16 up. The base is 8 pixels wide for each.
            blade.quadTo(at + QPointF(k * 7.0, -14), at + QPointF(k * 9.0, -26 + std::abs(k) * 5.0));
            blade.quadTo(at + QPointF(k * 6.0 + 2, -12), at + QPointF(k * 5.0 + 4, 0));
            p.setPen(Qt::NoPen);
            // In C++ -1 % 2 is -1, which still counts as true, so the blades on both sides of the
            // middle get matching colours.
            p.setBrush(k % 2 ? QColor(0x6c, 0xb8, 0x5a) : QColor(0x86, 0xc8, 0x66));
            p.drawPath(blade);
        }
        // Tufts 0, 3, 6 and 9 carry a flower. The test on i % 2 then alternates them: pink for 0
        // and 6, yellow for 3 and 9.
        if (i % 3 == 0) {
            p.setBrush(i % 2 ? QColor(0xff, 0xd0, 0x5a) : QColor(0xff, 0xa0, 0xb4));
            p.drawEllipse(at + QPointF(6, -26), 6, 6);
            p.setBrush(QColor(0xff, 0xf4, 0xd8));
            p.drawEllipse(at + QPointF(6, -26), 2.2, 2.2);
        }
    }
    // A few pebbles on the soil between the patches.
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 22; ++i) {
        // For hash values from 0 to 1 this stays between 0.08 and 0.92 across and 0.5 and 0.88
        // down, inside the soil even at its narrow back edge, so no pebble is centred on the rim.
        const QPointF at = U(0.08 + 0.84 * hash01(i, 41), 0.5 + 0.38 * hash01(i, 42));
        p.setBrush(QColor(0x9a, 0x7a, 0x60, 170));
        p.drawEllipse(at, 4 + 3 * hash01(i, 43), 3 + 2 * hash01(i, 44));
    }
    p.setPen(Qt::NoPen);
}

void drawRug(QPainter &p)
{
    QPainterPath rug;
    // Starts below the front of the bed, which ends at 0.955, and runs past the bottom of the
    // image, so just the rug's upper part and upper corners show.
    rug.addRoundedRect(UR(0.2, 0.965, 0.8, 1.05), 40, 40);
    p.setBrush(QColor(0xe8, 0x9a, 0x7c));
    p.setPen(inkPen(4.0, 0.6));
    p.drawPath(rug);
    p.setPen(QPen(QColor(0xf6, 0xd6, 0xb0), 6, Qt::DashLine, Qt::RoundCap));
    p.drawRoundedRect(UR(0.225, 0.978, 0.775, 1.05), 30, 30);
    p.setPen(Qt::NoPen);
}

void drawWindow(QPainter &p, const Weather &w)
{
    const QPolygonF glass = toPixels(RoomPainter::windowGlass());
    // Outer frame: the glass shape grown by the frame's width.
    QPainterPath glassPath;
    glassPath.addPolygon(glass);
    // The polygon's last point is not joined to its first. Without closing it, the stroke below
    // would miss the left side of the window between the arch and the bottom.
    glassPath.closeSubpath();
    QPainterPathStroker grow;
    grow.setWidth(56);
    grow.setJoinStyle(Qt::RoundJoin);
    // The stroke is centred on the glass edge, so a width of 56 grows the shape by 28 pixels.
    // Uniting it with the glass removes the inner edge, and the pen then draws just the outside of
    // the frame. The view painted next covers the part inside the glass.
    const QPainterPath frame = grow.createStroke(glassPath).united(glassPath).simplified();
    p.setBrush(QColor(0xfb, 0xf6, 0xec));
    p.setPen(inkPen(4.0, 0.8));
    p.drawPath(frame);

    // The clip must be gone again before the outline, bars and sill are drawn, as the sill lies
    // outside the glass.
    p.save();
    p.setClipPath(glassPath);
    drawLandscape(p, w, glass.boundingRect());
    if (w.name == QLatin1String("rain") || w.name == QLatin1String("storm"))
        drawGlassDrops(p, glass.boundingRect(), w.name == QLatin1String("storm") ? 40 : 28);
    if (w.name == QLatin1String("snow")) {
        // Snow piled in the lower corners of the panes.
        p.setBrush(QColor(0xfb, 0xfd, 0xff));
        p.setPen(Qt::NoPen);
        const QRectF r = glass.boundingRect();
        // The mounds are centred on the bottom edge, so the clip hides their lower halves and
        // leaves low heaps of 26, 30 and 20 pixels.
        p.drawEllipse(QPointF(r.left() + 30, r.bottom()), 90, 26);
        p.drawEllipse(QPointF(r.right() - 40, r.bottom()), 110, 30);
        p.drawEllipse(QPointF(r.center().x() + 10, r.bottom()), 80, 20);
    }
    // A faint reflection across the glass.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, w.dark ? 14 : 34));
    QPolygonF shine{U(0.33, 0.28), U(0.43, 0.07), U(0.48, 0.07), U(0.38, 0.28)};
    p.drawPolygon(shine);
    p.restore();

    p.setBrush(Qt::NoBrush);
    p.setPen(inkPen(4.0, 0.8));
    p.drawPath(glassPath);
    // Muntins.
    const QRectF r = glass.boundingRect();
    QPainterPath bars;
    bars.addRect(QRectF(r.center().x() - 8, r.top(), 16, r.height()));
    bars.addRect(QRectF(r.left(), U(0, 0.175).y() - 8, r.width(), 16));
    // Cutting the bars to the glass lets the upright one end on the curve of the arch instead of
    // sticking out into the frame.
    bars = bars.intersected(glassPath);
    p.setBrush(QColor(0xfb, 0xf6, 0xec));
    p.setPen(inkPen(3.0, 0.75));
    p.drawPath(bars);
    // Sill.
    p.setBrush(QColor(0xf4, 0xea, 0xda));
    p.setPen(inkPen(4.0, 0.8));
    // The top at 0.288 is also where drawSillPlant() stands its pot and mug, so these heights
    // belong together.
    p.drawRoundedRect(UR(0.255, 0.288, 0.745, 0.305), 6, 6);
}

void drawCurtains(QPainter &p)
{
    for (int side = 0; side < 2; ++side) {
        // Mirrors one set of offsets for both sides: plus s points towards the window, minus s
        // away from it. The outer top corner, edge - s * 0.07, comes out at 0.145 on the left and
        // 0.855 on the right.
        const double s = side == 0 ? 1.0 : -1.0;
        const double edge = side == 0 ? 0.215 : 0.785;
        QPainterPath c;
        c.moveTo(U(edge - s * 0.07, 0.03));
        c.lineTo(U(edge + s * 0.085, 0.03));
        c.cubicTo(U(edge + s * 0.06, 0.12), U(edge + s * 0.02, 0.17), U(edge + s * 0.01, 0.2));
        c.cubicTo(U(edge + s * 0.03, 0.24), U(edge + s * 0.05, 0.28), U(edge + s * 0.03, 0.32));
        c.lineTo(U(edge - s * 0.075, 0.32));
        c.cubicTo(U(edge - s * 0.05, 0.26), U(edge - s * 0.07, 0.2), U(edge - s * 0.07, 0.03));
        c.closeSubpath();
        QLinearGradient g(U(edge - s * 0.07, 0), U(edge + s * 0.08, 0));
        g.setColorAt(0.0, QColor(0xe6, 0x8e, 0x74));
        g.setColorAt(1.0, QColor(0xf2, 0xaa, 0x8c));
        p.setBrush(g);
        p.setPen(inkPen(4.0, 0.7));
        p.drawPath(c);
        p.setPen(QPen(alpha(QColor(0xc0, 0x6a, 0x56), 0.6), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(U(edge - s * 0.03, 0.05), U(edge - s * 0.025, 0.19));
        p.drawLine(U(edge + s * 0.02, 0.05), U(edge + s * 0.005, 0.17));
        // Tie-back.
        p.setBrush(QColor(0xf6, 0xd2, 0x78));
        p.setPen(inkPen(3.0, 0.7));
        // On the right side the first corner is at 0.86 and the second at 0.765, which gives a
        // negative width; normalized() swaps them into a proper rectangle.
        p.drawRoundedRect(QRectF(U(edge - s * 0.075, 0.195), U(edge + s * 0.02, 0.21)).normalized(), 6, 6);
    }
    // Rod.
    p.setBrush(QColor(0xa0, 0x6a, 0x40));
    p.setPen(inkPen(3.0, 0.8));
    // Painted after both curtains so that it covers their upper edges at 0.03.
    p.drawRoundedRect(UR(0.12, 0.022, 0.88, 0.034), 6, 6);
    p.drawEllipse(U(0.12, 0.028), 12, 12);
    p.drawEllipse(U(0.88, 0.028), 12, 12);
}

// Draws the leaf along the x axis and lets the painter turn it. The angle is in degrees and, as y
// points down, -90 is straight up and 0 is to the right. The width is the reach of the curve's
// handles, not the leaf's true size: halfway along the curve each side bulges by 0.675 of it,
// about 28 pixels for 42. Saving and restoring gives the caller back its transform, pen and brush.
void drawLeaf(QPainter &p, QPointF base, double angle, double length, double width, QColor fill)
{
    p.save();
    p.translate(base);
    p.rotate(angle);
    QPainterPath leaf;
    leaf.moveTo(0, 0);
    leaf.cubicTo(length * 0.3, -width, length * 0.8, -width * 0.8, length, 0);
    leaf.cubicTo(length * 0.75, width * 0.9, length * 0.3, width * 0.9, 0, 0);
    p.setBrush(fill);
    p.setPen(inkPen(3.0, 0.7));
    p.drawPath(leaf);
    p.setPen(QPen(alpha(fill.darker(140), 0.8), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4, 0), QPointF(length * 0.8, 0));
    p.restore();
}

void drawPotPlant(QPainter &p)
{
    // A big leafy plant in a terracotta pot, left of the bed.
    const QPointF pot = U(0.1, 0.455);
    struct L {
        double angle, length, width;
    };
    // Listed in drawing order: five long leaves from left to right, then two shorter ones that
    // land in front of them.
    const L leaves[] = {{-150, 150, 42}, {-120, 170, 46}, {-95, 180, 44}, {-70, 165, 44}, {-40, 140, 40},
                        {-135, 120, 34}, {-60, 125, 36}};
    for (int i = 0; i < 7; ++i) {
        const QColor fill = i % 2 ? QColor(0x6c, 0xb8, 0x5a) : QColor(0x58, 0xa4, 0x4c);
        // The leaves start 40 pixels above the pot's reference point, behind the pot body and rim
        // painted afterwards, so their bases are hidden.
        drawLeaf(p, pot + QPointF(0, -40), leaves[i].angle, leaves[i].length, leaves[i].width, fill);
    }
    QPainterPath body;
    body.moveTo(pot + QPointF(-58, -50));
    body.lineTo(pot + QPointF(58, -50));
    body.lineTo(pot + QPointF(44, 30));
    body.quadTo(pot + QPointF(0, 38), pot + QPointF(-44, 30));
    body.closeSubpath();
    p.setBrush(QColor(0xd9, 0x7a, 0x4e));
    p.setPen(inkPen(4.0, 0.8));
    p.drawPath(body);
    p.setBrush(QColor(0xe6, 0x8c, 0x5e));
    p.drawRoundedRect(QRectF(pot + QPointF(-66, -64), pot + QPointF(66, -44)), 8, 8);
}

void drawShelf(QPainter &p)
{
    // A little wall shelf with a framed sprout picture above it.
    p.setBrush(QColor(0xfb, 0xf3, 0xe2));
    p.setPen(inkPen(4.0, 0.8));
    p.drawRoundedRect(UR(0.045, 0.075, 0.175, 0.155), 6, 6);
    p.setBrush(QColor(0xd6, 0xec, 0xd0));
    p.setPen(inkPen(2.5, 0.6));
    p.drawRect(UR(0.06, 0.087, 0.16, 0.143));
    drawLeaf(p, U(0.11, 0.132), -130, 40, 14, QColor(0x7c, 0xc4, 0x64));
    drawLeaf(p, U(0.11, 0.132), -45, 46, 16, QColor(0x8c, 0xd0, 0x70));

    p.setBrush(QColor(0xb0, 0x76, 0x44));
    p.setPen(inkPen(4.0, 0.8));
    p.drawRoundedRect(UR(0.03, 0.225, 0.2, 0.238), 4, 4);
    // Books and a tiny pot on the shelf.
    const QColor books[3] = {QColor(0x6b, 0xa6, 0xd6), QColor(0xe6, 0xb8, 0x4e), QColor(0x9a, 0x7c, 0xc8)};
    for (int i = 0; i < 3; ++i) {
        p.setBrush(books[i]);
        // Each book stands 0.022 further right and its top is 0.006 lower than the one before.
        // They share the bottom at 0.225, the upper edge of the shelf.
        p.drawRoundedRect(QRectF(U(0.045 + i * 0.022, 0.175 + i * 0.006), U(0.064 + i * 0.022, 0.225)), 3, 3);
    }
    const QPointF pot = U(0.165, 0.225);
    drawLeaf(p, pot + QPointF(0, -28), -120, 34, 12, QColor(0x6c, 0xb8, 0x5a));
    drawLeaf(p, pot + QPointF(0, -28), -60, 34, 12, QColor(0x7c, 0xc4, 0x64));
    drawLeaf(p, pot + QPointF(0, -28), -90, 40, 12, QColor(0x58, 0xa4, 0x4c));
    p.setBrush(QColor(0xd9, 0x7a, 0x4e));
    p.setPen(inkPen(3.0, 0.8));
    // Comes after the leaves, whose bases at 28 pixels up fall just inside the pot's top at 30.
    p.drawRoundedRect(QRectF(pot + QPointF(-20, -30), pot + QPointF(20, 0)), 5, 5);
}

void drawSillPlant(QPainter &p)
{
    const QPointF pot = U(0.66, 0.288);
    drawLeaf(p, pot + QPointF(0, -26), -140, 30, 11, QColor(0x6c, 0xb8, 0x5a));
    drawLeaf(p, pot + QPointF(0, -26), -40, 32, 11, QColor(0x7c, 0xc4, 0x64));
    p.setBrush(QColor(0xff, 0x9a, 0xb0));
    p.setPen(inkPen(2.5, 0.7));
    p.drawEllipse(pot + QPointF(0, -52), 12, 12);
    p.setBrush(QColor(0xff, 0xe0, 0x6a));
    p.drawEllipse(pot + QPointF(0, -52), 4.5, 4.5);
    p.setPen(QPen(QColor(0x5b, 0xaa, 0x48), 4, Qt::SolidLine, Qt::RoundCap));
    // Ends 40 pixels up, exactly at the lower edge of the blossom, which is centred at 52 with a
    // radius of 12.
    p.drawLine(pot + QPointF(0, -26), pot + QPointF(0, -40));
    p.setBrush(QColor(0x8c, 0xc6, 0xe8));
    p.setPen(inkPen(3.0, 0.8));
    p.drawRoundedRect(QRectF(pot + QPointF(-22, -28), pot + QPointF(22, 0)), 6, 6);
    // A mug on the other end of the sill.
    const QPointF mug = U(0.33, 0.288);
    p.setBrush(QColor(0xfd, 0xf6, 0xec));
    // The handle is a full disc; the mug's body, painted next, covers its inner part and leaves
    // the outer part showing.
    p.drawEllipse(mug + QPointF(20, -14), 9, 9);
    p.drawRoundedRect(QRectF(mug + QPointF(-18, -34), mug + QPointF(18, 0)), 6, 6);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xf2, 0x8a, 0x7a));
    p.drawRect(QRectF(mug + QPointF(-16, -22), mug + QPointF(16, -14)));
}

void drawLamp(QPainter &p, bool on)
{
    // The lamp's reference point is the middle of the shade's lower edge. The shade and the
    // opening are pixel offsets from it, while the foot stays at a fixed height, so raising or
    // lowering the point changes the length of the pole.
    const QPointF light = U(RoomPainter::lampPoint().x(), RoomPainter::lampPoint().y());
    const double baseY = U(0, 0.462).y();
    // Pole and foot.
    p.setPen(inkPen(4.0, 0.8));
    p.setBrush(QColor(0x6a, 0x4a, 0x36));
    // Starts 10 pixels above the light, tucked behind the shade, and so ends 10 pixels above the
    // foot's centre, where the foot's ellipse, 12 pixels high on each side, covers the end.
    p.drawRoundedRect(QRectF(light.x() - 7, light.y() - 10, 14, baseY - light.y()), 5, 5);
    p.drawEllipse(QPointF(light.x(), baseY), 52, 12);
    // Shade.
    QPainterPath shade;
    shade.moveTo(light + QPointF(-46, -86));
    shade.lineTo(light + QPointF(46, -86));
    shade.lineTo(light + QPointF(72, 0));
    shade.lineTo(light + QPointF(-72, 0));
    shade.closeSubpath();
    QLinearGradient g(light + QPointF(-72, 0), light + QPointF(72, 0));
    if (on) {
        g.setColorAt(0.0, QColor(0xff, 0xe6, 0xa8));
        g.setColorAt(1.0, QColor(0xff, 0xd0, 0x7c));
    } else {
        g.setColorAt(0.0, QColor(0xf8, 0xde, 0xb0));
        g.setColorAt(1.0, QColor(0xe8, 0xc0, 0x88));
    }
    p.setBrush(g);
    p.setPen(inkPen(4.0, 0.8));
    p.drawPath(shade);
    p.setPen(QPen(alpha(QColor(0xc8, 0x8e, 0x52), 0.7), 4));
    p.drawLine(light + QPointF(-60, -36), light + QPointF(60, -36));
    if (on) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xff, 0xf6, 0xd8));
        p.drawEllipse(light + QPointF(0, 2), 46, 8);
    }
}

// Light that comes in through the window on a sunny day.
void drawSunPatches(QPainter &p)
{
    for (const QPolygonF &unit : RoomPainter::sunPatches()) {
        const QPolygonF poly = toPixels(unit);
        QLinearGradient g(poly.boundingRect().topLeft(), poly.boundingRect().bottomLeft());
        g.setColorAt(0.0, QColor(255, 240, 190, 95));
        g.setColorAt(1.0, QColor(255, 240, 190, 45));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawPolygon(poly);
    }
}

void drawLampGlow(QPainter &p, double strength)
{
    const QPointF light = U(RoomPainter::lampPoint().x(), RoomPainter::lampPoint().y());
    // A fraction of the width, not of the height, so the glow stays a circle whatever the image's
    // proportions.
    const double radius = RoomPainter::lampRadius() * W;
    QRadialGradient g(light, radius);
    // The strength scales the alpha: the centre gets 200 at full strength and 100 at half, the
    // middle stop 90 and 45.
    g.setColorAt(0.0, QColor(255, 200, 110, int(200 * strength)));
    g.setColorAt(0.4, QColor(255, 180, 90, int(90 * strength)));
    g.setColorAt(1.0, QColor(255, 180, 90, 0));
    p.save();
    // Screen blending can lighten but not darken, so the glow brings up the dimmed room without
    // covering its details. The save and restore around it keep the mode from affecting later
    // drawing.
    p.setCompositionMode(QPainter::CompositionMode_Screen);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(light, radius, radius);
    // The pool of light the lamp throws on the floor below it.
    const QPointF pool = U(RoomPainter::lampPoint().x() - 0.03, 0.47);
    QRadialGradient floor(pool, radius * 0.9);
    floor.setColorAt(0.0, QColor(255, 190, 100, int(120 * strength)));
    floor.setColorAt(1.0, QColor(255, 190, 100, 0));
    p.setBrush(floor);
    p.translate(pool);
    p.scale(1.0, 0.35);
    p.drawEllipse(QPointF(0, 0), radius * 0.9, radius * 0.9);
    p.restore();
}

} // namespace

// sceneJson() turns each of these names into a key, and weatherFor() matches them against its
// table, so a new weather needs an entry in both places.
QStringList RoomPainter::weathers()
{
    return {QStringLiteral("sunny"), QStringLiteral("night"), QStringLiteral("cloudy"),
            QStringLiteral("rain"),  QStringLiteral("storm"), QStringLiteral("snow")};
}

// Returns fractions of the image, running from the bottom left corner to the bottom right, up the
// right side, over the arch and back to the left. The first point is not repeated, so code that
// needs a closed outline closes it itself.
QPolygonF RoomPainter::windowGlass()
{
    // A rectangle under a shallow elliptical arch.
    const double left = 0.30, right = 0.70, spring = 0.125, bottom = 0.285, rise = 0.055;
    QPolygonF glass;
    glass << QPointF(left, bottom) << QPointF(right, bottom) << QPointF(right, spring);
    constexpr int steps = 14;
    // Skips both ends of the half circle, since the side corners at the spring height are added
    // separately and would appear twice. The middle step, i = 7, is the top of the arch at (0.5,
    // 0.07), which is also the top of the bounding rectangle used as the view.
    for (int i = 1; i < steps; ++i) {
        const double a = kPi * i / steps;
        glass << QPointF(0.5 + (right - 0.5) * std::cos(a), spring - rise * std::sin(a));
    }
    glass << QPointF(left, spring);
    return glass;
}

// A fraction of the image in each direction. It places the drawn lamp, its glow and the lamp entry
// of the scene together.
QPointF RoomPainter::lampPoint() { return {0.885, 0.2}; }

double RoomPainter::lampRadius() { return 0.26; }

QList<QPolygonF> RoomPainter::sunPatches()
{
    // The window's light on the floor and the rim of the bed, shifted by a low morning sun.
    return {QPolygonF{QPointF(0.36, 0.425), QPointF(0.68, 0.425), QPointF(0.78, 0.6), QPointF(0.42, 0.6)}};
}

QImage RoomPainter::paint(const QString &weatherName)
{
    const Weather w = weatherFor(weatherName);
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);

    // Back to front: the window's frame goes over the inner edges of the curtains, the plant and
    // mug go over the window and sill, and the bed goes over the wall and floor.
    drawWall(p);
    drawFloor(p);
    drawCurtains(p);
    drawWindow(p, w);
    drawSillPlant(p);
    drawShelf(p);
    drawLamp(p, w.lampOn);
    drawPotPlant(p);
    drawGardenBed(p);
    drawRug(p);
    // Drawn before the tint, so the sunny tint also warms the patches.
    if (weatherName == QLatin1String("sunny"))
        drawSunPatches(p);

    // The weather's light over the whole room, then the window and lamp shining through it.
    if (w.tint.alpha() > 0) {
        p.save();
        // Multiplying darkens the room while keeping its contrasts, where a strong normal blend
        // would flatten them. Cloudy has a tint alpha of 0 and skips this block.
        p.setCompositionMode(w.dark ? QPainter::CompositionMode_Multiply : QPainter::CompositionMode_SourceOver);
        QColor tint = w.tint;
        // Multiply has no use for a separate strength here, so the alpha is folded in by moving
        // each channel towards white, which changes nothing when multiplied. For night, red 42
        // with alpha 190 gives 1 - 0.835 * 0.745, about 0.38, and blue 122 gives about 0.61, so
        // the room turns darker and bluer.
        if (w.dark)
            tint = QColor::fromRgbF(1.0 - (1.0 - tint.redF()) * tint.alphaF(), 1.0 - (1.0 - tint.greenF()) * tint.alphaF(),
                                    1.0 - (1.0 - tint.blueF()) * tint.alphaF());
        p.fillRect(image.rect(), tint);
        p.restore();
    }
    if (w.dark) {
        // The window keeps its own colours in the dark.
        QPainterPath glass;
        glass.addPolygon(toPixels(windowGlass()));
        glass.closeSubpath();
        p.save();
        p.setClipPath(glass);
        // Repeats the view that drawWindow() painted before the tint, with the same bounding
        // rectangle. The stars and rain land in the same places provided hash01 returns the same
        // values again.
        drawLandscape(p, w, toPixels(windowGlass()).boundingRect());
        // Of the two dark weathers just the storm has wet glass. The count of 40 matches the one
        // in drawWindow().
        if (weatherName == QLatin1String("storm"))
            drawGlassDrops(p, toPixels(windowGlass()).boundingRect(), 40);
        p.restore();
        p.setBrush(Qt::NoBrush);
        p.setPen(inkPen(4.0, 0.5));
        p.drawPath(glass);
    }
    if (w.lampOn) {
        // The glow goes on first and the lamp is then drawn again over it, because the tint has
        // dulled the first one. Night gets full strength, rain and storm half.
        drawLampGlow(p, weatherName == QLatin1String("night") ? 1.0 : 0.5);
        drawLamp(p, true);
    }
    // The painter has to let go of the image before it is returned, as the painter itself lives
    // until the function ends.
    p.end();
    return image;
}

// Writes positions as the same fractions that the painting uses, so a reader can place them at
// whatever size it shows the image.
QByteArray RoomPainter::sceneJson()
{
    // The arch's first point, about (0.694986, 0.112761), is written as (0.695, 0.1128).
    auto point = [](const QPointF &p) {
        // Rounded to 4 places so the document reads cleanly; 0.1 pixel at this size.
        return QJsonObject{{QStringLiteral("x"), std::round(p.x() * 10000.0) / 10000.0},
                           {QStringLiteral("y"), std::round(p.y() * 10000.0) / 10000.0}};
    };
    auto polygon = [&](const QPolygonF &poly) {
        QJsonArray a;
        for (const QPointF &p : poly)
            a.append(point(p));
        return a;
    };
    QJsonArray patches;
    for (const QPolygonF &poly : sunPatches())
        patches.append(polygon(poly));
    // Appended, not brace-initialised: QJsonArray{anArray} is a copy for one compiler and an
    // array holding the array for another, and the content must not depend on the compiler.
    QJsonArray windows;
    windows.append(polygon(windowGlass()));
    QJsonObject scene{
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("title"), QString::fromUtf8("塔森的小屋")},
        {QStringLiteral("width"), kWidth},
        {QStringLiteral("height"), kHeight},
        {QStringLiteral("base"), imageName(QStringLiteral("cloudy"))},
        {QStringLiteral("windows"), windows},
        {QStringLiteral("lamp"), point(lampPoint())},
        {QStringLiteral("lampRadius"), lampRadius()},
        {QStringLiteral("sunPatches"), patches},
    };
    for (const QString &weather : weathers())
        scene.insert(weather, imageName(weather));
    return QJsonDocument(scene).toJson(QJsonDocument::Indented);
}

} // namespace ContentGen
