// A SentencePiece model that turns prompt text into token ids. Keeps SentencePiece's
// own headers out of the engine: callers see only this class and plain statuses.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quietlume {

struct TokenizerStatus {
    bool ok = false;
    // SentencePiece's own status text ("OK" on success), for logs and error lines.
    std::string text;
};

class Tokenizer {
public:
    Tokenizer();
    ~Tokenizer();
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;

    // Loads a serialized model file. On failure the tokenizer stays unloaded.
    TokenizerStatus load(const std::string& path);
    bool loaded() const;

    // The model's raw ids for `text`: nothing added in front or at the end, no case
    // folding. `ids` holds whatever was produced, also on failure.
    TokenizerStatus encode(std::string_view text, std::vector<int>& ids) const;
    // Number of pieces in the vocabulary (0 when unloaded).
    int pieceCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quietlume
