// Claim-model records that other subsystems read and write through C++: score components, pin tiers and pin
// configuration, resolution-action lists, digests, claim lists and the optional memory source.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "claims/claims.hpp"
#include "claims/digest_records.hpp"
#include "claims/memory_claim_v1.hpp"
#include "claims/pins.hpp"
#include "claims/resolution.hpp"
#include "claims/score_components.hpp"

namespace {

using namespace qm::claims;

// Non-finite inputs for the writer tests: each of them is written as null, which the
// required-float readers then reject.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Splits " at line L column C" off a reader message; `positioned` tells whether it was there.
std::string strip_position(const std::string& message, bool* positioned = nullptr) {
    static const std::regex suffix(" at line \\d+ column \\d+$");
    std::smatch m;
    const bool has = std::regex_search(message, m, suffix);
    if (positioned) *positioned = has;
    // m.position(0) is where the suffix starts, so substr keeps everything before it. Without a
    // match, the message comes back whole.
    return has ? message.substr(0, static_cast<std::size_t>(m.position(0))) : message;
}

// Turns a Result into a comparable string so tables of expected messages can use plain EXPECT_EQ.
template <class T>
std::string error_of(const qm::Result<T>& r, bool* positioned = nullptr) {
    // An unexpected success yields the "<ok>" sentinel. The comparison then fails with a readable
    // value, and error() is never called on an ok Result.
    if (r.ok()) return "<ok>";
    return strip_position(r.error().message(), positioned);
}

// ---------------------------------------------------------------- ScoreComponents

TEST(ScoreComponents, ReadsObjectsAndArrays) {
    // Member order is confidence, corroboration, recency, validation, weighted_total. The array
    // form below reads positionally in this same order.
    const ScoreComponents want{0.5, 2.0, 0.25, 1.0, 0.75};
    // All four spellings must decode to `want`. Keys may come in any order, the unknown "x" member
    // is skipped, integers read as f64, and exponents such as 2e0 = 2 and 25e-2 = 0.25 are
    // accepted along with surrounding whitespace.
    const char* texts[] = {
        R"({"confidence":0.5,"corroboration":2,"recency":0.25,"validation":1,"weighted_total":0.75})",
        R"({"weighted_total":0.75,"x":[1],"validation":1.0,"recency":0.25,"corroboration":2.0,"confidence":0.5})",
        R"([0.5,2,0.25,1,0.75])",
        " [0.5, 2e0, 25e-2, 1, 0.75] ",
    };
    for (const char* t : texts) {
        auto r = read_score_components(t);
        // ASSERT rather than EXPECT, because value() on a failed Result must not be reached.
        ASSERT_TRUE(r.ok()) << t << ": " << r.error().message();
        EXPECT_EQ(r.value(), want) << t;
    }
}

TEST(ScoreComponents, ReaderErrors) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The length messages differ by direction. Too few elements names the struct and its 5
    // members. Too many reports the full count (6, or 7 even when the extra element is a nested
    // array) against "5 elements in sequence".
    const Case cases[] = {
        {R"({"corroboration":1,"recency":1,"validation":1,"weighted_total":1})", "missing field `confidence`"},
        {R"({"confidence":1,"corroboration":1,"recency":1,"validation":1})", "missing field `weighted_total`"},
        {R"({"confidence":1,"confidence":1})", "duplicate field `confidence`"},
        {R"({"confidence":null,"corroboration":1,"recency":1,"validation":1,"weighted_total":1})",
         "invalid type: null, expected f64"},
        {R"({"confidence":"1","corroboration":1,"recency":1,"validation":1,"weighted_total":1})",
         "invalid type: string \"1\", expected f64"},
        {"[1,2,3,4]", "invalid length 4, expected struct ScoreComponents with 5 elements"},
        {"[1,2,3,4,5,6]", "invalid length 6, expected 5 elements in sequence"},
        {"[1,2,3,4,5,6,[7]]", "invalid length 7, expected 5 elements in sequence"},
        {"true", "invalid type: boolean `true`, expected struct ScoreComponents"},
        {"null", "invalid type: null, expected struct ScoreComponents"},
    };
    for (const auto& c : cases) {
        bool positioned = false;
        EXPECT_EQ(error_of(read_score_components(c.text), &positioned), c.message) << c.text;
        // Every ScoreComponents reader error is expected to carry the " at line L column C"
        // suffix.
        EXPECT_TRUE(positioned) << c.text;
    }
}

