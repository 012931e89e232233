#pragma once

// A private copy of the generated musiccoca folder (build/demo-weights), which
// a test may then change: drop a file, or put a model of another shape in.
#include <filesystem>
#include <string>
#include <unistd.h>

#include "demo_models.h"

namespace quietlume_test {

class DemoAssets {
public:
    explicit DemoAssets(const std::string& tag)
    {
        namespace fs = std::filesystem;
        root_ = fs::temp_directory_path() / ("ql-demo-assets-" + tag + "-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        fs::copy(fs::path(QL_DEMO_WEIGHTS_DIR) / "resources", root_ / "resources", fs::copy_options::recursive);
    }
    ~DemoAssets() { std::filesystem::remove_all(root_); }
    DemoAssets(const DemoAssets&) = delete;
    DemoAssets& operator=(const DemoAssets&) = delete;

    std::string resources() const { return (root_ / "resources").string(); }
    std::string file(const std::string& name) const { return (root_ / "resources" / "musiccoca" / name).string(); }
    void remove(const std::string& name) const { std::filesystem::remove(file(name)); }
    void replace(const std::string& name, const quietlume::tflite::ModelWriter& model) const { model.save(file(name)); }
    std::string scratch(const std::string& name) const { return (root_ / name).string(); }

private:
    std::filesystem::path root_;
};

inline std::string demo_graph(const char* tier = "mrt2_small")
{
    return std::string(QL_DEMO_WEIGHTS_DIR) + "/models/" + tier + "/" + tier + ".mlxfn";
}

}  // namespace quietlume_test
