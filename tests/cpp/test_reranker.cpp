// Reranker internals that Python cannot reach directly: the shared tokeniser, competition ranks with NaN, the
// batched cosine kernel against the one-pair rule, and the NaN placement of the result order.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "retrieval/reranker.hpp"
#include "vault/blind.hpp"

namespace {

using namespace qm::retrieval;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Underscore and hyphen split words just as spaces do, and letters are lower-cased across UTF-8.
// The one-byte tokens x, y and 1 are dropped while the two-byte é is kept, so the minimum token
// length counts bytes.
TEST(RerankerTokenize, SplitsAtEverythingButLettersAndNumbers) {
    EXPECT_EQ(tokenize("\xC3\x9Cn\xC3\xAF" "code \xC3\x89 x_y ab-cd 1 12 \xC3\x89" "A"),
              (std::vector<std::string>{"\xC3\xBCn\xC3\xAF" "code", "\xC3\xA9", "ab", "cd", "12", "\xC3\xA9" "a"}));
    // Capital sigma at the end of a word lower-cases to the final form.
    EXPECT_EQ(tokenize("\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x9F\xCE\xA3!"),
              (std::vector<std::string>{"\xCF\x83\xCE\xBF\xCF\x86\xCE\xBF\xCF\x82"}));
    // Every piece here is a single byte or a separator, so no token survives.
    EXPECT_TRUE(tokenize("a b ? _ -").empty());
    // The retrieval tokeniser must give exactly the blind-index tokeniser's output, here on mixed
    // case, an accented letter, CJK letters and an em space used as a separator.
    const std::string text = "Tea, TEA and t\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC\xE2\x80\x83x9";
    EXPECT_EQ(tokenize(text), qm::vault::tokenize(text));
}

TEST(RerankerRanks, CompetitionRanking) {
    // No scores give no ranks.
    EXPECT_TRUE(compute_ranks({}).empty());
    const std::vector<double> s{0.9, 0.5, 0.5, 0.1};
    EXPECT_EQ(compute_ranks(s), (std::vector<std::uint64_t>{1, 2, 2, 4}));
    // Ties share a rank and the next rank skips past them. 0.9 is 1, the three 0.5 scores share 2,
    // 0.1 gets 5 (one plus the four greater scores) and 0.0 gets 6.
    const std::vector<double> t{0.1, 0.5, 0.9, 0.5, 0.5, 0.0};
    EXPECT_EQ(compute_ranks(t), (std::vector<std::uint64_t>{5, 2, 1, 2, 2, 6}));
    // Equal scores all take rank 1, whatever their value.
    const std::vector<double> zeros(5, 0.0);
    EXPECT_EQ(compute_ranks(zeros), std::vector<std::uint64_t>(5, 1));
}

TEST(RerankerRanks, NaNRanksAfterEveryNumberWithThePrecedingRank) {
    // 0.7 ranks 1 and both 0.5 scores rank 2. Each NaN takes the rank of the smallest number, 0.5,
    // so it also gets 2.
    const std::vector<double> s{kNaN, 0.5, kNaN, 0.7, 0.5};
    EXPECT_EQ(compute_ranks(s), (std::vector<std::uint64_t>{2, 2, 2, 1, 2}));
    const std::vector<double> t{0.2, kNaN, 0.9};
    EXPECT_EQ(compute_ranks(t), (std::vector<std::uint64_t>{2, 2, 1}));
    // With no number at all, every NaN ranks 1.
    const std::vector<double> all(3, kNaN);
    EXPECT_EQ(compute_ranks(all), std::vector<std::uint64_t>(3, 1));
}

// Builds a candidate from an id, a text and an embedding, leaving the other two fields empty.
Candidate make(std::string id, std::string text, std::vector<float> embedding) {
    return Candidate{std::move(id), std::move(text), std::move(embedding), "", std::nullopt};
}

// The kernel works on groups of candidates of the query's length; every count around the group size, with
// candidates of other lengths in between, must give each candidate exactly its own one-pair cosine.
TEST(RerankerCosine, BatchedScoresEqualTheOnePairRule) {
    std::mt19937_64 rng(7);
    std::normal_distribution<float> normal;
    for (std::size_t dim : {1u, 3u, 64u, 640u}) {
        std::vector<float> query(dim);
        for (float& v : query) v = normal(rng);
        for (std::size_t n = 1; n <= 19; ++n) {
            std::vector<Candidate> cands;
            for (std::size_t j = 0; j < n; ++j) {
                // Some lengths differ from the query's. For example, j = 3 gets dim + 1, j = 6
                // gets length 0 and j = 8 gets a zero vector, so mismatched, empty and zero-norm
                // candidates sit between the regular ones.
                const std::size_t len = (j % 5 == 3) ? dim + 1 : (j % 7 == 6 ? 0 : dim);
                std::vector<float> e(len);
                for (float& v : e) v = normal(rng);
                if (j % 9 == 8 && len) e.assign(len, 0.0f);
                cands.push_back(make(std::to_string(j), "", std::move(e)));
            }
            // Asking for n results returns every candidate, so each one is checked.
            auto results = rerank_with_config("", query, cands, n, RerankConfig{});
            ASSERT_TRUE(results.ok());
            ASSERT_EQ(results->size(), n);
            for (const RankedResult& r : *results) {
                // Ids are the input positions, which maps each result back to its candidate
                // whatever order the ranking gives.
                const std::size_t j = std::stoul(r.id);
                const double expected = cosine_similarity(query, cands[j].embedding);
                // Comparing bit patterns makes NaN, signed zeros and the last rounding bit all
                // count, which a plain double comparison would not.
                EXPECT_EQ(std::bit_cast<std::uint64_t>(r.cosine_score), std::bit_cast<std::uint64_t>(expected))
                    << "dim " << dim << " n " << n << " candidate " << j;
            }
        }
    }
}

TEST(RerankerOrder, NaNScoresComeLastByIdThenInputOrder) {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<Candidate> cands;
    for (int j = 0; j < 300; ++j) {
        std::vector<float> e{static_cast<float>(j % 11) - 5.0f, 1.0f};
        if (j % 3 == 0) e[0] = inf;  // cosine inf / inf: NaN
        // Only seven distinct ids are spread over 300 candidates, so equal scores with equal ids
        // both occur.
        cands.push_back(make(std::string(1, static_cast<char>('a' + j % 7)), "tea", std::move(e)));
    }
    auto results = rerank_with_config("tea", std::vector<float>{1.0f, 0.5f}, cands, 1000, RerankConfig{});
    ASSERT_TRUE(results.ok());
    ASSERT_EQ(results->size(), cands.size());
    std::size_t first_nan = results->size();
    for (std::size_t k = 0; k < results->size(); ++k)
        if (std::isnan((*results)[k].score)) {
            first_nan = k;
            break;
        }
    // The 100 candidates with j divisible by 3 score NaN, so the 200 numeric scores fill the
    // front.
    EXPECT_EQ(first_nan, 200u);
    for (std::size_t k = 1; k < results->size(); ++k) {
        const RankedResult& p = (*results)[k - 1];
        const RankedResult& r = (*results)[k];
        if (k < first_nan) {
            // Numeric scores descend, and equal scores are ordered by ascending id.
            EXPECT_TRUE(p.score > r.score || (p.score == r.score && p.id <= r.id));
        } else if (k > first_nan) {
            EXPECT_TRUE(std::isnan(r.score));
            EXPECT_LE(p.id, r.id);
        }
    }
}

TEST(RerankerOrder, TopKKeepsTheBest) {
    // With no embeddings, only the word match of "tea" separates the three candidates.
    std::vector<Candidate> cands{make("b", "tea", {}), make("a", "tea tea", {}), make("c", "coffee", {})};
    auto all = rerank_with_config("tea", {}, cands, 10, RerankConfig{});
    auto two = rerank_with_config("tea", {}, cands, 2, RerankConfig{});
    auto none = rerank_with_config("tea", {}, cands, 0, RerankConfig{});
    ASSERT_TRUE(all.ok() && two.ok() && none.ok());
    // A smaller top-k gives the leading part of the full order, and top-k 0 gives nothing.
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[0].id, (*all)[0].id);
    EXPECT_EQ((*two)[1].id, (*all)[1].id);
    EXPECT_TRUE(none->empty());
}

TEST(RerankerConfig, ExplicitWeightsReplaceTheAdaptiveOnes) {
    std::vector<Candidate> cands{make("a", "tea", {1.0f, 0.0f}), make("b", "cake", {0.0f, 1.0f})};
    RerankConfig config;
    config.bm25_weight = 1.0;
    config.cosine_weight = 0.0;
    auto r = rerank_with_config("tea", std::vector<float>{1.0f, 0.0f}, cands, 10, config);
    ASSERT_TRUE(r.ok());
    // Candidate a ranks first on both signals, so both its terms are 1/61 and b's are 1/62. The
    // scores therefore show the set weights 1 and 0 applied directly.
    EXPECT_EQ((*r)[0].score, 1.0 * (1.0 / 61.0) + 0.0 * (1.0 / 61.0));
    EXPECT_EQ((*r)[1].score, 1.0 * (1.0 / 62.0) + 0.0 * (1.0 / 62.0));
}

}  // namespace