TEST(ScoreComponents, WritesShortestFloatsAndNullForNonFinite) {
    // The writer emits the shortest text that reads back to the same double. Integral values get
    // ".0" (1 becomes 1.0), small and large magnitudes switch to exponents (1e-7, 1e+16 with an
    // explicit plus), and negative zero keeps its sign.
    EXPECT_EQ(write_score_components({1, 0.1, 1e-7, 1e16, -0.0}),
              R"({"confidence":1.0,"corroboration":0.1,"recency":1e-7,"validation":1e+16,"weighted_total":-0.0})");
    // NaN, +inf and -inf all become null, while finite zeros stay 0.0.
    const std::string nan_text = write_score_components({kNaN, kInf, -kInf, 0, 0});
    EXPECT_EQ(nan_text,
              R"({"confidence":null,"corroboration":null,"recency":null,"validation":0.0,"weighted_total":0.0})");
    // The writer can therefore produce text that its own reader refuses: null is not an f64.
    EXPECT_EQ(error_of(read_score_components(nan_text)), "invalid type: null, expected f64");

    std::string out;
    // The optional writer appends `"key":value` to `out` with no separator of its own, and writes
    // null for nullopt. The caller inserts the comma between members.
    write_optional_score_components("winner_components", std::nullopt, out);
    out += ',';
    write_optional_score_components("w", ScoreComponents{1, 2, 3, 4, 5}, out);
    EXPECT_EQ(out, R"("winner_components":null,"w":{"confidence":1.0,"corroboration":2.0,"recency":3.0,)"
                   R"("validation":4.0,"weighted_total":5.0})");
}

// ---------------------------------------------------------------- PinTier / PinConfig

TEST(PinTier, Reads) {
    struct Case {
        const char* text;
        PinTier want;
    };
    // PinTier is tagged by the "tier" member. pinned_at is read only for the soft variant. For
    // none and hard it is ignored even when its type is wrong or the key repeats. The full i64
    // range is accepted, down to INT64_MIN. The array form puts the tag first, followed by
    // pinned_at for soft.
    const Case cases[] = {
        {R"({"tier":"none"})", PinTier::none()},
        {R"({"tier":"hard"})", PinTier::hard()},
        {R"({"tier":"soft","pinned_at":1000})", PinTier::soft(1000)},
        {R"({"pinned_at":5,"tier":"soft"})", PinTier::soft(5)},
        {R"({"tier":"soft","pinned_at":-1,"x":{"y":[]}})", PinTier::soft(-1)},
        {R"({"tier":"hard","pinned_at":"yesterday"})", PinTier::hard()},
        {R"({"tier":"none","pinned_at":1,"pinned_at":2})", PinTier::none()},
        {R"({"tier":"soft","pinned_at":-9223372036854775808})", PinTier::soft(INT64_MIN)},
        {R"(["none"])", PinTier::none()},
        {R"(["hard"])", PinTier::hard()},
        {R"( ["soft",1000] )", PinTier::soft(1000)},
    };
    for (const auto& c : cases) {
        auto r = read_pin_tier(c.text);
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
        EXPECT_EQ(r.value(), c.want) << c.text;
    }
}

TEST(PinTier, ReaderErrors) {
    struct Case {
        const char* text;
        const char* message;
        bool positioned;
    };
    // pinned_at must be an integer token: 1000.0 is refused even though it is integral.
    // 9223372036854775808 is one past INT64_MAX, so it is out of range. The positioned column
    // shows that errors raised inside the soft or hard variant content lack the position suffix.
    // Tag-level, top-level and trailing-text errors carry it.
    const Case cases[] = {
        {R"({"tier":"soft","pinned_at":1000.0})", "invalid type: floating point `1000.0`, expected i64", false},
        {R"({"tier":"soft","pinned_at":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64", false},
        {R"({"tier":"soft"})", "missing field `pinned_at`", false},
        {R"({"tier":"soft","pinned_at":1,"pinned_at":1})", "duplicate field `pinned_at`", false},
        {R"({"tier":"Soft"})", "unknown variant `Soft`, expected one of `none`, `soft`, `hard`", true},
        {R"({"tier":" soft"})", "unknown variant ` soft`, expected one of `none`, `soft`, `hard`", true},
        {R"({"tier":"none","tier":"none"})", "duplicate field `tier`", true},
        {R"({"tier":1})", "invalid type: integer `1`, expected variant identifier", true},
        {R"({"pinned_at":1})", "missing field `tier`", true},
        {"[]", "missing field `tier`", true},
        {R"(["soft"])", "invalid length 0, expected struct variant PinTier::Soft with 1 element", false},
        {R"(["soft",1,2])", "invalid length 2, expected 1 element in sequence", false},
        {R"(["hard",1])", "invalid length 1, expected 0 elements in sequence", false},
        {R"("soft")", "invalid type: string \"soft\", expected internally tagged enum PinTier", true},
        {R"({"tier":"none"} 1)", "trailing characters", true},
    };
    for (const auto& c : cases) {
        bool positioned = false;
        EXPECT_EQ(error_of(read_pin_tier(c.text), &positioned), c.message) << c.text;
        // Compares the flag exactly, so a position suffix that appears or disappears is caught in
        // either direction.
        EXPECT_EQ(positioned, c.positioned) << c.text;
    }
}

