#pragma once

#include "PetPose.h"

#include <QString>

namespace ContentGen {

// The motion of every action: a pure function from (action, frame, frame count) to a pose.
// Actions start and end on the idle pose, so a switch between clips never jumps.
class PetChoreography {
public:
    static PetPose pose(const QString &clip, int frame, int frameCount);

    // The neutral standing pose: frame 0 of the idle loop.
    static PetPose neutral();

private:
    static PetPose idle(int frame, int frameCount);
    static PetPose drink(double t);
    static PetPose stretch(double t);
    static PetPose loosenSoil(double t);
    static PetPose sow(double t);
    static PetPose water(double t);
    static PetPose danceTamsel(double t);
    static PetPose dancePemri(double t);
    static PetPose dance(double t);
};

} // namespace ContentGen
