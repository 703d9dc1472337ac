#pragma once

#include "PetPose.h"

#include <QPointF>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace ContentGen::PetGeometry {

// The character's proportions in its own coordinates: origin on the ground between the feet,
// y growing downwards, so everything above the ground has a negative y.
inline constexpr double kFrame = 320.0;
inline constexpr double kGroundX = 160.0;
inline constexpr double kGroundY = 300.0;
inline constexpr double kBodyY = -90.0; // centre of the round body
inline constexpr double kBodyRx = 80.0;
inline constexpr double kBodyRy = 76.0;
inline constexpr double kScale = 1.12; // the whole character, around the ground point
inline constexpr double kShoulderX = 62.0;
inline constexpr double kShoulderY = -76.0;
inline constexpr double kArmLength = 22.0;
inline constexpr double kArmWidth = 24.0;
inline constexpr double kHoeHandle = 64.0; // hand to blade
inline constexpr double kHoeButt = 14.0;   // hand to the other end
inline constexpr double kHoeBlade = 28.0;
inline constexpr double kPi = 3.14159265358979323846;

inline double radians(double degrees) { return degrees * kPi / 180.0; }

// Frame placement of the character: lift, lean and squash all pivot on the ground point.
inline QTransform bodyTransform(const PetPose &pose)
{
    QTransform t;
    t.translate(kGroundX + pose.x, kGroundY - pose.lift);
    t.rotate(pose.tilt);
    t.scale(kScale, kScale);
    t.scale(pose.squashX, pose.squashY);
    return t;
}

// Horizontal place of a feature that sits at x0 on the front of the body when the body turns.
// Returns the new x and how much of its width still faces the viewer (negative: behind).
inline QPointF turned(double x0, double turn)
{
    const double phi = std::asin(std::clamp(x0 / kBodyRx, -1.0, 1.0)) + radians(turn);
    return {kBodyRx * std::sin(phi), std::cos(phi)};
}

inline QPointF shoulder(const PetPose &pose, bool right)
{
    const double x0 = right ? kShoulderX : -kShoulderX;
    return {turned(x0, pose.turn).x(), kShoulderY};
}

// Direction of an arm; angle 0 hangs down, positive swings outward. When the body turns, the
// sideways part of the arm shrinks and flips with its shoulder, so the arm swings round with it.
inline QPointF armDirection(double angle, bool right, double turn = 0.0)
{
    const double a = radians(angle);
    const double side = right ? 1.0 : -1.0;
    const double front = std::asin(kShoulderX / kBodyRx);
    const double facing = std::clamp(side * std::sin(side * front + radians(turn)) / std::sin(front), -1.0, 1.0);
    return {side * std::sin(a) * facing, std::cos(a)};
}

// Stubby arms stretch when raised, so a raised paw clears the round body.
inline double armLength(double angle) { return kArmLength * (1.0 + 1.2 * std::max(0.0, -std::cos(radians(angle)))); }

// The hand in body coordinates (before the body transform).
inline QPointF handLocal(const PetPose &pose, bool right)
{
    const double angle = right ? pose.armRight : pose.armLeft;
    return shoulder(pose, right) + armDirection(angle, right, pose.turn) * armLength(angle);
}

// Where the hoe's blade meets the soil, in frame coordinates.
inline QPointF hoeBladeInFrame(const PetPose &pose)
{
    const QPointF dir = armDirection(pose.propAngle, true);
    const QPointF across(-dir.y(), dir.x());
    const QPointF head = handLocal(pose, true) + dir * (kHoeHandle + 2.0) * pose.propScale;
    return bodyTransform(pose).map(head + across * kHoeBlade * pose.propScale);
}

inline QPointF handInFrame(const PetPose &pose, bool right)
{
    return bodyTransform(pose).map(handLocal(pose, right));
}

} // namespace ContentGen::PetGeometry
