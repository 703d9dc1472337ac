/*
 * Computes the pet's pose for one frame of a named clip, purely from its arguments, so frames can
 * be asked for in any order. The dispatcher turns the frame number into a time t from 0 to 1 and
 * hands it to one routine per action, while the idle loop works from the frame numbers themselves.
 * Each routine starts from the neutral pose, shapes it with the small easing helpers and, where
 * needed, appends particles placed by hash01. Motions are weighted to fade out at both ends of a
 * clip or section, which is what lets them follow one another without a jump.
 */
#include "PetChoreography.h"

#include "Hash01.h"
#include "PetGeometry.h"

#include <algorithm>
#include <cmath>

namespace ContentGen {

namespace {

using PetGeometry::kPi;

constexpr double kRestArm = 20.0; // arms hanging a little away from the body

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Ease in and out over [0, 1].
double smooth(double t)
{
    // The clamp lets seg be called with times far outside its interval: it then holds at 0 or 1
    // instead of following the cubic away.
    t = clamp01(t);
    return t * t * (3.0 - 2.0 * t);
}

// 0 before a, 1 after b, eased in between.
double seg(double t, double a, double b) { return smooth((t - a) / (b - a)); }

// 0 outside [a, b], rising to 1 in the middle and falling again.
double bump(double t, double a, double b)
{
    if (t <= a || t >= b)
        return 0.0;
    // Half a sine wave, so the peak lies at the midpoint: bump(t, 0.76, 0.82) reaches 1 at t =
    // 0.79.
    return std::sin(kPi * (t - a) / (b - a));
}

// Not clamped: an s outside 0 to 1 goes past a or b.
double lerp(double a, double b, double s) { return a + (b - a) * s; }

double frac(double v) { return v - std::floor(v); }

// Fades an action's amplitude in at the start and out at the end.
double envelope(double t, double in, double out) { return seg(t, 0.0, in) * (1.0 - seg(t, 1.0 - out, 1.0)); }

// Props grow in from nothing and shrink away, so they never pop between two clips.
double propPop(double t) { return seg(t, 0.0, 0.08) * (1.0 - seg(t, 0.92, 1.0)); }

// Blends the body from a to b by weight w. Prop settings, pour and particles are not blended but
// come from a, so particles have to be added to the result after mixing.
PetPose mix(const PetPose &a, const PetPose &b, double w)
{
    PetPose r = a;
    r.x = lerp(a.x, b.x, w);
    r.lift = lerp(a.lift, b.lift, w);
    r.tilt = lerp(a.tilt, b.tilt, w);
    r.squashX = lerp(a.squashX, b.squashX, w);
    r.squashY = lerp(a.squashY, b.squashY, w);
    r.turn = lerp(a.turn, b.turn, w);
    r.armLeft = lerp(a.armLeft, b.armLeft, w);
    r.armRight = lerp(a.armRight, b.armRight, w);
    r.footLiftLeft = lerp(a.footLiftLeft, b.footLiftLeft, w);
    r.footLiftRight = lerp(a.footLiftRight, b.footLiftRight, w);
    r.eyeOpen = lerp(a.eyeOpen, b.eyeOpen, w);
    // A flag cannot be blended, so it flips halfway. Callers that want one eye style through a
    // whole section set it again on the result.
    r.eyesHappy = w < 0.5 ? a.eyesHappy : b.eyesHappy;
    r.lookX = lerp(a.lookX, b.lookX, w);
    r.lookY = lerp(a.lookY, b.lookY, w);
    r.mouthOpen = lerp(a.mouthOpen, b.mouthOpen, w);
    r.sproutSway = lerp(a.sproutSway, b.sproutSway, w);
    return r;
}

// Music notes drifting up around the dancer; `seconds` is the running time.
void addNotes(PetPose &pose, double seconds, double strength, int count)
{
    for (int j = 0; j < count; ++j) {
        // Each note repeats every 1.6 seconds, and the j / count offset spreads them evenly: four
        // notes sit a quarter of a cycle apart.
        const double life = frac(seconds / 1.6 + double(j) / count);
        const bool left = (j % 2) == 0;
        const double baseX = left ? 58.0 + 20.0 * hash01(j, 1) : 262.0 - 20.0 * hash01(j, 2);
        Particle p;
        p.kind = Particle::Kind::Note;
        // Frame y grows downwards, so a note climbs from 170 to 50 during its life while swaying
        // sideways.
        p.pos = QPointF(baseX + 10.0 * std::sin(2.0 * kPi * (life * 1.5 + hash01(j, 3))), 170.0 - 120.0 * life);
        p.size = 0.8 + 0.3 * hash01(j, 4);
        p.rotation = (left ? -12.0 : 12.0) + 8.0 * std::sin(2.0 * kPi * life);
        // The alpha is zero at both ends of a life, which hides the jump from the top back to the
        // start.
        p.alpha = strength * bump(life, 0.0, 1.0);
        p.variant = j;
        if (p.alpha > 0.02)
            pose.particles.append(p);
    }
}

void addSparkles(PetPose &pose, double seconds, double strength, int count, double radius)
{
    for (int j = 0; j < count; ++j) {
        const double life = frac(seconds / 0.9 + hash01(j, 7));
        // Even spacing around the circle plus a jitter of up to 0.13 of a turn, so the ring does
        // not look regular.
        const double angle = 2.0 * kPi * (double(j) / count + 0.13 * hash01(j, 8));
        Particle p;
        p.kind = Particle::Kind::Sparkle;
        // An ellipse around (160, 170), wider than it is high: radius 96 gives half-axes of 110.4
        // and 86.4.
        p.pos = QPointF(160.0 + radius * 1.15 * std::cos(angle), 190.0 + radius * 0.9 * std::sin(angle) - 20.0);
        p.size = 0.6 + 0.6 * bump(life, 0.0, 1.0);
        p.rotation = 45.0 * life;
        p.alpha = strength * bump(life, 0.0, 1.0);
        p.variant = j;
        if (p.alpha > 0.02)
            pose.particles.append(p);
    }
}

} // namespace

PetPose PetChoreography::neutral() { return PetPose{}; }

PetPose PetChoreography::pose(const QString &clip, int frame, int frameCount)
{
    // Handled before t is computed, because a loop must not repeat its first pose on its last
    // frame as the actions do.
    if (clip == QLatin1String("idle"))
        return idle(frame, frameCount);
    // Actions reach their last pose on their last frame, which is the idle pose again.
    const double t = frameCount > 1 ? double(frame) / double(frameCount - 1) : 0.0;
    if (clip == QLatin1String("drink"))
        return drink(t);
    if (clip == QLatin1String("stretch"))
        return stretch(t);
    if (clip == QLatin1String("loosen_soil"))
        return loosenSoil(t);
    if (clip == QLatin1String("sow"))
        return sow(t);
    if (clip == QLatin1String("water"))
        return water(t);
    if (clip == QLatin1String("dance_tamsel"))
        return danceTamsel(t);
    if (clip == QLatin1String("dance_pemri"))
        return dancePemri(t);
    if (clip == QLatin1String("dance"))
        return dance(t);
    // An unknown clip name is not an error; it gives a still, neutral pet.
    return neutral();
}

// Breath, arms and sprout all follow one phase, so they return together to their starting values
// when the loop wraps.
PetPose PetChoreography::idle(int frame, int frameCount)
{
    PetPose p = neutral();
    if (frameCount < 2)
        return p;
    // One slow breath per loop: frame 0 rests, the middle frame is the fullest breath.
    const double u = double(frame) / double(frameCount);
    const double phase = 2.0 * kPi * u;
    const double breath = (1.0 - std::cos(phase)) / 2.0;
    p.squashY = 1.0 + 0.035 * breath;
    p.squashX = 1.0 + 0.02 * breath;
    p.armLeft = p.armRight = kRestArm + 8.0 * breath;
    p.sproutSway = 6.0 * std::sin(phase);
    // A single blink per loop, fully closed at u = 0.79.
    p.eyeOpen = 1.0 - bump(u, 0.76, 0.82);
    return p;
}

PetPose PetChoreography::drink(double t)
{
    PetPose p = neutral();
    p.prop = Prop::Cup;
    p.propScale = propPop(t);
    p.propTime = t * 2.0;
    // The difference of two ramps makes a plateau: the arm is fully raised from 0.28 to 0.72 and
    // down again at 0.88. The later ramp must start after the first has finished.
    const double reach = seg(t, 0.06, 0.28) - seg(t, 0.72, 0.88);
    p.armRight = lerp(kRestArm, -108.0, reach);
    p.armLeft = kRestArm + 10.0 * reach;
    // The sip lies inside the reach: it starts at 0.30, after the arm has arrived, and is over by
    // 0.70, before the arm starts to drop at 0.72.
    const double sip = seg(t, 0.30, 0.40) * (1.0 - seg(t, 0.62, 0.70));
    p.propAngle = -38.0 * sip;
    p.squashY = 1.0 + 0.02 * sip + 0.012 * std::sin(2.0 * kPi * 5.0 * t) * sip;
    p.tilt = -3.0 * sip;
    p.eyeOpen = 1.0 - sip;
    // A contented "ahh" after the last sip.
    const double ahh = bump(t, 0.72, 0.98);
    // The eye style changes at 0.71, when the sip has ended and the eyes are fully open again. The
    // assignment replaces the sip's eyeOpen, and the factor 1.6 with its cap keeps the eyes shut
    // through the middle of the sigh.
    if (t > 0.71) {
        p.eyesHappy = true;
        p.eyeOpen = 1.0 - std::min(1.0, ahh * 1.6);
    }
    p.mouthOpen = 0.55 * ahh;
    p.squashY += 0.03 * ahh;
    p.sproutSway = 8.0 * ahh - 5.0 * sip;
    addSparkles(p, t * 2.0, std::min(1.0, ahh * 1.5), 3, 96.0);
    return p;
}

PetPose PetChoreography::stretch(double t)
{
    PetPose p = neutral();
    // Arms and body are fully stretched from 0.38 to 0.62. The same s drives all three, and the
    // body narrows as it grows taller.
    const double s = seg(t, 0.05, 0.38) - seg(t, 0.62, 0.86);
    p.armLeft = p.armRight = lerp(kRestArm, 148.0, s);
    p.squashY = 1.0 + 0.10 * s;
    p.squashX = 1.0 - 0.07 * s;
    const double hold = bump(t, 0.36, 0.64);
    // One full sway to each side, since (t - 0.36) / 0.28 runs from 0 to 1 over the hold. The hold
    // factor is zero outside that span, so the sine has no effect there.
    p.tilt = 5.0 * std::sin(2.0 * kPi * (t - 0.36) / 0.28) * hold;
    const double settle = bump(t, 0.82, 0.99);
    // Adjusts the squash set above, so it must come after those assignments. The dip starts at
    // 0.82, while the stretch is still easing out until 0.86.
    p.squashY -= 0.045 * settle;
    p.squashX += 0.03 * settle;
    // Closed from 0.28 to 0.80, then opening again until 0.92.
    p.eyeOpen = clamp01(1.0 - seg(t, 0.10, 0.28) + seg(t, 0.80, 0.92));
    p.mouthOpen = 0.85 * bump(t, 0.24, 0.68);
    p.sproutSway = -1.6 * p.tilt + 10.0 * bump(t, 0.1, 0.45) - 8.0 * settle;
    return p;
}

namespace {

// With a stroke length of 0.40 the strokes cover 0.08 to 0.48 and 0.50 to 0.90. They do not
// overlap, and both fall where propPop holds the hoe at full size, from 0.08 to 0.92.
constexpr double kHoeStarts[2] = {0.08, 0.50};
constexpr double kHoeStroke = 0.40;
constexpr double kHoeImpact = 0.72; // fraction of a stroke when the blade strikes

// The hoe motion without the flying soil.
PetPose hoeStroke(double t)
{
    PetPose p = PetChoreography::neutral();
    p.prop = Prop::Hoe;
    p.propScale = propPop(t);
    // Stepping aside makes room for the blade on the right of the frame.
    p.x = -24.0 * seg(t, 0.0, 0.08) * (1.0 - seg(t, 0.92, 1.0));
    // Carried upright at rest; each stroke lifts the hoe overhead and brings it down in front.
    const double restArm = 30.0, restHoe = 172.0, upArm = 150.0, upHoe = 200.0, downArm = 40.0, downHoe = 30.0;
    // These carrying values stay in force whenever no stroke is running. The three phases below
    // join without a jump because each starts from the values the previous one ends on.
    double arm = restArm, hoe = restHoe, lean = 0.0, squash = 0.0, effort = 0.0;
    for (double start : kHoeStarts) {
        const double u = (t - start) / kHoeStroke;
        if (u < 0.0 || u > 1.0)
            continue;
        if (u < 0.55) {
            const double r = smooth(u / 0.55);
            arm = lerp(restArm, upArm, r);
            hoe = lerp(restHoe, upHoe, r);
            lean = -4.0 * r;
            squash = 0.04 * r;
            effort = r;
        } else if (u < kHoeImpact) {
            // Squaring makes the blade speed up as it falls: halfway through this phase only a
            // quarter of the way is done, and it is fastest at the strike.
            const double s = std::pow((u - 0.55) / (kHoeImpact - 0.55), 2.0);
            arm = lerp(upArm, downArm, s);
            hoe = lerp(upHoe, downHoe, s);
            lean = lerp(-4.0, 5.0, s);
            squash = lerp(0.04, -0.06, s);
            effort = 1.0;
        } else {
            const double r = smooth((u - kHoeImpact) / (1.0 - kHoeImpact));
            arm = lerp(downArm, restArm, r);
            hoe = lerp(downHoe, restHoe, r);
            lean = lerp(5.0, 0.0, r);
            squash = lerp(-0.06, 0.0, r);
            effort = 1.0 - r;
        }
    }
    // The paw moves to its carrying place as the hoe appears, and back as it goes.
    p.armRight = lerp(kRestArm, arm, p.propScale);
    p.propAngle = hoe;
    p.tilt = lean;
    p.squashY = 1.0 + squash;
    // The width moves against the height, so the body seems to keep its volume: a squash of -0.06
    // gives a height of 0.94 and a width of 1.042.
    p.squashX = 1.0 - 0.7 * squash;
    p.armLeft = kRestArm + 26.0 * effort;
    p.lookX = 3.0 * effort;
    p.lookY = 2.0 * effort;
    p.sproutSway = -2.0 * lean;
    return p;
}

} // namespace

PetPose PetChoreography::loosenSoil(double t)
{
    PetPose p = hoeStroke(t);
    // Clods of soil thrown up where the blade struck.
    for (int k = 0; k < 2; ++k) {
        // The strikes fall at 0.08 + 0.40 * 0.72 = 0.368 and at 0.788. Clods live for 0.18 after
        // that, so the second lot is gone by 0.968, before the clip ends.
        const double impact = kHoeStarts[k] + kHoeStroke * kHoeImpact;
        const double dt = t - impact;
        if (dt < 0.0 || dt > 0.18)
            continue;
        // The pose is computed again for the moment of impact, so the clods start from where the
        // blade struck and do not follow the hoe as it rises. This needs hoeStroke to stay free of
        // particles and to depend on t alone.
        QPointF origin = PetGeometry::hoeBladeInFrame(hoeStroke(impact));
        origin.setY(std::min(origin.y(), 306.0));
        const double life = dt / 0.18;
        for (int i = 0; i < 8; ++i) {
            // The second hash argument mixes the stroke index with a separate offset per property,
            // so speed, size and rotation vary independently and the two strokes throw different
            // patterns.
            const double vx = -140.0 + 260.0 * hash01(i, k + 11);
            const double vy = -260.0 - 160.0 * hash01(i, k + 21);
            const double y = vy * dt + 2400.0 * dt * dt;
            Particle d;
            d.kind = Particle::Kind::Dirt;
            // A clod is back at its starting height when dt = -vy / 2400, between about 0.108 and
            // 0.175. The min stops it sinking further, and the clamp keeps it inside the frame's
            // sides.
            d.pos = QPointF(std::clamp(origin.x() + vx * dt, 8.0, 312.0), origin.y() + std::min(0.0, y));
            d.size = 0.8 + 0.7 * hash01(i, k + 31);
            d.rotation = 360.0 * hash01(i, k + 41) + 500.0 * dt;
            d.alpha = 1.0 - std::pow(life, 3.0);
            d.variant = i;
            p.particles.append(d);
        }
    }
    return p;
}

namespace {

// Timing of the three handfuls of seed: the throw begins at start and lasts 0.26.
constexpr double kSowStarts[3] = {0.08, 0.32, 0.56};
constexpr double kSowLength = 0.26;
constexpr double kSowRelease = 0.58; // fraction of a throw when the seeds leave the hand
constexpr double kSeedGravity = 4200.0; // frame pixels per action-length squared

double sowArm(double t)
{
    // Neighbouring throws overlap by 0.02, for example 0.08 to 0.34 and 0.32 to 0.58. The first
    // match returns, so the earlier throw decides the arm there and the starts must stay in
    // ascending order.
    for (double start : kSowStarts) {
        const double u = (t - start) / kSowLength;
        if (u < 0.0 || u > 1.0)
            continue;
        if (u < 0.35)
            return lerp(kRestArm, -34.0, smooth(u / 0.35));
        // The swing starts fast and slows towards 118. At the release, u = 0.58, the eased
        // fraction is about 0.88, which puts the arm near 100.
        if (u < 0.7)
            return lerp(-34.0, 118.0, 1.0 - std::pow(1.0 - (u - 0.35) / 0.35, 2.0));
        return lerp(118.0, kRestArm, smooth((u - 0.7) / 0.3));
    }
    return kRestArm;
}

} // namespace

PetPose PetChoreography::sow(double t)
{
    PetPose p = neutral();
    p.prop = Prop::SeedBag;
    p.propScale = propPop(t);
    const double hold = seg(t, 0.0, 0.08) * (1.0 - seg(t, 0.9, 1.0));
    p.armLeft = lerp(kRestArm, -38.0, hold);
    p.armRight = sowArm(t);
    double hop = 0.0;
    // Each hop spans 45 to 90 percent of its throw, the first from 0.197 to 0.314. The spans do
    // not overlap, so the sum never exceeds 1.
    for (double start : kSowStarts)
        hop += bump(t, start + kSowLength * 0.45, start + kSowLength * 0.9);
    p.lift = 5.0 * hop;
    p.tilt = 3.0 * hop;
    const double joy = seg(t, 0.12, 0.2) * (1.0 - seg(t, 0.84, 0.94));
    p.eyesHappy = true;
    p.eyeOpen = 1.0 - joy;
    p.mouthOpen = 0.3 * joy;
    p.sproutSway = 6.0 * std::sin(2.0 * kPi * 3.0 * t) * joy;
    // Seeds fly from the hand in an arc and settle on the ground, then fade.
    for (int k = 0; k < 3; ++k) {
        const double release = kSowStarts[k] + kSowLength * kSowRelease;
        const double dt = t - release;
        if (dt < 0.0)
            continue;
        // The hand is located from a neutral pose with only the arm set for the release, so the
        // origin stays the same for all later frames. The hop's lift and tilt do not enter it.
        PetPose at = neutral();
        at.armRight = sowArm(release);
        const QPointF hand = PetGeometry::handInFrame(at, true);
        for (int i = 0; i < 7; ++i) {
            const double vx = -500.0 + 720.0 * hash01(i, k + 51);
            const double vy = -300.0 - 120.0 * hash01(i, k + 61);
            const double groundY = 300.0 + 14.0 * hash01(i, k + 71);
            double x = hand.x() + vx * dt;
            double y = hand.y() + vy * dt + kSeedGravity * dt * dt;
            double alpha = 1.0;
            // The arc is worked out directly from dt with no state from earlier frames, so a
            // landed seed's resting place has to be solved for again on each frame.
            if (y > groundY) {
                // Landed: find where, and let it rest there a moment.
                const double a = kSeedGravity, b = vy, c = hand.y() - groundY;
                // The larger root of a*t*t + b*t + c = 0, where a is kSeedGravity itself because
                // the arc above has no factor of one half. With the hand at 200, the ground at 300
                // and vy = -300, the seed lands after about 0.194. Using land instead of dt for x
                // stops it sliding on.
                const double land = (-b + std::sqrt(b * b - 4.0 * a * c)) / (2.0 * a);
                x = hand.x() + vx * land;
                y = groundY;
                alpha = 1.0 - seg(dt - land, 0.02, 0.09);
            }
            x = std::clamp(x, 8.0, 312.0);
            if (alpha <= 0.01)
                continue;
            Particle s;
            s.kind = Particle::Kind::Seed;
            s.pos = QPointF(x, y);
            s.size = 1.15 + 0.45 * hash01(i, k + 81);
            // The spin stops at dt = 0.2 after adding 180 degrees.
            s.rotation = 360.0 * hash01(i, k + 91) + 900.0 * std::min(dt, 0.2);
            s.alpha = alpha;
            s.variant = i;
            p.particles.append(s);
        }
    }
    return p;
}

PetPose PetChoreography::water(double t)
{
    PetPose p = neutral();
    p.prop = Prop::WateringCan;
    p.propScale = propPop(t);
    p.x = -30.0 * seg(t, 0.0, 0.1) * (1.0 - seg(t, 0.9, 1.0));
    p.propTime = t * 2.0;
    // Raise, tip and pour are nested: the can goes up first, then tilts, then water flows, and
    // they end in the reverse order. Water stops at 0.80, the tilt ends at 0.86 and the arm is
    // down at 0.96. Moving one ramp means checking the other two.
    const double raise = seg(t, 0.04, 0.2) - seg(t, 0.82, 0.96);
    const double tip = seg(t, 0.16, 0.3) - seg(t, 0.74, 0.86);
    p.armRight = kRestArm + 78.0 * raise;
    p.propAngle = 40.0 * tip;
    p.pour = seg(t, 0.24, 0.32) - seg(t, 0.72, 0.8);
    p.tilt = 4.0 * raise;
    // Multiplying by pour confines the bobbing to the time water is flowing and fades it with the
    // stream.
    p.lift = 1.5 * std::sin(2.0 * kPi * 4.0 * t) * p.pour;
    p.lookX = 4.0 * raise;
    p.lookY = 3.0 * raise;
    p.mouthOpen = 0.18 * p.pour;
    p.armLeft = kRestArm + 8.0 * raise;
    p.sproutSway = -6.0 * raise + 3.0 * std::sin(2.0 * kPi * 2.0 * t) * p.pour;
    return p;
}

PetPose PetChoreography::danceTamsel(double t)
{
    PetPose p = neutral();
    const double env = envelope(t, 0.06, 0.08);
    const double beat = 6.0 * t; // six beats in three seconds
    // The sine changes sign on each beat, giving three sways to each side, while its absolute
    // value gives six hops. Tilt, sideways step, arms and feet all use the same side value and so
    // stay in step.
    const double side = std::sin(kPi * beat);
    const double hop = std::abs(side);
    // Close to 1 only near the ground: at hop = 0.5 it is already down to 0.0625, so the squash
    // reads as a short landing.
    const double land = std::pow(1.0 - hop, 4.0);
    p.lift = 16.0 * hop * env;
    p.squashY = 1.0 - 0.08 * land * env + 0.03 * hop * env;
    p.squashX = 1.0 + 0.06 * land * env;
    p.tilt = 8.0 * side * env;
    p.x = 10.0 * side * env;
    p.armLeft = lerp(kRestArm, 100.0 + 55.0 * side, env);
    p.armRight = lerp(kRestArm, 100.0 - 55.0 * side, env);
    p.footLiftLeft = 7.0 * std::max(0.0, side) * env;
    p.footLiftRight = 7.0 * std::max(0.0, -side) * env;
    p.eyesHappy = true;
    // With the happy style set throughout, the eyes close and reopen through env alone.
    p.eyeOpen = 1.0 - env;
    p.mouthOpen = 0.55 * env;
    p.sproutSway = -1.8 * p.tilt;
    addNotes(p, t * 3.0, env, 4);
    return p;
}

PetPose PetChoreography::dancePemri(double t)
{
    const PetPose base = neutral();
    PetPose p = base;
    const double seconds = t * 12.375;
    const double beat = seconds * 2.0;
    // Weight of one section, easing over 0.025 at each end. Every section starts and ends on the
    // base pose, so the limits passed here must match those of the if chain or the pet would jump
    // at the seam.
    auto section = [&](double a, double b) { return seg(t, a, a + 0.025) * (1.0 - seg(t, b - 0.025, b)); };

    // Side steps with both arms waving overhead.
    if (t < 0.26) {
        const double w = section(0.0, 0.26);
        // A full side-to-side sway takes four beats, while the lift below bounces once per beat.
        const double side = std::sin(kPi * beat / 2.0);
        PetPose a = base;
        a.x = 22.0 * side;
        a.tilt = 7.0 * side;
        a.lift = 6.0 * std::abs(std::sin(kPi * beat));
        a.armLeft = 150.0 + 18.0 * std::sin(kPi * beat);
        a.armRight = 150.0 - 18.0 * std::sin(kPi * beat);
        a.footLiftLeft = 6.0 * std::max(0.0, -side);
        a.footLiftRight = 6.0 * std::max(0.0, side);
        a.eyesHappy = true;
        a.eyeOpen = 0.0;
        a.mouthOpen = 0.5;
        a.sproutSway = -1.5 * a.tilt;
        p = mix(base, a, w);
        // Overrides the flip at half weight in mix, so the eyes keep one style while they close
        // and open.
        p.eyesHappy = true;
    } else if (t < 0.43) {
        // Two twirls on the spot, arms out like a top.
        const double w = section(0.26, 0.43);
        PetPose a = base;
        a.turn = 720.0 * seg(t, 0.28, 0.41);
        a.armLeft = a.armRight = 95.0;
        a.lift = 5.0 + 5.0 * std::abs(std::sin(kPi * beat));
        a.mouthOpen = 0.35;
        a.sproutSway = 14.0 * std::sin(2.0 * kPi * seg(t, 0.28, 0.41) * 2.0);
        p = mix(base, a, w);
        // The turn is taken unblended. Scaled by w, it would run back from 720 towards 0 as the
        // section fades out, and the pet would spin backwards. Whole turns end facing the way they
        // began.
        p.turn = a.turn;
    } else if (t < 0.67) {
        // Three big jumps, arms thrown up at the top of each.
        const double u = (t - 0.43) / 0.24;
        const double w = section(0.43, 0.67);
        // Three jumps share the section, so each takes 0.08 of the clip and the phase restarts at
        // 0 when the pet is on the ground.
        const double jumpPhase = frac(u * 3.0);
        const double air = std::sin(kPi * jumpPhase);
        const double land = std::pow(1.0 - air, 6.0);
        PetPose a = base;
        a.lift = 36.0 * air;
        a.armLeft = a.armRight = 40.0 + 125.0 * air;
        a.squashY = 1.0 - 0.1 * land + 0.05 * air;
        a.squashX = 1.0 + 0.08 * land - 0.03 * air;
        a.footLiftLeft = a.footLiftRight = 5.0 * air;
        a.mouthOpen = 0.4 + 0.4 * air;
        a.eyesHappy = true;
        a.eyeOpen = 1.0 - air;
        a.sproutSway = 12.0 * std::sin(2.0 * kPi * jumpPhase);
        p = mix(base, a, w);
        p.eyesHappy = true;
        // Added after mix, which would otherwise drop them. The strength follows air, so the
        // sparkles peak at the top of each jump.
        addSparkles(p, seconds, w * air, 5, 110.0);
    } else if (t < 0.89) {
        // A quick wiggle with pumping arms.
        const double u = (t - 0.67) / 0.22;
        const double w = section(0.67, 0.89);
        const double wig = std::sin(2.0 * kPi * 5.0 * u);
        PetPose a = base;
        a.tilt = 10.0 * wig;
        a.x = 6.0 * wig;
        a.lift = 4.0 * std::abs(wig);
        a.armLeft = 70.0 + 55.0 * wig;
        a.armRight = 70.0 - 55.0 * wig;
        a.footLiftLeft = 5.0 * std::max(0.0, wig);
        a.footLiftRight = 5.0 * std::max(0.0, -wig);
        a.eyesHappy = true;
        a.eyeOpen = 0.0;
        a.mouthOpen = 0.6;
        a.sproutSway = -1.8 * a.tilt;
        p = mix(base, a, w);
        p.eyesHappy = true;
    } else {
        // The final pose: arms up in a V, then a bow back to standing.
        const double w = bump(t, 0.895, 0.995);
        PetPose a = base;
        a.armLeft = a.armRight = 150.0;
        a.lift = 8.0;
        a.squashY = 1.05;
        a.squashX = 0.97;
        a.mouthOpen = 0.7;
        a.eyesHappy = true;
        a.eyeOpen = 0.0;
        // The factor 1.4 with its cap holds the full pose for about half of the bump. From t =
        // 0.995 on the weight is zero and the pet stands in its base pose.
        p = mix(base, a, std::min(1.0, w * 1.4));
        p.eyesHappy = true;
        addSparkles(p, seconds, w, 6, 112.0);
    }
    // Comes after the branches because each of them replaces p. One envelope over the whole clip
    // keeps the notes drifting across the section changes.
    addNotes(p, seconds, envelope(t, 0.02, 0.05), 4);
    return p;
}

PetPose PetChoreography::dance(double t)
{
    const PetPose base = neutral();
    PetPose p = base;
    if (t < 0.46) {
        // Two hops with arms out.
        const double w = seg(t, 0.0, 0.05) * (1.0 - seg(t, 0.42, 0.46));
        // A hop lasts 0.23, so two fill the section up to 0.46 and the second ends on the ground.
        const double phase = frac(t / 0.23);
        const double air = std::sin(kPi * phase);
        const double land = std::pow(1.0 - air, 5.0);
        PetPose a = base;
        a.lift = 20.0 * air;
        a.armLeft = a.armRight = 60.0 + 60.0 * air;
        a.squashY = 1.0 - 0.08 * land + 0.04 * air;
        a.squashX = 1.0 + 0.06 * land;
        a.eyesHappy = true;
        a.eyeOpen = 0.0;
        a.mouthOpen = 0.5;
        a.sproutSway = 10.0 * std::sin(2.0 * kPi * phase);
        p = mix(base, a, w);
        p.eyesHappy = true;
    } else if (t < 0.76) {
        // One twirl.
        const double w = seg(t, 0.46, 0.5) * (1.0 - seg(t, 0.72, 0.76));
        PetPose a = base;
        a.turn = 360.0 * seg(t, 0.48, 0.74);
        a.armLeft = a.armRight = 90.0;
        a.lift = 6.0;
        a.mouthOpen = 0.3;
        p = mix(base, a, w);
        // Unblended as in dancePemri, so the fade-out does not unwind the twirl.
        p.turn = a.turn;
    } else {
        // Zero again at t = 1, so the last frame is the base pose apart from the eye style.
        const double w = bump(t, 0.76, 1.0);
        PetPose a = base;
        a.armLeft = a.armRight = 150.0;
        a.lift = 6.0;
        a.mouthOpen = 0.7;
        a.eyesHappy = true;
        a.eyeOpen = 0.0;
        p = mix(base, a, std::min(1.0, w * 1.5));
        p.eyesHappy = true;
        addSparkles(p, t * 2.2, w, 5, 108.0);
    }
    return p;
}

} // namespace ContentGen
