// IF, WHILE and CALL_ONCE: operators that run the model's other graphs. Each one owns
// interpreters for its body graphs, prepared with its own input shapes at
// AllocateTensors, so invoking them allocates nothing.
#include <cstring>

#include "interpreter.h"
#include "kernels.h"

namespace quietlume::tflite::kernels {
namespace {

// Preparing a body prepares the operators inside it, so a graph that names itself as its body
// would recurse without end. Depth 15 may still open a body; an operator at depth 16 is refused.
constexpr int kMaxDepth = 16;
// Ends a WHILE whose condition never turns false with an InvokeError instead of hanging the
// caller.
constexpr int64_t kMaxIterations = 100'000'000;

// Position in bodies carries the meaning: then and else for IF, condition and body for WHILE, a
// single graph for CALL_ONCE. The unique_ptr matters, because callers keep the reference from one
// prepareBody call while the next grows the vector; interpreters stored by value could move.
struct BodyState : OpState {
    std::vector<std::unique_ptr<Interpreter>> bodies;
    bool called = false;  // CALL_ONCE
};

Interpreter& prepareBody(OpContext& ctx, BodyState& s, int option_id, const std::vector<Shape>& shapes)
{
    const int index = ctx.options().i32(option_id, 0);
    const RunEnv& env = ctx.env();
    // Refuses the model's first subgraph, index 0, as a body. Testing for negatives before the
    // cast keeps them from turning into huge unsigned numbers.
    if (index <= 0 || static_cast<size_t>(index) >= env.model->subgraphCount())
        ctx.fail("refers to subgraph " + std::to_string(index) + " of " + std::to_string(env.model->subgraphCount()));
    if (env.depth >= kMaxDepth) ctx.fail("graphs nest deeper than " + std::to_string(kMaxDepth));
    try {
        s.bodies.push_back(
            std::make_unique<Interpreter>(*env.model, env.max_tensor_bytes, static_cast<size_t>(index), env.depth + 1));
        s.bodies.back()->allocate(&shapes);
    } catch (const ModelError& e) {
        // Rethrows under this operator's name with the subgraph number in front, so an error
        // several bodies deep shows the path that led to it.
        ctx.fail("subgraph " + std::to_string(index) + ": " + e.what());
    }
    return *s.bodies.back();
}

// first_arg skips operator inputs that the body does not receive: 1 for IF, whose input 0 is the
// condition, and 0 for WHILE.
void checkInputTypes(const OpContext& ctx, Interpreter& body, size_t first_arg)
{
    for (size_t i = 0; i < body.inputCount(); ++i)
        if (body.input(i)->type != ctx.in(first_arg + i).type)
            ctx.fail("input " + std::to_string(first_arg + i) + " is " + typeName(ctx.in(first_arg + i).type) +
                     ", the body graph takes " + typeName(body.input(i)->type));
}

void copyInto(Tensor& to, const Tensor& from)
{
    // copyInto moves raw bytes, so a size mismatch has to stop it before it writes past the
    // target.
    if (to.bytes != from.bytes) throw InvokeError("body graph tensor sizes changed");
    if (to.bytes) std::memmove(to.data, from.data, to.bytes);
}

std::vector<Shape> shapesOf(const OpContext& ctx, size_t first)
{
    std::vector<Shape> shapes;
    for (size_t i = first; i < ctx.inputCount(); ++i) shapes.push_back(ctx.in(i).shape);
    return shapes;
}

}  // namespace

void prepareIf(OpContext& ctx)
{
    ctx.expectInputs(1, 1024);
    const Tensor& cond = ctx.in(0);
    ctx.expectType(cond, {kTfLiteBool}, "the condition");
    if (cond.numel() != 1) ctx.fail("the condition must hold one value");
    auto& s = ctx.makeState<BodyState>();
    const std::vector<Shape> shapes = shapesOf(ctx, 1);
    Interpreter& then_body = prepareBody(ctx, s, 0, shapes);
    // Both branches are prepared although one will run, because the condition's value is not known
    // until eval. For the same reason they must agree on output types and shapes.
    Interpreter& else_body = prepareBody(ctx, s, 1, shapes);
    checkInputTypes(ctx, then_body, 1);
    checkInputTypes(ctx, else_body, 1);
    ctx.expectOutputs(then_body.outputCount());
    if (else_body.outputCount() != then_body.outputCount()) ctx.fail("the branches return different numbers of values");
    for (size_t o = 0; o < then_body.outputCount(); ++o) {
        const Tensor& a = *then_body.output(o);
        const Tensor& b = *else_body.output(o);
        if (a.type != b.type || a.shape != b.shape)
            ctx.fail("output " + std::to_string(o) + " differs between the branches: " + shapeText(a.shape) + " and " +
                     shapeText(b.shape));
        ctx.setOutput(o, a.type, a.shape);
    }
}

void evalIf(OpContext& ctx)
{
    auto& s = ctx.state<BodyState>();
    Interpreter& body = *s.bodies[*ctx.in(0).as<bool>() ? 0 : 1];
    for (size_t i = 0; i < body.inputCount(); ++i) copyInto(*body.input(i), ctx.in(i + 1));
    body.invoke();
    for (size_t o = 0; o < body.outputCount(); ++o) copyInto(ctx.out(o), *body.output(o));
}

void prepareWhile(OpContext& ctx)
{
    ctx.expectInputs(1, 1024);
    // Every loop value goes in and comes out, hence one output per input.
    ctx.expectOutputs(ctx.inputCount());
    auto& s = ctx.makeState<BodyState>();
    const std::vector<Shape> shapes = shapesOf(ctx, 0);
    Interpreter& cond = prepareBody(ctx, s, 0, shapes);
    Interpreter& body = prepareBody(ctx, s, 1, shapes);
    checkInputTypes(ctx, cond, 0);
    checkInputTypes(ctx, body, 0);
    if (cond.outputCount() != 1 || cond.output(0)->type != kTfLiteBool || cond.output(0)->numel() != 1)
        ctx.fail("the condition graph must return one bool");
    if (body.outputCount() != ctx.inputCount()) ctx.fail("the body returns a different number of values");
    for (size_t o = 0; o < body.outputCount(); ++o) {
        const Tensor& t = *body.output(o);
        // Loop values keep their shapes: memory is planned once.
        if (t.type != ctx.in(o).type || t.shape != ctx.in(o).shape)
            ctx.fail("the body changes value " + std::to_string(o) + " from " + shapeText(ctx.in(o).shape) + " to " +
                     shapeText(t.shape));
        ctx.setOutput(o, t.type, t.shape);
    }
}

void evalWhile(OpContext& ctx)
{
    auto& s = ctx.state<BodyState>();
    Interpreter& cond = *s.bodies[0];
    Interpreter& body = *s.bodies[1];
    const size_t n = ctx.inputCount();
    // The operator's own outputs hold the loop values between rounds. Seeding them with the inputs
    // means a condition that is false at once returns the inputs unchanged.
    for (size_t i = 0; i < n; ++i) copyInto(ctx.out(i), ctx.in(i));
    for (int64_t iteration = 0;; ++iteration) {
        if (iteration >= kMaxIterations)
            throw InvokeError("WHILE ran more than " + std::to_string(kMaxIterations) + " iterations");
        // The condition is tested before each round. With a counter from 0 and the test i < 3, the
        // condition graph runs four times and the body three.
        for (size_t i = 0; i < n; ++i) copyInto(*cond.input(i), ctx.out(i));
        cond.invoke();
        if (!*cond.output(0)->as<bool>()) break;
        for (size_t i = 0; i < n; ++i) copyInto(*body.input(i), ctx.out(i));
        body.invoke();
        // Copying back after the body has finished updates all values together, so no value is
        // computed from a half-updated set.
        for (size_t i = 0; i < n; ++i) copyInto(ctx.out(i), *body.output(i));
    }
}

void prepareCallOnce(OpContext& ctx)
{
    ctx.expectInputs(0, 0);
    ctx.expectOutputs(0);
    auto& s = ctx.makeState<BodyState>();
    const std::vector<Shape> none;
    prepareBody(ctx, s, 0, none);
}

void evalCallOnce(OpContext& ctx)
{
    auto& s = ctx.state<BodyState>();
    if (s.called) return;
    s.bodies[0]->invoke();
    // Set after invoke returns, so a graph that throws is run again on the next call.
    s.called = true;
}

}  // namespace quietlume::tflite::kernels
