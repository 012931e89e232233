#pragma once

#include "pulse_daemon.h"

#include "quietlume/audio/quietlume_audio_engine.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <utility>

namespace quietlume::testing {

// Runs a task to its end in the background and keeps its answer, so a test can go on
// (and move a clock) while it waits.
template <typename T>
QCoro::Task<> keepAnswer(QCoro::Task<T> task, std::optional<T> &answer)
{
    answer = co_await std::move(task);
}

// engine.load(tier) with the event loop running until it answers; a load that never
// answers fails the test.
inline std::optional<EngineError> loadAndWait(QuietlumeAudioEngine &engine, EngineTier tier)
{
    std::optional<std::optional<EngineError>> answer;
    keepAnswer(engine.load(tier), answer);
    if (!waitUntil([&] { return answer.has_value(); }, std::chrono::seconds(60))) {
        ADD_FAILURE() << "the load never answered";
        return EngineError::loadFailed();
    }
    return *answer;
}

}  // namespace quietlume::testing
