#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "condition_tokens.h"

namespace qlmlx {
class array;
}

namespace magentart::core {

class EngineLog;

// A callable model graph and the way to get one from a file; the default
// imports an .mlxfn file and compiles it. The inputs are taken by value so that
// a caller can hand arrays over (std::move) for the graph to update in place.
using GraphFunction = std::function<std::vector<qlmlx::array>(std::vector<qlmlx::array>)>;
using GraphImporter = std::function<GraphFunction(const std::string& graph_path)>;
GraphImporter default_graph_importer();
// Imports without planning: for graphs called a few times with large inputs.
GraphImporter uncompiled_graph_importer();

// The values a frame writes into the graph's fixed inputs.
struct FrameParameters {
    float temperature = 1.0f;
    std::int32_t top_k = 100;
    float cfg_musiccoca = 3.0f;
    float cfg_notes = 5.0f;
    float cfg_drums = 1.0f;
};

// The exported model graph, its compiled call, its three copies of the
// recurrent state and the persistent inputs every call receives.
//
// The graph's inputs are nine fixed inputs (condition, temperature, top-k,
// three guidance weights, the two masked conditions, forced tokens) followed
// by the state; its outputs are the audio frame followed by the new state.
class ModelGraph {
public:
    explicit ModelGraph(EngineLog& log, GraphImporter importer = default_graph_importer());
    ~ModelGraph();
    ModelGraph(const ModelGraph&) = delete;
    ModelGraph& operator=(const ModelGraph&) = delete;

    // Imports the graph and its state and resets the working state with the
    // given seed rotation; on any failure nothing stays loaded.
    bool load(const std::string& graph_path, std::int32_t seed_rotation);
    bool is_loaded() const;
    // Working state := base state, with fresh random keys for a non-zero
    // rotation. False (and nothing changed) when no state is loaded.
    bool reset(std::int32_t seed_rotation);
    // One call of the graph; false when nothing is loaded.
    bool run_frame(const ConditionTokens& condition, const FrameParameters& parameters, float* left, float* right,
                   std::int32_t* tokens_out);
    // Frees graph, state and inputs and returns the runtime's cached memory.
    void unload();

    // The three state copies: working (advanced by every frame), base (what a
    // reset returns to) and factory (as loaded with the model).
    const std::vector<qlmlx::array>& working_state() const;
    void set_base_state(std::vector<qlmlx::array> state);
    // Base := factory; false when no model was loaded.
    bool restore_factory_state();

    // Priming: frames are forced instead of sampled. A frame is 12 model
    // tokens (code + 6 + 1024 * level).
    int previous_frame_slot() const;
    bool has_graph() const;
    // Writes the frame into the previous-frame state slot.
    void force_previous_frame(const std::array<std::int32_t, 12>& frame);
    // One model call with the frame as its forced tokens; the audio it makes
    // is appended to left and right when both are given.
    void prime_step(const ConditionTokens& condition, const FrameParameters& parameters,
                    const std::array<std::int32_t, 12>& frame, std::vector<float>* left, std::vector<float>* right);
    // The working state becomes the base state that every reset returns to.
    void checkpoint();

private:
    struct State;
    void find_special_slots();
    // The fixed inputs (shared) and the working state (handed over) in one call
    // of the graph; the outputs checked to be the audio and a full new state.
    std::vector<qlmlx::array> call_graph(std::vector<qlmlx::array> fixed_inputs);
    void warn_if_slices_differ(const std::vector<std::int32_t>& values, std::size_t slices);
    EngineLog& log_;
    GraphImporter importer_;
    std::unique_ptr<State> state_;
};

// The state file beside a graph: "x/model.mlxfn" -> "x/model_state.safetensors";
// any other name gets "_state.safetensors" appended.
std::string state_path_for(const std::string& graph_path);

}  // namespace magentart::core
