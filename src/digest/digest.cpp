/*
 * Builds the digest that describes a user from their claims, by one of two routes. The template
 * route ranks claims by importance decayed with age and picks the newest decisions and the
 * most-mentioned projects. The model-assisted route writes a numbered prompt, reads the model's
 * JSON reply into indices, checks them against the claim list and assembles the digest from them.
 * Both routes share the age labels, the version (the newest claim time), the entity tally and the
 * final trimming and byte cap of prompt_text. The prompt's [N] markers and the reply's indices are
 * both 1-based positions in one claims list, so assembly needs the claims in the same order the
 * prompt used.
 */
#include "digest/digest.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <functional>

#include "base/clock.hpp"
#include "base/unicode.hpp"
#include "digest/reply_cleanup.hpp"

namespace qm::digest {

using claims::Claim;
using claims::ClaimCategory;
using claims::Digest;
using claims::DigestClaim;

namespace {

constexpr std::int64_t kDay = 86400;
// A month is a fixed 30 days and a year 365 days, both for the age-label thresholds and as
// divisors.
constexpr std::int64_t kMonth = 30 * kDay;
constexpr std::int64_t kYear = 365 * kDay;
// An undated claim counts as 10000 days old, so its recency factor is 1/(10000/30+1), about 0.003.
constexpr double kUndatedAgeDays = 10000.0;
constexpr std::size_t kTopClaims = 10;
constexpr std::size_t kRecentDecisions = 3;
constexpr std::size_t kActiveProjects = 10;
constexpr std::size_t kPromptTextBytes = 2000;
constexpr std::string_view kEmptyDigestText = "No memories stored yet. I'll learn about you as we chat.";
constexpr std::string_view kEpoch = "1970-01-01T00:00:00Z";
constexpr std::string_view kInvalidClaims = "invalid claims JSON: ";

// A claim's `ea` in Unix seconds, or none when absent or not an RFC 3339 time.
std::optional<std::int64_t> claim_time(const std::optional<std::string>& ea) {
    if (!ea) return std::nullopt;
    auto t = parse_rfc3339(*ea);
    if (!t) return std::nullopt;
    return t->unix_seconds;
}

// now − then, pinned to the i64 range instead of wrapping: a clock value near either end of the range must not
// turn an old claim into a future one.
std::int64_t elapsed_seconds(std::int64_t now, std::int64_t then) {
    std::int64_t s;
    // The subtraction is checked for overflow. For example, now = 0 and then = INT64_MIN overflows
    // and gives INT64_MAX, which reads as very old, not as the future.
    if (__builtin_sub_overflow(now, then, &s)) {
        return now > then ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return s;
}

std::string age_text(std::optional<std::int64_t> then, std::int64_t now) {
    if (!then) return "unknown";
    const std::int64_t s = elapsed_seconds(now, *then);
    // A future time gives a negative s and lands here as "today".
    if (s < kDay) return "today";
    if (s < 2 * kDay) return "yesterday";
    const std::int64_t days = s / kDay;
    if (s < kMonth) return std::to_string(days) + " days ago";
    // Worked values: 45 days is past kMonth with days < 60, so "1 month ago"; 100 days gives
    // 8640000 / 2592000 = 3, so "3 months ago"; 400 days gives "1 year ago"; 800 days gives 800 /
    // 365 = 2, so "2 years ago".
    if (s < kYear) return days < 60 ? "1 month ago" : std::to_string(s / kMonth) + " months ago";
    return days < 730 ? "1 year ago" : std::to_string(s / kYear) + " years ago";
}

std::string compiled_at(std::int64_t now) {
    // Falls back to the epoch text when now cannot be formatted as an RFC 3339 time.
    return format_rfc3339_seconds_z(now).value_or(std::string(kEpoch));
}

// Cuts back to at most `limit` bytes without splitting a UTF-8 character.
void cut_to_char_boundary(std::string& text, std::size_t limit) {
    if (text.size() <= limit) return;
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
}

// Trailing White_Space off, then the byte cap.
void finish_prompt_text(std::string& text) {
    // Trailing white space is removed before the cap is applied, so it never uses up any of the
    // 2000 bytes.
    text.resize(trim_white_space_end(text).size());
    cut_to_char_boundary(text, kPromptTextBytes);
}

DigestClaim digest_line(const Claim& claim, std::optional<std::int64_t> then, std::int64_t now) {
    return DigestClaim{claim.text, claim.category, claim.confidence, age_text(then, now)};
}

// The newest readable time, never below 0.
std::uint64_t digest_version(const std::vector<std::optional<std::int64_t>>& times) {
    // Starting at 0 makes the version 0 when no claim has a readable time or when all readable
    // times are negative.
    std::int64_t newest = 0;
    for (const auto& t : times)
        if (t && *t > newest) newest = *t;
    return static_cast<std::uint64_t>(newest);
}

// Each extracted_at is parsed once, and the result is shared by the version, the recency scores,
// the decision order and the age labels.
std::vector<std::optional<std::int64_t>> claim_times(std::span<const Claim> claims) {
    std::vector<std::optional<std::int64_t>> times;
    times.reserve(claims.size());
    for (const Claim& c : claims) times.push_back(claim_time(c.extracted_at));
    return times;
}

// A hash index from texts to small integers for the entity tallies: open addressing over one flat array, so an
// insertion costs no allocation of its own. Keys are views: their bytes must outlive the index.
class TextIndex {
public:
    // Marks an empty slot, so kAbsent itself can never be stored as a value.
    static constexpr std::uint32_t kAbsent = static_cast<std::uint32_t>(-1);

    // Stores `value` under `key`, which must not be in the index yet.
    void insert(std::string_view key, std::uint32_t value) {
        // Keeps at most half the slots in use, which guarantees that the probe loops in insert and
        // find reach an empty slot. Sizes start at 64 and double, so they stay powers of two and
        // the mask works.
        if ((count_ + 1) * 2 > slots_.size()) grow();
        const std::size_t hash = std::hash<std::string_view>{}(key);
        std::size_t k = hash & mask_;
        while (slots_[k].value != kAbsent) k = (k + 1) & mask_;
        // Only the pointer and length are kept, not a copy, and the hash is stored so that grow
        // never rehashes and find compares hashes before bytes.
        slots_[k] = Slot{key.data(), key.size(), hash, value};
        ++count_;
    }
    // The value stored under `key`, or kAbsent.
    std::uint32_t find(std::string_view key) const {
        if (slots_.empty()) return kAbsent;
        const std::size_t hash = std::hash<std::string_view>{}(key);
        for (std::size_t k = hash & mask_;; k = (k + 1) & mask_) {
            const Slot& s = slots_[k];
            if (s.value == kAbsent) return kAbsent;
            if (s.hash == hash && std::string_view(s.data, s.size) == key) return s.value;
        }
    }

private:
    struct Slot {
        const char* data = nullptr;
        std::size_t size = 0;
        std::size_t hash = 0;
        std::uint32_t value = kAbsent;
    };
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        // Every live slot is reinserted at its stored hash under the new, wider mask, because
        // positions depend on the table size.
        slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
        mask_ = slots_.size() - 1;
        for (const Slot& s : old) {
            if (s.value == kAbsent) continue;
            std::size_t k = s.hash & mask_;
            while (slots_[k].value != kAbsent) k = (k + 1) & mask_;
            slots_[k] = s;
        }
    }
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};

struct EntityTally {
    std::uint32_t distinct = 0;
    std::vector<std::string> projects;
};

// One walk over all entities gives both the distinct-name count and the project ranking.
//
// Each distinct normalised name gets an id; a spelling seen before finds its id without being normalised again
// (digests over many claims repeat a few names, and case mapping with NFC is the costly step). The project tally is
// kept in first-mention order so that the display name is the first mention's spelling; the indexes only speed up
// finding an entry, and no output depends on their order.
EntityTally tally_entities(std::span<const Claim> claims, bool want_projects) {
    constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);
    struct Name {
        std::string normalised;
        std::uint32_t project = kNone;  // index in `tally` once the name was seen as a project
    };
    struct Project {
        std::uint32_t name;
        std::string_view display;
        std::uint64_t count;
    };

