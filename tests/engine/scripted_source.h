#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "frame_source.h"

namespace magentart::core::testing {

// A frame source whose frames are easy to recognise: every sample of frame n
// of take t (takes count state resets) is t * 1000 + n + 1 on the left and
// its negative on the right.
class ScriptedSource : public FrameSource {
public:
    std::atomic<bool> loaded{true};
    std::atomic<bool> throw_frames{false};
    std::atomic<bool> hold_frames{false};  // generate_frame waits while set
    std::atomic<int> refuse_reblends{0};   // this many reblends return false first
    std::atomic<int> frames{0};
    std::atomic<int> frames_in_take{0};
    std::atomic<int> resets{0};
    std::atomic<int> reblend_calls{0};
    std::atomic<int> reblend_successes{0};

    bool is_loaded() const override { return loaded.load(); }

    void reset_state() override
    {
        resets.fetch_add(1);
        frames_in_take.store(0);
    }

    bool generate_frame(float* left, float* right, std::int32_t* tokens_out) override
    {
        {
            std::lock_guard lock(mutex_);
            thread_ids_.insert(std::this_thread::get_id());
        }
        while (hold_frames.load()) std::this_thread::yield();
        if (throw_frames.load()) throw std::runtime_error("scripted failure");
        const float value = static_cast<float>(resets.load() * 1000 + frames_in_take.fetch_add(1) + 1);
        for (int i = 0; i < 1920; ++i) {
            left[i] = value;
            right[i] = -value;
        }
        if (tokens_out != nullptr)
            for (int j = 0; j < 12; ++j) tokens_out[j] = static_cast<std::int32_t>(value) * 100 + j;
        frames.fetch_add(1);
        return true;
    }

    bool reblend_musiccoca_tokens(const float* weights, std::int32_t, const float*, std::int32_t) override
    {
        reblend_calls.fetch_add(1);
        if (refuse_reblends.load() > 0) {
            refuse_reblends.fetch_sub(1);
            return false;
        }
        std::lock_guard lock(mutex_);
        last_weights_.assign(weights, weights + 6);
        reblend_successes.fetch_add(1);
        return true;
    }

    bool prime_from_tokens(const std::int32_t* codes, std::int32_t frame_count) override
    {
        std::lock_guard lock(mutex_);
        primes_.emplace_back(codes, codes + frame_count * 12);
        return true;
    }
    // The codes of every prime, in call order.
    std::vector<std::vector<std::int32_t>> primes() const
    {
        std::lock_guard lock(mutex_);
        return primes_;
    }

    FrameTimes last_metrics() const override { return {1.5f, 2.5f}; }

    void add_log(const std::string& line) override
    {
        std::lock_guard lock(mutex_);
        log_.push_back(line);
    }

    std::vector<std::string> log() const
    {
        std::lock_guard lock(mutex_);
        return log_;
    }
    std::set<std::thread::id> thread_ids() const
    {
        std::lock_guard lock(mutex_);
        return thread_ids_;
    }
    std::vector<float> last_weights() const
    {
        std::lock_guard lock(mutex_);
        return last_weights_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> log_;
    std::set<std::thread::id> thread_ids_;
    std::vector<float> last_weights_;
    std::vector<std::vector<std::int32_t>> primes_;
};

// Polls cond until it holds; gives up after a generous bound so that a broken
// build fails instead of hanging (no timing is asserted).
template <typename Cond>
bool eventually(Cond cond)
{
    for (int i = 0; i < 20000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

}  // namespace magentart::core::testing
