#pragma once

#include <array>
#include <cmath>

#include "mlx_engine_impl.h"

namespace magentart::core {

// Slots chosen for a mix, with their weights (0 for a slot left out).
struct MixSelection {
    std::array<const Embedding*, kPromptSlots> embeddings{};
    std::array<float, kPromptSlots> weights{};
    float sum = 0.0f;
    bool any() const
    {
        for (const Embedding* e : embeddings)
            if (e != nullptr) return true;
        return false;
    }
    void select(int slot, const Embedding& embedding, float weight)
    {
        embeddings[static_cast<std::size_t>(slot)] = &embedding;
        weights[static_cast<std::size_t>(slot)] = weight;
        sum += weight;  // in slot order, in 32-bit float
    }
};

// The weighted mean of the selected embeddings plus the steering components
// scaled by their coefficients.
inline Embedding mix_style(const MixSelection& selection, const SteeringData& steering,
                           const std::array<float, kPromptSlots>& coefficients)
{
    Embedding mix{};
    for (std::size_t i = 0; i < selection.embeddings.size(); ++i) {
        const Embedding* source = selection.embeddings[i];
        if (source == nullptr) continue;
        const float f = selection.weights[i] / selection.sum;
        for (int k = 0; k < kEmbeddingSize; ++k) mix[k] = std::fma(f, (*source)[k], mix[k]);
    }
    if (!steering.loaded) return mix;
    for (int c = 0; c < steering.component_count && c < kMaxComponents; ++c) {
        const float coefficient = coefficients[static_cast<std::size_t>(c)];
        if (coefficient == 0.0f) continue;
        const Embedding& component = steering.components[static_cast<std::size_t>(c)];
        for (int k = 0; k < kEmbeddingSize; ++k) mix[k] = std::fma(coefficient, component[k], mix[k]);
    }
    return mix;
}

}  // namespace magentart::core