TEST(PinConfig, ReadsAndWrites) {
    struct Case {
        const char* text;
        PinConfig want;
    };
    // soft_half_life_days is an unsigned 32-bit value, and 4294967295 (UINT32_MAX) is its largest
    // accepted value. Neither boost is range-checked, so -1e300 and 0 load unchanged. Unknown
    // members such as "note" are skipped. The array order is days, soft_max_boost, hard_boost.
    const Case cases[] = {
        {R"({"soft_half_life_days":90,"soft_max_boost":1.5,"hard_boost":1.5})", {90, 1.5, 1.5}},
        {R"({"soft_half_life_days":0,"soft_max_boost":1.5,"hard_boost":1.5})", {0, 1.5, 1.5}},
        {R"({"soft_max_boost":2,"hard_boost":3,"soft_half_life_days":7,"note":"x"})", {7, 2.0, 3.0}},
        {R"({"soft_half_life_days":4294967295,"soft_max_boost":-1e300,"hard_boost":0})", {4294967295u, -1e300, 0}},
        {"[90,1.5,1.5]", {90, 1.5, 1.5}},
    };
    for (const auto& c : cases) {
        auto r = read_pin_config(c.text);
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
        EXPECT_EQ(r.value(), c.want) << c.text;
    }
    // Output follows the declaration order whatever the input order was. Days print as a bare
    // integer, and boosts print as floats with ".0".
    EXPECT_EQ(write_pin_config({90, 1.5, 1.5}), R"({"soft_half_life_days":90,"soft_max_boost":1.5,"hard_boost":1.5})");
    EXPECT_EQ(write_pin_config({7, 2, 3}), R"({"soft_half_life_days":7,"soft_max_boost":2.0,"hard_boost":3.0})");
    // An infinite boost is written as null, so this text fails to read back, as checked on the
    // next lines.
    const std::string inf = write_pin_config({1, 1, kInf});
    EXPECT_EQ(inf, R"({"soft_half_life_days":1,"soft_max_boost":1.0,"hard_boost":null})");
    EXPECT_EQ(error_of(read_pin_config(inf)), "invalid type: null, expected f64");
}

TEST(PinConfig, ReaderErrors) {
    struct Case {
        const char* text;
        const char* message;
    };
    // -1 and 4294967296 (one past UINT32_MAX) fall outside u32, and 90.0 is refused as a float
    // token. An over-long array is reported as trailing characters, not with a length count as in
    // ScoreComponents.
    const Case cases[] = {
        {R"({"soft_half_life_days":-1,"soft_max_boost":1.5,"hard_boost":1.5})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"soft_half_life_days":4294967296,"soft_max_boost":1.5,"hard_boost":1.5})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"soft_half_life_days":90.0,"soft_max_boost":1.5,"hard_boost":1.5})",
         "invalid type: floating point `90.0`, expected u32"},
        {R"({"soft_max_boost":1.5,"hard_boost":1.5})", "missing field `soft_half_life_days`"},
        {R"({"soft_half_life_days":1,"hard_boost":1.5})", "missing field `soft_max_boost`"},
        {R"({"soft_half_life_days":1,"soft_max_boost":1})", "missing field `hard_boost`"},
        {R"({"hard_boost":1,"hard_boost":1})", "duplicate field `hard_boost`"},
        {"[90,1.5]", "invalid length 2, expected struct PinConfig with 3 elements"},
        {"[90,1.5,1.5,1]", "trailing characters"},
        {"1", "invalid type: integer `1`, expected struct PinConfig"},
    };
    for (const auto& c : cases) {
        bool positioned = false;
        EXPECT_EQ(error_of(read_pin_config(c.text), &positioned), c.message) << c.text;
        // All PinConfig reader errors are expected to be positioned.
        EXPECT_TRUE(positioned) << c.text;
    }
}

