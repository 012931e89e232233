// The tokenizer reproduces SentencePiece's ids for the ALBERT model and the prompt
// table, fails cleanly on bad files, and loads a model trained at test time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "quietlume/tokenizer.h"

namespace {

namespace fs = std::filesystem;
const std::string kSpmDir = std::string(QL_TEST_DATA_DIR) + "/spm/";

// Reads whitespace-separated ids and stops at the first text that is not an integer. An empty
// field gives an empty list, the right expectation for a prompt without ids.
std::vector<int> parseIds(const std::string& field)
{
    std::vector<int> ids;
    std::istringstream in(field);
    for (int id; in >> id;) ids.push_back(id);
    return ids;
}

TEST(Tokenizer, ReproducesTheIdsListedForEveryPrompt)
{
    quietlume::Tokenizer tokenizer;
    const auto status = tokenizer.load(kSpmDir + "clean_30k.model");
    ASSERT_TRUE(status.ok) << status.text;
    EXPECT_EQ(tokenizer.pieceCount(), 30000);
    std::ifstream tsv(kSpmDir + "prompts_clean_30k.tsv");
    std::string line;
    std::getline(tsv, line);  // header
    int rows = 0;
    while (std::getline(tsv, line)) {
        const size_t tab1 = line.find('\t');
        const size_t tab2 = line.find('\t', tab1 + 1);
        // Also catches a line with no tab at all: tab1 is then npos, tab1 + 1 wraps to 0, and the
        // second search finds nothing either.
        ASSERT_NE(tab2, std::string::npos) << line;
        const std::string text = line.substr(0, tab1);
        std::vector<int> ids;
        EXPECT_TRUE(tokenizer.encode(text, ids).ok);
        // The ids are the second column, between the two tabs, so the length leaves out both of
        // them.
        EXPECT_EQ(ids, parseIds(line.substr(tab1 + 1, tab2 - tab1 - 1))) << text;
        ++rows;
    }
    // Without this count, a missing or cut table would pass, because the loop would compare few
    // rows or none.
    EXPECT_EQ(rows, 20);
}

TEST(Tokenizer, EdgeTextsFromTheModelNotes)
{
    quietlume::Tokenizer tokenizer;
    ASSERT_TRUE(tokenizer.load(kSpmDir + "clean_30k.model").ok);
    const std::vector<std::pair<std::string, std::vector<int>>> cases = {
        {"", {}}, {"   ", {}}, {"HELLO", {13, 1}}, {"[CLS] hi", {636, 1, 500, 4148}}};
    for (const auto& [text, expected] : cases) {
        // Starts with a stale id, so the cases show that encode replaces the list, even when the
        // text yields no ids.
        std::vector<int> ids = {99};
        tokenizer.encode(text, ids);
        EXPECT_EQ(ids, expected) << "'" << text << "'";
    }
}

TEST(Tokenizer, BadFilesFailWithSentencePieceText)
{
    const fs::path dir = fs::path(QL_BINARY_DIR) / "tokenizer-test";
    fs::create_directories(dir);
    const std::string garbage = (dir / "garbage.model").string();
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // load below.
    std::ofstream(garbage) << "not a model";
    for (const std::string& path : {std::string("/nonexistent/spm.model"), garbage}) {
        quietlume::Tokenizer tokenizer;
        const auto status = tokenizer.load(path);
        EXPECT_FALSE(status.ok) << path;
        EXPECT_FALSE(status.text.empty());
        // A failed load must leave the tokenizer unloaded, and encode must then report failure and
        // give no ids.
        EXPECT_FALSE(tokenizer.loaded());
        std::vector<int> ids;
        EXPECT_FALSE(tokenizer.encode("warm", ids).ok);
        EXPECT_TRUE(ids.empty());
    }
}

TEST(Tokenizer, LoadsAModelTrainedAtTestTime)
{
    if (std::string(QL_SPM_TRAIN).empty() || std::string(QL_SPM_TRAIN).find("NOTFOUND") != std::string::npos)
        GTEST_SKIP() << "spm_train (package sentencepiece) is not installed";
    const fs::path dir = fs::path(QL_BINARY_DIR) / "tokenizer-test";
    fs::create_directories(dir);
    {
        // The inner scope closes the stream, and so flushes the corpus, before the trainer reads
        // it. The loops write 60 lines, six phrases with the digits 0 to 9.
        std::ofstream corpus(dir / "corpus.txt");
        const char* phrases[] = {"warm rhodes trio",
                                 "brushed drums and tape hiss",
                                 "lofi hip hop beat",
                                 "ambient drone with slow pads",
                                 "deep focus piano in the rain",
                                 "soft felt piano"};
        for (int repeat = 0; repeat < 10; ++repeat)
            for (const char* p : phrases) corpus << p << " " << repeat << "\n";
    }
    // The checks below rest on these options: padding is 0, unknown is 1, and there are no begin
    // or end ids. Full character coverage keeps the corpus letters in the vocabulary, and the soft
    // limit lets training end with fewer than 40 pieces.
    const std::string command = std::string(QL_SPM_TRAIN) + " --input=" + (dir / "corpus.txt").string() +
                                " --model_prefix=" + (dir / "tiny").string() +
                                " --vocab_size=40 --hard_vocab_limit=false --model_type=unigram"
                                " --normalization_rule_name=identity --character_coverage=1.0"
                                " --pad_id=0 --unk_id=1 --bos_id=-1 --eos_id=-1 --minloglevel=2 > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    quietlume::Tokenizer tokenizer;
    const auto status = tokenizer.load((dir / "tiny.model").string());
    ASSERT_TRUE(status.ok) << status.text;
    std::vector<int> ids;
    ASSERT_TRUE(tokenizer.encode("warm piano", ids).ok);
    ASSERT_FALSE(ids.empty());
    for (int id : ids) {
        EXPECT_GT(id, 1) << "every character of the corpus is in the vocabulary";
        EXPECT_LT(id, tokenizer.pieceCount());
    }
    // The three escaped bytes are the euro sign in UTF-8. It comes last in the text, so its
    // unknown id must be the last one.
    tokenizer.encode("warm piano \xE2\x82\xAC", ids);
    EXPECT_EQ(ids.back(), 1) << "a character outside the corpus is unknown";
}

}  // namespace
