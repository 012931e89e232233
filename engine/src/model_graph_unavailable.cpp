// Built only while the tree has no model runtime: every load fails cleanly.
#include "engine_log.h"
#include "model_graph.h"

namespace magentart::core {

struct ModelGraph::State {};

ModelGraph::ModelGraph(EngineLog& log) : log_(log) {}
ModelGraph::~ModelGraph() = default;

bool ModelGraph::load(const std::string& graph_path) {
    print_out("[MLXEngine] Loading mlxfn from: " + graph_path);
    print_err("[MLXEngine] Failed to load model: no model runtime in this build");
    return false;
}

bool ModelGraph::is_loaded() const { return false; }
bool ModelGraph::reset(std::int32_t) { return false; }
bool ModelGraph::run_frame(const ConditionTokens&, const FrameParameters&, float*, float*, std::int32_t*) {
    return false;
}
void ModelGraph::unload() {}

}  // namespace magentart::core
