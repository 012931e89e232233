#pragma once
#include <string>
#include <unordered_map>
#include <utility>

#include "qlmlx/array.h"

namespace qlmlx {

using SafetensorsMap = std::unordered_map<std::string, array>;
using SafetensorsMetadata = std::unordered_map<std::string, std::string>;

// Reads every tensor and the "__metadata__" strings. Any defect (short file,
// bad header length, bad JSON, unknown dtype, offsets outside the data or not
// matching the shape) throws std::runtime_error naming the file and the fault.
std::pair<SafetensorsMap, SafetensorsMetadata> load_safetensors(const std::string& path);

// Writes through a temporary file in the same folder and a rename, so a reader
// never sees half a file. ".safetensors" is appended when the path lacks it.
void save_safetensors(std::string path, const SafetensorsMap& tensors, const SafetensorsMetadata& metadata = {});

// The safetensors dtype tag ("F32", "BF16", ...) and its inverse (throws on unknown tags).
const char* safetensors_dtype_tag(Dtype dtype);
Dtype dtype_from_safetensors_tag(const std::string& tag);

}  // namespace qlmlx
