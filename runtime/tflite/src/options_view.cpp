/*
 * Reads option fields straight from the flatbuffer table, running a bounds check before each
 * access. A missing table or field gives the fallback or an empty vector; a field outside the file
 * throws ModelError.
 */
#include "options_view.h"

#include <string>

#include "errors.h"

namespace quietlume::tflite {

template <class T>
T OptionsView::scalar(int id, T fallback) const
{
    if (!table_) return fallback;
    flatbuffers::Verifier verifier(file_, file_size_);
    // An absent field passes this check, and GetField then returns the fallback.
    if (!table_->VerifyField<T>(verifier, slot(id), sizeof(T)))
        throw ModelError("options field " + std::to_string(id) + " lies outside the file");
    return table_->GetField<T>(slot(id), fallback);
}

// The header's inline accessors need these instantiations to link, because the template body is
// visible only here.
template int32_t OptionsView::scalar<int32_t>(int, int32_t) const;
template float OptionsView::scalar<float>(int, float) const;
template uint8_t OptionsView::scalar<uint8_t>(int, uint8_t) const;
template int8_t OptionsView::scalar<int8_t>(int, int8_t) const;

std::vector<int32_t> OptionsView::i32s(int id) const
{
    if (!table_) return {};
    flatbuffers::Verifier verifier(file_, file_size_);
    // Checks just the offset; the vector's length and elements are checked once the pointer is
    // known.
    if (!table_->VerifyOffset(verifier, slot(id)))
        throw ModelError("options field " + std::to_string(id) + " lies outside the file");
    const auto* vec = table_->GetPointer<const flatbuffers::Vector<int32_t>*>(slot(id));
    if (vec && !verifier.VerifyVector(vec))
        throw ModelError("options field " + std::to_string(id) + " lies outside the file");
    if (!vec) return {};
    return {vec->begin(), vec->end()};
}

}  // namespace quietlume::tflite
