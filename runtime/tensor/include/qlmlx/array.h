#pragma once
// A copyable handle to an immutable, shared, possibly strided block of elements.
// Views (reshape, transpose, broadcast, slice) share their source's buffer; a
// buffer is written only while a single array owns it.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "qlmlx/allocator.h"
#include "qlmlx/dtype.h"
#include "qlmlx/small_vector.h"

namespace qlmlx {

// Inline up to 8 dimensions: views and outputs of the usual ranks allocate nothing.
using Shape = SmallVector<int32_t, 8>;
using Strides = SmallVector<int64_t, 8>;

// Element count of a shape; throws std::overflow_error past 2^62 elements.
size_t shape_size(const Shape& shape);
Strides row_major_strides(const Shape& shape);
std::string shape_to_string(const Shape& shape);  // "[1,4,128]"

class array {
public:
    // An empty float32 array of shape [0]. Allocates nothing, so that slots and
    // output lists can be made and cleared freely.
    array();

    template <Element T>
    array(const T* data, Shape shape) : array(static_cast<const void*>(data), std::move(shape), dtype_of<T>)
    {}

    array(const void* bytes, Shape shape, Dtype dtype);

    template <Element T>
    array(T scalar) : array(&scalar, Shape{}, dtype_of<T>)
    {}  // NOLINT: implicit like MLX

    template <Element T>
    array(std::initializer_list<T> values, Shape shape) : array(checked_values(values, shape), Shape(shape))
    {}

    // A fresh contiguous array whose bytes are not initialised yet.
    static array empty(Shape shape, Dtype dtype);
    // A view on an existing buffer; strides and offset count elements.
    static array view(std::shared_ptr<Buffer> buffer, Shape shape, Strides strides, int64_t offset, Dtype dtype);

    const Shape& shape() const { return placeholder_ ? placeholder_shape() : shape_; }
    int32_t shape(int axis) const;
    size_t ndim() const { return shape().size(); }
    size_t size() const { return size_; }
    size_t itemsize() const { return size_of(dtype_); }
    size_t nbytes() const { return size_ * itemsize(); }
    Dtype dtype() const { return dtype_; }
    const Strides& strides() const { return placeholder_ ? placeholder_strides() : strides_; }
    int64_t offset() const { return offset_; }
    const std::shared_ptr<Buffer>& buffer() const { return buffer_; }

    // True when the elements lie in row-major order without gaps.
    bool is_contiguous() const;
    // This array when contiguous, else a contiguous copy.
    array contiguous() const;

    // Address of the first element (the element at index 0,...,0) of the view.
    const void* raw() const;
    // Writable address: only for arrays a kernel has just created and still owns.
    void* mutable_raw() { return const_cast<void*>(raw()); }
    template <Element T>
    T* mutable_data()
    {
        check_type(dtype_of<T>);
        return static_cast<T*>(mutable_raw());
    }

    // Row-major contiguous elements. A strided view is copied into a contiguous
    // buffer on first use; do not call this concurrently on one handle of a view.
    template <Element T>
    const T* data() const
    {
        check_type(dtype_of<T>);
        make_contiguous_in_place();
        return static_cast<const T*>(raw());
    }

    // The single element converted to T.
    template <Element T>
    T item() const
    {
        if (size_ != 1) throw std::invalid_argument("[item] needs one element, the array has " + std::to_string(size_));
        return dispatch_dtype(dtype_, [&](auto tag) {
            using S = decltype(tag);
            S v;
            std::memcpy(&v, raw(), sizeof(S));
            return convert<T>(v);
        });
    }

    // Whether both arrays read the same allocation.
    bool shares_buffer_with(const array& other) const { return buffer_ && buffer_ == other.buffer_; }

private:
    void check_type(Dtype requested) const;
    // The values' address once they are known to fill `shape` exactly.
    template <Element T>
    static const T* checked_values(std::initializer_list<T> values, const Shape& shape)
    {
        if (values.size() != shape_size(shape))
            throw std::invalid_argument("[array] " + std::to_string(values.size()) + " values do not fill shape " +
                                        shape_to_string(shape));
        return std::data(values);
    }
    void make_contiguous_in_place() const;
    static const Shape& placeholder_shape();      // [0]
    static const Strides& placeholder_strides();  // [1]

    mutable std::shared_ptr<Buffer> buffer_;
    Shape shape_;
    mutable Strides strides_;
    mutable int64_t offset_ = 0;
    size_t size_ = 0;
    Dtype dtype_ = Dtype::Float32;
    // A default-made array: its shape and strides are the shared placeholders.
    bool placeholder_ = false;
};

// Copies any view into the contiguous array `out` (same shape, same dtype).
void copy_into(const array& src, array& out);

}  // namespace qlmlx