    std::size_t total = 0;
    for (const Claim& claim : claims) total += claim.entities.size();
    // Reserved up front: `by_normal` keeps views into these strings, so the vector must never reallocate.
    std::vector<Name> names;
    names.reserve(total);
    TextIndex by_spelling;
    TextIndex by_normal;
    std::vector<Project> tally;

    for (const Claim& claim : claims) {
        for (const claims::EntityRef& e : claim.entities) {
            // Lookup by the exact spelling comes first, so a repeated spelling skips normalisation
            // entirely.
            std::uint32_t id = by_spelling.find(e.name);
            if (id == TextIndex::kAbsent) {
                std::string normalised = claims::normalize_entity_name(e.name);
                // Two spellings that normalise alike, for example in case only, share one id and
                // count as one distinct name.
                id = by_normal.find(normalised);
                if (id == TextIndex::kAbsent) {
                    id = static_cast<std::uint32_t>(names.size());
                    names.push_back(Name{std::move(normalised)});
                    // The key is a view into names.back().normalised, which stays valid only
                    // because names was reserved for every entity.
                    by_normal.insert(names.back().normalised, id);
                }
                // Keys here are views into the claims' entity names, so the claims must outlive
                // this call, as they do.
                by_spelling.insert(e.name, id);
            }
            // A name that normalises to empty still counts toward distinct but is never tallied as
            // a project.
            if (!want_projects || e.entity_type != claims::EntityType::Project || names[id].normalised.empty())
                continue;
            if (names[id].project == kNone) {
                names[id].project = static_cast<std::uint32_t>(tally.size());
                // display is the first mention's spelling, viewed in the claims. Later mentions
                // only add to count.
                tally.push_back(Project{id, e.name, 1});
            } else {
                ++tally[names[id].project].count;
            }
        }
    }

