#pragma once

#include <QList>
#include <QPointF>

namespace ContentGen {

// Small things that fly around the pet; positions are in frame pixels.
struct Particle {
    enum class Kind { Seed, Drop, Dirt, Note, Sparkle, Splash };
    Kind kind = Kind::Sparkle;
    QPointF pos;
    double size = 1.0;     // 1 = natural size
    double rotation = 0.0; // degrees
    double alpha = 1.0;
    int variant = 0;       // colour or shape variant
};

enum class Prop { None, Cup, Hoe, SeedBag, WateringCan };

// Everything that changes between two frames of the pet. Angles are degrees; lengths are pixels
// of the 320-pixel frame; the origin of the character is the ground point between its feet.
struct PetPose {
    double x = 0.0;       // horizontal shift of the whole character
    double lift = 0.0;    // height above the ground (jumps, tiptoes)
    double tilt = 0.0;    // lean around the feet, positive to the right
    double squashX = 1.0; // body scale around the feet
    double squashY = 1.0;
    double turn = 0.0;    // rotation about the vertical axis: 0 faces the viewer, 180 the back

    // Arm directions from hanging straight down: positive swings outward, 180 points up,
    // negative swings in front of the body towards the other side.
    double armLeft = 20.0;
    double armRight = 20.0;
    double footLiftLeft = 0.0;
    double footLiftRight = 0.0;

    double eyeOpen = 1.0;   // 0 closed .. 1 open
    bool eyesHappy = false; // closed eyes drawn as arches instead of resting lines
    double lookX = 0.0;     // pupil shift in pixels
    double lookY = 0.0;
    double mouthOpen = 0.0; // 0 a smile .. 1 wide open
    double sproutSway = 0.0;

    Prop prop = Prop::None;
    double propScale = 1.0; // pops props in and out at the ends of an action
    double propAngle = 0.0; // cup or can tilt, hoe handle direction
    double pour = 0.0;      // watering can stream strength, 0..1
    double propTime = 0.0;  // running time in seconds for streams and steam

    QList<Particle> particles;
};

} // namespace ContentGen
