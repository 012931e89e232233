/*
 * Turns typing activity and session phases into occasional blend commands. The submit() calls only
 * store the latest signals and phase marks; tick() does the work: it steps the momentum, computes
 * targets from it and the phase, eases the state towards them, and then decides whether to speak.
 * The first tick comes first in that decision, then a wind-down, the lift, the settle-in and last
 * an ordinary change, which alone is rate limited. Changes are measured against the last command
 * sent, not the last tick, so small drifts add up until they are worth sending.
 */
#include "quietlume/controller/controller_core.h"

#include "quietlume/controller/anchor_weights.h"
#include "quietlume/controller/change_crossfade.h"

#include <algorithm>
#include <cmath>

namespace quietlume {

namespace {

constexpr double kSmallestTickStep = 0.001;
constexpr double kFirstTickStep = 0.5;  // the loop's own period
constexpr double kInitialCrossfade = 2;
// Three stages of the cascade; the output leans on the last, slowest one.
constexpr double kMomentumStage3Share = 0.85;

QString reasonText(std::string_view raw) { return QString::fromLatin1(raw.data(), qsizetype(raw.size())); }

float largestChange(const std::vector<float> &weights, const std::vector<float> &previous)
{
    // Weights without a counterpart are ignored, so an empty `previous` gives 0, which is no
    // change.
    float largest = 0;
    const std::size_t common = std::min(weights.size(), previous.size());
    for (std::size_t i = 0; i < common; ++i) largest = std::max(largest, std::abs(weights[i] - previous[i]));
    return largest;
}

}  // namespace

std::optional<double> changeCrossfade(float largestChange)
{
    using C = ControllerCore;
    // Written as a negation so that NaN is held back too. A change of 0.1 gives 4 + 4 * 0.3 = 5.2
    // s.
    if (!(largestChange > C::emitThreshold)) return std::nullopt;
    return C::crossfadeMin + (C::crossfadeMax - C::crossfadeMin) * std::min(3.0 * double(largestChange), 1.0);
}

ControllerCore::ControllerCore(QStringList anchors) : anchors_(std::move(anchors)) {}

void ControllerCore::setEnabled(Stimulus stimulus, bool on) { enabled_[stimulus] = on; }

// std::clamp would pass a NaN through, so it becomes 0 first.
void ControllerCore::setIntensity(double value) { intensity_ = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0); }

void ControllerCore::submit(const ActivitySignal &activity) { latestActivity_ = activity; }

void ControllerCore::submit(const PhaseSignal &phase)
{
    latestPhase_ = phase;
    // Compared before the marks below are updated. elapsedTotal runs on across phases, so its
    // value at the start of a focus is kept: with a start at 1800 s, a signal at 1860 s is 60 s
    // into the phase.
    if (phase.kind == SessionPhaseKind::focus &&
        (lastPhaseKind_ != SessionPhaseKind::focus || lastCycleIndex_ != phase.cycleIndex))
        focusStartElapsed_ = phase.elapsedTotal;
    lastPhaseKind_ = phase.kind;
    lastCycleIndex_ = phase.cycleIndex;
    // A wind-down called off (the phase was extended) may send its command again.
    if (!phase.isWindingDown && windDownEmittedFor_ == PhaseMark{phase.kind, phase.cycleIndex})
        windDownEmittedFor_.reset();
}

bool ControllerCore::isWindingDown() const
{
    // Either switch is enough; the wind-down is ignored only with both off.
    return latestPhase_ && latestPhase_->isWindingDown &&
           (isEnabled(Stimulus::pomodoroPhase) || isEnabled(Stimulus::sessionDeadline));
}

void ControllerCore::stepMomentum(double target, double tau, double dt)
{
    // Derived from dt, so late or uneven ticks keep the same time constant: 0.5 s at a tau of 12
    // gives about 0.04. Each stage follows the one before it, already updated in this step, which
    // smooths out short bursts.
    const double k = 1.0 - std::exp(-dt / tau);
    momentumStage1_ += k * (target - momentumStage1_);
    momentumStage2_ += k * (momentumStage1_ - momentumStage2_);
    momentumStage3_ += k * (momentumStage2_ - momentumStage3_);
    momentum_ = kMomentumStage3Share * momentumStage3_ + (1.0 - kMomentumStage3Share) * momentumStage2_;
}

