#include "qlmlx/function.h"

#include "program.h"

namespace qlmlx {

ImportedFunction import_function(const std::string& path) { return ImportedFunction(detail::load_program(path)); }

ImportedFunction import_function(MlxfnFile file, const std::string& label) {
  return ImportedFunction(detail::make_program(std::move(file), label));
}

const MlxfnFile& ImportedFunction::program_file() const { return program_->file; }

std::vector<array> ImportedFunction::operator()(const Args& args) const { return (*this)(args, Kwargs{}); }

std::vector<array> ImportedFunction::operator()(const Kwargs& kwargs) const { return (*this)(Args{}, kwargs); }

std::vector<array> ImportedFunction::operator()(const Args& args, const Kwargs& kwargs) const {
  std::vector<array> flat;
  const detail::TracePlan& plan = detail::select_plan(*program_, args, kwargs, flat);
  return detail::run_plan(*program_, plan, flat);
}

CompiledFunction compile(const ImportedFunction& fn) {
  // Plans are made once per trace at import, and shapeless traces keep one shape
  // table per input signature they meet, so the compiled form only needs to keep
  // the program alive.
  auto program = fn.program_;
  return [program](const Args& args) {
    std::vector<array> flat;
    const detail::TracePlan& plan = detail::select_plan(*program, args, Kwargs{}, flat);
    return detail::run_plan(*program, plan, flat);
  };
}

}  // namespace qlmlx
