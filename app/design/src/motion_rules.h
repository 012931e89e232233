#pragma once

// When endless motion may run, and how often it needs a new picture. A desktop
// companion is on screen all day: motion nobody can see, or steps finer than a
// pixel, only cost the user's battery.

namespace quietlume {

// Everything that decides whether an endless motion (a turning record, a
// breathing dot, a drifting backdrop) runs.
struct MotionSight {
    bool wanted;        // the view asks for it: music plays, the dot should breathe
    bool reduceMotion;  // the user asked for less motion
    bool itemVisible;   // the item and every item above it are visible
    bool windowShown;   // its window is shown and not minimised
    bool windowUncovered;  // no other windows cover its window whole
    bool screensAwake;  // the displays are awake and the session unlocked
};

bool motionRuns(const MotionSight &sight);

// The display's own pace: no motion asks for pictures faster than this.
inline constexpr int kFrameMs = 16;

// How long a disc of `diameter` turning at `degreesPerSecond` may show one angle:
// until what turns visibly has moved half a pixel, but never shorter than a
// display frame; 0 when it does not turn. Its grooves and rims are circles that
// look the same at every angle: what shows the turn (the body's highlight, the
// title) lies within a quarter of the diameter from the centre.
int spinStepMs(double diameter, double degreesPerSecond);

// The breathing dot: bright (1) to dim (0) and back, easing in and out over
// 1.9 s each way, starting bright.
inline constexpr double kBreathHalfSeconds = 1.9;
double breathLevel(double seconds);
// A step of the breath changes the dot's opacity by 3 % at most, too little to see.
inline constexpr int kBreathStepMs = 80;

// The backdrops drift by a few points a second as soft light: one new picture a
// second moves nothing by a visible step.
inline constexpr int kBackdropStepMs = 1000;

}  // namespace quietlume
