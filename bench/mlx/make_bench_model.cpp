// Writes the benchmark model: one frame of a music model of the published
// model's shape, in the two forms MLX records it, each with its state:
//   bench_model_fused.mlxfn  fused norms, rotary embeddings, attention and
//                            dequantization, as recorded on a GPU stream (the
//                            form of published model files);
//   bench_model_cpu.mlxfn    the same function as MLX's CPU stream records it,
//                            those operations broken down into primitives;
//   bench_model.mlxfn        the fused form under the name older commands use.
// Usage: make_bench_model OUTPUT_FOLDER
//
// The weights are random: the figures, not the sound, are the point.
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_model.h"

int main(int argc, char** argv)
{
    using namespace qlmlx;
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_bench_model OUTPUT_FOLDER\n");
        return 2;
    }
    try {
        namespace fs = std::filesystem;
        const fs::path dir = argv[1];
        fs::create_directories(dir);
        for (const auto& [form, name] : {std::pair{benchmodel::Form::Fused, "bench_model_fused"},
                                         std::pair{benchmodel::Form::Breakdown, "bench_model_cpu"}}) {
            const benchmodel::Model m = benchmodel::build(form);
            const fs::path graph = dir / (std::string(name) + ".mlxfn");
            const fs::path state = dir / (std::string(name) + "_state.safetensors");
            write_mlxfn(graph.string(), m.file);
            save_safetensors(state.string(), m.state);
            std::printf("wrote %s (%zu nodes, %.1f M parameters) and its state\n", graph.c_str(), m.nodes,
                        double(m.parameters) / 1e6);
            if (form == benchmodel::Form::Fused) {
                fs::copy_file(graph, dir / "bench_model.mlxfn", fs::copy_options::overwrite_existing);
                fs::copy_file(state, dir / "bench_model_state.safetensors", fs::copy_options::overwrite_existing);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_bench_model: %s\n", e.what());
        return 1;
    }
    return 0;
}
