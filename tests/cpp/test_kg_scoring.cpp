// Scoring and resolution with the values JSON cannot carry (NaN confidences, NaN similarities) and the ends of
// the 64-bit time range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "kg/contradiction.hpp"
#include "kg/resolution.hpp"
#include "kg/scoring.hpp"

using qm::claims::Claim;
using qm::claims::EntityRef;
using qm::claims::ResolutionAction;
using qm::claims::SkipReason;
using qm::kg::DetectContradictionsItem;
using qm::kg::ResolutionWeights;

namespace {

// NaN and the two ends of the int64 range, used to drive scoring past finite inputs and into
// overflow.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Every claim made here names the same Tool entity "x" by default, so any two of them concern the
// same entity.
Claim make_claim(double cf, const char* entity = "x") {
    Claim c;
    c.text = "fact";
    c.confidence = cf;
    c.source_agent = "agent";
    c.entities.push_back(EntityRef{entity, qm::claims::EntityType::Tool, std::nullopt});
    return c;
}

DetectContradictionsItem item(const char* id, Claim c, std::vector<float> emb = {0.6f, 0.8f}) {
    return DetectContradictionsItem{std::move(c), id, std::move(emb)};
}

const std::vector<float> kNew{1.0f, 0.0f};

}  // namespace

TEST(KgScoring, ConfidenceClampLetsNaNThrough) {
    // Tiny negatives clamp to 0, infinity clamps to 1, and NaN passes through. EXPECT_EQ cannot
    // tell -0.0 from 0.0.
    EXPECT_EQ(qm::kg::confidence_score(-0.0), -0.0);
    EXPECT_EQ(qm::kg::confidence_score(-1e-300), 0.0);
    EXPECT_EQ(qm::kg::confidence_score(std::numeric_limits<double>::infinity()), 1.0);
    EXPECT_TRUE(std::isnan(qm::kg::confidence_score(kNaN)));
}

TEST(KgScoring, AgeSaturatesInsteadOfWrapping) {
    // 0000-01-01 is -62167219200: now - that overflows at the top end of the range.
    const std::optional<std::string> year0{"0000-01-01T00:00:00Z"};
    // At now = kMax, subtracting a year-0 instant would overflow. The age saturates at kMax/86400
    // days instead.
    EXPECT_EQ(qm::kg::age_days(year0, kMax), static_cast<double>(kMax) / 86400.0);
    // 9999-12-31 seen from the far past is a future instant: age 0, not a wrapped positive age.
    const std::optional<std::string> year9999{"9999-12-31T23:59:59Z"};
    EXPECT_EQ(qm::kg::age_days(year9999, kMin), 0.0);
    // A missing timestamp, or one with a leading space, is reported as the unknown age rather than
    // parsed.
    EXPECT_EQ(qm::kg::age_days(std::nullopt, 0), qm::kg::UNKNOWN_AGE_DAYS);
    EXPECT_EQ(qm::kg::age_days(std::optional<std::string>{" 2024-01-01T00:00:00Z"}, 0), qm::kg::UNKNOWN_AGE_DAYS);
}

TEST(KgScoring, NaNTotalMakesClaimBWin) {
    const ResolutionWeights w{};
    // Whichever side holds the NaN confidence, B wins and the delta is NaN. A NaN therefore never
    // favours the claim carrying it.
    for (int a_is_nan = 0; a_is_nan < 2; ++a_is_nan) {
        Claim a = make_claim(a_is_nan ? kNaN : 0.9);
        Claim b = make_claim(a_is_nan ? 0.1 : kNaN);
        auto o = qm::kg::resolve_pair(a, "A", b, "B", 0, w);
        EXPECT_EQ(o.winner_id, "B");
        EXPECT_EQ(o.loser_id, "A");
        EXPECT_TRUE(std::isnan(o.score_delta));
    }
    // Written as null, like every non-finite number.
    auto o = qm::kg::resolve_pair(make_claim(kNaN), "A", make_claim(0.1), "B", 0, w);
    EXPECT_NE(qm::kg::write_resolution_outcome(o).find("\"score_delta\":null"), std::string::npos);
}

TEST(KgResolution, NaNTotalMeansTheStoredClaimWins) {
    std::vector<DetectContradictionsItem> cands{item("old", make_claim(0.1))};
    // The new claim's NaN total makes the stored claim win outright. The result is a SkipNew
    // action that still records the winner's components.
    auto actions = qm::kg::resolve_with_candidates(make_claim(kNaN), "N", kNew, cands, ResolutionWeights{}, 0.3,
                                                   0.85, 0, 0.01);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].type, ResolutionAction::Type::SkipNew);
    EXPECT_EQ(actions[0].reason, SkipReason::ExistingWins);
    EXPECT_EQ(actions[0].existing_id, "old");
    EXPECT_TRUE(actions[0].winner_components.has_value());
}

TEST(KgResolution, NaNToleranceNeverMakesATie) {
    std::vector<DetectContradictionsItem> cands{item("old", make_claim(0.5))};
    // Equal 0.5 confidences would fall within a finite tolerance, but a NaN tolerance never counts
    // as a tie. The existing claim is superseded with a gap of 0.
    auto actions = qm::kg::resolve_with_candidates(make_claim(0.5), "N", kNew, cands, ResolutionWeights{}, 0.3,
                                                   0.85, 0, kNaN);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].type, ResolutionAction::Type::SupersedeExisting);
    EXPECT_EQ(actions[0].score_gap, 0.0);
}

TEST(KgContradiction, NaNEmbeddingsAreNeverInTheBand) {
    std::vector<DetectContradictionsItem> items{item("f", make_claim(0.5), {kNaN, 1.0f})};
    // A NaN component makes the cosine NaN, which falls outside even the widest band. A length
    // mismatch gives 0, not NaN.
    EXPECT_TRUE(qm::kg::detect_contradictions(make_claim(0.5), "N", kNew, items, -1e308, 1e308).empty());
    EXPECT_TRUE(std::isnan(qm::kg::cosine_similarity(kNew, items[0].embedding)));
    EXPECT_EQ(qm::kg::cosine_similarity(kNew, std::vector<float>{1.0f}), 0.0);
}

TEST(KgResolution, ShadowFilterKeepsNoContradictionInActiveMode) {
    std::vector<ResolutionAction> actions{
        ResolutionAction::no_contradiction(), ResolutionAction::tie_leave_both("a", "n", 0.5, 0.0),
        ResolutionAction::skip_new(SkipReason::BelowThreshold, "b", "n"),
        ResolutionAction::supersede_existing("c", "n", 0.5, 0.3)};
    // In "active" mode only the tie action is dropped, and the order of the rest is kept. A
    // seven-byte view ending in NUL is not "active", and it keeps nothing.
    auto kept = qm::kg::filter_shadow_mode(actions, "active");
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0], actions[0]);
    EXPECT_EQ(kept[1], actions[2]);
    EXPECT_EQ(kept[2], actions[3]);
    EXPECT_TRUE(qm::kg::filter_shadow_mode(actions, std::string_view("active\0", 7)).empty());
}
