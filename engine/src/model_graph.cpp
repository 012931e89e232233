/*
 * Loads a model graph with its state arrays and steps it one frame at a time. Each call passes
 * nine fixed inputs followed by the working state, and gets back the audio followed by the new
 * state in the same order, so slot numbers found at load time stay valid. Working state advances
 * with the frames, base state is where a reset returns, and factory state is what the file held.
 * Load has to succeed before frames can run. The code takes no locks, so callers must keep calls
 * from overlapping.
 */
#include "model_graph.h"

#include <cstring>
#include <utility>
#include <stdexcept>
#include <vector>

#include "engine_log.h"
#include "qlmlx/elementwise.h"
#include "qlmlx/mlx.h"
#include "qlmlx/thread_pool.h"

namespace magentart::core {

namespace {

using qlmlx::array;
using qlmlx::Shape;

// One frame is 1920 samples for each of two channels, 3840 in all.
constexpr std::size_t kAudioElements = 2 * 1920;
constexpr std::size_t kLevels = 12;
const Shape kConditionShape{1, 1, kConditionLength};
const Shape kScalarShape{1};

// Writes values into a persistent input in place while we are its only owner;
// otherwise (the runtime still holds it) it gets a fresh array.
template <qlmlx::Element T>
void write_input(array& input, const T* values, std::size_t count, const Shape& shape)
{
    // All conditions guard the raw copy below: it writes count values straight into the buffer, so
    // type, size and layout must match, and nobody else may hold the buffer, or their data would
    // change under them.
    const bool reusable = input.buffer() && input.buffer().use_count() == 1 && input.dtype() == qlmlx::dtype_of<T> &&
                          input.size() == count && input.is_contiguous();
    if (reusable)
        std::memcpy(input.mutable_data<T>(), values, count * sizeof(T));
    else
        input = array(values, shape);
}

// A shape with a zero dimension is allowed: {1, 0, 12} has no elements and gives an empty array
// that still carries its shape.
template <qlmlx::Element T>
array zeros(const Shape& shape)
{
    std::vector<T> values(qlmlx::shape_size(shape), T{});
    return array(values.data(), shape);
}

std::vector<std::int32_t> to_int32(const array& source)
{
    // The loop below reads the values in a straight line, which a strided or transposed view would
    // not allow.
    const array contiguous = source.contiguous();
    std::vector<std::int32_t> values(contiguous.size());
    qlmlx::dispatch_real(contiguous.dtype(), "tokens_out", [&](auto tag) {
        using T = decltype(tag);
        const T* data = contiguous.data<T>();
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = qlmlx::convert<std::int32_t>(data[i]);
        return 0;
    });
    return values;
}

// Accepts [1, 1, 12], or [1, S, 1, 12] for any number of slices S.
bool is_previous_frame_shape(const Shape& shape)
{
    const bool three = shape.size() == 3 && shape[0] == 1 && shape[1] == 1 && shape[2] == 12;
    const bool four = shape.size() == 4 && shape[0] == 1 && shape[2] == 1 && shape[3] == 12;
    return three || four;
}

// The planar frame (1920 left, then 1920 right) of 16-bit or 32-bit float
// samples; false for any other type or a short frame.
bool copy_audio(const array& output, float* left, float* right)
{
    const array audio = output.contiguous();
    // A longer output passes, and its first 3840 samples are used.
    if (audio.size() < kAudioElements) return false;
    if (audio.dtype() == qlmlx::int16) {
        const std::int16_t* samples = audio.data<std::int16_t>();
        for (std::size_t i = 0; i < 1920; ++i) {
            // Scales 16-bit samples to the range from -1 to just below 1: -32768 gives -1.0 and
            // 16384 gives 0.5. Float samples are copied below without scaling.
            left[i] = static_cast<float>(samples[i]) / 32768.0f;
            right[i] = static_cast<float>(samples[1920 + i]) / 32768.0f;
        }
        return true;
    }
    if (audio.dtype() == qlmlx::float32) {
        const float* samples = audio.data<float>();
        std::memcpy(left, samples, 1920 * sizeof(float));
        std::memcpy(right, samples + 1920, 1920 * sizeof(float));
        return true;
    }
    return false;
}

// Inputs 0 to 5: the condition and the sampling parameters.
void write_condition_and_parameters(std::vector<array>& inputs, const ConditionTokens& condition,
                                    const FrameParameters& parameters)
{
    // The positions are the graph's argument order and must match the types and shapes of the
    // inputs created in load.
    write_input(inputs[0], condition.data(), condition.size(), kConditionShape);
    write_input(inputs[1], &parameters.temperature, 1, kScalarShape);
    write_input(inputs[2], &parameters.top_k, 1, kScalarShape);
    write_input(inputs[3], &parameters.cfg_musiccoca, 1, kScalarShape);
    write_input(inputs[4], &parameters.cfg_notes, 1, kScalarShape);
    write_input(inputs[5], &parameters.cfg_drums, 1, kScalarShape);
}

// Gives an exception with a null or empty message some text to log.
std::string failure_text(const char* what) { return (what != nullptr && *what != '\0') ? what : "unknown exception"; }

}  // namespace

// Compiles the graph once at import, so the function it returns can be called for frame after
// frame.
GraphImporter default_graph_importer()
{
    return [](const std::string& graph_path) -> GraphFunction {
        return qlmlx::compile(qlmlx::import_function(graph_path));
    };
}

// The imported function is captured by value and so lives as long as the returned GraphFunction.
// The inputs are moved on rather than copied, which keeps the caller's handover of ownership
// intact.
GraphImporter uncompiled_graph_importer()
{
    return [](const std::string& graph_path) -> GraphFunction {
        qlmlx::ImportedFunction function = qlmlx::import_function(graph_path);
        return [function](std::vector<array> inputs) { return function(std::move(inputs)); };
    };
}

// Copying one of the three state lists to another shares the arrays' buffers instead of
// duplicating them, so a reset is cheap, and the cost of a copy comes when a shared array is next
// updated.
struct ModelGraph::State {
    bool model = false;
    GraphFunction compiled;
    std::string model_path;
    std::vector<array> working;
    std::vector<array> base;
    std::vector<array> factory;
    // The nine fixed inputs; the working state joins them only for a call.
    std::vector<array> inputs;
    // Set as the last step of a load, so it also stands for everything before it having worked.
    bool inputs_ready = false;
    // An index into the state lists; -1 when no fitting array was found.
    int random_key_slot = -1;
    int previous_frame_slot = -1;

