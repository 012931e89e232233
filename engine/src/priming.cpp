// Priming: the model plays given token frames, forced instead of sampled,
// and the state it reaches becomes the base that every reset returns to.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "mlx_engine_impl.h"
#include "qlmlx/elementwise.h"
#include "qlmlx/mlx.h"

namespace magentart::core {

namespace {

using Progress = MLXEngine::Impl::Progress;
using Frame = std::array<std::int32_t, kStyleLevels>;

// prefill_state counts 48000 samples per second, so one frame lasts 40 ms and 700 frames make
// 1,344,000 samples per channel.
constexpr std::int32_t kSamplesPerFrame = 1920;
constexpr std::int32_t kEncoderFrames = 700;
constexpr std::int32_t kEncoderSamples = kEncoderFrames * kSamplesPerFrame;  // 28 s per channel
// Lowest frame index that ensure_silent_tokens may take as its silent frame.
constexpr std::int32_t kSilentFrameFloor = 25;

// An empty progress callback is allowed: calling an empty std::function would throw, hence the
// test here and at the direct calls below.
void report_out(const Progress& progress, const std::string& line)
{
    print_out(line);
    if (progress) progress(line);
}

void report_err(const Progress& progress, const std::string& line)
{
    print_err(line);
    if (progress) progress(line);
}

// Six digits after the point whatever the process locale.
std::string fixed6(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return std::string(buffer, result.ptr);
}

// Runs the prime encoder on 28 s of interleaved stereo and returns its
// frames' first 12 codes, frame after frame.
std::vector<std::int32_t> encode_frames(const GraphFunction& encoder, const std::vector<float>& input)
{
    // The shape is fixed, so input must hold 2 * kEncoderSamples floats; both callers zero-fill a
    // buffer of that size.
    const qlmlx::array audio(input.data(), qlmlx::Shape{1, kEncoderSamples, 2});
    std::vector<qlmlx::array> outputs = encoder({audio});
    if (outputs.empty()) throw std::runtime_error("the SpectroStream encoder returned no output");
    qlmlx::eval(outputs);
    const qlmlx::array& codes = outputs[0];
    if (codes.ndim() != 3 || codes.shape(0) != 1 || codes.shape(2) < kStyleLevels)
        throw std::runtime_error("the SpectroStream encoder returned tokens of shape " +
                                 qlmlx::shape_to_string(codes.shape()) + ", expected [1, T, 12 or more]");
    // The copy below indexes raw memory row by row, which holds only for a contiguous int32 array.
    const qlmlx::array ints = qlmlx::astype(codes, qlmlx::int32).contiguous();
    const std::int32_t* data = ints.data<std::int32_t>();
    const std::size_t frames = static_cast<std::size_t>(codes.shape(1));
    const std::size_t levels = static_cast<std::size_t>(codes.shape(2));
    std::vector<std::int32_t> out;
    out.reserve(frames * kStyleLevels);
    // The stride is the encoder's own level count, while only the first 12 codes are kept. With 64
    // levels, frame 2 starts at offset 128 and contributes entries 128 to 139.
    for (std::size_t t = 0; t < frames; ++t) out.insert(out.end(), data + t * levels, data + t * levels + kStyleLevels);
    return out;
}

// Shifts each code into its level's own range: code 5 at level 2 becomes 5 + 6 + 2048 = 2059. The
// caller must keep index within the frames held in codes, as nothing is checked here.
Frame model_frame(const std::vector<std::int32_t>& codes, std::int32_t index)
{
    Frame frame{};
    for (int k = 0; k < kStyleLevels; ++k)
        frame[static_cast<std::size_t>(k)] =
            codes[static_cast<std::size_t>(index) * kStyleLevels + static_cast<std::size_t>(k)] + 6 + 1024 * k;
    return frame;
}

}  // namespace

bool MLXEngine::Impl::load_prefill_model(const std::string& encoder_path,
                                         [[maybe_unused]] const std::string& unused_path)
{
    const std::string loading = "[MLXEngine] Loading spectrostream encoder from: " + encoder_path;
    print_out(loading);
    log.add(loading);
    try {
        // Imports into a local first, so a failed or throwing import leaves a previously loaded
        // encoder in place.
        GraphFunction encoder = prime_importer_(encoder_path);
        if (!encoder) {
            print_err("[MLXEngine] Failed to import spectrostream encoder");
            log.add("[MLXEngine] Failed to import spectrostream encoder");
            return false;
        }
        prime_encoder_ = std::move(encoder);
        log.add("[MLXEngine] Successfully loaded spectrostream encoder.");
        return true;
    } catch (const std::exception& e) {
        const std::string line = std::string("[MLXEngine] Failed to load prefill models: ") + e.what();
        print_err(line);
        log.add(line);
    }
    return false;
}

// Turns interleaved stereo audio into codes, trims them and hands the rest to
// prefill_with_token_array. sample_count is per channel, so samples must hold twice that many
// floats. Both trims are counted in frames.
bool MLXEngine::Impl::prefill_state(const float* samples, std::int32_t sample_count, std::int32_t trim_front,
                                    std::int32_t trim_back, const Progress& progress, std::vector<float>* left,
                                    std::vector<float>* right, bool mask_style)
{
    if (!prime_encoder_ || !model_->has_graph()) {
        report_err(progress, "[MLXEngine] Prefill models or transformer not loaded");
        return false;
    }
    if (trim_front < 0 || trim_back < 0) {
        report_err(progress, "[MLXEngine] trim_front_frames and trim_back_frames must be non-negative");
        return false;
    }
    try {
        // Rounds down to whole frames: 5000 samples give 3840, or 2 frames. Null audio or a
        // negative count gives 0.
        const std::int32_t whole =
            samples == nullptr ? 0 : std::max(sample_count, 0) / kSamplesPerFrame * kSamplesPerFrame;
        const std::int32_t used = std::min(whole, kEncoderSamples);
        const std::int32_t usable = used / kSamplesPerFrame;
        // The sum is taken in 64 bits so that two large trims cannot overflow. Because equality
        // also fails, at least one usable frame must remain, which also stops null audio here,
        // before the copy below.
        if (static_cast<std::int64_t>(trim_front) + trim_back >= usable) {
            report_err(progress, "[MLXEngine] Prefill audio (" + std::to_string(usable) +
                                     " usable frames after the encoder's " + std::to_string(kEncoderFrames) +
                                     "-frame cap) is too short for the requested trim (" + std::to_string(trim_front) +
                                     " front + " + std::to_string(trim_back) + " back)");
            return false;
        }
        if (whole > kEncoderSamples && progress)
            progress("[MLXEngine] WARNING: input audio is " + fixed6(whole / 48000.0) +
                     " s; truncating to the encoder's " + fixed6(28.0) + " s capacity.");
        // The encoder takes exactly 28 s, so shorter audio is followed by zeros.
        std::vector<float> input(static_cast<std::size_t>(kEncoderSamples) * 2, 0.0f);
        std::copy_n(samples, static_cast<std::size_t>(used) * 2, input.begin());
        report_out(progress, "[MLXEngine] Invoking SpectroStream encoder (" + std::to_string(usable) +
                                 " usable audio frames)...");
        const std::vector<std::int32_t> encoded = encode_frames(prime_encoder_, input);
        // encoded is a flat list with 12 codes per frame, so its size gives the number of frames
        // the encoder really returned.
        const std::int32_t frames = static_cast<std::int32_t>(encoded.size() / kStyleLevels);
        // Frames past the usable audio encode the zero fill; they go with the back trim.
        const std::int32_t end = frames - std::min(frames, trim_back + frames - std::min(usable, frames));
        // The earlier check relied on the input length; the encoder may return fewer frames than
        // that, so the range is tested again.
        if (end <= trim_front) {
            report_err(progress, "[MLXEngine] After trimming, no prefill frames remain");
            return false;
        }
        const std::vector<std::int32_t> kept(encoded.begin() + static_cast<std::ptrdiff_t>(trim_front) * kStyleLevels,
                                             encoded.begin() + static_cast<std::ptrdiff_t>(end) * kStyleLevels);
        const std::int32_t count = end - trim_front;
        report_out(progress, "[MLXEngine] SpectroStream encoder done. Trimmed tokens shape: [1, " +
                                 std::to_string(count) + ", 12]");
        return prefill_with_token_array(kept, count, progress, left, right, mask_style);
    } catch (const std::exception& e) {
        report_err(progress, std::string("[MLXEngine] Failed to prefill state: ") + e.what());
    }
    return false;
}

// Skips the encoder: codes must hold frame_count * 12 raw codes, frame after frame, without the
// model offset, which model_frame adds later.
bool MLXEngine::Impl::prefill_state_from_tokens(const std::int32_t* codes, std::int32_t frame_count,
                                                const Progress& progress, std::vector<float>* left,
                                                std::vector<float>* right, bool mask_style)
{
    if (!model_->has_graph()) {
        report_err(progress, "[MLXEngine] Transformer not loaded");
        return false;
    }
    if (frame_count <= 0) {
        report_err(progress, "[MLXEngine] num_frames must be positive");
        return false;
    }
    try {
        // Thrown inside the try so that a null pointer is reported and returns false like any
        // other failure.
        if (codes == nullptr) throw std::invalid_argument("no token codes given");
        // The count is widened before the multiplication, so a large frame_count does not overflow
        // 32 bits.
        const std::vector<std::int32_t> copy(codes, codes + static_cast<std::ptrdiff_t>(frame_count) * kStyleLevels);
        return prefill_with_token_array(copy, frame_count, progress, left, right, mask_style);
    } catch (const std::exception& e) {
        report_err(progress, std::string("[MLXEngine] Failed to prefill from tokens: ") + e.what());
    }
    return false;
}

// Common last stage of audio and token priming: feeds the frames through the model one by one,
// then makes the reached state the base. Exceptions from the model are left to the callers, which
// catch and report them.
bool MLXEngine::Impl::prefill_with_token_array(const std::vector<std::int32_t>& codes, std::int32_t frame_count,
                                               const Progress& progress, std::vector<float>* left,
                                               std::vector<float>* right, bool mask_style)
{
    // The slot is needed because the last frame is written into the state instead of being
    // sampled; this is tested before any step changes the working state.
    if (model_->previous_frame_slot() < 0) {
        report_err(progress, "[MLXEngine] previous_frame state slot unknown; load_model probably did not find it.");
        return false;
    }
    // Keeps model_frame from reading past the end of codes.
    if (frame_count < 1 || codes.size() < static_cast<std::size_t>(frame_count) * kStyleLevels) return false;

    ConditionTokens condition;
    // Every entry starts masked, so whatever is not filled in below gives the model no condition.
    condition.fill(kTokenMasked);
    if (!mask_style) {
        // The lock covers only the copy of the style tokens and is released before the model
        // steps.
        std::lock_guard lock(prompt_mutex);
        for (std::size_t i = 0; i < 6 && i < style_tokens_.size(); ++i)
            condition[i] = style_tokens_[i] + kStyleTokenBase;
    }
    // The drumless setting applies even when mask_style hides the style.
    condition[kConditionLength - 1] = drumless.load(std::memory_order_relaxed) ? 7 : kTokenMasked;
    // The settings are read once, so a change made during the loop does not affect the remaining
    // steps.
    const FrameParameters parameters{temperature.load(std::memory_order_relaxed), top_k.load(std::memory_order_relaxed),
                                     cfg_musiccoca.load(std::memory_order_relaxed),
                                     cfg_notes.load(std::memory_order_relaxed),
                                     cfg_drums.load(std::memory_order_relaxed)};

    report_out(progress, "[MLXEngine] Starting prefill loop for " + std::to_string(frame_count) + " token frames");
    // Only the variable's presence counts; its value is not looked at.
    const bool run_last = std::getenv("MAGENTART_PREFILL_OPTION_A") != nullptr;
    // By default the last frame is not run, only placed in the state: 5 frames give 4 steps. A
    // single frame gives 0 steps, so the loop and its division by steps are skipped.
    const std::int32_t steps = run_last ? frame_count : frame_count - 1;
    const bool keep_audio = left != nullptr && right != nullptr;
    for (std::int32_t x = 0; x < steps; ++x) {
        model_->prime_step(condition, parameters, model_frame(codes, x), keep_audio ? left : nullptr,
                           keep_audio ? right : nullptr);
        // Reports every tenth step and the last one: 25 steps produce 4, 44, 84 and 100 percent.
        if (progress && (x % 10 == 0 || x == steps - 1))
            progress("[PROGRESS] " + std::to_string((x + 1) * 100 / steps));
    }
    // Has to come before the checkpoint, so that the base state already holds the last given frame
    // as the previous one and the next sampled frame continues from it.
    model_->force_previous_frame(model_frame(codes, frame_count - 1));
    // Reached only after all steps succeed; an exception in the loop leaves the base state as it
    // was, though the working state may have advanced.
    model_->checkpoint();
    report_out(progress, "[MLXEngine] Prefill complete (checkpointed). Processed " + std::to_string(frame_count) +
                             " token frames.");
    return true;
}

// Encodes 28 s of zeros once and keeps one frame of the result; later calls copy the cached codes
// and need no encoder.
bool MLXEngine::Impl::ensure_silent_tokens(std::vector<std::int32_t>& out, const Progress& progress)
{
    if (silent_tokens_ready_) {
        out = silent_tokens_;
        return true;
    }
    if (!prime_encoder_) {
        report_err(progress,
                   "[MLXEngine] Cannot compute silent tokens: SpectroStream encoder not loaded (call "
                   "load_prefill_model first).");
        return false;
    }
    try {
        const std::vector<float> silence(static_cast<std::size_t>(kEncoderSamples) * 2, 0.0f);
        const std::vector<std::int32_t> encoded = encode_frames(prime_encoder_, silence);
        const std::int32_t frames = static_cast<std::int32_t>(encoded.size() / kStyleLevels);
        // Takes the middle frame, but not one below the floor: 700 frames give index 350, 40 give
        // 25, and 20 also give 25, which the check below rejects.
        const std::int32_t index = std::max(frames / 2, kSilentFrameFloor);
        // The silent frame lies past the encoder's start-up frames; a shorter
        // output has no such frame.
        if (index >= frames)
            throw std::runtime_error("the SpectroStream encoder returned " + std::to_string(frames) +
                                     " frames; the silent frame needs at least " +
                                     std::to_string(kSilentFrameFloor + 1));
        silent_tokens_.assign(encoded.begin() + static_cast<std::ptrdiff_t>(index) * kStyleLevels,
                              encoded.begin() + static_cast<std::ptrdiff_t>(index + 1) * kStyleLevels);
        // Set only once the tokens are stored, so a failed attempt is retried on the next call.
        silent_tokens_ready_ = true;
        out = silent_tokens_;
        if (progress) {
            std::string line = "[MLXEngine] Cached silent tokens: [";
            for (std::size_t k = 0; k < silent_tokens_.size(); ++k)
                line += (k == 0 ? "" : ", ") + std::to_string(silent_tokens_[k]);
            progress(line + "]");
        }
        return true;
    } catch (const std::exception& e) {
        report_err(progress, std::string("[MLXEngine] Failed to compute silent tokens: ") + e.what());
    }
    return false;
}

// Primes the model with one silent frame repeated frame_count times, putting the style tokens
// aside meanwhile.
bool MLXEngine::Impl::prefill_silence(std::int32_t frame_count, bool reset_first, const Progress& progress,
                                      std::vector<float>* left, std::vector<float>* right)
{
    if (!model_->has_graph()) {
        report_err(progress, "[MLXEngine] Transformer not loaded");
        return false;
    }
    if (frame_count <= 0) {
        report_err(progress, "[MLXEngine] duration_frames must be positive");
        return false;
    }
    std::vector<std::int32_t> kept;
    {
        // Saving and blanking the tokens happen under one lock, so no other holder of the mutex
        // sees a state in between.
        std::lock_guard lock(prompt_mutex);
        kept = style_tokens_;
        style_tokens_.assign(kStyleLevels, -1);
    }
    // The reset precedes the token lookup, so it takes effect even if the silent tokens cannot be
    // computed.
    if (reset_first) reset_state();
    std::vector<std::int32_t> silent;
    bool result = false;
    if (ensure_silent_tokens(silent, progress)) {
        std::vector<std::int32_t> codes;
        codes.reserve(static_cast<std::size_t>(frame_count) * kStyleLevels);
        for (std::int32_t i = 0; i < frame_count; ++i) codes.insert(codes.end(), silent.begin(), silent.end());
        report_out(progress, "[MLXEngine] Silent prefill: feeding " + std::to_string(frame_count) +
                                 " frames of cached silent tokens.");
        // Passing true for mask_style keeps the blanked style tokens out of the condition.
        result = prefill_state_from_tokens(codes.data(), frame_count, progress, left, right, true);
    }
    // Both calls above report failure by returning false, so the saved style is put back after a
    // failed prefill too.
    commit_style_tokens(kept);
    return result;
}

}  // namespace magentart::core
