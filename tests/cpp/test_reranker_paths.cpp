// The reranker's fast paths against plain definitions: the token scanner against the shared tokeniser of the
// blind indices (on random texts built from the pieces where tokenisers go wrong: case mappings that change
// length or depend on context, letters and numbers outside ASCII, marks, joiners, punctuation, broken UTF-8),
// and competition ranks against a count of the scores that come before each one.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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
        // Short texts, and long ones that cross several 32- and 64-byte blocks.
        const int parts = static_cast<int>(rng() % (k % 2 == 0 ? 12 : 70));
        // Every fourth text stays ASCII, the scanner's table path.
        const std::size_t pool = k % 4 == 0 ? 17 : kPieces.size();
        for (int p = 0; p < parts; ++p) text += kPieces[rng() % pool];
        ASSERT_EQ(qm::retrieval::tokenize(text), qm::vault::tokenize(text)) << text;
    }
}

// Rank of a number = 1 + the count of greater numbers. A NaN comes after every number and shares the rank of
// the one before it: the smallest number's rank, or 1 when there is none.
std::vector<std::uint64_t> counted_ranks(const std::vector<double>& s) {
    auto rank_of = [&](double x) {
        std::uint64_t greater = 0;
        for (double y : s) greater += !std::isnan(y) && y > x;
        return greater + 1;
    };
    std::uint64_t nan_rank = 1;
    bool any_number = false;
    double smallest = 0.0;
    for (double y : s) {
        if (std::isnan(y)) continue;
        if (!any_number || y < smallest) smallest = y;
        any_number = true;
    }
    if (any_number) nan_rank = rank_of(smallest);
    std::vector<std::uint64_t> out;
    for (double x : s) out.push_back(std::isnan(x) ? nan_rank : rank_of(x));
    return out;
}

TEST(RerankerRanks, RandomScoresWithTiesZerosInfinitiesAndNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const std::vector<double> pool = {0.0, -0.0, 0.5, -0.5, 1e-300, -1e-300, inf, -inf, nan, 0.25, 3.0, -nan};
    std::mt19937 rng(8);
    for (int k = 0; k < 3000; ++k) {
        std::vector<double> s(rng() % 30);
        for (double& x : s) x = pool[rng() % pool.size()];
        ASSERT_EQ(qm::retrieval::compute_ranks(s), counted_ranks(s)) << k;
    }
}

}  // namespace
