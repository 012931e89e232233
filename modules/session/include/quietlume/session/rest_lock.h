#pragma once

#include "quietlume/session/phase_signal.h"

#include <QString>

#include <array>
#include <optional>
#include <string_view>

namespace quietlume {

// Why a session may not start, resume or be extended right now.
enum class RestLock { brk, deadline };

inline constexpr std::array<RestLock, 2> kAllRestLocks{RestLock::brk, RestLock::deadline};

std::string_view rawValue(RestLock lock);
std::optional<RestLock> restLockFromRaw(std::string_view raw);

QString eyebrow(RestLock lock);      // the short label
QString explanation(RestLock lock);  // shown when a command is refused

// A passed cutoff locks every phase; an unpaused break locks until it ends.
std::optional<RestLock> currentRestLock(SessionPhaseKind phaseKind, bool sessionPaused, bool deadlineFired);

// What the session does when the record player's needle is dropped or lifted.
enum class NeedleAction { startOrResume, pause, none };

inline constexpr std::array<NeedleAction, 3> kAllNeedleActions{NeedleAction::startOrResume, NeedleAction::pause,
                                                               NeedleAction::none};

std::string_view rawValue(NeedleAction action);
std::optional<NeedleAction> needleActionFromRaw(std::string_view raw);

struct NeedleRule {
    // `musicRunning` is the music's state after the needle moved.
    static NeedleAction action(bool musicRunning, SessionPhaseKind phaseKind, bool resting);
};

}  // namespace quietlume