    // Drops the graph and each list of arrays. Clearing a vector keeps its storage, hence the
    // shrink requests after it.
    void clear()
    {
        model = false;
        compiled = nullptr;
        working.clear();
        base.clear();
        factory.clear();
        inputs.clear();
        working.shrink_to_fit();
        base.shrink_to_fit();
        factory.shrink_to_fit();
        inputs.shrink_to_fit();
        inputs_ready = false;
    }
};

ModelGraph::ModelGraph(EngineLog& log, GraphImporter importer)
    : log_(log), importer_(std::move(importer)), state_(std::make_unique<State>())
{}
ModelGraph::~ModelGraph() = default;

// An imported graph alone is not enough: until the inputs exist, no frame can run.
bool ModelGraph::is_loaded() const { return state_->model && state_->inputs_ready; }

bool ModelGraph::load(const std::string& graph_path, std::int32_t seed_rotation)
{
    State& s = *state_;
    // The previous model is dropped before the new one is read, so the two are not in memory
    // together. A failed load therefore leaves no model at all.
    s.clear();
    s.model_path = graph_path;
    print_out("[MLXEngine] Loading mlxfn from: " + graph_path);
    try {
        s.compiled = importer_(graph_path);
        if (!s.compiled) {
            print_err("[MLXEngine] mx::import_function returned null");
            s.clear();
            return false;
        }
        s.model = true;

        const std::string state_path = state_path_for(graph_path);
        print_out("[MLXEngine] Loading state from: " + state_path);
        const auto tensors = qlmlx::load_safetensors(state_path).first;
        // Reads state_0, state_1 and so on up to the first missing number, so a file with 0, 1 and
        // 3 gives two arrays. The order matters, as it is the order in which the graph takes and
        // returns them.
        for (int i = 0;; ++i) {
            const auto found = tensors.find("state_" + std::to_string(i));
            if (found == tensors.end()) break;
            s.base.push_back(found->second);
        }
        if (s.base.empty()) {
            print_err("[MLXEngine] Failed to load any state arrays");
            // Nothing may stay behind that would make the engine look loaded.
            s.clear();
            return false;
        }
        // Any pending work on the arrays is done now, during the load, instead of in the first
        // frame.
        qlmlx::eval(s.base);
        s.factory = s.base;

        // Needs the base state, and must come before the reset, which looks up the random key slot
        // to apply the rotation.
        find_special_slots();
        reset(seed_rotation);

        // Input 0 is the condition, 1 to 5 are the sampling parameters, and 6 and 7 are the
        // condition without style and without notes. Input 8 is a forced frame: it has zero rows
        // in normal generation, and prime_step passes one row of 12 instead.
        s.inputs = {zeros<std::int32_t>(kConditionShape), zeros<float>(kScalarShape),
                    zeros<std::int32_t>(kScalarShape),    zeros<float>(kScalarShape),
                    zeros<float>(kScalarShape),           zeros<float>(kScalarShape),
                    zeros<std::int32_t>(kConditionShape), zeros<std::int32_t>(kConditionShape),
                    zeros<std::int32_t>(Shape{1, 0, 12})};
        qlmlx::eval(s.inputs);
        s.inputs_ready = true;
        print_out("[MLXEngine] Successfully loaded model and pre-allocated persistent args.");
        return true;
    } catch (const std::exception& e) {
        print_err("[MLXEngine] Failed to load model: " + failure_text(e.what()));
    } catch (...) {
        print_err("[MLXEngine] Failed to load model: unknown exception");
    }
    // Reached after an exception: whatever was loaded so far is dropped, so is_loaded stays false.
    s.clear();
    return false;
}

// Finds two state arrays by type and shape, since the file gives them only numbers.
void ModelGraph::find_special_slots()
{
    State& s = *state_;
    s.random_key_slot = -1;
    int key_candidates = 0;
    int candidate = -1;
    for (std::size_t i = 0; i < s.base.size(); ++i) {
        const array& a = s.base[i];
        // A random key is a pair of 32-bit words, so an unsigned array whose last dimension is 2
        // is a candidate.
        if (a.dtype() == qlmlx::uint32 && a.ndim() >= 1 && a.shape().back() == 2) {
            ++key_candidates;
            candidate = static_cast<int>(i);
        }
    }
    // With two or more candidates there is no telling which is the key, so rotation is disabled
    // rather than applied to the wrong array.
    if (key_candidates == 1) {
        s.random_key_slot = candidate;
        const std::string line = "[MLXEngine] Seed tensor index identified dynamically: " + std::to_string(candidate);
        print_out(line);
        log_.add(line);
    } else {
        const std::string line =
            "[MLXEngine] WARNING: Expected exactly one uint32 array of shape [..., 2] in model state (RNG key), "
            "but found " +
            std::to_string(key_candidates) + ". Seed rotation will be disabled.";
        print_err(line);
        log_.add(line);
    }

    s.previous_frame_slot = -1;
    // If several arrays fit, the last one is taken.
    for (std::size_t i = 0; i < s.base.size(); ++i)
        if (is_previous_frame_shape(s.base[i].shape())) s.previous_frame_slot = static_cast<int>(i);
    if (s.previous_frame_slot < 0)
        print_err(
            "[MLXEngine] WARNING: could not locate a previous_frame state slot; prefill and tokens_out "
            "will be unavailable.");
}

// The reference shows the live list: its content changes with the next frame or reset.
const std::vector<array>& ModelGraph::working_state() const { return state_->working; }

// Takes effect at the next reset; the working state goes on as it is.
void ModelGraph::set_base_state(std::vector<array> state) { state_->base = std::move(state); }

// Restores the base state alone, so a reset must follow before frames start from it. False when no
// model is loaded.
bool ModelGraph::restore_factory_state()
{
    if (state_->factory.empty()) return false;
    state_->base = state_->factory;
    return true;
}

// False means there was nothing to reset. A rotation that cannot be applied is reported but still
// returns true, because the state itself has been reset.
bool ModelGraph::reset(std::int32_t seed_rotation)
{
    State& s = *state_;
    if (!s.compiled || s.base.empty()) return false;
    s.working = s.base;
    if (seed_rotation == 0) return true;
    if (s.random_key_slot < 0 || static_cast<std::size_t>(s.random_key_slot) >= s.working.size()) {
        const std::string line = "[MLXEngine] ERROR: Seed rotation requested mx.random.key(" +
                                 std::to_string(seed_rotation) +
                                 "), but no unique RNG key tensor was identified in the model state. Rotation "
                                 "was not applied.";
        print_err(line);
        log_.add(line);
        return true;
    }
    array& keys = s.working[static_cast<std::size_t>(s.random_key_slot)];
    // The array may hold several keys: shape [2] is one key, shape [3, 2] is three.
    const std::size_t count = keys.size() / 2;
    std::vector<std::uint32_t> words(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        // Computed in 64 bits, so a rotation near the 32-bit limit does not overflow. With
        // rotation 5 and three keys the seeds are 47, 48 and 49.
        const std::int64_t seed = static_cast<std::int64_t>(seed_rotation) + 42 + static_cast<std::int64_t>(i);
        const array key = qlmlx::random::key(static_cast<std::uint64_t>(seed));
        const std::uint32_t* key_words = key.data<std::uint32_t>();
        words[2 * i] = key_words[0];
        words[2 * i + 1] = key_words[1];
    }
    // A new array replaces the entry instead of being written into it, because the buffer is
    // shared with the base state. The base keeps its own keys, so repeated resets with the same
    // rotation give the same start.
    keys = array(words.data(), keys.shape());
    print_out("[MLXEngine] Applied seed rotation offset: " + std::to_string(seed_rotation));
    return true;
}

// The caller provides room for 1920 samples in left and in right, and for 12 values in tokens_out
// unless it is null. On false none of them is written.
bool ModelGraph::run_frame(const ConditionTokens& condition, const FrameParameters& parameters, float* left,
                           float* right, std::int32_t* tokens_out)
{
    State& s = *state_;
    if (!s.model || !s.compiled || !s.inputs_ready || s.inputs.empty()) return false;
    // Frames come every 40 ms and the workers sleep in between: they wake now,
    // while the inputs are written, rather than at the graph's first loops.
    qlmlx::ThreadPool::shared().warm_up();

    const ConditionTokens no_style = without_style(condition);
    const ConditionTokens no_notes = without_notes(condition);
    write_condition_and_parameters(s.inputs, condition, parameters);
    write_input(s.inputs[6], no_style.data(), no_style.size(), kConditionShape);
    write_input(s.inputs[7], no_notes.data(), no_notes.size(), kConditionShape);

    // The inputs are passed as a copy of the list, so the persistent arrays remain in place for
    // the next frame.
    std::vector<array> outputs = call_graph(s.inputs);

    // Audio of an unknown type or too short becomes silence. The frame still counts as done, and
    // the state moves on.
    if (!copy_audio(outputs[0], left, right)) {
        std::memset(left, 0, 1920 * sizeof(float));
        std::memset(right, 0, 1920 * sizeof(float));
    }

    // Output 0 was the audio; the rest is the new state. This also refills the list that
    // call_graph emptied.
    s.working.assign(outputs.begin() + 1, outputs.end());

    const int slot = s.previous_frame_slot;
    if (tokens_out != nullptr && slot >= 0 && static_cast<std::size_t>(slot) < s.working.size()) {
        const array& previous = s.working[static_cast<std::size_t>(slot)];
        const std::vector<std::int32_t> values = to_int32(previous);
        if (values.size() >= kLevels) {
            // In the four-dimensional form each slice holds a frame of 12. The tokens are read
            // from slice 0, and the others are only compared with it.
            const std::size_t slices = previous.ndim() == 4 ? static_cast<std::size_t>(previous.shape(1)) : 1;
            warn_if_slices_differ(values, slices);
            // Turns stored values back into raw codes by removing 6 and 1024 for each level: a
            // stored 2059 at level 2 gives 2059 - 6 - 2048 = 5.
            for (std::size_t j = 0; j < kLevels; ++j)
                tokens_out[j] = values[j] - 6 - 1024 * static_cast<std::int32_t>(j);
        }
    }
    return true;
}

// Runs the graph with the fixed inputs followed by the working state, and returns the audio and
// the new state. The working entries are moved away, so on success the caller must assign outputs
// 1 onwards to the working state before anything else uses it.
std::vector<array> ModelGraph::call_graph(std::vector<array> fixed_inputs)
{
    State& s = *state_;
    // Kept for the check after the call: with 10 state arrays the graph must return 11 outputs.
    const std::size_t state_size = s.working.size();
    std::vector<array> call = std::move(fixed_inputs);
    call.reserve(call.size() + state_size);
    // Handing the state over leaves the graph its only owner (unless the base
    // state still shares it), so a cache update writes into it instead of
    // copying it. The working state is empty until the outputs replace it.
    for (array& entry : s.working) call.push_back(std::move(entry));
    qlmlx::eval(call);
    std::vector<array> outputs;
    try {
        outputs = s.compiled(std::move(call));
        // Evaluated inside the try block, so an error that shows up only during computation also
        // reaches the recovery below.
        qlmlx::eval(outputs);
        if (outputs.size() != 1 + state_size)
            throw std::runtime_error("[generate_frame] the graph returned " + std::to_string(outputs.size()) +
                                     " outputs, expected the audio and " + std::to_string(state_size) +
                                     " state arrays");
    } catch (...) {
        // The handed-over state may be half updated or gone: continue from the
        // base state rather than from nothing.
        s.working = s.base;
        // Passed on so that the caller learns the frame failed; a later call can still run, from
        // the base state.
        throw;
    }
    return outputs;
}

void ModelGraph::warn_if_slices_differ(const std::vector<std::int32_t>& values, std::size_t slices)
{
    // Starts at slice 1, as slice 0 is the reference. The second condition keeps the reads inside
    // a list that is shorter than the slice count suggests.
    for (std::size_t k = 1; k < slices && (k + 1) * kLevels <= values.size(); ++k) {
        for (std::size_t j = 0; j < kLevels; ++j) {
            const std::int32_t got = values[k * kLevels + j];
            if (got == values[j]) continue;
            print_err("[MLXEngine] WARNING: CFG-broadcast assumption violated in tokens_out \xE2\x80\x94 CFG slice " +
                      std::to_string(k) + " codebook " + std::to_string(j) + " differs from slice 0 (got " +
                      std::to_string(got) + " vs " + std::to_string(values[j]) + ").");
            // One difference is enough, so a frame logs at most one warning.
            return;
        }
    }
}

int ModelGraph::previous_frame_slot() const { return state_->previous_frame_slot; }

bool ModelGraph::has_graph() const { return state_->model && state_->compiled && state_->inputs_ready; }

// Overwrites the frame the model believes it produced last. The values go in unchanged, so they
// must already have the stored form that run_frame decodes, with 6 and 1024 per level added.
// Throws when the slot is unknown or the working state is empty.
void ModelGraph::force_previous_frame(const std::array<std::int32_t, 12>& frame)
{
    State& s = *state_;
    const int slot = s.previous_frame_slot;
    if (slot < 0 || static_cast<std::size_t>(slot) >= s.working.size())
        throw std::runtime_error("no previous_frame state slot");
    array& target = s.working[static_cast<std::size_t>(slot)];
    // [1, 1, 12], or [1, S, 1, 12] with the frame repeated in every slice.
    const Shape shape = target.shape();
    const std::size_t slices = shape.size() == 4 ? static_cast<std::size_t>(shape[1]) : 1;
    std::vector<std::int32_t> values;
    // Three slices take 36 values, the same 12 repeated three times.
    values.reserve(slices * kLevels);
    for (std::size_t k = 0; k < slices; ++k) values.insert(values.end(), frame.begin(), frame.end());
    array forced(values.data(), shape);
    // The entry keeps its element type, so the graph gets the same type of state as before.
    target = target.dtype() == qlmlx::int32 ? forced : qlmlx::astype(forced, target.dtype());
}

// Advances the state by one given frame instead of a sampled one. Unlike run_frame it throws when
// no model is loaded.
void ModelGraph::prime_step(const ConditionTokens& condition, const FrameParameters& parameters,
                            const std::array<std::int32_t, 12>& frame, std::vector<float>* left,
                            std::vector<float>* right)
{
    State& s = *state_;
    if (!has_graph()) throw std::runtime_error("no model loaded");
    force_previous_frame(frame);
    write_condition_and_parameters(s.inputs, condition, parameters);

    // Works on a copy of the list, so the forced frame in input 8 does not stay behind: run_frame
    // still finds the input with zero rows.
    std::vector<array> fixed = s.inputs;
    fixed[8] = array(frame.data(), Shape{1, 1, static_cast<std::int32_t>(kLevels)});
    std::vector<array> outputs = call_graph(std::move(fixed));
    if (left != nullptr && right != nullptr) {
        // The old end of left is the write position in both channels, so left and right must have
        // the same length on entry. With either pointer null, no audio is kept.
        const std::size_t at = left->size();
        left->resize(at + 1920);
        right->resize(at + 1920);
        // Audio of another type is not appended.
        if (!copy_audio(outputs[0], left->data() + at, right->data() + at)) {
            left->resize(at);
            right->resize(at);
        }
    }
    s.working.assign(outputs.begin() + 1, outputs.end());
}

// Makes the present position the one that resets return to. The factory state is untouched, so
// restore_factory_state can still undo this.
void ModelGraph::checkpoint()
{
    State& s = *state_;
    s.base = s.working;
    qlmlx::eval(s.base);
}

void ModelGraph::unload()
{
    state_->clear();
    // Comes after the state is cleared, because memory freed by that may first land in the
    // runtime's cache, which is emptied here.
    qlmlx::clear_cache();
    // The shift by 20 turns bytes into whole megabytes, rounded down: 3,145,728 gives 3.
    print_out("[MLXEngine] post-unload MLX memory: active=" + std::to_string(qlmlx::get_active_memory() >> 20) +
              " MB  cache=" + std::to_string(qlmlx::get_cache_memory() >> 20) + " MB");
}

}  // namespace magentart::core
