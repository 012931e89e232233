#pragma once

// A weights folder laid out as an installation lays it out, holding the toy
// music model and small stand-ins for the prompt models:
//   <root>/models/toy_music/toy_music.mlxfn and toy_music_state.safetensors
//   <root>/resources/musiccoca/{pretrained_vector_quantizer,text_encoder,mapper,
//                               audio_preprocessor,music_encoder}.tflite, spm.model
#include <cmath>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace quietlume_test {

class ToyWeights {
public:
    explicit ToyWeights(const std::string& tag)
    {
        namespace fs = std::filesystem;
        const fs::path data = QL_TEST_DATA_DIR;
        root_ = fs::temp_directory_path() / ("ql-toy-weights-" + tag + "-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        const fs::path models = root_ / "models" / "toy_music";
        const fs::path assets = root_ / "resources" / "musiccoca";
        fs::create_directories(models);
        fs::create_directories(assets);
        const fs::path mlx = data / "mlx" / "mlx-0.31.1";
        fs::copy_file(mlx / "toy_music.mlxfn", models / "toy_music.mlxfn");
        fs::copy_file(mlx / "toy_music_state.safetensors", models / "toy_music_state.safetensors");
        const fs::path tflite = data / "tflite";
        fs::copy_file(tflite / "quantizer_like.tflite", assets / "pretrained_vector_quantizer.tflite");
        fs::copy_file(tflite / "text_encoder_like.tflite", assets / "text_encoder.tflite");
        fs::copy_file(tflite / "mapper_like.tflite", assets / "mapper.tflite");
        fs::copy_file(tflite / "audio_preprocessor_like.tflite", assets / "audio_preprocessor.tflite");
        fs::copy_file(tflite / "audio_encoder_like.tflite", assets / "music_encoder.tflite");
        fs::copy_file(data / "spm" / "clean_30k.model", assets / "spm.model");
    }
    ~ToyWeights() { std::filesystem::remove_all(root_); }
    ToyWeights(const ToyWeights&) = delete;
    ToyWeights& operator=(const ToyWeights&) = delete;

    std::string resources() const { return (root_ / "resources").string(); }
    std::string graph() const { return (root_ / "models" / "toy_music" / "toy_music.mlxfn").string(); }

private:
    std::filesystem::path root_;
};

// The toy's audio is a closed form of the codes of levels 0, 1 and 2:
// left = 0.2 sin(2 pi f0 t) + 0.1 sin(2 pi f1 t), right the same with f2.
inline float toy_sample(int code, int modulus, int base, int i)
{
    const double f = 25.0 * (base + code % modulus);
    return static_cast<float>(std::sin(2.0 * M_PI * f * i / 48000.0));
}
inline float toy_left(int c0, int c1, int i)
{
    return 0.2f * toy_sample(c0, 24, 8, i) + 0.1f * toy_sample(c1, 12, 4, i);
}
inline float toy_right(int c0, int c2, int i)
{
    return 0.2f * toy_sample(c0, 24, 8, i) + 0.1f * toy_sample(c2, 12, 6, i);
}

// The codes a toy frame was made from, as (c0 mod 24, c1 mod 12, c2 mod 12),
// found by trying every combination; error is the largest sample difference.
struct ToyFit {
    int c0 = -1, c1 = -1, c2 = -1;
    float error = 1e9f;
    bool operator==(const ToyFit& o) const { return c0 == o.c0 && c1 == o.c1 && c2 == o.c2; }
};
inline ToyFit fit_toy_frame(const float* left, const float* right)
{
    ToyFit best;
    for (int c0 = 0; c0 < 24; ++c0)
        for (int c1 = 0; c1 < 12; ++c1) {
            float err = 0.0f;
            for (int i = 0; i < 1920 && err < best.error; i += 3)
                err = std::fmax(err, std::fabs(left[i] - toy_left(c0, c1, i)));
            if (err < best.error) best = {c0, c1, -1, err};
        }
    float best_right = 1e9f;
    for (int c2 = 0; c2 < 12; ++c2) {
        float err = 0.0f;
        for (int i = 0; i < 1920 && err < best_right; i += 3)
            err = std::fmax(err, std::fabs(right[i] - toy_right(best.c0, c2, i)));
        if (err < best_right) {
            best_right = err;
            best.c2 = c2;
        }
    }
    best.error = std::fmax(best.error, best_right);
    return best;
}

}  // namespace quietlume_test