void ControllerCore::updateMomentum(double now, double dt)
{
    // With typing switched off the momentum stays frozen where it is; it does not fall.
    if (!isEnabled(Stimulus::typing)) return;
    if (latestActivity_ && latestActivity_->eventsPerSecond >= activeThreshold) {
        lastActiveAt_ = now;
        // One event per second drives at 0.5, two or more at 1.
        const double drive = std::min(latestActivity_->eventsPerSecond / typingSaturation, 1.0);
        // Within an active stretch the target never drops, and a new stretch never
        // starts below where the first stage already is.
        activeTargetHold_ = std::max(drive, activeTargetHold_.value_or(momentumStage1_));
        stepMomentum(*activeTargetHold_, tauRise, dt);
    } else if (lastActiveAt_ && now - *lastActiveAt_ >= thinkingGraceSeconds) {
        activeTargetHold_.reset();
        stepMomentum(0, tauFall, dt);
    }
}

ControllerCore::Targets ControllerCore::computeTargets() const
{
    Targets t;
    // Momentum 0 to 1 maps onto the band: 0.5 gives 0.5375.
    t.momentumEnergy = bandFloor + (bandCeil - bandFloor) * momentum_;
    const bool phaseKnown = latestPhase_.has_value();
    t.resting = isEnabled(Stimulus::pomodoroPhase) && phaseKnown && latestPhase_->kind == SessionPhaseKind::breakTime;
    t.proximity = isEnabled(Stimulus::sessionDeadline) && phaseKnown ? latestPhase_->cutoffProximity : 0.0;

    double ramp = 1;
    if (isEnabled(Stimulus::pomodoroPhase) && phaseKnown && latestPhase_->kind == SessionPhaseKind::focus &&
        !latestPhase_->isWindingDown) {
        const double intoPhase = std::max(latestPhase_->elapsedTotal - focusStartElapsed_, 0.0);
        // Rebuilt from each signal, so extending the phase also moves the lift zone. A focus of
        // 1500 s lifts in its last 300 s.
        const double total = intoPhase + latestPhase_->remainingInPhase;
        t.liftZone = total > 0 && latestPhase_->remainingInPhase <= liftFraction * total;
        // A focus shorter than 150 s can be settling and in the lift zone at once; tick() tests
        // the lift first.
        t.settling = intoPhase < settleInSeconds;
        ramp = intoPhase / settleInSeconds;
    }

    double band = bandFloor;
    if (t.resting) {
        t.warmth = 0.8;
    } else {
        // A near cutoff takes off up to 0.05, but never below the floor. Full momentum in the lift
        // zone makes 0.80 and is capped at 0.78.
        band = std::min(
            std::max(t.momentumEnergy - deadlineEnergyBias * t.proximity + (t.liftZone ? liftBias : 0.0), bandFloor),
            t.liftZone ? liftCeil : bandCeil);
        t.warmth = 0.6;
    }
    t.energy = t.settling ? bandFloor + ramp * (band - bandFloor) : band;
    t.tension = std::clamp(0.1 + 0.5 * t.proximity, 0.0, 1.0);
    return t;
}

void ControllerCore::markEmissionBaseline(const Targets &targets)
{
    // Moved only when a command goes out, so tick() can tell which input moved more since then.
    lastMomentumEnergy_ = targets.momentumEnergy;
    lastProximity_ = targets.proximity;
}

ConditioningCommand ControllerCore::emitCommand(std::vector<float> weights, double crossfadeSeconds, QString reason,
                                                double wallNow)
{
    // Copied before the move on the next line empties `weights`; the next ticks measure their
    // change against this copy.
    lastEmittedWeights_ = weights;
    ConditioningCommand command{std::move(weights), anchors_, crossfadeSeconds, std::move(reason)};
    lastCommand_ = command;
    lastCommandAt_ = wallNow;
    return command;
}