    EntityTally out;
    out.distinct = static_cast<std::uint32_t>(names.size());
    if (want_projects) {
        // Normalised names are unique in the tally, so this order is total and a partial sort gives the same
        // first entries as a full stable sort.
        auto before = [&names](const Project& a, const Project& b) {
            if (a.count != b.count) return a.count > b.count;
            return names[a.name].normalised < names[b.name].normalised;
        };
        // At most kActiveProjects, 10, names are ranked. Ties on count are broken by normalised
        // name, ascending.
        const std::size_t n = std::min(kActiveProjects, tally.size());
        std::partial_sort(tally.begin(), tally.begin() + static_cast<std::ptrdiff_t>(n), tally.end(), before);
        out.projects.reserve(n);
        for (std::size_t k = 0; k < n; ++k) out.projects.emplace_back(tally[k].display);
    }
    return out;
}

// The first `limit` positions by key descending, equal keys in ascending position: what a stable sort by key
// descending would put first, without sorting the whole list.
template <class Key>
std::vector<std::size_t> first_by_key_desc(std::vector<std::pair<Key, std::size_t>>& keyed, std::size_t limit) {
    // Example: keys (5,0) (7,1) (5,2) with limit 2 give positions 1, 0, because 7 comes first and
    // among the 5s the lower position wins.
    auto before = [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        return a.second < b.second;
    };
    const std::size_t n = std::min(limit, keyed.size());
    std::partial_sort(keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t>(n), keyed.end(), before);
    std::vector<std::size_t> positions;
    positions.reserve(n);
    for (std::size_t k = 0; k < n; ++k) positions.push_back(keyed[k].second);
    return positions;
}

double recency_score(std::optional<std::int64_t> then, std::int64_t now, std::uint8_t importance) {
    double age_days = kUndatedAgeDays;
    // Future times clamp to age 0. Example: 30 days at importance 7 gives 1/(30/30+1) × 7 = 3.5,
    // while an undated claim at importance 7 gives 7 / 334.33, about 0.021.
    if (then) age_days = std::max(static_cast<double>(elapsed_seconds(now, *then)) / 86400.0, 0.0);
    return (1.0 / (age_days / 30.0 + 1.0)) * static_cast<double>(importance);
}

std::string join(const std::vector<std::string>& names, std::string_view sep) {
    std::string out;
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (k) out.append(sep);
        out.append(names[k]);
    }
    return out;
}

