// Tiny stand-ins for the prompt models of an installation, written with our
// own TFLite writer. They honour the tensor contracts the engine relies on
// (token ids and mask in, 768 floats out; 768 floats in, 12 codes out; ...)
// with small fixed weights, so that different prompts give different style
// codes while every file stays a few hundred kilobytes.
#pragma once

#include <cstdint>
#include <string>

#include "quietlume/tflite_writer.h"

namespace quietlume::demo {

inline constexpr int kEmbedding = 768;
inline constexpr int kTextPositions = 128;
inline constexpr int kAudioSamples = 48000;
inline constexpr int kAudioFeatures = 100;

// ids int32 [1,128] and mask float32 [1,128] (mask first when mask_first) ->
// embedding float32 [1,768].
tflite::ModelWriter text_encoder(bool mask_first = false);
// embedding [1,768], noise [1,768] -> embedding + noise / 20.
tflite::ModelWriter mapper();
// samples [1,48000] -> per-10 ms energies [1,100].
tflite::ModelWriter audio_preprocessor();
// features [1,100] -> embedding [1,output_size] (768 for a valid encoder).
tflite::ModelWriter music_encoder(int output_size = kEmbedding);
// embedding [1,768] -> codes int32 [1,12], each 0..1023.
tflite::ModelWriter quantizer();

// Trains a small SentencePiece model on built-in music prompts; throws
// std::runtime_error on failure.
void train_tokenizer(const std::string& model_path);

// Writes the whole musiccoca folder (five models and spm.model) into folder.
void write_musiccoca_folder(const std::string& folder);

}  // namespace quietlume::demo
