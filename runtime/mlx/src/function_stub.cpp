/*
 * Import and direct calls end in an exception here; compile returns a callable that throws once it
 * is called.
 */
#include <stdexcept>

#include "qlmlx/function.h"

namespace qlmlx {

// Placeholder until the importer lands: keeps the API linkable for callers.
ImportedFunction import_function(const std::string& path) {
  throw std::runtime_error("[import_function] " + path + ": .mlxfn import is not available yet");
}
std::vector<array> ImportedFunction::operator()(const Args&) const { throw std::logic_error("not available"); }
std::vector<array> ImportedFunction::operator()(const Kwargs&) const { throw std::logic_error("not available"); }
std::vector<array> ImportedFunction::operator()(const Args&, const Kwargs&) const {
  throw std::logic_error("not available");
}
CompiledFunction compile(const ImportedFunction& fn) {
  // Capturing fn by value gives the callable its own copy, so it does not depend on the caller's
  // object staying alive.
  return [fn](const Args& args) { return fn(args); };
}

}  // namespace qlmlx