Result<std::vector<Claim>> read_claims_or_message(std::string_view claims_json) {
    auto claims = claims::read_claims(claims_json);
    // The reader's message is kept, behind the kInvalidClaims prefix.
    if (!claims) return Error::parse(std::string(kInvalidClaims) + claims.error().message());
    return claims;
}

std::string_view long_category_name(ClaimCategory c) {
    switch (c) {
        case ClaimCategory::Fact: return "fact";
        case ClaimCategory::Pref: return "preference";
        case ClaimCategory::Dec: return "decision";
        case ClaimCategory::Epi: return "episodic";
        case ClaimCategory::Goal: return "goal";
        case ClaimCategory::Ctx: return "context";
        case ClaimCategory::Sum: return "summary";
        case ClaimCategory::Rule: return "rule";
        case ClaimCategory::Ent: return "entity";
        case ClaimCategory::Dig: return "digest";
    }
    // Reached only by a value outside the enumerators, which is printed as "fact".
    return "fact";
}

// Fixed point, two decimals, correctly rounded (0.876 -> "0.88", 1 -> "1.00").
void append_confidence(std::string& out, double v) {
    char buf[400];  // enough for the longest finite double in fixed notation
    // to_chars writes NaN and infinities as "nan" and "inf". The error branch is taken only if the
    // buffer is too small, and then the text nan is written instead.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    if (ec != std::errc{}) {
        out.append("nan");
        return;
    }
    out.append(buf, end);
}

constexpr std::string_view kPromptLeadIn =
    "You are compiling a knowledge digest for a user from their extracted memory claims.\n"
    "The digest will be injected into future AI agent conversations as identity context.\n"
    "Be accurate, concise, and first-person (\"you are...\").\n"
    "\n"
    "Here are the active claims:\n"
    "\n";

// The example indices and names only show the model the reply shape. The 1-based rule refers to
// the [N] markers that build_digest_prompt numbers from 1.
constexpr std::string_view kPromptTail =
    "\n"
    "Produce a JSON object with this exact schema. Return ONLY the JSON, no markdown fences.\n"
    "\n"
    "{\n"
    "  \"identity\": \"a 1-2 sentence description of the user in second person. e.g. 'You are a software engineer "
    "in Lisbon working at Acme Corp on skynet-lite.'\",\n"
    "  \"top_claim_indices\": [1, 5, 3],\n"
    "  \"recent_decision_indices\": [2, 8],\n"
    "  \"active_project_names\": [\"skynet-lite\"]\n"
    "}\n"
    "\n"
    "Rules:\n"
    "- identity must be in second person (\"You are...\")\n"
    "- Prefer claims that describe ongoing state (preferences, roles, projects) over one-off facts\n"
    "- Top claims should cover role, location, employer, current projects, key preferences and recent decisions\n"
    "- If there are fewer than 10 active claims, return fewer indices\n"
    "- Indices are 1-based, matching the [N] markers above\n"
    "- Never invent information that is not in the claims";

Error field_error(std::string_view key, std::string_view what) {
    // Messages take the form: field `top_claim_indices` must be an array.
    std::string m = "field `";
    m.append(key).append("` ").append(what);
    return Error::parse(std::move(m));
}

}  // namespace

// ---- shared ----

std::string format_age(const std::optional<std::string>& ea, std::int64_t now_unix_seconds) {
    return age_text(claim_time(ea), now_unix_seconds);
}

// Runs the same tally with project bookkeeping switched off and keeps only the distinct count.
std::uint32_t entity_count_unique(std::span<const Claim> claims) {
    return tally_entities(claims, false).distinct;
}

std::vector<std::string> collect_projects(std::span<const Claim> claims) {
    return tally_entities(claims, true).projects;
}

