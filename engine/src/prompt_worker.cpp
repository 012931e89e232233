// The prompt worker: one low-priority thread at a time turns the latest
// prompt request into style tokens; the generation thread re-mixes cached
// embeddings without ever waiting for it.
#include <sys/resource.h>

#include <exception>
#include <system_error>

#include "mlx_engine_impl.h"
#include "prompt_text.h"
#include "style_mix.h"

namespace magentart::core {

namespace {

// The worker yields to generation and to the desktop: the Linux form of a
// utility quality-of-service class.
constexpr int kWorkerNiceness = 10;

// A pass's private copy of a prompt slot, taken under prompt_mutex so that the slow encoding can
// run without the lock. Samples and label are filled for audio slots only, and the embedding only
// when it is valid.
struct SlotSnapshot {
    bool embedding_valid = false;
    bool is_audio = false;
    std::vector<float> samples;
    std::string label;
    Embedding embedding{};
};

}  // namespace

// Stores the request and returns without waiting for its tokens. Only the latest request is kept,
// since a new one overwrites the pending one. An empty list is ignored and leaves the statuses
// alone.
void MLXEngine::Impl::set_text_prompts(const std::vector<std::string>& texts, const std::vector<float>& weights)
{
    if (texts.empty()) return;
    {
        std::lock_guard lock(prompt_mutex);
        // The flag must be set before the worker is started or found running, because the worker
        // leaves as soon as it finds the flag clear.
        dirty = true;
        pending_texts = texts;
        pending_weights = weights;
        // Until this request is answered the application must not read the
        // answer to an older one as its own.
        text_encoder_status.store(kStatusWorking, std::memory_order_release);
    }
    start_inference_thread_if_needed();
}

void MLXEngine::Impl::start_inference_thread_if_needed()
{
    log.add("[MagentaRT] start_inference_thread_if_needed called.");
    // The exchange both tests and claims the flag, so of two simultaneous callers only one starts
    // a thread. The other can return at once: a running worker looks at dirty again before it
    // leaves.
    if (busy.exchange(true)) {
        log.add("[MagentaRT] Thread already running, returning.");
        return;
    }
    log.add("[MagentaRT] Starting new inference thread.");
    // Both statuses are set before the thread exists, so they cannot overwrite anything the new
    // worker reports.
    text_encoder_status.store(kStatusWorking, std::memory_order_release);
    quantizer_status.store(kStatusIdle, std::memory_order_release);
    std::lock_guard lock(worker_start_mutex_);
    // The previous worker has left its loop (it cleared the busy flag last).
    if (worker_.joinable()) worker_.join();
    try {
        // Assigning to a std::thread that is still joinable would terminate the process, hence the
        // join above.
        worker_ = std::thread([this] { worker_loop(); });
    } catch (...) {
        // Creating a thread can throw. The busy flag must be released then, or every later request
        // would be taken for one that a running worker will serve.
        text_encoder_status.store(kStatusFailed, std::memory_order_release);
        quantizer_status.store(kStatusFailed, std::memory_order_release);
        busy.store(false, std::memory_order_release);
        throw;
    }
}

// Waits for the worker but does not ask it to stop: a request still pending is worked off first.
void MLXEngine::Impl::join_worker()
{
    std::lock_guard lock(worker_start_mutex_);
    if (worker_.joinable()) worker_.join();
}

// Serves requests until none is pending. Requests that arrive during a pass collapse into one: if
// B and C come in while A is being encoded, the next turn handles C alone.
void MLXEngine::Impl::worker_loop()
{
    // On Linux the niceness of the calling thread alone.
    setpriority(PRIO_PROCESS, 0, kWorkerNiceness);
    for (;;) {
        std::vector<std::string> texts;
        std::vector<float> weights;
        {
            std::lock_guard lock(prompt_mutex);
            if (!dirty) {
                // Statuses are settled and the flag cleared under the prompt
                // lock: a request queued after this sees the flag clear and
                // starts a new worker, whose statuses this one never touches.
                std::int32_t working = kStatusWorking;
                text_encoder_status.compare_exchange_strong(working, kStatusFailed);
                // A failed exchange writes the status it found into the variable, so the expected
                // value is set again for the second one.
                working = kStatusWorking;
                quantizer_status.compare_exchange_strong(working, kStatusFailed);
                busy.store(false, std::memory_order_release);
                return;
            }
            // Copying the request and clearing the flag under one lock means that a request
            // arriving now either is in this copy or sets the flag again.
            texts = pending_texts;
            weights = pending_weights;
            dirty = false;
        }
        // An exception that left the thread function would terminate the process. Caught here, it
        // fails this request only and the loop goes on to the next.
        try {
            fetch_musiccoca_tokens(texts, weights);
        } catch (const std::exception& e) {
            log.add(std::string("[MagentaRT] Inference thread died with exception: ") + e.what());
            finish_request(kStatusFailed, kStatusFailed);
        } catch (...) {
            log.add("[MagentaRT] Inference thread died with unknown exception");
            finish_request(kStatusFailed, kStatusFailed);
        }
    }
}

// Publishes the outcome of a pass, unless a newer request is already waiting; then the outcome is
// dropped and the application keeps seeing "working". It takes prompt_mutex itself, so it is
// called after that lock has been released.
void MLXEngine::Impl::finish_request(std::int32_t text_status, std::int32_t quantizer_status_value)
{
    std::lock_guard lock(prompt_mutex);
    if (dirty) {
        // Both sides "working", quantizer first: a poller that read the text
        // side ready an instant ago then reads a working quantizer.
        quantizer_status.store(kStatusWorking, std::memory_order_release);
        text_encoder_status.store(kStatusWorking, std::memory_order_release);
        return;
    }
    // On success the tokens are committed before this call, so a poller that finds both sides
    // ready finds the new tokens in place.
    text_encoder_status.store(text_status, std::memory_order_release);
    quantizer_status.store(quantizer_status_value, std::memory_order_release);
}

// The caller gets shared ownership, so its data stays alive even if steering_ is replaced
// meanwhile.
std::shared_ptr<const SteeringData> MLXEngine::Impl::steering() const
{
    std::lock_guard lock(prompt_mutex);
    return steering_;
}

// One pass: each slot is resolved to an embedding, the weighted ones are mixed and quantized, and
// embeddings and tokens are committed together. The models run without prompt_mutex. Each return
// is preceded by finish_request, and exceptions are left to worker_loop. text_cache_ is used
// without a lock, which relies on there being one worker at a time.
void MLXEngine::Impl::fetch_musiccoca_tokens(const std::vector<std::string>& texts, const std::vector<float>& weights)
{
    log.add("[MagentaRT] fetch_musiccoca_tokens started.");
    bool any_audio = false;
    {
        std::lock_guard lock(prompt_mutex);
        for (const PromptSlot& slot : slots) any_audio = any_audio || (slot.is_audio && !slot.audio_samples.empty());
    }
    if (!quantizer_loaded() || (!any_audio && texts.empty())) {
        log.add("[MagentaRT] fetch_musiccoca_tokens failed: no inputs or quantizer missing.");
        finish_request(kStatusFailed, kStatusFailed);
        return;
    }

    // Raw override: one non-empty text "musiccoca:" with twelve codes.
    const std::string* only_text = nullptr;
    int non_empty = 0;
    for (const std::string& text : texts)
        if (!text.empty()) {
            ++non_empty;
            only_text = &text;
        }
    // The override counts only as the sole non-empty text, its prefix is matched with case, and
    // the weights play no part. Next to a second prompt it is encoded as ordinary text.
    if (non_empty == 1 && only_text->starts_with(kOverridePrefix)) {
        const OverrideParse parse =
            parse_musiccoca_override(std::string_view(*only_text).substr(kOverridePrefix.size()));
        if (parse.accepted) {
            print_out("[MagentaRT] Using raw MusicCoCa overrides: " + tokens_line(parse.tokens));
            commit_style_tokens(parse.tokens);
            finish_request(kStatusReady, kStatusReady);
            return;
        }
        print_out("[MagentaRT] Failed to parse musiccoca override (found " + std::to_string(parse.tokens.size()) +
                  " tokens), falling back to text.");
    }

    // The quantizer stays idle while prompts are encoded; the text side shows the work until then.
    quantizer_status.store(kStatusIdle, std::memory_order_release);
    std::array<SlotSnapshot, kPromptSlots> snapshot;
    std::shared_ptr<const SteeringData> steer;
    std::array<float, kPromptSlots> coefficients{};
    {
        std::lock_guard lock(prompt_mutex);
        for (std::size_t j = 0; j < snapshot.size(); ++j) {
            snapshot[j].embedding_valid = slots[j].embedding_valid;
            snapshot[j].is_audio = slots[j].is_audio;
            if (!slots[j].is_audio) continue;
            snapshot[j].samples = slots[j].audio_samples;
            snapshot[j].label = slots[j].label;
            if (slots[j].embedding_valid) snapshot[j].embedding = slots[j].embedding;
        }
        steer = steering_;
        coefficients = steering_coefficients;
    }

    std::array<Embedding, kPromptSlots> work{};
    std::array<bool, kPromptSlots> used{};
    std::array<std::string, kPromptSlots> labels;
    const std::size_t text_slots = std::min<std::size_t>(texts.size(), kPromptSlots);
    for (std::size_t j = 0; j < kPromptSlots; ++j) {
        std::atomic<std::int32_t>& status = slot_status[j];
        if (snapshot[j].is_audio) {
            // An audio slot that already has a valid embedding skips both audio models.
            if (snapshot[j].embedding_valid) {
                work[j] = snapshot[j].embedding;
            } else {
                status.store(kStatusWorking);
                const std::int32_t code = encode_audio_prompt(snapshot[j].samples, work[j]);
                // Unlike a failed text, a failed audio slot does not end the pass. It is left out
                // of the mix, and its label shows the code, such as "Err: -5" for a slot without
                // samples.
                if (code != 0) {
                    labels[j] = "Err: " + std::to_string(code);
                    status.store(kStatusFailed);
                    continue;
                }
            }
            labels[j] = snapshot[j].label;
            used[j] = true;
            status.store(kStatusReady);
            continue;
        }
        if (j >= text_slots || texts[j].empty()) {
            status.store(kStatusIdle);
            continue;
        }
        const std::string key = ascii_lower(texts[j]);
        // A leading colon names a centroid, looked up in lower case without the colon: ":Dub" asks
        // for "dub". A miss falls through and encodes the text, colon included.
        if (key.starts_with(':') && steer->loaded) {
            const std::string name = key.substr(1);
            const auto centroid = steer->centroids.find(name);
            if (centroid != steer->centroids.end()) {
                work[j] = centroid->second;
                labels[j] = key;
                used[j] = true;
                status.store(kStatusReady);
                print_out("[MagentaRT] Loaded custom named centroid '" + name + "' into slot " + std::to_string(j));
                continue;
            }
            print_out("[MagentaRT] Custom named centroid '" + name + "' not found in corpus");
        }
        if (const auto cached = text_cache_.find(key); cached != text_cache_.end()) {
            work[j] = cached->second;
        } else {
            status.store(kStatusWorking);
            // A text that cannot be encoded gives up the whole request before the commit, so the
            // previous slots and tokens stay in use. Only successful results enter the cache.
            if (!encode_single_prompt(texts[j], work[j])) {
                log.add("[MagentaRT] Failed to encode prompt: " + texts[j]);
                status.store(kStatusFailed);
                finish_request(kStatusFailed, kStatusFailed);
                return;
            }
            text_cache_[key] = work[j];
        }
        status.store(kStatusReady);
        labels[j] = texts[j];
        used[j] = true;
    }

    MixSelection selection;
    for (int i = 0; i < kPromptSlots; ++i)
        if (static_cast<std::size_t>(i) < weights.size() && used[static_cast<std::size_t>(i)] &&
            weights[static_cast<std::size_t>(i)] > 0.0f)
            selection.select(i, work[static_cast<std::size_t>(i)], weights[static_cast<std::size_t>(i)]);
    // With no positive weight on a usable slot, the first usable slot is taken alone at weight 1:
    // weights 0 and 0 for two encoded texts select slot 0. With no usable slot at all, the empty
    // text stands in, or zeros if that fails too.
    if (!selection.any()) {
        int first_used = -1;
        for (int i = 0; i < kPromptSlots && first_used < 0; ++i)
            if (used[static_cast<std::size_t>(i)]) first_used = i;
        if (first_used < 0) {
            work[0].fill(0.0f);
            if (!encode_single_prompt("", work[0])) work[0].fill(0.0f);
            labels[0].clear();
            used[0] = true;
            first_used = 0;
        }
        selection.select(first_used, work[static_cast<std::size_t>(first_used)], 1.0f);
    }
    // Quantizer first: a reader must never see the text side ready while the
    // quantizer still shows the idle of a pass that has not quantized yet.
    quantizer_status.store(kStatusWorking, std::memory_order_release);
    text_encoder_status.store(kStatusReady, std::memory_order_release);

    const Embedding mix = mix_style(selection, *steer, coefficients);
    std::vector<std::int32_t> tokens;
    if (!quantize_embedding(mix, tokens)) {
        log.add("[MagentaRT] fetch_musiccoca_tokens failed quantization.");
        finish_request(kStatusReady, kStatusFailed);
        return;
    }
    print_out("[MagentaRT] Combined Prompt (" + std::to_string(texts.size()) + ") tokens: " + tokens_line(tokens));
    {
        // All slots and the tokens change under one lock, so a re-blend cannot meet embeddings
        // from two passes. Slots this pass did not use become invalid.
        std::lock_guard lock(prompt_mutex);
        for (std::size_t j = 0; j < kPromptSlots; ++j) {
            slots[j].embedding = work[j];
            slots[j].label = labels[j];
            slots[j].embedding_valid = used[j];
        }
        active_prompt_count.store(static_cast<std::int32_t>(text_slots), std::memory_order_release);
        style_tokens_ = tokens;
    }
    finish_request(kStatusReady, kStatusReady);
    log.add("[MagentaRT] fetch_musiccoca_tokens success.");
}

// Recomputes the tokens from the embeddings of the last pass, without running an encoder. False
// means that the current tokens were left as they are.
bool MLXEngine::Impl::reblend_musiccoca_tokens(const float* weights, std::int32_t weight_count,
                                               const float* coefficients, std::int32_t coefficient_count)
{
    if (!quantizer_loaded()) return false;
    // Gives up instead of waiting when the lock is taken, since the generation thread must not
    // stall behind the worker.
    std::unique_lock lock(prompt_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    // A running pass will commit embeddings and tokens of its own, so the re-blend stands back.
    if (busy.load(std::memory_order_acquire)) return false;
    // The coefficients are stored even when the weights turn out to be missing, and later mixes
    // use them. A short list is filled up with zeros: two values set the first two and clear the
    // rest. A null or empty list keeps the old ones.
    if (coefficients != nullptr && coefficient_count >= 1)
        for (int c = 0; c < kPromptSlots; ++c)
            steering_coefficients[static_cast<std::size_t>(c)] = c < coefficient_count ? coefficients[c] : 0.0f;
    if (weights == nullptr || weight_count < 1) return false;
    MixSelection selection;
    for (int i = 0; i < std::min(weight_count, kPromptSlots); ++i)
        if (slots[static_cast<std::size_t>(i)].embedding_valid && weights[i] > 0.0f)
            selection.select(i, slots[static_cast<std::size_t>(i)].embedding, weights[i]);
    // A selection with next to no weight is refused, and the last tokens go on playing.
    if (!selection.any() || selection.sum < 1e-4f) return false;
    const Embedding mix = mix_style(selection, *steering_, steering_coefficients);
    std::vector<std::int32_t> tokens;
    if (!quantize_embedding(mix, tokens)) return false;
    style_tokens_ = tokens;
    return true;
}

}  // namespace magentart::core
