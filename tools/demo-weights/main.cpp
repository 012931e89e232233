// qlm-demo-weights OUT TOY_GRAPH TOY_STATE
// Writes a complete weights folder for trying the engine without the real
// model: OUT/resources/musiccoca/ with generated prompt models and a trained
// tokenizer, and the toy music model as both tiers under OUT/models/.
#include <exception>
#include <filesystem>
#include <iostream>

#include "demo_models.h"

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    if (argc != 4) {
        std::cerr << "usage: qlm-demo-weights OUT TOY_GRAPH TOY_STATE\n";
        return 2;
    }
    try {
        const fs::path out = argv[1];
        quietlume::demo::write_musiccoca_folder((out / "resources" / "musiccoca").string());
        for (const char* tier : {"mrt2_small", "mrt2_base"}) {
            const fs::path models = out / "models" / tier;
            fs::create_directories(models);
            fs::copy_file(argv[2], models / (std::string(tier) + ".mlxfn"), fs::copy_options::overwrite_existing);
            fs::copy_file(argv[3], models / (std::string(tier) + "_state.safetensors"),
                          fs::copy_options::overwrite_existing);
        }
        std::cout << "Demo weights written to " << out.string() << '\n';
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "qlm-demo-weights: " << e.what() << '\n';
        return 1;
    }
}
