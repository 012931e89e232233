// Saving and restoring the model's recurrent state as safetensors files named
// "state_0", "state_1", ... like the model's own state file.
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "mlx_engine_impl.h"
#include "qlmlx/mlx.h"

namespace magentart::core {

namespace {

std::string sizes_text(const qlmlx::Shape& shape)
{
    std::string text;
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i == 0 ? "" : ", ") + std::to_string(shape[i]);
    return text;
}

}  // namespace

bool MLXEngine::Impl::save_state(const std::string& path)
{
    std::string temporary;
    try {
        qlmlx::SafetensorsMap tensors;
        const std::vector<qlmlx::array>& working = model_->working_state();
        for (std::size_t i = 0; i < working.size(); ++i) tensors.emplace("state_" + std::to_string(i), working[i]);
        // Written beside the target and renamed onto it, under exactly the
        // given path, so that load_state of the same path reads it back and a
        // crash never leaves half a file there.
        temporary = path + ".tmp-" + std::to_string(::getpid()) + ".safetensors";
        qlmlx::save_safetensors(temporary, tensors);
        std::filesystem::rename(temporary, path);
        return true;
    } catch (const std::exception& e) {
        std::error_code ignored;
        if (!temporary.empty()) std::filesystem::remove(temporary, ignored);
        print_err(std::string("[MLXEngine] Failed to save state: ") + e.what());
    }
    return false;
}

bool MLXEngine::Impl::load_state(const std::string& path)
{
    try {
        const qlmlx::SafetensorsMap tensors = qlmlx::load_safetensors(path).first;
        std::vector<qlmlx::array> loaded;
        for (int i = 0;; ++i) {
            const auto found = tensors.find("state_" + std::to_string(i));
            if (found == tensors.end()) break;
            loaded.push_back(found->second);
        }
        if (loaded.empty()) {
            print_err("[MLXEngine] Failed to load any state arrays from " + path);
            return false;
        }
        const std::vector<qlmlx::array>& working = model_->working_state();
        if (loaded.size() != working.size()) {
            print_err("[MLXEngine] State count mismatch in " + path + ": file has " + std::to_string(loaded.size()) +
                      " arrays, model expects " + std::to_string(working.size()) + ".");
            return false;
        }
        for (std::size_t j = 0; j < loaded.size(); ++j) {
            if (loaded[j].shape() != working[j].shape()) {
                print_err("[MLXEngine] State[" + std::to_string(j) + "] shape mismatch in " + path + ": file has [" +
                          sizes_text(loaded[j].shape()) + "], model expects [" + sizes_text(working[j].shape()) + "].");
                return false;
            }
            // The graph reads each state array with the type it was exported
            // with; another type would be reinterpreted, not converted.
            if (loaded[j].dtype() != working[j].dtype()) {
                print_err("[MLXEngine] State[" + std::to_string(j) + "] dtype mismatch in " + path + ": file has " +
                          qlmlx::dtype_name(loaded[j].dtype()) + ", model expects " +
                          qlmlx::dtype_name(working[j].dtype()) + ".");
                return false;
            }
        }
        qlmlx::eval(loaded);
        model_->set_base_state(std::move(loaded));
        return true;
    } catch (const std::exception& e) {
        print_err(std::string("[MLXEngine] Failed to load state: ") + e.what());
    }
    return false;
}

void MLXEngine::Impl::reset_to_factory()
{
    if (!model_->restore_factory_state()) {
        print_err("[MLXEngine] reset_to_factory called before load_model; ignoring.");
        return;
    }
    reset_state();
}

}  // namespace magentart::core
