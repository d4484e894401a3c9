// The compact claim's JSON descriptors, and the tolerant and canonical readings of a claim text.
#include "claims/claims.hpp"

#include <utility>

#include "claims/claims_internal.hpp"

namespace qm::claims {

// The descriptor is a function-local static, so it is built once, on first call (an initialisation
// the language makes thread-safe), and every call returns the same object. The strings in this
// table and the ones below are what the claim text carries for each value.
const json::Enum<ClaimCategory>& json_schema(json::For<ClaimCategory>) {
    static const json::Enum<ClaimCategory> e{"ClaimCategory",
                                             {{ClaimCategory::Fact, "fact"},
                                              {ClaimCategory::Pref, "pref"},
                                              {ClaimCategory::Dec, "dec"},
                                              {ClaimCategory::Epi, "epi"},
                                              {ClaimCategory::Goal, "goal"},
                                              {ClaimCategory::Ctx, "ctx"},
                                              {ClaimCategory::Sum, "sum"},
                                              {ClaimCategory::Rule, "rule"},
                                              {ClaimCategory::Ent, "ent"},
                                              {ClaimCategory::Dig, "dig"}}};
    return e;
}

// ClaimStatus is stored as a single letter, and ClaimStatus::Active is the value the Claim record
// below treats as the default for "st".
const json::Enum<ClaimStatus>& json_schema(json::For<ClaimStatus>) {
    static const json::Enum<ClaimStatus> e{"ClaimStatus",
                                           {{ClaimStatus::Active, "a"},
                                            {ClaimStatus::Superseded, "s"},
                                            {ClaimStatus::Retracted, "r"},
                                            {ClaimStatus::Contradicted, "c"},
                                            {ClaimStatus::Pinned, "p"}}};
    return e;
}

const json::Enum<EntityType>& json_schema(json::For<EntityType>) {
    static const json::Enum<EntityType> e{"EntityType",
                                          {{EntityType::Person, "person"},
                                           {EntityType::Project, "project"},
                                           {EntityType::Tool, "tool"},
                                           {EntityType::Company, "company"},
                                           {EntityType::Concept, "concept"},
                                           {EntityType::Place, "place"}}};
    return e;
}

const json::Record<EntityRef>& json_schema(json::For<EntityRef>) {
    static const json::Record<EntityRef> r{"EntityRef",
                                           json::field("n", &EntityRef::name),
                                           json::field("tp", &EntityRef::entity_type),
                                           json::optional("r", &EntityRef::role)};
    return r;
}

// Short keys keep the stored claim compact. "cc" is declared to default to 1 and "st" to Active,
// each left out when it holds that value, so an active claim counted once writes neither key. "e"
// is declared defaulted and is left out when empty.
const json::Record<Claim>& json_schema(json::For<Claim>) {
    static const json::Record<Claim> r{
        "Claim",
        json::field("t", &Claim::text),
        json::field("c", &Claim::category),
        json::field("cf", &Claim::confidence),
        json::field("i", &Claim::importance),
        json::field("cc", &Claim::corroboration_count).defaults_to(1).omit_if_default(),
        json::field("sa", &Claim::source_agent),
        json::optional("sc", &Claim::sc),
        json::optional("ea", &Claim::extracted_at),
        json::field("e", &Claim::entities).defaulted().omit_if_empty(),
        json::optional("sup", &Claim::sup),
        json::optional("sby", &Claim::sby),
        json::optional("vf", &Claim::vf),
        json::field("st", &Claim::claim_status).defaults_to(ClaimStatus::Active).omit_if_default(),
    };
    return r;
}

// These conversions and the three from_string readers below use the same enum tables as the JSON
// descriptors above, so their strings always agree with the ones written into claims.
std::string_view to_string(ClaimCategory v) noexcept { return json::enum_string(v); }
std::string_view to_string(ClaimStatus v) noexcept { return json::enum_string(v); }
std::string_view to_string(EntityType v) noexcept { return json::enum_string(v); }
std::optional<ClaimCategory> claim_category_from_string(std::string_view s) noexcept {
    return json::enum_from_string<ClaimCategory>(s);
}
std::optional<ClaimStatus> claim_status_from_string(std::string_view s) noexcept {
    return json::enum_from_string<ClaimStatus>(s);
}
std::optional<EntityType> entity_type_from_string(std::string_view s) noexcept {
    return json::enum_from_string<EntityType>(s);
}

Result<Claim> read_claim(std::string_view json) { return json::read<Claim>(json); }

Result<std::vector<Claim>> read_claims(std::string_view json) { return json::read_list<Claim>(json); }

std::string write_claim(const Claim& claim) { return json::write(claim); }

// The whole claim is written to a fresh string first and then appended, so text already in `out`
// is kept.
void write_claim(const Claim& claim, std::string& out) { out += json::write(claim); }

// An array is passed on for the strict read to decide. An object passes only if it holds every
// required key, and any object passes when the list is empty. A string, number, boolean or null
// gives false.
bool could_be_strict(const json::Value& v, std::span<const std::string_view> required_keys) noexcept {
    if (v.is_array()) return true;
    if (!v.is_object()) return false;
    for (std::string_view k : required_keys) {
        if (!v.find(k)) return false;
    }
    return true;
}

namespace {
// Skips only JSON white space (space, tab, LF, CR). The cast to unsigned char keeps bytes of 0x80
// and above positive, so they cannot collide with the -1 returned for an empty or all-blank text.
int first_significant_byte(std::string_view text) noexcept {
    for (char ch : text) {
        if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') return static_cast<unsigned char>(ch);
    }
    return -1;
}
}  // namespace

// Only the first significant byte is checked against the bytes that can begin a JSON value, so
// "hello" is rejected at 'h' while "nope" passes. True means only that a parse is worth trying.
bool may_be_json(std::string_view text) noexcept {
    const int c = first_significant_byte(text);
    return c == '{' || c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' ||
           c == 'n';
}

// Used when the generic parse has failed, to decide whether the strict read is still worth trying.
bool may_be_record(std::string_view text) noexcept {
    const int c = first_significant_byte(text);
    return c == '{' || c == '[';
}

namespace {

// What an older client stored instead of a claim: a fact document {"a","s","t"}, an object with "text" and
// "metadata":{"source"}, a bare JSON string, or plain text.
struct LegacyFields {
    std::string text;
    // Kept when neither "a" nor "metadata"."source" gives a string.
    std::string agent = "unknown";
};

// A failed parse, or a value that is neither a string nor an object (a number or an array, say),
// falls back to the whole decrypted text. A JSON string gives its content.
LegacyFields legacy_fields(std::string_view decrypted, const Result<json::Value>& parsed) {
    LegacyFields out;
    if (!parsed) {
        out.text = std::string(decrypted);
        return out;
    }
    const json::Value& v = parsed.value();
    if (const std::string* s = v.get_string()) {
        out.text = *s;
        return out;
    }
    if (!v.is_object()) {
        out.text = std::string(decrypted);
        return out;
    }
    // A present "t" (or "a") decides on its own: a value of the wrong type does not fall back to the other key.
    if (const json::Value* t = v.find("t")) {
        const std::string* s = t->get_string();
        out.text = s ? *s : std::string(decrypted);
    } else if (const json::Value* text = v.find("text"); text && text->is_string()) {
        out.text = text->as_string();
    } else {
        out.text = std::string(decrypted);
    }
    // {"a":7,"metadata":{"source":"x"}} keeps the agent "unknown", because the present "a" decides
    // even when it is not a string.
    if (const json::Value* a = v.find("a")) {
        if (const std::string* s = a->get_string()) out.agent = *s;
    } else if (const json::Value* meta = v.find("metadata"); meta && meta->is_object()) {
        if (const json::Value* source = meta->find("source"); source && source->is_string()) {
            out.agent = source->as_string();
        }
    }
    return out;
}

}  // namespace

// Trace: "hello" fails may_be_json, so it is never parsed, and may_be_record rejects it, so the
// strict read is skipped. It becomes a fact with the text "hello" and the agent "unknown". An
// object lacking a required key also skips the strict read and goes straight to legacy_fields.
Claim parse_claim_or_legacy(std::string_view decrypted) {
    // One generic parse first: most legacy inputs (fact documents and other objects) are settled by it without a
    // failed strict read, whose error path costs far more than the parse. The strict read is skipped only where it
    // cannot succeed. A text the generic parse refuses may still be a strict claim (the generic value checks the
    // range of numbers in unknown members, which the strict read skips unread), so it gets the strict read too.
    Result<json::Value> parsed =
        may_be_json(decrypted) ? json::parse(decrypted) : Result<json::Value>(Error::parse("not JSON"));
    if (parsed ? could_be_strict(parsed.value(), kClaimRequiredKeys) : may_be_record(decrypted)) {
        if (Result<Claim> strict = read_claim(decrypted)) return std::move(strict).value();
    }
    // Legacy input gets fixed values: category fact, confidence 0.7, importance 5 and count 1.
    // Fields not set here keep Claim's own defaults.
    LegacyFields legacy = legacy_fields(decrypted, parsed);
    Claim c;
    c.text = std::move(legacy.text);
    c.category = ClaimCategory::Fact;
    c.confidence = 0.7;
    c.importance = 5;
    c.corroboration_count = 1;
    c.source_agent = std::move(legacy.agent);
    return c;
}

// Any input, strict or legacy, comes out as one strict claim text.
std::string parse_claim_or_legacy_json(std::string_view decrypted) {
    return write_claim(parse_claim_or_legacy(decrypted));
}

// Unlike parse_claim_or_legacy, this has no fallback. A text that fails the strict read gives a
// parse error carrying the reader's message. A text that passes is written out again, so two
// inputs that read as the same Claim give the same string.
Result<std::string> canonicalize_claim(std::string_view claim_json) {
    Result<Claim> claim = read_claim(claim_json);
    if (!claim) return Error::parse("invalid claim JSON: " + claim.error().message());
    return write_claim(claim.value());
}

}  // namespace qm::claims
