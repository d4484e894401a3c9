// The reranker's token scanner against the shared tokeniser of the blind indices, on random texts built from
// the pieces where tokenisers go wrong: case mappings that change length or depend on context, letters and
// numbers outside ASCII, marks, joiners, punctuation, and broken UTF-8.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "retrieval/reranker.hpp"
#include "vault/blind.hpp"

namespace {

const std::vector<std::string> kPieces = {
    "a", "Z", "tea", "TEA", "x9", "0", "42", " ", "  ", "\t", "\n", "-", "_", "'", ".", ",", "!",
    "\xC3\x89",              // É
    "\xC3\xA9",              // é
    "\xC3\x9F",              // ß
    "\xCE\xA3",              // Σ: final or medial sigma, by context
    "\xCE\xBF",              // ο
    "\xC4\xB0",              // İ: lower-cases to i + combining dot above
    "\xE2\x84\xAA",          // Kelvin sign: lower-cases to ASCII k
    "\xE6\x9D\xB1\xE4\xBA\xAC",  // 東京
    "\xD9\xA3",              // Arabic-Indic digit three
    "\xC2\xBD",              // ½ (other number)
    "\xE2\x85\xAB",          // Ⅻ (letter number)
    "\xCC\x81",              // combining acute accent
    "\xE2\x80\x8D",          // zero width joiner
    "\xE2\x80\x83",          // em space
    "\xC2\xAD",              // soft hyphen
    "\xF0\x9F\x98\x80",      // emoji
    "\xEF\xBC\xA1",          // fullwidth A
    "\xFF",                  // not UTF-8
    "\xC3",                  // cut short
    "\x80",                  // stray continuation byte
};

TEST(RerankerTokens, SameTokensAsTheBlindIndexTokeniser) {
    std::mt19937 rng(21);
    for (int k = 0; k < 20000; ++k) {
        std::string text;
        const int parts = static_cast<int>(rng() % 12);
        // Every fourth text stays ASCII, the scanner's table path.
        const std::size_t pool = k % 4 == 0 ? 17 : kPieces.size();
        for (int p = 0; p < parts; ++p) text += kPieces[rng() % pool];
        ASSERT_EQ(qm::retrieval::tokenize(text), qm::vault::tokenize(text)) << text;
    }
}

}  // namespace
