#pragma once

#include "quietlume/audio/quietlume_audio_engine.h"

#include <vector>

namespace quietlume {

// The cancellation flag of one of the object's main-thread tasks (the rolling capture,
// the encoder release). The task tests it after every wait; only the main thread
// touches it, so it needs no atomic.
struct QuietlumeAudioEngine::TaskFlag {
    bool cancelled = false;
};

// The latest conditioning: a prompt change (send the texts, wait for the encoders,
// reconcile the audio slot, arm the encoder release, then ramp) or a ramp alone.
struct QuietlumeAudioEngine::Conditioning {
    enum class Stage { changingPrompts, ramping, finished };

    bool cancelled = false;
    Stage stage = Stage::ramping;
    // Where the ramp goes; a conditioning with the same anchors may move it while the
    // prompt change has not reached its ramp.
    std::vector<float> target;
    double crossfadeSeconds = 0.0;
};

}  // namespace quietlume
