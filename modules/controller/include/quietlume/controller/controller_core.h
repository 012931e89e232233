#pragma once

#include "quietlume/controller/conditioning_command.h"
#include "quietlume/controller/control_state.h"
#include "quietlume/controller/controller_snapshot.h"
#include "quietlume/controller/stimulus.h"
#include "quietlume/sensing/activity_signal.h"
#include "quietlume/sensing/clock_reading.h"
#include "quietlume/session/phase_signal.h"

#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace quietlume {

// The reactive controller's rules, synchronous and single-threaded: a slow momentum of
// the user's work, targets from the session phase and the cutoff, an eased control
// state, and the half-second tick that decides which blend changes are worth sending.
// ReactiveController runs one of these on its own executor.
class ControllerCore {
public:
    static constexpr double bandFloor = 0.325;
    static constexpr double bandCeil = 0.75;
    static constexpr double liftCeil = 0.78;
    static constexpr double windDownTarget = 0.15;
    static constexpr double burstRejectionWeight = 0.85;  // declared for tuning; unused
    static constexpr double tauRise = 12;
    static constexpr double tauFall = 60;
    static constexpr double thinkingGraceSeconds = 20;
    static constexpr double typingSaturation = 2;
    static constexpr double activeThreshold = 0.5;
    static constexpr double settleInSeconds = 120;
    static constexpr double liftFraction = 0.2;
    static constexpr double liftBias = 0.05;
    static constexpr double deadlineEnergyBias = 0.05;
    static constexpr double energyTau = 8;
    static constexpr double rateLimitWindow = 10;
    static constexpr float emitThreshold = 0.035f;
    static constexpr double crossfadeMin = 4;
    static constexpr double crossfadeMax = 8;

    // Anchors run calm to lively; callers pass at least two. With fewer the controller
    // still runs, its weights being those anchorWeights gives for that count.
    explicit ControllerCore(QStringList anchors);

    const QStringList &anchors() const { return anchors_; }

    void setEnabled(Stimulus stimulus, bool on);
    void setIntensity(double value);
    void submit(const ActivitySignal &activity);
    void submit(const PhaseSignal &phase);

    // Durations (tick spacing, the thinking grace, the rate limit) are measured on
    // now.monotonic; now.wall is what lastCommandAt records.
    std::optional<ConditioningCommand> tick(ClockReading now);
    std::optional<ConditioningCommand> tick(double now) { return tick(ClockReading::single(now)); }

    ControllerSnapshot snapshot() const;

private:
    struct PhaseMark {
        SessionPhaseKind kind;
        int cycleIndex;
        friend bool operator==(const PhaseMark &, const PhaseMark &) = default;
    };

    struct Targets {
        double momentumEnergy = 0;
        bool resting = false;
        double proximity = 0;
        bool liftZone = false;
        bool settling = false;
        double energy = 0;  // after the settle-in ramp
        double warmth = 0;
        double tension = 0;
    };

    bool isEnabled(Stimulus stimulus) const { return enabled_.at(stimulus); }
    bool isWindingDown() const;
    void updateMomentum(double now, double dt);
    void stepMomentum(double target, double tau, double dt);
    Targets computeTargets() const;
    void markEmissionBaseline(const Targets &targets);
    ConditioningCommand emitCommand(std::vector<float> weights, double crossfadeSeconds, QString reason,
                                    double wallNow);

    QStringList anchors_;
    std::map<Stimulus, bool> enabled_{
        {Stimulus::typing, true}, {Stimulus::pomodoroPhase, true}, {Stimulus::sessionDeadline, true}};
    double intensity_ = 0.5;
    std::optional<ActivitySignal> latestActivity_;
    std::optional<PhaseSignal> latestPhase_;

    double momentumStage1_ = 0.5;
    double momentumStage2_ = 0.5;
    double momentumStage3_ = 0.5;
    double momentum_ = 0.5;
    std::optional<double> lastActiveAt_;  // monotonic
    std::optional<double> activeTargetHold_;

    double focusStartElapsed_ = 0;
    SessionPhaseKind lastPhaseKind_ = SessionPhaseKind::idle;
    int lastCycleIndex_ = 0;

    ControlState state_;
    double energyTarget_ = 0.5;
    bool primed_ = false;
    std::optional<double> lastTickAt_;  // monotonic

    std::optional<std::vector<float>> lastEmittedWeights_;
    std::optional<ConditioningCommand> lastCommand_;
    std::optional<double> lastCommandAt_;  // wall
    double lastMomentumEnergy_ = 0.5;
    double lastProximity_ = 0;
    Stimulus lastDominant_ = Stimulus::typing;
    std::map<Stimulus, double> changeWindowStart_;  // monotonic
    std::optional<PhaseMark> windDownEmittedFor_;
    std::optional<PhaseMark> liftEmittedFor_;
};

}  // namespace quietlume