// ---------------------------------------------------------------- ResolutionAction

ResolutionAction full_supersede() {
    // The supersede_existing factory takes existing id, new id, similarity and score_gap, in that
    // order. The lines below then set every optional member, so the written form exercises the
    // full member order.
    ResolutionAction a = ResolutionAction::supersede_existing("c1", "c2", 0.7, 0.25);
    a.entity_id = "e3b0c44298fc1c14";
    a.winner_score = 0.9;
    a.loser_score = 0.65;
    a.winner_components = ScoreComponents{1, 1, 1, 1, 0.9};
    a.loser_components = ScoreComponents{0.5, 1, 0.5, 0.7, 0.65};
    return a;
}

TEST(ResolutionAction, WritesEachVariant) {
    struct Case {
        ResolutionAction action;
        const char* json;
    };
    ResolutionAction skip = ResolutionAction::skip_new(SkipReason::ExistingWins, "c1", "c2");
    skip.similarity = 0.8;
    // similarity is set, so it is written. loser_score is NaN, so it is written as null. Optionals
    // left unset are omitted entirely.
    skip.score_gap = 5;  // not a member of skip_new: never written
    skip.loser_score = kNaN;
    ResolutionAction below = ResolutionAction::skip_new(SkipReason::BelowThreshold, "a", "b");
    // The expected key order is type, reason (skip_new only), existing_id, new_id, similarity,
    // score_gap, entity_id, winner_score, loser_score, winner_components, loser_components. Only
    // members that the variant has, and that are set, appear.
    const Case cases[] = {
        {ResolutionAction::no_contradiction(), R"({"type":"no_contradiction"})"},
        {ResolutionAction::skip_new(SkipReason::ExistingPinned, "c1", "c2"),
         R"({"type":"skip_new","reason":"existing_pinned","existing_id":"c1","new_id":"c2"})"},
        {ResolutionAction::tie_leave_both("c1", "c2", 0.7, 0.004),
         R"({"type":"tie_leave_both","existing_id":"c1","new_id":"c2","similarity":0.7,"score_gap":0.004})"},
        {full_supersede(),
         R"({"type":"supersede_existing","existing_id":"c1","new_id":"c2","similarity":0.7,"score_gap":0.25,)"
         R"("entity_id":"e3b0c44298fc1c14","winner_score":0.9,"loser_score":0.65,)"
         R"("winner_components":{"confidence":1.0,"corroboration":1.0,"recency":1.0,"validation":1.0,"weighted_total":0.9},)"
         R"("loser_components":{"confidence":0.5,"corroboration":1.0,"recency":0.5,"validation":0.7,"weighted_total":0.65}})"},
        {skip,
         R"({"type":"skip_new","reason":"existing_wins","existing_id":"c1","new_id":"c2","similarity":0.8,)"
         R"("loser_score":null})"},
        {below, R"({"type":"skip_new","reason":"below_threshold","existing_id":"a","new_id":"b"})"},
    };
    // Builds the expected list text by joining the single-action outputs with commas. The list
    // writer must equal that exact concatenation.
    std::string list = "[";
    std::vector<ResolutionAction> actions;
    for (const auto& c : cases) {
        EXPECT_EQ(write_resolution_action(c.action), c.json);
        if (actions.size()) list += ',';
        list += c.json;
        actions.push_back(c.action);
    }
    list += ']';
    EXPECT_EQ(write_resolution_actions(actions), list);
    // An empty vector writes as "[]", with no whitespace.
    EXPECT_EQ(write_resolution_actions({}), "[]");
}

TEST(ResolutionAction, FiniteActionsReadBackUnchanged) {
    // Values chosen to stress round-tripping: negative zero, the subnormal-range 1e-300, and ids
    // containing a quote, a backslash, a newline and non-ASCII bytes. All must come back equal.
    std::vector<ResolutionAction> actions = {
        ResolutionAction::no_contradiction(),
        full_supersede(),
        ResolutionAction::tie_leave_both("x", "y", -0.0, 1e-300),
        ResolutionAction::skip_new(SkipReason::ExistingPinned, "q\"\\\n", "\xc3\xa9"),
    };
    ResolutionAction skip = ResolutionAction::skip_new(SkipReason::ExistingWins, "a", "b");
    // The set-but-empty entity_id, plus components on a skip_new, must also survive the round trip
    // unchanged.
    skip.entity_id = "";
    skip.similarity = 0.5;
    skip.winner_components = ScoreComponents{1, 2, 3, 4, 5};
    actions.push_back(skip);
    // Only finite values are used here. Non-finite ones are written as null and do not read back,
    // as the next-but-two test shows.
    auto back = read_resolution_actions(write_resolution_actions(actions));
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(back.value(), actions);
}

