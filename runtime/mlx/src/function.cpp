/*
 * Imports programs and runs them: a call picks a trace plan from its arguments, then executes it
 * over a flat list of input arrays. Calls with const arguments build that list afresh, while calls
 * with rvalue arguments hand over the caller's own vector. Imported and compiled functions share
 * one program, so both take the same path from selection to execution.
 */
#include "qlmlx/function.h"

#include "program.h"

namespace qlmlx {

ImportedFunction import_function(const std::string& path) { return ImportedFunction(detail::load_program(path)); }

ImportedFunction import_function(MlxfnFile file, const std::string& label)
{
    return ImportedFunction(detail::make_program(std::move(file), label));
}

const MlxfnFile& ImportedFunction::program_file() const { return program_->file; }

namespace {

std::vector<array> call_keeping(const detail::Program& program, const Args& args, const Kwargs& kwargs)
{
    const detail::TracePlan& plan = detail::select_plan(program, args, kwargs);
    // Selection comes first because the flat list is built for the chosen plan. It is a local, so
    // the caller's vectors stay as they were.
    std::vector<array> flat = detail::flat_inputs(plan, args, kwargs);
    return detail::run_plan(program, plan, flat);
}

std::vector<array> call_taking(const detail::Program& program, Args& args)
{
    const detail::TracePlan& plan = detail::select_plan(program, args, Kwargs{});
    // With no keyword arguments the positional vector serves as the flat list, so run_plan gets
    // the caller's vector itself.
    return detail::run_plan(program, plan, args);
}

}  // namespace

std::vector<array> ImportedFunction::operator()(const Args& args) const { return call_keeping(*program_, args, {}); }

std::vector<array> ImportedFunction::operator()(const Kwargs& kwargs) const
{
    return call_keeping(*program_, Args{}, kwargs);
}

std::vector<array> ImportedFunction::operator()(const Args& args, const Kwargs& kwargs) const
{
    return call_keeping(*program_, args, kwargs);
}

std::vector<array> ImportedFunction::operator()(Args&& args) const { return call_taking(*program_, args); }

// Plans are made once per trace at import, and shapeless traces keep one shape
// table per input signature they meet, so the compiled form only needs to keep
// the program alive.
CompiledFunction compile(const ImportedFunction& fn) { return CompiledFunction(fn.program_); }

std::vector<array> CompiledFunction::operator()(const Args& args) const { return call_keeping(*program_, args, {}); }

std::vector<array> CompiledFunction::operator()(Args&& args) const { return call_taking(*program_, args); }

void CompiledFunction::call_into(Args&& args, std::vector<array>& outputs) const
{
    const detail::TracePlan& plan = detail::select_plan(*program_, args, Kwargs{});
    detail::run_plan_into(*program_, plan, args, outputs);
}

}  // namespace qlmlx
