// The four prompt encoders. Every copy into or out of a model checks the
// tensor's byte size first: a model of another shape fails the encoding
// instead of being over-read or overflowed.
#include <cmath>
#include <cstring>

#include "mlx_engine_impl.h"
#include "numpy_random_state.h"
#include "prompt_text.h"
#include "quietlume/tokenizer.h"

namespace magentart::core {

namespace {

// One position goes to the start id, so at most 127 ids of the text fit and the rest of a longer
// text is dropped. Ids and mask are 4 bytes wide, so both inputs are written as 512 bytes.
constexpr int kTextPositions = 128;
constexpr std::int32_t kStartId = 1;

}  // namespace

// Runs the text encoder, then refines its output in place through apply_mapper. The mapper's
// result is not consulted: when it is missing or fails, the encoder's own embedding stays in out
// and the call still returns true.
bool MLXEngine::Impl::encode_single_prompt(const std::string& text, Embedding& out)
{
    // Loading happens before the lock is taken, so the tokenizer and interpreter are checked again
    // once it is held.
    if (!ensure_encoders_loaded()) return false;
    std::lock_guard lock(encoder_mutex_);
    if (tokenizer_ == nullptr || text_encoder_.interpreter() == nullptr) return false;

    std::vector<int> ids;
    // The worker keys its cache by the same lower-cased text, so "Jazz" and "jazz" may share one
    // cached embedding only because the encoder sees them alike.
    tokenizer_->encode(ascii_lower(text), ids);
    // The start id in front, then the text's ids; the rest stays masked.
    std::array<std::int32_t, kTextPositions> id_input{};
    std::array<float, kTextPositions> mask_input;
    // In the mask 1 means padding and 0 means a position in use. With three text ids, positions 0
    // to 3 are cleared and 4 to 127 stay at 1.
    mask_input.fill(1.0f);
    id_input[0] = kStartId;
    mask_input[0] = 0.0f;
    // The bound is on i + 1, the position written: the last i is 126 and fills position 127.
    // Without ids only the start id is unmasked.
    for (std::size_t i = 0; i + 1 < kTextPositions && i < ids.size(); ++i) {
        id_input[i + 1] = ids[i];
        mask_input[i + 1] = 0.0f;
    }

    // The two inputs are told apart by type; the model's order is its own.
    TfLiteTensor* id_tensor = nullptr;
    TfLiteTensor* mask_tensor = nullptr;
    for (int i = 0; i < text_encoder_.input_count(); ++i) {
        TfLiteTensor* tensor = text_encoder_.input(i);
        if (tensor == nullptr) continue;
        if (TfLiteTensorType(tensor) == kTfLiteInt32) id_tensor = tensor;
        if (TfLiteTensorType(tensor) == kTfLiteFloat32) mask_tensor = tensor;
    }
    if (id_tensor != nullptr && !write_tensor(id_tensor, id_input.data(), sizeof id_input)) return false;
    if (mask_tensor != nullptr && !write_tensor(mask_tensor, mask_input.data(), sizeof mask_input)) return false;
    if (!text_encoder_.invoke()) return false;
    if (!read_tensor(text_encoder_.output(0), out.data(), kEmbeddingBytes)) return false;
    apply_mapper(out);
    return true;
}

// Replaces the embedding by its refined form. The argument is written only in the last loop, so
// every false return leaves the text encoder's result as it was. No lock is taken here:
// encode_single_prompt calls this with encoder_mutex_ held.
bool MLXEngine::Impl::apply_mapper(Embedding& embedding)
{
    if (mapper_.interpreter() == nullptr) return false;
    if (mapper_.input_count() < 2) {
        log.add("[MLXEngine] Mapper expects 2 inputs (embedding, noise); skipping mapper.");
        return false;
    }
    TfLiteTensor* embedding_input = mapper_.input(0);
    TfLiteTensor* noise_input = mapper_.input(1);
    if (embedding_input == nullptr || noise_input == nullptr) return false;
    // Both sizes are settled before any copy, so a mapper of another shape is skipped as a whole.
    if (tensor_bytes(embedding_input) != kEmbeddingBytes || tensor_bytes(noise_input) != kEmbeddingBytes) {
        log.add("[MLXEngine] Unexpected mapper input size; skipping mapper.");
        return false;
    }
    // The same fixed noise at every call: the refinement is deterministic.
    detail::NumpyRandomState random(0);
    Embedding noise;
    for (float& value : noise) value = static_cast<float>(random.next_gauss());

    write_tensor(embedding_input, embedding.data(), kEmbeddingBytes);
    write_tensor(noise_input, noise.data(), kEmbeddingBytes);
    if (!mapper_.invoke()) {
        log.add("[MLXEngine] Mapper invoke failed; skipping mapper.");
        return false;
    }
    // The output goes to a buffer of its own, so that a failed read cannot damage the embedding
    // the caller falls back on.
    Embedding refined;
    if (!read_tensor(mapper_.output(0), refined.data(), kEmbeddingBytes)) {
        log.add("[MLXEngine] Unexpected mapper output size; skipping mapper.");
        return false;
    }
    float sum = 0.0f;
    for (float value : refined) sum += value * value;
    // Brings the result to unit length. For values 3 and 4 with zeros elsewhere, sum is 25, the
    // scale 0.2 and the result 0.6 and 0.8. An all-zero output keeps scale 1, which avoids a
    // division by zero.
    const float scale = sum > 0.0f ? 1.0f / std::sqrt(sum) : 1.0f;
    for (int k = 0; k < kEmbeddingSize; ++k) embedding[k] = scale * refined[k];
    return true;
}

// Chains the two audio models: samples to features, features to embedding. Returns 0 on success,
// -1 without loaded models, -5 without samples, -6 without an input buffer, -2 for a failed
// preprocessor, -3 for a failed music encoder and -4 for an output of another size. The worker
// puts the code into the slot's label.
std::int32_t MLXEngine::Impl::encode_audio_prompt(const std::vector<float>& samples, Embedding& out)
{
    if (!ensure_encoders_loaded()) return -1;
    std::lock_guard lock(encoder_mutex_);
    if (audio_preprocessor_.interpreter() == nullptr || music_encoder_.interpreter() == nullptr) return -1;
    if (samples.empty()) return -5;
    TfLiteTensor* audio_input = audio_preprocessor_.input(0);
    void* audio_data = audio_input == nullptr ? nullptr : TfLiteTensorData(audio_input);
    if (audio_data == nullptr) return -6;
    const std::size_t audio_bytes = tensor_bytes(audio_input);
    // The input has a fixed size, so a short clip is followed by zeros and a long one is cut. With
    // room for 1000 floats, 600 samples fill 2400 bytes and the other 1600 stay zero.
    std::memset(audio_data, 0, audio_bytes);
    std::memcpy(audio_data, samples.data(), std::min(audio_bytes, samples.size() * sizeof(float)));

    log.add("[MagentaRT] Invoking audio preprocessor...");
    if (!audio_preprocessor_.invoke()) return -2;
    log.add("[MagentaRT] Audio preprocessor done.");
    const TfLiteTensor* features = audio_preprocessor_.output(0);
    // The features stay in the preprocessor's own buffer; holding encoder_mutex_ until they are
    // copied keeps another encoding from overwriting them.
    const void* feature_data = features == nullptr ? nullptr : TfLiteTensorData(features);
    if (feature_data == nullptr) return -2;

    TfLiteTensor* music_input = music_encoder_.input(0);
    void* music_data = music_input == nullptr ? nullptr : TfLiteTensorData(music_input);
    if (music_data == nullptr) return -3;
    const std::size_t music_bytes = tensor_bytes(music_input);
    std::memset(music_data, 0, music_bytes);
    std::memcpy(music_data, feature_data, std::min(music_bytes, tensor_bytes(features)));

    log.add("[MagentaRT] Invoking music encoder...");
    if (!music_encoder_.invoke()) return -3;
    log.add("[MagentaRT] Music encoder done.");
    const TfLiteTensor* embedding = music_encoder_.output(0);
    if (embedding == nullptr || TfLiteTensorData(embedding) == nullptr) return -3;
    // This check has its own code, apart from a failed run, and it also covers the read below.
    if (tensor_bytes(embedding) != kEmbeddingBytes) {
        print_err("[MLXEngine] Unexpected music_encoder output size: " + std::to_string(tensor_bytes(embedding)) +
                  " bytes, expected " + std::to_string(kEmbeddingBytes));
        return -4;
    }
    read_tensor(embedding, out.data(), kEmbeddingBytes);
    return 0;
}

// Called by the worker without prompt_mutex and by reblend_musiccoca_tokens with it held. The lock
// order is therefore prompt_mutex first, then quantizer_mutex_; taking prompt_mutex in here could
// deadlock. The tokens are replaced only on success.
bool MLXEngine::Impl::quantize_embedding(const Embedding& embedding, std::vector<std::int32_t>& tokens)
{
    std::lock_guard lock(quantizer_mutex_);
    if (quantizer_.interpreter() == nullptr) return false;
    if (!write_tensor(quantizer_.input(0), embedding.data(), kEmbeddingBytes)) return false;
    if (!quantizer_.invoke()) return false;
    const TfLiteTensor* codes = quantizer_.output(0);
    std::array<std::int32_t, kStyleLevels> first{};
    // The type is tested as well as the size, because a float is as wide as an int32 and the size
    // alone would not tell them apart.
    if (codes == nullptr || TfLiteTensorType(codes) != kTfLiteInt32 ||
        !read_tensor_prefix(codes, first.data(), sizeof first))
        return false;
    tokens.assign(first.begin(), first.end());
    return true;
}

// ---- Audio slots ------------------------------------------------------------------

void MLXEngine::Impl::set_audio_embedding(std::int32_t slot, const float* embedding)
{
    if (slot < 0 || slot >= kPromptSlots) return;
    std::lock_guard lock(prompt_mutex);
    PromptSlot& target = slots[static_cast<std::size_t>(slot)];
    // A null embedding clears the slot: the old numbers stay in the array, but embedding_valid
    // keeps them out of every later blend.
    if (embedding != nullptr) {
        std::copy(embedding, embedding + kEmbeddingSize, target.embedding.begin());
        target.embedding_valid = true;
        target.is_audio = true;
        target.label = "audio";
    } else {
        target.embedding_valid = false;
        target.is_audio = false;
        target.label.clear();
    }
}

bool MLXEngine::Impl::get_audio_embedding(std::int32_t slot, float* out) const
{
    if (slot < 0 || slot >= kPromptSlots) return false;
    std::lock_guard lock(prompt_mutex);
    const PromptSlot& source = slots[static_cast<std::size_t>(slot)];
    // out may be null, to ask only whether the slot holds audio.
    if (source.is_audio && out != nullptr) std::copy(source.embedding.begin(), source.embedding.end(), out);
    return source.is_audio;
}

}  // namespace magentart::core
