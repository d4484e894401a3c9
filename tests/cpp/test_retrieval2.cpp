// Core pieces of the recall side that the Python face cannot show directly: signed zeros and NaN in the
// segmentation arithmetic, the fusion order with infinite and NaN scores, phrase lists as spans.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "retrieval/confirm.hpp"
#include "retrieval/expansion_merge.hpp"
#include "retrieval/pin_intent.hpp"
#include "retrieval/recall_context.hpp"
#include "retrieval/session_segmentation.hpp"

namespace r = qm::retrieval;

namespace {

// Only the id matters to the merge tests, and the blob is a minimal placeholder.
r::SubgraphFact fact(std::string id) {
    r::SubgraphFact f;
    f.id = std::move(id);
    f.encrypted_blob = "00";
    return f;
}

std::vector<std::string> ids(const std::vector<r::SubgraphFact>& facts) {
    std::vector<std::string> out;
    for (const auto& f : facts) out.push_back(f.id);
    return out;
}

}  // namespace

TEST(SegmentationArithmetic, DotAndNormSignsAndSpecialValues) {
    EXPECT_TRUE(std::signbit(r::dot_product({}, std::vector<double>{1.0})));  // -0.0 when nothing is summed
    // The expected 0.6000000000000001 equals 3 * 0.2, whereas 3 / 5 rounds to 0.6. Each component
    // is therefore multiplied by the reciprocal of the norm 5.
    EXPECT_EQ(r::normalize_vector(std::vector<double>{3.0, 4.0}), (std::vector<double>{0.6000000000000001, 0.8}));
    const std::vector<double> tiny{1e-10, -1e-10};
    EXPECT_EQ(r::normalize_vector(tiny), tiny);  // below 1e-9: returned as it was
    EXPECT_TRUE(r::normalize_vector({}).empty());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A NaN component makes the norm NaN, which spreads to every output component.
    auto spread = r::normalize_vector(std::vector<double>{nan, 1.0});
    EXPECT_TRUE(std::isnan(spread[0]) && std::isnan(spread[1]));
}

TEST(SegmentationArithmetic, TooFewEmbeddingsIsAnErrorNotARead) {
    const std::vector<std::optional<double>> ts{1.0, 2.0, 3.0};
    const std::vector<std::vector<double>> emb{{1.0}, {1.0}};
    // Three timestamps with only two embeddings must be refused as invalid input.
    auto res = r::segment_sessions(ts, emb);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind(), qm::Error::Kind::InvalidInput);
    // Empty timestamps and embeddings together are accepted.
    EXPECT_TRUE(r::segment_sessions({}, {}).ok());
}

TEST(ExpansionMerge, InfiniteAndNaNScores) {
    const std::vector<std::vector<r::SubgraphFact>> sets{{fact("b"), fact("a")}, {fact("c")}};
    // rrf_k -1: first places score +inf and tie, ordered by id.
    EXPECT_EQ(ids(r::merge_expansion_results(sets, -1.0)), (std::vector<std::string>{"b", "c", "a"}));
    // A NaN rrf_k makes every score NaN, so the order falls back to ids alone.
    EXPECT_EQ(ids(r::merge_expansion_results(sets, std::numeric_limits<double>::quiet_NaN())),
              (std::vector<std::string>{"a", "b", "c"}));
    // +inf: every term is +0.0, so every score ties.
    EXPECT_EQ(ids(r::merge_expansion_results(sets, std::numeric_limits<double>::infinity())),
              (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ExpansionMerge, ByteOrderOfIds) {
    // 0xC3 (start of "é") sorts after every ASCII byte, as unsigned bytes do.
    const std::vector<std::vector<r::SubgraphFact>> sets{{fact("\xc3\xa9")}, {fact("z")}, {fact("zz")}};
    EXPECT_EQ(ids(r::merge_expansion_results(sets, 60.0)), (std::vector<std::string>{"z", "zz", "\xc3\xa9"}));
}

TEST(PinIntent, FirstMatchFollowsListOrder) {
    const std::vector<std::string_view> phrases{"xyz", "b", "a"};
    // The first phrase in list order that occurs in the text wins. xyz is absent and b is listed
    // before a, so b is returned.
    EXPECT_EQ(r::first_match("a b", phrases), std::optional<std::string_view>("b"));
    // A phrase longer than the text cannot match.
    EXPECT_EQ(r::first_match("ab", std::vector<std::string_view>{"abc"}), std::nullopt);
    EXPECT_EQ(r::first_match("abc", std::vector<std::string_view>{"abc"}), std::optional<std::string_view>("abc"));
    const auto& g = r::PinIntentGrammar::standard();
    // The standard grammar holds 26 phrases across its five lists.
    EXPECT_EQ(g.soft.size() + g.hard.size() + g.unpin.size() + g.tier_swap_to_hard.size() + g.tier_swap_to_soft.size(),
              26u);
    // Classification ignores case; the matched phrase is reported in lower case.
    auto intent = r::classify_pin_intent("UNPIN THIS");
    ASSERT_TRUE(intent);
    EXPECT_EQ(qm::json::write(*intent), R"({"kind":"unpin","matched_phrase":"unpin this"})");
}

TEST(RecallContext, DatesAtTheEdgesOfTheRange) {
    // Both ends of the int64 range give an empty string rather than a date.
    EXPECT_EQ(r::format_memory_date(std::numeric_limits<std::int64_t>::min()), "");
    EXPECT_EQ(r::format_memory_date(std::numeric_limits<std::int64_t>::max()), "");
    // 253402300799 is the last second of 9999-12-31 in Unix seconds, and one second later yields
    // an empty string, so only four-digit years are formatted.
    EXPECT_EQ(r::format_memory_date(253402300799), "9999-12-31");
    EXPECT_EQ(r::format_memory_date(253402300800), "");
    EXPECT_EQ(r::format_memory_date(1), "1970-01-01");
}

TEST(Confirm, QueryFraming) {
    const std::string_view q = r::confirm_indexed_query();
    // The query text is fixed at 108 characters, opening with a newline and closing with an
    // indented brace and newline.
    EXPECT_EQ(q.size(), 108u);
    EXPECT_EQ(q.front(), '\n');
    EXPECT_TRUE(q.ends_with("  }\n"));
    // An indexed fact reporting isActive true parses to true.
    auto parsed = r::parse_indexed_response(R"({"data":{"fact":{"isActive":true}}})");
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(*parsed);
}