// ---- template digest ----

Digest build_template_digest(std::span<const Claim> claims, std::int64_t now_unix_seconds) {
    const std::int64_t now = now_unix_seconds;
    Digest d;
    d.compiled_at = compiled_at(now);
    // With no claims, version, fact_count and entity_count keep their defaults, and only
    // compiled_at and the fixed text are set.
    if (claims.empty()) {
        d.prompt_text = kEmptyDigestText;
        return d;
    }

    const auto times = claim_times(claims);
    d.version = digest_version(times);
    d.fact_count = static_cast<std::uint32_t>(claims.size());

    std::vector<std::pair<double, std::size_t>> scored;
    scored.reserve(claims.size());
    std::vector<std::pair<std::int64_t, std::size_t>> decisions;
    for (std::size_t k = 0; k < claims.size(); ++k) {
        // The key is the recency score. first_by_key_desc breaks equal scores by claim position,
        // so earlier claims win ties.
        scored.emplace_back(recency_score(times[k], now, claims[k].importance), k);
        if (claims[k].category == ClaimCategory::Dec) {
            // Undated decisions go after every dated one.
            decisions.emplace_back(times[k].value_or(std::numeric_limits<std::int64_t>::min()), k);
        }
    }
    // Up to kTopClaims, 10, claims are taken from the highest score down.
    for (std::size_t k : first_by_key_desc(scored, kTopClaims))
        d.top_claims.push_back(digest_line(claims[k], times[k], now));
    // Up to kRecentDecisions, 3, decisions are taken, newest first.
    for (std::size_t k : first_by_key_desc(decisions, kRecentDecisions))
        d.recent_decisions.push_back(digest_line(claims[k], times[k], now));

    EntityTally entities = tally_entities(claims, true);
    d.entity_count = entities.distinct;
    d.active_projects = std::move(entities.projects);

    std::string& text = d.prompt_text;
    if (!d.top_claims.empty()) {
        text.append("Known facts about you:\n");
        std::size_t n = 0;
        // Lines are numbered from 1 in rank order.
        for (const DigestClaim& c : d.top_claims) text.append(std::to_string(++n)).append(". ").append(c.text).append("\n");
    }
    if (!d.recent_decisions.empty()) {
        // A blank line separates sections only when an earlier section wrote text.
        if (!text.empty()) text.append("\n");
        text.append("Recent decisions:\n");
        for (const DigestClaim& c : d.recent_decisions) text.append("- ").append(c.text).append("\n");
    }
    if (!d.active_projects.empty()) {
        if (!text.empty()) text.append("\n");
        text.append("Active projects: ").append(join(d.active_projects, ", ")).append("\n");
    }
    finish_prompt_text(text);
    return d;
}

Result<std::string> build_template_digest_json(std::string_view claims_json, std::int64_t now_unix_seconds) {
    auto claims = read_claims_or_message(claims_json);
    if (!claims) return std::move(claims).error();
    // Errors come only from reading the claims. The template build itself cannot fail.
    return claims::write_digest(build_template_digest(*claims, now_unix_seconds));
}

// ---- model-assisted digest: records ----

const json::Record<ParsedDigestResponse>& json_schema(json::For<ParsedDigestResponse>) {
    // Used by read_parsed_digest_response and write_parsed_digest_response, so the JSON that
    // parse_digest_response_json writes is what assemble_digest_from_llm_json reads back.
    static const json::Record<ParsedDigestResponse> r{
        "ParsedDigestResponse",
        json::field("identity", &ParsedDigestResponse::identity),
        json::field("top_claim_indices", &ParsedDigestResponse::top_claim_indices),
        json::field("recent_decision_indices", &ParsedDigestResponse::recent_decision_indices),
        json::field("active_project_names", &ParsedDigestResponse::active_project_names)};
    return r;
}

Result<ParsedDigestResponse> read_parsed_digest_response(std::string_view json) {
    return json::read<ParsedDigestResponse>(json);
}

