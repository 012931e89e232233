// Writes the benchmark model: one frame of a music model of the published
// model's shape, in the two forms MLX records it, each with its state:
//   bench_model_fused.mlxfn  fused norms, rotary embeddings, attention and
//                            dequantization, as recorded on a GPU stream (the
//                            form of published model files);
//   bench_model_cpu.mlxfn    the same function as MLX's CPU stream records it,
//                            those operations broken down into primitives;
//   bench_model.mlxfn        the fused form under the name older commands use.
// With `small`, the same two forms at about the published small model's size
// instead (bench_model_small_fused.mlxfn, bench_model_small_cpu.mlxfn; about
// 150 MB each, so they are written only on request).
// Usage: make_bench_model OUTPUT_FOLDER [small]
//
// The weights are random: the figures, not the sound, are the point.
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_model.h"

int main(int argc, char** argv)
{
    using namespace qlmlx;
    const bool small = argc == 3 && std::string(argv[2]) == "small";
    if (argc != 2 && !small) {
        std::fprintf(stderr, "usage: make_bench_model OUTPUT_FOLDER [small]\n");
        return 2;
    }
    const std::string prefix = small ? "bench_model_small" : "bench_model";
    const benchmodel::Size size = small ? benchmodel::kSmallModelSize : benchmodel::Size{};
    try {
        namespace fs = std::filesystem;
        const fs::path dir = argv[1];
        fs::create_directories(dir);
        for (const auto& [form, suffix] :
             {std::pair{benchmodel::Form::Fused, "_fused"}, std::pair{benchmodel::Form::Breakdown, "_cpu"}}) {
            const std::string name = prefix + suffix;
            const benchmodel::Model m = benchmodel::build(form, size);
            const fs::path graph = dir / (name + ".mlxfn");
            const fs::path state = dir / (name + "_state.safetensors");
            write_mlxfn(graph.string(), m.file);
            save_safetensors(state.string(), m.state);
            std::printf("wrote %s (%zu nodes, %.1f M parameters) and its state\n", graph.c_str(), m.nodes,
                        double(m.parameters) / 1e6);
            if (form == benchmodel::Form::Fused && !small) {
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
