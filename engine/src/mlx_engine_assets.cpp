// The prompt-side assets: the quantizer, loaded with every init_assets, and
// the encoder stack (tokenizer and four models, about 885 MB with the real
// weights), released while idle and reloaded when a prompt needs it.
#include <exception>
#include <string>

#include "mlx_engine_impl.h"
#include "quietlume/tokenizer.h"

namespace magentart::core {

namespace {

// Puts one line both on the error stream and in the engine log. It serves the models the prompt
// side cannot work without; the optional ones below report a failed load in just one of the two
// places.
void log_and_print_err(EngineLog& log, const std::string& line)
{
    print_err(line);
    log.add(line);
}

// Shape and type of a tensor as log text. A float tensor of 1 by 768 reads "dims=2 [1 768 ],
// type=1": each dimension is followed by a space, the last one too, and the type is TensorFlow
// Lite's own enum number.
std::string dims_text(const TfLiteTensor* tensor)
{
    std::string text = "dims=" + std::to_string(TfLiteTensorNumDims(tensor)) + " [";
    for (int d = 0; d < TfLiteTensorNumDims(tensor); ++d) text += std::to_string(TfLiteTensorDim(tensor, d)) + " ";
    return text + "], type=" + std::to_string(static_cast<int>(TfLiteTensorType(tensor)));
}

void log_tensors(EngineLog& log, const TfliteModel& model)
{
    for (int i = 0; i < model.input_count(); ++i)
        log.add("  Input " + std::to_string(i) + ": " + dims_text(model.input(i)));
    for (int i = 0; i < model.output_count(); ++i)
        log.add("  Output " + std::to_string(i) + ": " + dims_text(model.output(i)));
}

}  // namespace

// Loads in a fixed order: the quantizer, then the encoder stack, then the default style. The
// result is true when the quantizer, the tokenizer and the text encoder are all in place, and a
// quantizer failure returns before the old encoder stack is touched.
bool MLXEngine::Impl::init_assets(const std::string& folder, const std::string& sub_folder)
{
    try {
        {
            // The paths are kept for later: ensure_encoders_loaded reloads the stack from them
            // after a release, so they change under the lock that guards that reload.
            std::lock_guard lock(encoder_mutex_);
            resource_folder_ = folder;
            sub_folder_ = sub_folder;
        }
        std::unique_lock quantizer_lock(quantizer_mutex_);
        // The flag goes down before the model is freed, because quantizer_loaded reads it without
        // the lock and must not report a quantizer that is on its way out.
        quantizer_ready_.store(false, std::memory_order_release);
        quantizer_.unload();
        log.add("[MLXEngine] init_assets called. dir=" + folder + ", sub=" + sub_folder);
        const std::string path = folder + "/" + sub_folder + "/pretrained_vector_quantizer.tflite";
        log.add("[MLXEngine] Loading quantizer from: " + path);
        if (!quantizer_.load(path)) {
            log_and_print_err(log, "[MLXEngine] Failed to load quantizer model from " + path);
            return false;
        }
        quantizer_ready_.store(true, std::memory_order_release);
        // Unlocked before the encoder lock is taken. Here and in unload the two locks are held one
        // after the other, so they cannot deadlock against each other.
        quantizer_lock.unlock();
        bool stack_loaded = false;
        {
            std::lock_guard lock(encoder_mutex_);
            destroy_encoders_locked();
            stack_loaded = load_encoders_locked();
        }
        // Puts the default style back in place of whatever style was set. It runs after the
        // encoder lock's scope, as commit_style_tokens takes the prompt lock.
        if (stack_loaded) commit_style_tokens(kDefaultMusicCoCaTokensPiano);
        return stack_loaded;
    } catch (const std::exception& e) {
        print_err(std::string("[MLXEngine] Failed to init assets: ") + e.what());
    } catch (...) {
        print_err("[MLXEngine] Failed to init assets: unknown exception");
    }
    return false;
}

// The caller holds encoder_mutex_. The tokenizer and the text encoder are required and end the
// load with false; the mapper and the two audio models are optional, so a failure there is
// reported and the result stays true. A failed load can leave the tokenizer behind, which is why
// ensure_encoders_loaded clears the stack afterwards.
bool MLXEngine::Impl::load_encoders_locked()
{
    if (resource_folder_.empty()) {
        log.add("[MLXEngine] load_encoders: no resource dir retained.");
        return false;
    }
    const std::string folder = resource_folder_ + "/" + sub_folder_;

    tokenizer_ = std::make_unique<quietlume::Tokenizer>();
    std::string path = folder + "/spm.model";
    log.add("[MLXEngine] Loading tokenizer from: " + path);
    const quietlume::TokenizerStatus status = tokenizer_->load(path);
    if (!status.ok) {
        log_and_print_err(log, "[MLXEngine] Failed to load SPM tokenizer from " + path + ": " + status.text);
        return false;
    }

    path = folder + "/text_encoder.tflite";
    log.add("[MLXEngine] Loading text encoder from: " + path);
    if (!text_encoder_.load(path)) {
        log_and_print_err(log, "[MLXEngine] Failed to load text encoder model from " + path);
        return false;
    }

    path = folder + "/mapper.tflite";
    log.add("[MLXEngine] Loading mapper from: " + path);
    if (mapper_.load(path))
        log.add("[MLXEngine] Loaded mapper.tflite");
    else
        log.add("[MLXEngine] mapper.tflite not found at " + path + " \u2014 text embedding refinement disabled.");

    path = folder + "/audio_preprocessor.tflite";
    if (audio_preprocessor_.load(path)) {
        log.add("[MLXEngine] Loaded audio_preprocessor.tflite");
        log_tensors(log, audio_preprocessor_);
    } else {
        print_err("Failed to load audio_preprocessor.tflite from " + path);
    }

    path = folder + "/music_encoder.tflite";
    if (music_encoder_.load(path)) {
        log.add("[MLXEngine] Loaded music_encoder.tflite");
        log_tensors(log, music_encoder_);
    } else {
        print_err("Failed to load music_encoder.tflite from " + path);
    }
    return true;
}

// The caller holds encoder_mutex_. Also used on a partly loaded or empty stack.
void MLXEngine::Impl::destroy_encoders_locked()
{
    text_encoder_.unload();
    mapper_.unload();
    audio_preprocessor_.unload();
    music_encoder_.unload();
    tokenizer_.reset();
}

// Loaded means the tokenizer and the text encoder; a missing optional model does not count against
// it.
bool MLXEngine::Impl::encoders_loaded()
{
    std::lock_guard lock(encoder_mutex_);
    return tokenizer_ != nullptr && text_encoder_.interpreter() != nullptr;
}

bool MLXEngine::Impl::quantizer_loaded() const { return quantizer_ready_.load(std::memory_order_acquire); }

bool MLXEngine::Impl::ensure_encoders_loaded()
{
    // Without the quantizer (after an unload) no prompt can be encoded, so a
    // late prewarm must not bring the large stack back for nothing; only
    // init_assets does.
    if (!quantizer_loaded()) return false;
    // Held through the check and the reload, so a second caller waits and then finds the stack
    // loaded instead of loading it again.
    std::lock_guard lock(encoder_mutex_);
    if (tokenizer_ != nullptr && text_encoder_.interpreter() != nullptr) return true;
    log.add("[MLXEngine] Encoder stack released; reloading for this encode.");
    destroy_encoders_locked();
    if (load_encoders_locked()) return true;
    // Leaves nothing half loaded, so the next call starts again from an empty stack.
    destroy_encoders_locked();
    return false;
}

bool MLXEngine::Impl::release_encoders()
{
    // Only tries the lock: if an encode or a load holds it, the stack is in use and the release
    // gives up with false rather than wait.
    std::unique_lock lock(encoder_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    // A running prompt worker may need the stack again between two encodes, when the lock happens
    // to be free.
    if (busy.load(std::memory_order_acquire)) return false;
    // Either part is enough, so a partial load is freed too. With nothing loaded the call still
    // returns true, since the stack is gone as asked.
    if (tokenizer_ != nullptr || text_encoder_.interpreter() != nullptr) {
        destroy_encoders_locked();
        log.add("[MLXEngine] Released MusicCoCa encoder stack (~885 MB).");
        print_out("[MLXEngine] Released MusicCoCa encoder stack.");
    }
    return true;
}

}  // namespace magentart::core