std::string write_parsed_digest_response(const ParsedDigestResponse& parsed) { return json::write(parsed); }

// ---- model-assisted digest: prompt ----

std::string build_digest_prompt(std::span<const Claim> claims) {
    // Uses the current clock, so the age labels in the prompt depend on when it is built.
    return build_digest_prompt(claims, now_unix_seconds());
}

std::string build_digest_prompt(std::span<const Claim> claims, std::int64_t now_unix_seconds) {
    std::string out(kPromptLeadIn);
    std::size_t n = 0;
    for (const Claim& c : claims) {
        // The counter starts at 1, matching the tail's rule that indices are 1-based.
        out.append("[").append(std::to_string(++n)).append("] (").append(long_category_name(c.category));
        out.append(", conf ");
        append_confidence(out, c.confidence);
        out.append(", ").append(format_age(c.extracted_at, now_unix_seconds)).append(") ");
        out.append(c.text).append("\n");
    }
    out.append(kPromptTail);
    return out;
}

// ---- model-assisted digest: reply ----

Result<std::vector<std::uint64_t>> parse_index_array(const json::Object& object, std::string_view key) {
    std::vector<std::uint64_t> out;
    auto it = object.find(key);
    // A missing key is not an error and gives an empty list.
    if (it == object.end()) return out;
    const json::Array* items = it->second.get_array();
    if (!items) return field_error(key, "must be an array");
    out.reserve(items->size());
    for (const json::Value& v : *items) {
        // Only a non-negative integer token: "-0", fractions, exponents and integers beyond 64 bits are refused.
        if (!v.is_u64()) return field_error(key, "must contain positive integers");
        const std::uint64_t i = *v.get_u64();
        // Example: [1, 0] fails with: field `top_claim_indices` contains zero; indices are
        // 1-based.
        if (i == 0) return field_error(key, "contains zero; indices are 1-based");
        out.push_back(i);
    }
    return out;
}

Result<std::vector<std::string>> parse_string_array(const json::Object& object) {
    constexpr std::string_view key = "active_project_names";
    std::vector<std::string> out;
    auto it = object.find(key);
    if (it == object.end()) return out;
    const json::Array* items = it->second.get_array();
    if (!items) return field_error(key, "must be an array");
    for (const json::Value& v : *items) {
        const std::string* s = v.get_string();
        if (!s) return field_error(key, "must contain strings");
        // Empty names are dropped silently, while any non-string element fails the whole reply.
        if (!s->empty()) out.push_back(*s);
    }
    return out;
}

Result<ParsedDigestResponse> parse_digest_response(std::string_view raw) {
    // The reply is trimmed before the fence is stripped, so a fenced reply with surrounding blank
    // lines is still unwrapped.
    const std::string cleaned = strip_code_fences(trim_white_space(raw));
    auto value = json::parse(cleaned);
    if (!value) return Error::parse("digest response is not valid JSON: " + value.error().message());
    const json::Object* object = value->get_object();
    if (!object) return Error::parse("digest response must be a JSON object");

    ParsedDigestResponse parsed;
    auto identity = object->find("identity");
    if (identity == object->end() || !identity->second.is_string())
        return Error::parse("digest response missing `identity` string field");
    // Only the empty string is refused here; an identity made only of white space passes and is
    // trimmed later in assembly.
    if (identity->second.as_string().empty()) return Error::parse("digest response `identity` must be non-empty");
    parsed.identity = identity->second.as_string();

    // Checks run in order (identity, then top, then recent, then names), and the first error found
    // is returned.
    auto top = parse_index_array(*object, "top_claim_indices");
    if (!top) return std::move(top).error();
    parsed.top_claim_indices = std::move(*top);
    auto recent = parse_index_array(*object, "recent_decision_indices");
    if (!recent) return std::move(recent).error();
    parsed.recent_decision_indices = std::move(*recent);
    auto names = parse_string_array(*object);
    if (!names) return std::move(names).error();
    parsed.active_project_names = std::move(*names);
    return parsed;
}

// ---- model-assisted digest: assembly ----