TEST(ResolutionAction, ListReaderAccepts) {
    struct Case {
        const char* text;
        ResolutionAction want;
    };
    ResolutionAction wins = ResolutionAction::skip_new(SkipReason::ExistingWins, "a", "b");
    // The reader accepts several inputs. A reason may be a bare string, or a single-key map whose
    // value is null or {}. The array form lists members positionally after the tag. Null optionals
    // read as absent. Members the variant lacks, such as score_gap on skip_new, existing_id on
    // no_contradiction, or reason on supersede_existing, are dropped.
    const Case cases[] = {
        {R"([{"new_id":"b","type":"skip_new","existing_id":"a","reason":"existing_wins","score_gap":1}])", wins},
        {R"([{"type":"skip_new","reason":{"existing_wins":null},"existing_id":"a","new_id":"b"}])", wins},
        {R"([{"type":"skip_new","reason":{"existing_wins":{}},"existing_id":"a","new_id":"b"}])", wins},
        {R"([["skip_new","existing_wins","a","b"]])", wins},
        {R"([{"type":"skip_new","reason":"existing_wins","existing_id":"a","new_id":"b","similarity":null,)"
         R"("winner_components":null}])",
         wins},
        {R"([{"type":"no_contradiction","existing_id":"a"}])", ResolutionAction::no_contradiction()},
        {R"([{"type":"no_contradiction","existing_id":{"bad":[}])", ResolutionAction::no_contradiction()},
        {R"([["no_contradiction"]])", ResolutionAction::no_contradiction()},
        {R"([{"type":"supersede_existing","existing_id":"c1","new_id":"c2","similarity":1,"score_gap":0,)"
         R"("winner_score":null,"reason":"nonsense"}])",
         ResolutionAction::supersede_existing("c1", "c2", 1.0, 0.0)},
        {R"([["tie_leave_both","c1","c2",0.7,0.004]])", ResolutionAction::tie_leave_both("c1", "c2", 0.7, 0.004)},
        {R"([["supersede_existing","c1","c2",1,2,null,null,null,null,null]])",
         ResolutionAction::supersede_existing("c1", "c2", 1.0, 2.0)},
    };
    for (const auto& c : cases) {
        auto r = read_resolution_actions(c.text);
        // Picks out the one case whose dropped member is malformed JSON and expects a failure
        // instead of a value.
        if (std::string(c.text).find("{\"bad\":[}") != std::string::npos) {
            // Collected members must still be well-formed JSON even when the variant drops them.
            EXPECT_FALSE(r.ok()) << c.text;
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
        // Each accepted text holds exactly one action, so index 0 is checked after the size.
        ASSERT_EQ(r.value().size(), 1u) << c.text;
        EXPECT_EQ(r.value()[0], c.want) << c.text;
    }
    // Components inside an action may be written as an array or an object, and unknown members
    // inside them ("extra") are skipped.
    auto components = read_resolution_actions(
        R"([{"type":"tie_leave_both","existing_id":"a","new_id":"b","similarity":0.5,"score_gap":0.001,)"
        R"("loser_components":[1,2,3,4,5],"winner_components":{"confidence":1,"corroboration":1,"recency":1,)"
        R"("validation":1,"weighted_total":1,"extra":true}}])");
    ASSERT_TRUE(components.ok()) << components.error().message();
    EXPECT_EQ(components.value()[0].loser_components, (ScoreComponents{1, 2, 3, 4, 5}));
    EXPECT_EQ(components.value()[0].winner_components, (ScoreComponents{1, 1, 1, 1, 1}));
    // Whitespace inside and around the brackets is allowed.
    auto empty = read_resolution_actions(" [ ] ");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.value().empty());
}

