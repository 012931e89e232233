/*
 * Builds arrays as a shape, strides and an element offset over a shared buffer, and copies strided
 * ones into dense row-major storage. Arrays either allocate their own buffer, sized from the
 * checked element count, or view one handed in. Strides and offsets count elements; raw() and
 * copy_into turn them into bytes. The contiguity test decides whether contiguous(),
 * make_contiguous_in_place() and copy_into can skip the element-wise path.
 */
#include "qlmlx/array.h"

#include "qlmlx/strided.h"

namespace qlmlx {

size_t shape_size(const Shape& shape)
{
    size_t n = 1;
    for (int32_t d : shape) {
        if (d < 0) throw std::invalid_argument("negative dimension in shape " + shape_to_string(shape));
        // Dividing first keeps the check itself from overflowing. A zero dimension makes n zero,
        // so later sizes pass, though a negative one still throws.
        if (d != 0 && n > (size_t(1) << 62) / size_t(d))
            throw std::overflow_error("shape " + shape_to_string(shape) + " has too many elements");
        n *= size_t(d);
    }
    return n;
}

Strides row_major_strides(const Shape& shape)
{
    Strides s(shape.size());
    int64_t acc = 1;
    // Walks from the last axis: shape [2,3,4] gives strides [12,4,1].
    for (size_t d = shape.size(); d-- > 0;) {
        s[d] = acc;
        acc *= shape[d];
    }
    return s;
}

std::string shape_to_string(const Shape& shape)
{
    std::string out = "[";
    for (size_t i = 0; i < shape.size(); ++i) {
        if (i) out += ",";
        out += std::to_string(shape[i]);
    }
    return out + "]";
}

array::array() : size_(0), placeholder_(true) {}

const Shape& array::placeholder_shape()
{
    static const Shape shape{0};
    return shape;
}

const Strides& array::placeholder_strides()
{
    static const Strides strides{1};
    return strides;
}

array::array(const void* bytes, Shape shape, Dtype dtype)
    : shape_(std::move(shape)), strides_(row_major_strides(shape_)), size_(shape_size(shape_)), dtype_(dtype)
{
    buffer_ = allocate_buffer(nbytes());
    if (nbytes()) std::memcpy(buffer_->data(), bytes, nbytes());
}

array array::empty(Shape shape, Dtype dtype)
{
    array a;
    a.placeholder_ = false;
    a.size_ = shape_size(shape);
    a.dtype_ = dtype;
    // Must come before the move below, which empties `shape`.
    a.strides_ = row_major_strides(shape);
    a.shape_ = std::move(shape);
    a.offset_ = 0;
    a.buffer_ = allocate_buffer(a.nbytes());
    return a;
}

// Nothing checks that the strides and offset stay inside the buffer; the caller must ensure it.
array array::view(std::shared_ptr<Buffer> buffer, Shape shape, Strides strides, int64_t offset, Dtype dtype)
{
    array a;
    a.placeholder_ = false;
    a.size_ = shape_size(shape);
    a.shape_ = std::move(shape);
    a.strides_ = std::move(strides);
    a.offset_ = offset;
    a.dtype_ = dtype;
    a.buffer_ = std::move(buffer);
    return a;
}

int32_t array::shape(int axis) const
{
    const int n = int(ndim());
    // With three dimensions, -1 becomes 2, while -4 becomes -1 and throws.
    const int a = axis < 0 ? axis + n : axis;
    if (a < 0 || a >= n)
        throw std::out_of_range("[shape] axis " + std::to_string(axis) + " is out of range for " + std::to_string(n) +
                                " dimensions");
    return shape()[size_t(a)];
}

const void* array::raw() const
{
    const Buffer* b = buffer_.get();
    if (b == nullptr) return nullptr;
    return static_cast<const char*>(b->data()) + offset_ * int64_t(itemsize());
}

bool array::is_contiguous() const
{
    int64_t expected = 1;
    for (size_t d = shape_.size(); d-- > 0;) {
        // An axis of length 1 is never stepped along, so its stride is ignored: shape [2,1,3] with
        // strides [3,99,1] counts as contiguous.
        if (shape_[d] == 1) continue;
        if (strides_[d] != expected) return false;
        expected *= shape_[d];
    }
    return true;
}

void array::check_type(Dtype requested) const
{
    if (requested != dtype_)
        throw std::invalid_argument(std::string("[data] the array holds ") + dtype_name(dtype_) + ", not " +
                                    dtype_name(requested));
}

array array::contiguous() const
{
    if (is_contiguous()) return *this;
    array out = empty(shape_, dtype_);
    copy_into(*this, out);
    return out;
}

void array::make_contiguous_in_place() const
{
    if (is_contiguous()) return;
    array c = contiguous();
    // Other arrays on the old buffer keep it; pointers taken from raw() earlier do not follow to
    // the new one.
    buffer_ = c.buffer_;
    strides_ = c.strides_;
    offset_ = 0;
}

// `out` must already be row-major with the shape and dtype of `src`; neither is checked.
void copy_into(const array& src, array& out)
{
    const size_t item = src.itemsize();
    if (src.is_contiguous()) {
        if (src.nbytes()) std::memmove(out.mutable_raw(), src.raw(), src.nbytes());
        return;
    }
    const auto out_strides = row_major_strides(src.shape());
    StridedRuns<2> runs(src.shape(), {out_strides.data(), src.strides().data()});
    auto* dst = static_cast<char*>(out.mutable_raw());
    const auto* from = static_cast<const char*>(src.raw());
    // off[0] and off[1] are element offsets into `out` and `src`. For shape [2,3] with source
    // strides [1,2], element (1,0) is read at 1 and written at 3.
    runs.run(0, runs.outer_count(), [&](const auto& off, int64_t n, const auto& st) {
        char* d = dst + off[0] * int64_t(item);
        const char* s = from + off[1] * int64_t(item);
        if (st[1] == 1) {
            std::memcpy(d, s, size_t(n) * item);
            return;
        }
        for (int64_t i = 0; i < n; ++i) std::memcpy(d + i * int64_t(item), s + i * st[1] * int64_t(item), item);
    });
}

}  // namespace qlmlx
