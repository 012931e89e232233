// Steering data: principal components added to every style mix and named
// centroids that a ":name" prompt stands for.
#include <algorithm>
#include <exception>

#include "mlx_engine_impl.h"
#include "prompt_text.h"
#include "qlmlx/elementwise.h"
#include "qlmlx/mlx.h"

namespace magentart::core {

namespace {

// Shared by the lookup of numbered components and by the centroid loop, which skips every name
// that starts with it.
constexpr std::string_view kComponentPrefix = "component_";

// Copies a tensor's values into a vector of its own, so the result outlives the converted array.
std::vector<float> as_floats(const qlmlx::array& tensor)
{
    // The loop over raw memory below needs float32 values lying next to each other; a strided view
    // would otherwise yield elements in the wrong order.
    const qlmlx::array converted = qlmlx::astype(tensor, qlmlx::float32).contiguous();
    const float* data = converted.data<float>();
    return std::vector<float>(data, data + converted.size());
}

}  // namespace

// Checks the components first, then builds a complete new steering set and swaps it in last. A
// return of false therefore leaves the steering data in use as it was.
bool MLXEngine::Impl::load_pca_file(const std::string& path)
{
    try {
        const qlmlx::SafetensorsMap tensors = qlmlx::load_safetensors(path).first;
        std::vector<std::vector<float>> components;
        // Stops at the first missing number: a file with component_0, component_1 and component_3
        // loads two components, and component_3 is ignored.
        for (int i = 0; i < kMaxComponents; ++i) {
            const auto found = tensors.find(std::string(kComponentPrefix) + std::to_string(i));
            if (found == tensors.end()) break;
            components.push_back(as_floats(found->second));
        }
        if (components.empty()) {
            print_err("[MagentaRT] PCA file missing required 'component_0' key (need at least one component)");
            return false;
        }
        for (std::size_t i = 0; i < components.size(); ++i)
            if (components[i].size() < static_cast<std::size_t>(kEmbeddingSize)) {
                // A short component would be read past its end.
                print_err("[MagentaRT] Failed to load PCA file: component_" + std::to_string(i) + " has " +
                          std::to_string(components[i].size()) + " values (expected " + std::to_string(kEmbeddingSize) +
                          ")");
                return false;
            }

        // Starts empty, so centroids and components from an earlier load do not carry over. It is
        // filled without the lock, which keeps the copying and printing from holding up a prompt
        // pass.
        auto next = std::make_shared<SteeringData>();
        for (const auto& [name, tensor] : tensors) {
            // Every remaining tensor name is taken as a centroid.
            if (name == "explained_variance" || name.starts_with(kComponentPrefix)) continue;
            const std::vector<float> values = as_floats(tensor);
            // Centroids must match the size exactly, whereas a longer component is accepted and
            // cut to its first kEmbeddingSize values.
            if (values.size() != static_cast<std::size_t>(kEmbeddingSize)) {
                print_err("[MagentaRT] Custom centroid '" + name + "' has wrong size: " +
                          std::to_string(values.size()) + " (expected " + std::to_string(kEmbeddingSize) + ")");
                // A centroid of the wrong size is left out, but the rest of the file still loads.
                continue;
            }
            // Names that differ only in ASCII case share one entry, and the one visited last
            // supplies its values.
            const std::string key = ascii_lower(name);
            std::copy(values.begin(), values.end(), next->centroids[key].begin());
            print_out("[MagentaRT] Loaded custom named centroid: " + key);
        }
        for (std::size_t i = 0; i < components.size(); ++i)
            std::copy_n(components[i].begin(), kEmbeddingSize, next->components[i].begin());
        next->component_count = static_cast<std::int32_t>(components.size());
        next->loaded = true;
        {
            // Replaced whole: a prompt pass that holds the old data keeps it.
            std::lock_guard lock(prompt_mutex);
            steering_ = std::move(next);
        }
        print_out("[MagentaRT] Loaded PCA corpus mean and " + std::to_string(components.size()) + " components");
        return true;
    } catch (const std::exception& e) {
        print_err(std::string("[MagentaRT] Failed to load PCA file: ") + e.what());
    }
    return false;
}

// Takes components from memory, laid end to end in one array, and leaves the mean unused.
bool MLXEngine::Impl::load_pca_data([[maybe_unused]] const float* corpus_mean, const float* components,
                                    std::int32_t count)
{
    // Held from the copy to the swap, so a set stored by load_pca_file in between cannot be lost.
    std::lock_guard lock(prompt_mutex);
    // Copying the current set keeps its centroids, unlike a file load; changing the copy leaves
    // readers of the old set undisturbed.
    auto next = std::make_shared<SteeringData>(*steering_);
    const std::int32_t used = components == nullptr ? 0 : std::min(count, kMaxComponents);
    next->component_count = std::min(count, kMaxComponents);
    // Component c starts at c * kEmbeddingSize, so component 2 begins after two full embeddings.
    // With null components the loop does not run.
    for (std::int32_t c = 0; c < used; ++c)
        std::copy_n(components + static_cast<std::ptrdiff_t>(c) * kEmbeddingSize, kEmbeddingSize,
                    next->components[static_cast<std::size_t>(c)].begin());
    next->loaded = true;
    steering_ = std::move(next);
    print_out("[MagentaRT] Loaded PCA corpus mean and principal components");
    return true;
}

// This and the two counts below each fetch the steering data anew, so a load between two calls can
// make their answers come from different sets.
bool MLXEngine::Impl::is_pca_loaded() const { return steering()->loaded; }
std::int32_t MLXEngine::Impl::pca_component_count() const { return steering()->component_count; }
std::int32_t MLXEngine::Impl::pca_centroid_count() const
{
    return static_cast<std::int32_t>(steering()->centroids.size());
}

}  // namespace magentart::core