Result<Digest> assemble_digest_from_llm(const ParsedDigestResponse& parsed, std::span<const Claim> claims,
                                        std::int64_t now_unix_seconds) {
    const std::uint64_t len = claims.size();
    // Every index is checked before anything is built, top claims first.
    for (auto [field, indices] : {std::pair{"top_claim_indices", &parsed.top_claim_indices},
                                  std::pair{"recent_decision_indices", &parsed.recent_decision_indices}}) {
        for (std::uint64_t i : *indices) {
            if (i < 1 || i > len) {
                return Error::parse(std::string(field) + " index " + std::to_string(i) + " out of range (1..=" +
                                    std::to_string(len) + ")");
            }
        }
    }

    const std::int64_t now = now_unix_seconds;
    const auto times = claim_times(claims);
    Digest d;
    d.version = digest_version(times);
    d.compiled_at = compiled_at(now);
    d.fact_count = static_cast<std::uint32_t>(claims.size());
    d.entity_count = entity_count_unique(claims);
    d.identity = parsed.identity;
    d.top_claims.reserve(parsed.top_claim_indices.size());
    // claims[i - 1] is in range because every index passed the check above.
    for (std::uint64_t i : parsed.top_claim_indices) d.top_claims.push_back(digest_line(claims[i - 1], times[i - 1], now));
    d.recent_decisions.reserve(parsed.recent_decision_indices.size());
    for (std::uint64_t i : parsed.recent_decision_indices)
        d.recent_decisions.push_back(digest_line(claims[i - 1], times[i - 1], now));
    // Project names are taken as the reply gives them and are not matched against the claims'
    // entities.
    d.active_projects = parsed.active_project_names;

    std::string& text = d.prompt_text;
    // Only prompt_text gets the trimmed identity; d.identity keeps the reply's bytes.
    text.assign(trim_white_space(parsed.identity));
    if (!d.top_claims.empty()) {
        // Unlike the template route, facts are bulleted rather than numbered and come under "Key
        // facts" after the identity.
        text.append("\n\nKey facts:\n");
        for (const DigestClaim& c : d.top_claims) text.append("- ").append(c.text).append("\n");
    }
    if (!d.recent_decisions.empty()) {
        text.append("\nRecent decisions:\n");
        for (const DigestClaim& c : d.recent_decisions) text.append("- ").append(c.text).append("\n");
    }
    if (!d.active_projects.empty()) text.append("\nActive projects: ").append(join(d.active_projects, ", ")).append("\n");
    finish_prompt_text(text);
    return d;
}

// ---- JSON entry points ----

Result<std::string> build_digest_prompt_json(std::string_view claims_json) {
    auto claims = read_claims_or_message(claims_json);
    if (!claims) return std::move(claims).error();
    // The empty list is refused here only; build_digest_prompt itself accepts one and returns just
    // the lead-in and tail.
    if (claims->empty()) return Error::parse("build_digest_prompt requires at least one claim");
    return build_digest_prompt(*claims);
}

Result<std::string> parse_digest_response_json(std::string_view raw) {
    auto parsed = parse_digest_response(raw);
    if (!parsed) return std::move(parsed).error();
    // Parses the raw reply strictly and writes it back in the record's compact form, which is what
    // assemble_digest_from_llm_json reads.
    return write_parsed_digest_response(*parsed);
}

Result<std::string> assemble_digest_from_llm_json(std::string_view parsed_json, std::string_view claims_json,
                                                  std::int64_t now_unix_seconds) {
    auto parsed = read_parsed_digest_response(parsed_json);
    // Read through the record descriptor, not parse_digest_response. The reply is checked before
    // the claims, so its error is reported first.
    if (!parsed) return Error::parse("invalid ParsedDigestResponse JSON: " + parsed.error().message());
    auto claims = read_claims_or_message(claims_json);
    if (!claims) return std::move(claims).error();
    auto digest = assemble_digest_from_llm(*parsed, *claims, now_unix_seconds);
    if (!digest) return std::move(digest).error();
    return claims::write_digest(*digest);
}

}  // namespace qm::digest
