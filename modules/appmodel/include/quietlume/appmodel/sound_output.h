#pragma once

#include "quietlume/audio/audio_output.h"

#include <QString>

#include <functional>
#include <memory>

namespace quietlume {

class QuietlumeAudioEngine;

// The app model's view of the platform output that pulls the engine's sound: made
// once, at the first start, and kept for the process; stops pause it, never detach it.
class SoundOutput {
public:
    enum class Readiness { starting, playing, failed };

    virtual ~SoundOutput() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    // After start(): still opening, playing (or playing through a loss it reports
    // itself), or failed to find any output.
    virtual Readiness readiness() const = 0;
    // The line that says why it failed or what is wrong with it; empty when nothing is.
    virtual QString statusLine() const = 0;
    // Called on the owner's thread whenever statusLine() changes (a lost server, a
    // stall, a recovery).
    virtual void onStatusLineChanged(std::function<void()> handler) = 0;
};

using SoundOutputFactory = std::function<std::unique_ptr<SoundOutput>(QuietlumeAudioEngine &)>;

// The engine's source node on the audio server (PulseAudio first, ALSA as the fallback).
std::unique_ptr<SoundOutput> makeEngineOutput(QuietlumeAudioEngine &engine, AudioOutput::Options options);

}  // namespace quietlume
