// Names of TensorFlow Lite's builtin operator codes, for messages and the inspector.
#pragma once

#include <string>

namespace quietlume::tflite {

// "ADD", "CONV_2D", ...; "BUILTIN_<code>" for codes we have no name for.
std::string opName(int code);

}  // namespace quietlume::tflite
