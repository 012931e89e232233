/*
 * Builds five small TFLite graphs operator by operator, trains a tokenizer, and saves them all
 * into one folder. Each builder declares its inputs, adds constants and intermediate tensors,
 * appends operators in the order they run, marks the output and returns the writer. Tensors are
 * passed around as the integer indexes the writer hands out. The graphs reach the disk only when
 * write_musiccoca_folder saves them, while the tokenizer trainer works on files throughout.
 */
#include "demo_models.h"

#include <sentencepiece_trainer.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace quietlume::demo {

namespace {

using tflite::ModelWriter;
using tflite::Options;
namespace ops = tflite::ops;

// Numbers from the TFLite schema's union of option tables. They are separate from the operator
// codes in ops, and each must match the operator it is passed with.
constexpr int kFullyConnectedOptions = 8;
constexpr int kAddOptions = 11;
constexpr int kMulOptions = 21;
constexpr int kReducerOptions = 27;

// The trainer logs its whole command line before it reads --minloglevel, and it
// runs inside every build. Its standard error goes to a scratch file meanwhile,
// shown only when training fails.
class QuietStderr {
public:
    // Redirects the file descriptor rather than a stream object, so output is caught whichever
    // library writes it.
    explicit QuietStderr(const std::string& scratch) : m_scratch(scratch)
    {
        // Text already buffered belongs on the real standard error, so it is flushed before the
        // switch.
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // Redirects only if the old descriptor was saved and the scratch file opened; otherwise
        // output stays where it was.
        if (m_saved >= 0 && fd >= 0) ::dup2(fd, STDERR_FILENO);
        if (fd >= 0) ::close(fd);
    }
    ~QuietStderr() { restore(); }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

    // Puts standard error back; with `replay`, writes what was held back to it.
    void restore(bool replay = false)
    {
        // Makes a second call do nothing, so the destructor can follow an explicit restore.
        if (m_saved < 0) return;
        // Flushes while the redirection still holds, so buffered trainer output lands in the
        // scratch file and not on the terminal.
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
        if (replay) {
            std::ifstream held(m_scratch);
            std::string line;
            while (std::getline(held, line)) std::fprintf(stderr, "%s\n", line.c_str());
        }
        std::error_code ignored;
        std::filesystem::remove(m_scratch, ignored);
    }

private:
    std::string m_scratch;
    int m_saved = -1;
};

// Fixed pseudo-random weights in [-scale, scale): the files are the same at every build.
std::vector<float> weights(std::size_t count, std::uint32_t seed, float scale)
{
    std::vector<float> out(count);
    // Unsigned arithmetic wraps at 32 bits by definition, so a given seed yields the same sequence
    // everywhere.
    std::uint32_t state = seed * 2654435761u + 1u;
    for (float& w : out) {
        state = state * 1664525u + 1013904223u;
        // The shift drops the low 8 bits and leaves 24, which a float holds exactly. A value of 0
        // gives -scale, 8388608 gives 0, and the largest, 16777215, stays just below scale.
        w = scale * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
    }
    return out;
}

// Adds a fully connected layer without bias and returns the index of its output tensor. The kernel
// is shaped outputs by inputs, as the operator expects, and -1 marks the omitted bias.
int dense(ModelWriter& w, const std::string& name, int input, int in_size, int out_size, std::uint32_t seed,
          float scale)
{
    const int kernel = w.constantF32(name + "_w", {out_size, in_size},
                                     weights(static_cast<std::size_t>(out_size) * in_size, seed, scale));
    const int out = w.tensor(name, kTfLiteFloat32, {1, out_size});
    w.op(ops::kFullyConnected, {input, kernel, -1}, {out}, Options(kFullyConnectedOptions));
    return out;
}

}  // namespace

