// Reads an operator's options table field by field, by field id, checking every
// field against the file's bounds before it is read (the table itself is opaque to
// the generated verifier).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <flatbuffers/flatbuffers.h>

namespace quietlume::tflite {

class OptionsView {
public:
    OptionsView() = default;
    OptionsView(const flatbuffers::Table* table, const uint8_t* file, size_t file_size)
        : table_(table), file_(file), file_size_(file_size)
    {}

    bool present() const { return table_ != nullptr; }

    int32_t i32(int id, int32_t fallback) const { return scalar<int32_t>(id, fallback); }
    float f32(int id, float fallback) const { return scalar<float>(id, fallback); }
    bool flag(int id, bool fallback) const { return scalar<uint8_t>(id, fallback ? 1 : 0) != 0; }
    int8_t i8(int id, int8_t fallback) const { return scalar<int8_t>(id, fallback); }
    // An int32 vector field; empty when absent. Throws ModelError when out of bounds.
    std::vector<int32_t> i32s(int id) const;

private:
    template <class T>
    T scalar(int id, T fallback) const;
    static flatbuffers::voffset_t slot(int id) { return static_cast<flatbuffers::voffset_t>(4 + 2 * id); }

    const flatbuffers::Table* table_ = nullptr;
    const uint8_t* file_ = nullptr;
    size_t file_size_ = 0;
};

}  // namespace quietlume::tflite
