#pragma once
// Functions exported by MLX (.mlxfn), imported and run on the CPU.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qlmlx/array.h"
#include "qlmlx/mlxfn_file.h"

namespace qlmlx {

namespace detail {
struct Program;
}

using Args = std::vector<array>;
using Kwargs = std::map<std::string, array>;

class CompiledFunction;

class ImportedFunction {
public:
    // Picks the first trace whose signature matches the call (MLX's rule: same
    // input count, every stored keyword present, same dtypes and ranks, and the
    // same shapes unless the file is shapeless) and runs it. Throws
    // std::invalid_argument naming the call's signature when none matches.
    std::vector<array> operator()(const Args& args) const;
    std::vector<array> operator()(const Kwargs& kwargs) const;
    std::vector<array> operator()(const Args& args, const Kwargs& kwargs) const;
    // Takes the inputs over, so that an input nobody else holds (e.g. a state
    // array fed back from the previous call) may be updated in place instead of
    // copied. When no trace matches, args is left as it was; otherwise its
    // arrays are moved from and must not be read again.
    std::vector<array> operator()(Args&& args) const;

    // The file the function was read from (traces, constants, version).
    const MlxfnFile& program_file() const;

private:
    friend ImportedFunction import_function(const std::string& path);
    friend ImportedFunction import_function(MlxfnFile file, const std::string& label);
    friend CompiledFunction compile(const ImportedFunction& fn);
    explicit ImportedFunction(std::shared_ptr<const detail::Program> program) : program_(std::move(program)) {}
    std::shared_ptr<const detail::Program> program_;
};

// Reads a .mlxfn file. Throws std::runtime_error on unreadable or malformed
// files and on primitives this runtime cannot run (naming them).
ImportedFunction import_function(const std::string& path);
// The same for a file already in memory (`label` names it in messages).
ImportedFunction import_function(MlxfnFile file, const std::string& label);

// The planned form of fn: one execution plan per input signature, made on first
// use and kept; intermediate buffers come back from the allocator's cache.
class CompiledFunction {
public:
    CompiledFunction() = default;
    // The caller keeps its arrays; they are never written.
    std::vector<array> operator()(const Args& args) const;
    // The inputs are handed over, as for ImportedFunction.
    std::vector<array> operator()(Args&& args) const;
    // The same with the outputs written into `outputs` (resized to their count):
    // a caller that keeps its argument and output lists from call to call makes
    // a warm call take nothing from the heap.
    void call_into(Args&& args, std::vector<array>& outputs) const;
    explicit operator bool() const { return program_ != nullptr; }

private:
    friend CompiledFunction compile(const ImportedFunction& fn);
    explicit CompiledFunction(std::shared_ptr<const detail::Program> program) : program_(std::move(program)) {}
    std::shared_ptr<const detail::Program> program_;
};
CompiledFunction compile(const ImportedFunction& fn);

}  // namespace qlmlx