TEST(ResolutionAction, ListReaderErrors) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Strings are never coerced to numbers, and null is not allowed for required floats. A reason
    // map must have exactly one key, and its value must be unit. In the array form, struct
    // variants count elements after the tag. For example, ["supersede_existing","a","b",1] gives
    // length 3 against the 9 required.
    const Case cases[] = {
        {"{}", "invalid type: map, expected a sequence"},
        {R"([{"type":"supersede_existing","existing_id":"a","new_id":"b","similarity":1}])",
         "missing field `score_gap`"},
        {R"([{"type":"supersede_existing","existing_id":"a","new_id":"b","similarity":"0.9","score_gap":1}])",
         "invalid type: string \"0.9\", expected f64"},
        {R"([{"type":"supersede_existing","existing_id":"a","new_id":"b","similarity":null,"score_gap":1}])",
         "invalid type: null, expected f64"},
        {R"([{"type":"tie_leave_both","new_id":"b","similarity":1,"score_gap":1}])", "missing field `existing_id`"},
        {R"([{"type":"skip_new","existing_id":"a","new_id":"b"}])", "missing field `reason`"},
        {R"([{"type":"skip_new","reason":"ExistingPinned","existing_id":"a","new_id":"b"}])",
         "unknown variant `ExistingPinned`, expected one of `existing_pinned`, `existing_wins`, `below_threshold`"},
        {R"([{"type":"skip_new","reason":{},"existing_id":"a","new_id":"b"}])",
         "invalid value: map, expected map with a single key"},
        {R"([{"type":"skip_new","reason":{"existing_wins":null,"existing_pinned":null},"existing_id":"a","new_id":"b"}])",
         "invalid value: map, expected map with a single key"},
        {R"([{"type":"skip_new","reason":{"existing_wins":1},"existing_id":"a","new_id":"b"}])",
         "invalid type: integer `1`, expected unit"},
        {R"([{"type":"skip_new","reason":5,"existing_id":"a","new_id":"b"}])",
         "invalid type: integer `5`, expected string or map"},
        {R"([{"type":"skip_new","reason":"existing_wins","existing_id":"a","new_id":"b","new_id":"b"}])",
         "duplicate field `new_id`"},
        {R"([{"type":"skip_new","reason":"existing_wins","existing_id":1,"new_id":"b"}])",
         "invalid type: integer `1`, expected a string"},
        {R"([{"type":"skip_new","reason":"existing_wins","existing_id":"a","new_id":"b","winner_components":1}])",
         "invalid type: integer `1`, expected struct ScoreComponents"},
        {R"([{"type":"skip_new","reason":"existing_wins","existing_id":"a","new_id":"b","winner_components":[1,2,3,4,5,6]}])",
         "invalid length 6, expected 5 elements in sequence"},
        {R"([{"type":"supersede"}])",
         "unknown variant `supersede`, expected one of `no_contradiction`, `supersede_existing`, `skip_new`, "
         "`tie_leave_both`"},
        {R"([{"type":"no_contradiction","type":"no_contradiction"}])", "duplicate field `type`"},
        {R"([{"existing_id":"a"}])", "missing field `type`"},
        {R"([{"type":null}])", "invalid type: null, expected variant identifier"},
        {"[[]]", "missing field `type`"},
        {"[5]", "invalid type: integer `5`, expected internally tagged enum ResolutionAction"},
        {R"([["no_contradiction",1,2]])", "invalid length 2, expected 0 elements in sequence"},
        {R"([["skip_new","existing_wins","a"]])",
         "invalid length 2, expected struct variant ResolutionAction::SkipNew with 9 elements"},
        {R"([["supersede_existing","a","b",1]])",
         "invalid length 3, expected struct variant ResolutionAction::SupersedeExisting with 9 elements"},
        {R"([["tie_leave_both","a","b"]])",
         "invalid length 2, expected struct variant ResolutionAction::TieLeaveBoth with 9 elements"},
        {R"([["tie_leave_both","a","b",1,1,null,null,null,null,null,null]])",
         "invalid length 10, expected 9 elements in sequence"},
        {R"([{"type":"no_contradiction"}] [])", "trailing characters"},
        // One bad element discards the whole list.
        {R"([{"type":"no_contradiction"},{"type":"skip_new"}])", "missing field `reason`"},
    };
    for (const auto& c : cases) {
        bool positioned = false;
        EXPECT_EQ(error_of(read_resolution_actions(c.text), &positioned), c.message) << c.text;
        // Every list error here is expected to carry the position suffix.
        EXPECT_TRUE(positioned) << c.text;
    }
}