// Computes tanh(W * (ids * 0.01 + mask)). mask_first changes only the order in which the inputs
// are declared; their names and the rest of the graph stay the same.
ModelWriter text_encoder(bool mask_first)
{
    ModelWriter w;
    int ids = -1;
    int mask = -1;
    if (mask_first) {
        mask = w.input("mask", kTfLiteFloat32, {1, kTextPositions});
        ids = w.input("ids", kTfLiteInt32, {1, kTextPositions});
    } else {
        ids = w.input("ids", kTfLiteInt32, {1, kTextPositions});
        mask = w.input("mask", kTfLiteFloat32, {1, kTextPositions});
    }
    const int ids_f = w.tensor("ids_f", kTfLiteFloat32, {1, kTextPositions});
    // Mul needs both operands of one type, so the integer ids become floats first. An id of 100
    // then scales to 1.0, and a mask of 1 raises it to 2.0.
    w.op(ops::kCast, {ids}, {ids_f});
    const int step = w.constantF32("id_scale", {1}, {0.01f});
    const int scaled = w.tensor("ids_scaled", kTfLiteFloat32, {1, kTextPositions});
    w.op(ops::kMul, {ids_f, step}, {scaled}, Options(kMulOptions));
    const int features = w.tensor("features", kTfLiteFloat32, {1, kTextPositions});
    w.op(ops::kAdd, {scaled, mask}, {features}, Options(kAddOptions));
    const int hidden = dense(w, "hidden", features, kTextPositions, kEmbedding, 1, 0.2f);
    const int out = w.tensor("embedding", kTfLiteFloat32, {1, kEmbedding});
    w.op(ops::kTanh, {hidden}, {out});
    w.output(out);
    return w;
}

ModelWriter mapper()
{
    ModelWriter w;
    const int embedding = w.input("embedding", kTfLiteFloat32, {1, kEmbedding});
    const int noise = w.input("noise", kTfLiteFloat32, {1, kEmbedding});
    // A single value, broadcast over all 768 positions: noise of 1.0 moves the embedding by 0.05,
    // and zero noise leaves it unchanged.
    const int scale = w.constantF32("noise_scale", {1}, {0.05f});
    const int scaled = w.tensor("scaled_noise", kTfLiteFloat32, {1, kEmbedding});
    w.op(ops::kMul, {noise, scale}, {scaled}, Options(kMulOptions));
    const int out = w.tensor("refined", kTfLiteFloat32, {1, kEmbedding});
    w.op(ops::kAdd, {embedding, scaled}, {out}, Options(kAddOptions));
    w.output(out);
    return w;
}

ModelWriter audio_preprocessor()
{
    ModelWriter w;
    const int samples = w.input("samples", kTfLiteFloat32, {1, kAudioSamples});
    // Cuts the samples into 100 frames of 48000 / 100 = 480. The reshape keeps the element count,
    // so kAudioSamples must stay a multiple of kAudioFeatures.
    const int shape = w.constantI32("frames_shape", {3}, {1, kAudioFeatures, kAudioSamples / kAudioFeatures});
    const int frames = w.tensor("frames", kTfLiteFloat32, {1, kAudioFeatures, kAudioSamples / kAudioFeatures});
    w.op(ops::kReshape, {samples, shape}, {frames});
    const int squared = w.tensor("squared", kTfLiteFloat32, {1, kAudioFeatures, kAudioSamples / kAudioFeatures});
    w.op(ops::kMul, {frames, frames}, {squared}, Options(kMulOptions));
    const int axis = w.constantI32("axis", {1}, {2});
    const int energy = w.tensor("energy", kTfLiteFloat32, {1, kAudioFeatures});
    // Averages the squares over axis 2, so a frame held at 0.5 gives 0.25. The false option drops
    // the reduced axis, making the result [1,100] instead of [1,100,1].
    w.op(ops::kMean, {squared, axis}, {energy}, Options(kReducerOptions).boolean(0, false));
    w.output(energy);
    return w;
}

// output_size sets both the kernel's rows and the declared embedding width, so the two agree for
// whatever size is asked.
ModelWriter music_encoder(int output_size)
{
    ModelWriter w;
    const int features = w.input("features", kTfLiteFloat32, {1, kAudioFeatures});
    const int hidden = dense(w, "hidden", features, kAudioFeatures, output_size, 2, 4.0f);
    const int out = w.tensor("embedding", kTfLiteFloat32, {1, output_size});
    w.op(ops::kTanh, {hidden}, {out});
    w.output(out);
    return w;
}

