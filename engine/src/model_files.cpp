/*
 * Names the state file that goes with a model graph: "a/b.mlxfn" gives "a/b_state.safetensors",
 * and a path without that ending keeps its full name before the suffix.
 */
#include "model_graph.h"

namespace magentart::core {

std::string state_path_for(const std::string& graph_path)
{
    static const std::string kGraphSuffix = ".mlxfn";
    static const std::string kStateSuffix = "_state.safetensors";
    if (graph_path.size() >= kGraphSuffix.size() &&
        graph_path.compare(graph_path.size() - kGraphSuffix.size(), kGraphSuffix.size(), kGraphSuffix) == 0)
        return graph_path.substr(0, graph_path.size() - kGraphSuffix.size()) + kStateSuffix;
    return graph_path + kStateSuffix;
}

}  // namespace magentart::core
