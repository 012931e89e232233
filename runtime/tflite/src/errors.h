// Error types thrown inside the interpreter; the C functions catch them all.
#pragma once

#include <stdexcept>
#include <string>

namespace quietlume::tflite {

// The file is damaged, inconsistent, or asks for something this interpreter refuses.
class ModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value met while running (an index out of range, ...) that the graph cannot handle.
class InvokeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace quietlume::tflite