TEST(ResolutionAction, NonFiniteRequiredFloatDoesNotReadBack) {
    // The required score_gap is NaN, so it is written as null.
    const std::string text = write_resolution_actions({ResolutionAction::supersede_existing("a", "b", 0.5, kNaN)});
    EXPECT_EQ(text, R"([{"type":"supersede_existing","existing_id":"a","new_id":"b","similarity":0.5,"score_gap":null}])");
    // That text is then unreadable, because a required f64 cannot be null.
    EXPECT_EQ(error_of(read_resolution_actions(text)), "invalid type: null, expected f64");
    // In an optional score, null reads back as absent.
    ResolutionAction a = ResolutionAction::tie_leave_both("a", "b", 0.5, 0.001);
    // An infinite optional score is also written as null. Because the member is optional, it reads
    // back as absent rather than failing.
    a.winner_score = kInf;
    auto back = read_resolution_actions(write_resolution_actions({a}));
    ASSERT_TRUE(back.ok());
    EXPECT_FALSE(back.value()[0].winner_score.has_value());
}

TEST(ResolutionAction, PinCheckOrder) {
    // A claim in the short-key form whose "st" is "p", the string that to_string gives for
    // ClaimStatus::Pinned.
    const std::string pinned = R"({"t":"x","c":"fact","cf":1,"i":1,"sa":"s","st":"p"})";
    // The first two calls differ only in the first argument. The pinned claim text turns the
    // result into ExistingPinned even though the other arguments give ExistingWins.
    EXPECT_EQ(respect_pin_in_resolution(pinned, "c2", "c1", "c1", 0.5, 0.9, 0.01),
              ResolutionAction::skip_new(SkipReason::ExistingPinned, "c1", "c2"));
    EXPECT_EQ(respect_pin_in_resolution("", "c2", "c1", "c1", 0.5, 0.9, 0.01),
              ResolutionAction::skip_new(SkipReason::ExistingWins, "c1", "c2"));
    // Here the gap of -0.009 set against 0.01 produces a tie. The tie carries the similarity 0.9
    // and the signed gap as passed.
    EXPECT_EQ(respect_pin_in_resolution("", "c2", "c1", "zz", -0.009, 0.9, 0.01),
              ResolutionAction::tie_leave_both("c1", "c2", 0.9, -0.009));
    // debug_name returns the enumerator's identifier, while to_string returns the snake_case wire
    // form used in JSON.
    EXPECT_EQ(debug_name(SkipReason::ExistingPinned), "ExistingPinned");
    EXPECT_EQ(to_string(SkipReason::BelowThreshold), "below_threshold");
}

// ---------------------------------------------------------------- Digest

TEST(Digest, WritesEveryMemberInOrder) {
    Digest empty;
    // A default Digest still writes every member in fixed order, with zeros, empty strings and
    // empty arrays. Nothing is omitted.
    EXPECT_EQ(write_digest(empty),
              R"({"version":0,"compiled_at":"","fact_count":0,"entity_count":0,"contradiction_count":0,)"
              R"("identity":"","top_claims":[],"recent_decisions":[],"active_projects":[],)"
              R"("active_contradictions":0,"prompt_text":""})");

    Digest d;
    // UINT64_MAX must print as its exact integer, not a rounded float.
    d.version = UINT64_MAX;
    d.compiled_at = "2024-05-01T12:00:00Z";
    d.fact_count = 3;
    d.entity_count = 2;
    // Quote and newline are escaped, while bytes at or above 0x7f pass through raw. The expected
    // text splices them in as literal bytes between raw strings.
    d.identity = "Likes \"tea\"\nand caf\xc3\xa9\x7f";
    // The entries hold text, category, confidence and age. A NaN confidence is written as null,
    // and the tab in the text is escaped as \t.
    d.top_claims = {{"a\tb", ClaimCategory::Dec, 1.0, "2d"}, {"c", ClaimCategory::Fact, kNaN, "now"}};
    d.recent_decisions = {{"d", ClaimCategory::Dec, 0.5, "1w"}};
    d.active_projects = {"qm", "\x01"};
    d.prompt_text = "p";
    EXPECT_EQ(write_digest(d),
              R"({"version":18446744073709551615,"compiled_at":"2024-05-01T12:00:00Z","fact_count":3,)"
              R"("entity_count":2,"contradiction_count":0,"identity":"Likes \"tea\"\nand caf)"
              "\xc3\xa9\x7f"
              R"(","top_claims":[{"text":"a\tb","category":"dec","confidence":1.0,"age":"2d"},)"
              R"({"text":"c","category":"fact","confidence":null,"age":"now"}],)"
              R"("recent_decisions":[{"text":"d","category":"dec","confidence":0.5,"age":"1w"}],)"
              R"("active_projects":["qm","\u0001"],"active_contradictions":0,"prompt_text":"p"})");
}

