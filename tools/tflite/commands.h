// The two sub-commands of qlm-tflite. Each returns the process exit status and
// prints its own error line.
#pragma once

#include <string>

namespace quietlume::tflite::tool {

int inspect(const std::string& path);
int run(const std::string& path, const std::string& inputs_path, const std::string& output_path);

}  // namespace quietlume::tflite::tool
