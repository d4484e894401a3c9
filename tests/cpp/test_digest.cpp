// Digest helpers without a Python face of their own (format_age, the entity tallies, the prompt at a fixed time)
// and the reply-value reader, which must agree with json::parse everywhere except on the token -0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "claims/claims.hpp"
#include "digest/digest.hpp"

namespace {

using qm::claims::Claim;
using qm::claims::ClaimCategory;
using qm::claims::EntityRef;
using qm::claims::EntityType;
namespace digest = qm::digest;
namespace json = qm::json;

// Used as the current time throughout, so every age is fixed; it is the same instant as the base
// timestamp in FormatAge, so kNow + c.seconds is an age of exactly c.seconds.
constexpr std::int64_t kNow = 1714564800;  // 2024-05-01T12:00:00Z

// Only text and entities are set; the other members keep their defaults, which DigestPrompt relies
// on when claims[1] prints as a fact of unknown age.
Claim make_claim(std::string text, std::vector<EntityRef> entities = {}) {
    Claim c;
    c.text = std::move(text);
    c.entities = std::move(entities);
    return c;
}

TEST(FormatAge, Boundaries) {
    struct Case {
        std::int64_t seconds;
        const char* age;
    };
    // The rows sit on each bucket edge. Under 86400 s is today, negatives included; under 172800 s
    // is yesterday. After that come whole days up to 29, then 30-day months (5184000 / 2592000 = 2
    // months) up to 12, then 365-day years from 31536000 s.
    const Case cases[] = {
        {-1, "today"},           {0, "today"},         {86399, "today"},          {86400, "yesterday"},
        {172799, "yesterday"},   {172800, "2 days ago"}, {2591999, "29 days ago"}, {2592000, "1 month ago"},
        {5183999, "1 month ago"}, {5184000, "2 months ago"}, {31535999, "12 months ago"},
        {31536000, "1 year ago"}, {63071999, "1 year ago"}, {63072000, "2 years ago"},
    };
    const std::optional<std::string> base = "2024-05-01T12:00:00Z";
    for (const auto& c : cases) EXPECT_EQ(digest::format_age(base, kNow + c.seconds), c.age) << c.seconds;
    EXPECT_EQ(digest::format_age(std::nullopt, kNow), "unknown");
    // A timestamp without the trailing Z is not read, and gives the same unknown as an absent one.
    EXPECT_EQ(digest::format_age(std::string("2024-05-01T12:00:00"), kNow), "unknown");
    // The difference saturates instead of wrapping round to a negative age.
    EXPECT_EQ(digest::format_age(std::string("0001-01-01T00:00:00Z"), INT64_MAX),
              std::to_string(INT64_MAX / 31536000) + " years ago");
    // At the other extreme the difference must stay negative, landing in the today bucket like the
    // -1 row.
    EXPECT_EQ(digest::format_age(std::string("9999-12-31T23:59:59Z"), INT64_MIN), "today");
}

TEST(EntityTallies, ProjectsAndDistinctNames) {
    // The spellings differ in case, blank runs and composition. U+0130 lower-cases to i plus a
    // combining dot, matching the Place. U+3000 is White_Space and is trimmed, leaving the empty
    // name. A plus a combining ring composes to U+00C5 under NFC.
    const std::vector<Claim> claims = {
        make_claim("a", {{"Foo Bar", EntityType::Project, {}}, {"Tool", EntityType::Tool, {}}}),
        make_claim("b", {{"foo   bar", EntityType::Project, {}}, {"\u0130stanbul", EntityType::Project, {}}}),
        make_claim("c", {{"i\u0307stanbul", EntityType::Place, {}}, {"", EntityType::Project, {}},
                         {" \u3000", EntityType::Person, {}}, {"\u00c5", EntityType::Project, {}},
                         {"A\u030a", EntityType::Project, {}}}),
    };
    // "foo bar" and "\u00e5" (NFC joins the two spellings) twice each, in byte order of the normalised names, then
    // "i\u0307stanbul" once; each under its first spelling.
    EXPECT_EQ(digest::collect_projects(claims), (std::vector<std::string>{"Foo Bar", "\u00c5", "\u0130stanbul"}));
    // foo bar, tool, i\u0307stanbul (a project and a place), "" (both empty names), \u00e5.
    EXPECT_EQ(digest::entity_count_unique(claims), 5u);
    // Empty input gives a zero count and an empty project list.
    EXPECT_EQ(digest::entity_count_unique({}), 0u);
    EXPECT_TRUE(digest::collect_projects({}).empty());
}

// Many names, most spelled several ways: the tallies must match a plain linear tally over normalised names.
TEST(EntityTallies, MatchLinearTallyOnManyNames) {
    // The fixed seed keeps the 9000 names reproducible. There are 900 numbered names, each spelled
    // in one of four ways that all normalise alike: upper-cased, padded with ASCII blanks and
    // U+3000, widened after "Name" by three spaces, or left as is.
    std::mt19937 rng(11);
    std::vector<Claim> claims;
    for (int k = 0; k < 3000; ++k) {
        std::vector<EntityRef> entities;
        for (int j = 0; j < 3; ++j) {
            const unsigned n = rng() % 900;
            std::string name = "Name " + std::to_string(n);
            switch (rng() % 4) {
                case 0: std::transform(name.begin(), name.end(), name.begin(), ::toupper); break;
                case 1: name = "  " + name + "\u3000"; break;
                case 2: name.insert(4, "   "); break;
                default: break;
            }
            // Only Project entities enter the project tally below, but every entity counts toward
            // the distinct-name total.
            entities.push_back({name, rng() % 2 ? EntityType::Project : EntityType::Tool, {}});
        }
        claims.push_back(make_claim("c", std::move(entities)));
    }

    // The reference tally: display keeps the first spelling seen for each normalised name, as
    // collect_projects is expected to.
    struct Entry {
        std::string normalised, display;
        std::uint64_t count;
    };
    std::set<std::string> distinct;
    std::vector<Entry> tally;
    for (const Claim& c : claims) {
        for (const EntityRef& e : c.entities) {
            const std::string norm = qm::claims::normalize_entity_name(e.name);
            distinct.insert(norm);
            if (e.entity_type != EntityType::Project) continue;
            // A linear search keeps the reference plainly correct; the first Project occurrence of
            // a name fixes its display text.
            auto it = std::find_if(tally.begin(), tally.end(), [&](const Entry& x) { return x.normalised == norm; });
            if (it == tally.end()) tally.push_back({norm, e.name, 1});
            else ++it->count;
        }
    }
    // Counts descend, and ties go to the smaller normalised name in byte order; each normalised
    // name appears once, so no two entries compare equal.
    std::stable_sort(tally.begin(), tally.end(), [](const Entry& a, const Entry& b) {
        return a.count != b.count ? a.count > b.count : a.normalised < b.normalised;
    });
    std::vector<std::string> expected;
    // The expected list is the first ten entries, so collect_projects is held to a cut at ten
    // names.
    for (std::size_t k = 0; k < 10; ++k) expected.push_back(tally[k].display);

    EXPECT_EQ(digest::entity_count_unique(claims), distinct.size());
    EXPECT_EQ(digest::collect_projects(claims), expected);
}

// The first claim is 2592000 s old at kNow, the first second of the one-month bucket. Its
// confidence 0.876 prints with two decimals as 0.88, and Ent prints as entity. The second claim
// has no extracted_at, so its age is unknown.
TEST(DigestPrompt, AgesAtTheGivenTime) {
    std::vector<Claim> claims = {make_claim("x"), make_claim("y")};
    claims[0].extracted_at = "2024-04-01T12:00:00Z";
    claims[0].confidence = 0.876;
    claims[0].category = ClaimCategory::Ent;
    claims[1].confidence = 1;
    const std::string prompt = digest::build_digest_prompt(claims, kNow);
    EXPECT_NE(prompt.find("\n\n[1] (entity, conf 0.88, 1 month ago) x\n[2] (fact, conf 1.00, unknown) y\n\nProduce"),
              std::string::npos);
}

TEST(DigestResponseRecord, WriterAndTypedReader) {
    // The largest u64 must come back as an exact integer, and the non-ASCII name is written as raw
    // UTF-8 rather than escaped.
    const digest::ParsedDigestResponse p{"You are x.", {1, 18446744073709551615u}, {}, {"a", "é"}};
    const std::string text = digest::write_parsed_digest_response(p);
    EXPECT_EQ(text, R"({"identity":"You are x.","top_claim_indices":[1,18446744073709551615],)"
                    R"("recent_decision_indices":[],"active_project_names":["a","é"]})");
    auto back = digest::read_parsed_digest_response(text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, p);
    // identity is the first required field missing; column 30 is the closing brace of this 30-byte
    // text.
    auto missing = digest::read_parsed_digest_response(R"({"recent_decision_indices":[]})");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "missing field `identity` at line 1 column 30");
}

TEST(ReplyValue, NegativeZeroIsAFloat) {
    // Replies are read by the generic reader, which keeps -0 a float: an index or importance of -0 is refused.
    auto v = json::parse("[-0, 0, -0.0, {\"k\": -0}]");
    ASSERT_TRUE(v.ok());
    const auto& a = v->as_array();
    EXPECT_TRUE(a[0].is_f64());
    EXPECT_TRUE(std::signbit(*a[0].get_f64()));
    EXPECT_TRUE(a[1].is_u64());
    EXPECT_TRUE(a[2].is_f64());
    EXPECT_TRUE(a[3].find("k")->is_f64());
}

}  // namespace