std::optional<ConditioningCommand> ControllerCore::tick(ClockReading now)
{
    // The lower bound keeps the step positive when two readings are equal or run backwards.
    const double dt = lastTickAt_ ? std::max(now.monotonic - *lastTickAt_, kSmallestTickStep) : kFirstTickStep;
    lastTickAt_ = now.monotonic;
    updateMomentum(now.monotonic, dt);
    const Targets targets = computeTargets();
    energyTarget_ = targets.energy;
    const int count = static_cast<int>(anchors_.size());

    if (!primed_) {
        // The first tick jumps to the targets and always speaks, whatever else holds.
        primed_ = true;
        state_ = {targets.energy, targets.warmth, targets.tension};
        markEmissionBaseline(targets);
        return emitCommand(anchorWeights(energyTarget_, count), kInitialCrossfade, QStringLiteral("initial"), now.wall);
    }

    const double a = 1.0 - std::exp(-dt / energyTau);
    state_.energy += a * (targets.energy - state_.energy);
    state_.warmth += a * (targets.warmth - state_.warmth);
    state_.tension += a * (targets.tension - state_.tension);

    if (isWindingDown()) {
        // A second pull, on top of the ordinary one above, so the reported energy settles between
        // the two targets while the command asks for the full wind-down value.
        state_.energy += a * (windDownTarget - state_.energy);
        const PhaseMark mark{latestPhase_->kind, latestPhase_->cycleIndex};
        // One command per phase and cycle. Returning here also keeps the lift, settle and ordinary
        // commands quiet for the whole wind-down.
        if (windDownEmittedFor_ == mark) return std::nullopt;
        windDownEmittedFor_ = mark;
        markEmissionBaseline(targets);
        // With 6 s left the fade takes 6 s; with 2 s left it takes 4, with 300 s left 8.
        const double crossfade = std::clamp(latestPhase_->remainingInPhase, crossfadeMin, crossfadeMax);
        return emitCommand(anchorWeights(windDownTarget, count), crossfade, QStringLiteral("winddown"), now.wall);
    }

    std::vector<float> weights = anchorWeights(state_.energy, count);
    const float delta = largestChange(weights, lastEmittedWeights_.value_or(std::vector<float>{}));

    if (targets.liftZone) {
        const PhaseMark mark{latestPhase_->kind, latestPhase_->cycleIndex};
        // Sent once per phase and cycle, however small the change. Later ticks in the zone go on
        // to the ordinary rules below.
        if (liftEmittedFor_ != mark) {
            liftEmittedFor_ = mark;
            markEmissionBaseline(targets);
            return emitCommand(std::move(weights), crossfadeMax, QStringLiteral("lift"), now.wall);
        }
    }

    const std::optional<double> changeFade = changeCrossfade(delta);
    if (!changeFade) return std::nullopt;  // held back: measured again, in full, next tick
    const double crossfade = *changeFade;

    if (targets.settling) {
        markEmissionBaseline(targets);
        return emitCommand(std::move(weights), crossfade, QStringLiteral("settle"), now.wall);
    }

    // Credit the change to whichever input moved more since the last command.
    Stimulus dominant = Stimulus::typing;
    // A break always counts as the phase's doing. Otherwise a tie goes to typing.
    if (targets.resting)
        dominant = Stimulus::pomodoroPhase;
    else if (std::abs(targets.momentumEnergy - lastMomentumEnergy_) < std::abs(targets.proximity - lastProximity_))
        dominant = Stimulus::sessionDeadline;

    const auto window = changeWindowStart_.find(dominant);
    // Each stimulus has its own window, so commands with different reasons can follow closely. A
    // refused change leaves the baselines alone and is tried again next tick.
    if (window != changeWindowStart_.end() && now.monotonic - window->second < rateLimitWindow) return std::nullopt;
    changeWindowStart_[dominant] = now.monotonic;
    lastDominant_ = dominant;
    markEmissionBaseline(targets);
    return emitCommand(std::move(weights), crossfade, reasonText(rawValue(dominant)), now.wall);
}

ControllerSnapshot ControllerCore::snapshot() const
{
    // Copied out by value, so the result does not change with later ticks.
    ControllerSnapshot snapshot;
    snapshot.state = state_;
    for (const auto &[stimulus, on] : enabled_) snapshot.enabled.insert(reasonText(rawValue(stimulus)), on);
    snapshot.intensity = intensity_;
    snapshot.momentum = momentum_;
    snapshot.energyTarget = energyTarget_;
    snapshot.lastCommand = lastCommand_;
    snapshot.lastCommandAt = lastCommandAt_;
    snapshot.latestActivity = latestActivity_;
    snapshot.latestPhase = latestPhase_;
    return snapshot;
}

}  // namespace quietlume
