#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "audio_ring.h"

namespace magentart::core {

// What one channel's pop did, as the reseed handover needs to know it.
struct ChannelRead {
    std::uint64_t read_before = 0;  // the reader's read index before the pop
    std::uint64_t start = 0;        // where the copy began (past any flush point it honoured)
    std::uint64_t available = 0;    // samples the ring held for it
    std::size_t taken = 0;          // samples copied; the rest of the buffer is zeros
};

struct StereoRead {
    ChannelRead left;
    ChannelRead right;
};

// Audio thread: pops count samples of each channel. The right ring is filled
// first and read second, so it may hold part of a frame the left one does not
// have yet: it gives no more than the left one gave, and a short read never
// sets the two channels apart.
inline StereoRead pop_stereo(AudioRing& left_ring, AudioRing& right_ring, float* left, float* right, std::size_t count)
{
    StereoRead read;
    read.left.read_before = left_ring.read_position();
    read.left.available = left_ring.pop(left, count, &read.left.start);
    read.left.taken = static_cast<std::size_t>(std::min<std::uint64_t>(read.left.available, count));

    read.right.read_before = right_ring.read_position();
    read.right.available = right_ring.pop(right, read.left.taken, &read.right.start);
    read.right.taken = static_cast<std::size_t>(std::min<std::uint64_t>(read.right.available, read.left.taken));
    std::fill(right + read.left.taken, right + count, 0.0f);
    return read;
}

}  // namespace magentart::core
