#pragma once

#include "quietlume/sensing/activity_signal_stream.h"

#include <qcoro/qcorotask.h>

#include <vector>

namespace quietlume::test {

// Everything a stream yields until it ends.
inline QCoro::Task<std::vector<ActivitySignal>> drain(ActivitySignalStream &stream)
{
    std::vector<ActivitySignal> collected;
    while (auto signal = co_await stream.next()) collected.push_back(*signal);
    co_return collected;
}

}  // namespace quietlume::test