ModelWriter quantizer()
{
    ModelWriter w;
    const int embedding = w.input("embedding", kTfLiteFloat32, {1, kEmbedding});
    const int projected = dense(w, "projected", embedding, kEmbedding, 12, 3, 1.0f);
    // Stretches small differences over many codes: a change of 0.01 in a projected value moves its
    // code by about 10.
    const int spread = w.constantF32("spread", {1}, {997.0f});
    const int scaled = w.tensor("scaled", kTfLiteFloat32, {1, 12});
    w.op(ops::kMul, {projected, spread}, {scaled}, Options(kMulOptions));
    const int floored = w.tensor("floored", kTfLiteFloat32, {1, 12});
    // Rounds down before the cast, which would otherwise cut towards zero and merge -0.5 and 0.5
    // into one code.
    w.op(ops::kFloor, {scaled}, {floored});
    const int whole = w.tensor("whole", kTfLiteInt32, {1, 12});
    w.op(ops::kCast, {floored}, {whole});
    const int levels = w.constantI32("codebook_size", {1}, {1024});
    const int codes = w.tensor("codes", kTfLiteInt32, {1, 12});
    // The floored remainder takes the sign of the divisor, so negative values also land in
    // 0..1023: -2.5 floors to -3 and becomes 1021.
    w.op(ops::kFloorMod, {whole, levels}, {codes});
    w.output(codes);
    return w;
}

void train_tokenizer(const std::string& model_path)
{
    namespace fs = std::filesystem;
    static const char* const kCorpus[] = {
        "warm rhodes trio, brushed drums, tape hiss", "lofi hip hop beat with vinyl crackle",
        "ambient drone, slowly evolving pads",        "deep focus piano, soft felt, rain outside",
        "minimal techno, rolling bassline",           "calm acoustic guitar by the fire",
        "dreamy synthwave with warm analog pads",     "jazz piano trio late at night",
        "gentle strings and harp, cinematic",         "upbeat funk groove with slap bass",
        "dark cello drone with distant choir",        "bright marimba and kalimba pattern",
        "dusty boom bap drums and jazzy chords",      "slow reggae dub with echo",
        "classical piano sonata, calm and focused",   "electronic chillout with soft vocals",
    };
    // The trainer appends its own .model and .vocab to a prefix, so the extension is removed:
    // spm.model becomes spm.
    const fs::path prefix = fs::path(model_path).replace_extension();
    const fs::path corpus = prefix.string() + ".corpus.txt";
    {
        // The inner scope closes the file, writing out what is buffered, before the trainer opens
        // it.
        std::ofstream out(corpus);
        for (int round = 0; round < 8; ++round)
            for (const char* line : kCorpus) out << line << '\n';
        if (!out) throw std::runtime_error("cannot write " + corpus.string());
    }
    QuietStderr quiet(prefix.string() + ".log");
    // With the hard limit off, 150 is a target: a corpus this small may yield fewer pieces without
    // failing the training.
    const auto status = sentencepiece::SentencePieceTrainer::Train(
        "--input=" + corpus.string() + " --model_prefix=" + prefix.string() +
        " --vocab_size=150 --hard_vocab_limit=false --model_type=unigram --character_coverage=1.0"
        " --minloglevel=2 --num_threads=1");
    // Restored before any throw below, with the held log replayed only on failure. The scratch
    // files are also removed before the status is checked, so a failed run leaves no corpus
    // behind.
    quiet.restore(!status.ok());
    std::error_code ignored;
    fs::remove(corpus, ignored);
    fs::remove(prefix.string() + ".vocab", ignored);
    if (!status.ok()) throw std::runtime_error("tokenizer training failed: " + status.ToString());
    // Needed when model_path has another extension: for tok.bin the trainer writes tok.model,
    // which is then renamed.
    if (prefix.string() + ".model" != model_path) fs::rename(prefix.string() + ".model", model_path);
}

void write_musiccoca_folder(const std::string& folder)
{
    std::filesystem::create_directories(folder);
    text_encoder().save(folder + "/text_encoder.tflite");
    mapper().save(folder + "/mapper.tflite");
    audio_preprocessor().save(folder + "/audio_preprocessor.tflite");
    music_encoder().save(folder + "/music_encoder.tflite");
    quantizer().save(folder + "/pretrained_vector_quantizer.tflite");
    train_tokenizer(folder + "/spm.model");
}

}  // namespace quietlume::demo
