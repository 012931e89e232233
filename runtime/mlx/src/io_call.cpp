/*
 * Builds the arguments for a call from a map of named arrays. Traces are tried in file order and
 * the first whose inputs can all be filled by name wins; the shapes and dtypes of the arrays found
 * are not compared here. If none fits, the error carries the reason the first trace failed.
 */
#include "qlmlx/io_call.h"

#include <stdexcept>

namespace qlmlx {

IoCall gather_call(const MlxfnFile& file, const SafetensorsMap& io, const std::string& prefix)
{
    std::string why;
    for (const Trace& t : file.traces) {
        IoCall call;
        bool ok = true;
        const size_t npos = t.positional_count();
        auto take = [&](const std::string& name, const InputSignature& sig) -> const array* {
            auto it = io.find(name);
            if (it != io.end()) return &it->second;
            // An input with no elements may be absent: null with `ok` still true makes the loop
            // below build an empty array for it.
            if (shape_size(sig.shape) == 0) return nullptr;
            ok = false;
            if (why.empty()) why = "\"" + name + "\" is missing";
            return nullptr;
        };
        for (size_t i = 0; i < t.input_sigs.size() && ok; ++i) {
            const bool positional = i < npos;
            // With `npos` 2 and three signatures, the names looked up are input_0, input_1 and
            // kwarg_ followed by `kwarg_keys[0]`.
            const std::string name =
                positional ? prefix + "input_" + std::to_string(i) : prefix + "kwarg_" + t.kwarg_keys[i - npos];
            const array* a = take(name, t.input_sigs[i]);
            if (!ok) break;
            array value = a ? *a : array::empty(t.input_sigs[i].shape, t.input_sigs[i].dtype);
            if (positional)
                call.args.push_back(std::move(value));
            else
                call.kwargs.emplace(t.kwarg_keys[i - npos], std::move(value));
        }
        if (ok && io.count(prefix + "input_" + std::to_string(npos))) {
            ok = false;  // the map holds more positional inputs than this trace takes
            if (why.empty())
                why = "\"" + prefix + "input_" + std::to_string(npos) + "\" has no place in the first trace";
        }
        if (ok) return call;
    }
    throw std::invalid_argument("[inputs] no trace's inputs are all present with prefix \"" + prefix + "\": " + why);
}

}  // namespace qlmlx
