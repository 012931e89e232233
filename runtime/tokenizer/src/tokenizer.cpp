/*
 * Wraps a SentencePiece processor behind a private Impl, where the loaded flag set by load()
 * decides whether encode() and pieceCount() may use it.
 */
#include "quietlume/tokenizer.h"

#include <sentencepiece_processor.h>

namespace quietlume {

struct Tokenizer::Impl {
    sentencepiece::SentencePieceProcessor processor;
    bool loaded = false;
};

namespace {

TokenizerStatus fromSentencePiece(const sentencepiece::util::Status& status)
{
    return {status.ok(), status.ToString()};
}

}  // namespace

Tokenizer::Tokenizer() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
Tokenizer::~Tokenizer() = default;

TokenizerStatus Tokenizer::load(const std::string& path)
{
    // A fresh processor drops any earlier model, so a failed reload does not keep the old one.
    impl_ = std::make_unique<Impl>();
    const auto status = impl_->processor.Load(path);
    impl_->loaded = status.ok();
    return fromSentencePiece(status);
}

bool Tokenizer::loaded() const { return impl_->loaded; }

TokenizerStatus Tokenizer::encode(std::string_view text, std::vector<int>& ids) const
{
    ids.clear();
    if (!impl_->loaded) return {false, "tokenizer model not loaded"};
    return fromSentencePiece(impl_->processor.Encode(text, &ids));
}

int Tokenizer::pieceCount() const { return impl_->loaded ? impl_->processor.GetPieceSize() : 0; }

}  // namespace quietlume
