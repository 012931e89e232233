// The audio read must not allocate: every operator new on a thread marked as
// the audio thread is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "quietlume/quietlume_core.h"
#include "realtime_runner.h"
#include "scripted_source.h"

namespace {
// One flag per thread, so allocations made by the generating side or by the test body are not
// counted.
thread_local bool t_is_audio_thread = false;
std::atomic<int> g_audio_allocations{0};
}  // namespace

// Replaces the global operator for the whole program. The standard array form calls this one, so
// it is counted as well. A size of zero still has to return a real pointer, hence the 1.
void* operator new(std::size_t size)
{
    if (t_is_audio_thread) g_audio_allocations.fetch_add(1);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align)
{
    if (t_is_audio_thread) g_audio_allocations.fetch_add(1);
    const std::size_t a = static_cast<std::size_t>(align);
    // aligned_alloc() wants a size that is a multiple of the alignment, so it is rounded up: 100
    // bytes at alignment 64 become 163 / 64 * 64 = 128.
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}
// free() accepts memory from both malloc() and aligned_alloc(), so all the delete forms can share
// it.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace magentart::core {
namespace {

TEST(AudioReadAllocation, ReadingWhileGeneratingRecordingAndFadingAllocatesNothing)
{
    testing::ScriptedSource source;
    auto runner = std::make_unique<RealtimeRunner>(source);
    runner->set_buffer_size(kMinFillTarget);
    runner->start();
    runner->start_recording();
    runner->set_volume_db(-3.0f);
    std::vector<float> left(512), right(512);
    std::thread audio([&] {
        // Set inside the thread body because the flag belongs to the thread that sets it. The
        // buffers were allocated before this point.
        t_is_audio_thread = true;
        for (int i = 0; i < 2000; ++i) {
            if (i == 500) runner->request_reseed();  // exercises the crossfade path
            runner->read_audio_stereo(left.data(), right.data(), 512, false);
            std::this_thread::yield();
        }
        t_is_audio_thread = false;
    });
    audio.join();
    runner->stop();
    // Shows that frames really were generated during the run; otherwise a count of zero would
    // prove little.
    EXPECT_GT(source.frames.load(), 3);
    EXPECT_EQ(g_audio_allocations.load(), 0);
}

TEST(AudioReadAllocation, FlatReadWithoutAModelAllocatesNothing)
{
    ql_handle handle = ql_create();
    std::vector<float> left(512), right(512);
    std::thread audio([&] {
        t_is_audio_thread = true;
        // No model is loaded into the handle, so this covers the read path of an idle engine
        // through the flat interface.
        for (int i = 0; i < 100; ++i) ql_read_audio(handle, left.data(), right.data(), 512);
        t_is_audio_thread = false;
    });
    audio.join();
    ql_destroy(handle);
    EXPECT_EQ(g_audio_allocations.load(), 0);
}

}  // namespace
}  // namespace magentart::core