// ---------------------------------------------------------------- claim lists and enum helpers

TEST(Claims, ListReader) {
    // A claim list may mix the short-key object form with the positional array form. In the array
    // form, the sixth element lands in source_agent, as the check below shows.
    auto r = read_claims(R"( [{"t":"a","c":"dec","cf":1,"i":1,"sa":"s","e":[{"n":"QM","tp":"project"}]},)"
                         R"(["b","fact",0.5,2,1,"s2"]] )");
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_EQ(r.value().size(), 2u);
    EXPECT_EQ(r.value()[0].category, ClaimCategory::Dec);
    EXPECT_EQ(r.value()[0].entities.at(0).entity_type, EntityType::Project);
    EXPECT_EQ(r.value()[1].source_agent, "s2");
    // A map at the top level is refused, and one bad element fails the whole list.
    EXPECT_EQ(error_of(read_claims(R"({"t":"a"})")), "invalid type: map, expected a sequence");
    EXPECT_EQ(error_of(read_claims(R"([{"t":"a","c":"fact","cf":1,"i":1,"sa":"s"},{"t":"b"}])")),
              "missing field `c`");
    // An empty list reads as an empty vector, not as an error.
    auto empty = read_claims("[]");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.value().empty());
}

TEST(Claims, EnumStrings) {
    EXPECT_EQ(to_string(ClaimCategory::Dig), "dig");
    EXPECT_EQ(to_string(ClaimStatus::Pinned), "p");
    EXPECT_EQ(to_string(EntityType::Place), "place");
    EXPECT_EQ(claim_category_from_string("dec"), ClaimCategory::Dec);
    // Parsing from string is case-sensitive: an unrecognised spelling yields nullopt rather than
    // an error.
    EXPECT_EQ(claim_category_from_string("Dec"), std::nullopt);
    EXPECT_EQ(entity_type_from_string("project"), EntityType::Project);
    EXPECT_EQ(to_string(MemorySource::UserInferred), "user-inferred");
}

TEST(MemorySource, OptionalStrictReader) {
    struct Case {
        const char* text;
        std::optional<MemorySource> want;
    };
    // A top-level null means no source. A variant may be a bare string, with surrounding
    // whitespace allowed, or a single-key map with a null value.
    const Case ok[] = {
        {"null", std::nullopt},
        {R"("assistant")", MemorySource::Assistant},
        {R"( "user-inferred" )", MemorySource::UserInferred},
        {R"({"derived":null})", MemorySource::Derived},
    };
    for (const auto& c : ok) {
        auto r = read_optional_memory_source(c.text);
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
        EXPECT_EQ(r.value(), c.want) << c.text;
    }
    // Variant names are matched exactly, so case or leading-space differences are refused, and the
    // message lists all five accepted names.
    EXPECT_EQ(error_of(read_optional_memory_source(R"("User")")),
              "unknown variant `User`, expected one of `user`, `user-inferred`, `assistant`, `external`, `derived`");
    EXPECT_EQ(error_of(read_optional_memory_source(R"(" user")")),
              "unknown variant ` user`, expected one of `user`, `user-inferred`, `assistant`, `external`, `derived`");
    // A number is not a valid start for this reader, giving "expected value" once the position
    // suffix is removed.
    EXPECT_EQ(error_of(read_optional_memory_source("1")), "expected value");
}

TEST(MemoryClaimV1, DefaultMetadataTest) {
    // Both nullopt and a default-constructed MemoryMetadataV1 count as default metadata.
    EXPECT_TRUE(is_default_metadata_v1(std::nullopt));
    EXPECT_TRUE(is_default_metadata_v1(MemoryMetadataV1{}));
    MemoryMetadataV1 m;
    // Assigning context, even an empty string, makes the metadata non-default. The same holds for
    // a non-empty files_affected.
    m.context = "";
    EXPECT_FALSE(is_default_metadata_v1(m));
    MemoryMetadataV1 l;
    l.files_affected = {"x"};
    EXPECT_FALSE(is_default_metadata_v1(l));
}

}  // namespace
