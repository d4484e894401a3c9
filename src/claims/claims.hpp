// The compact claim record (short keys t, c, cf, i, cc, sa, sc, ea, e, sup, sby, vf, st), its entity reference and
// enumerations, and the helpers every subsystem shares: entity-name normalisation, entity ids, the tolerant reading
// of a decrypted fact with its legacy fallback, and the canonical text written before encryption.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace qm::claims {

// JSON strings, in declared order: "fact", "pref", "dec", "epi", "goal", "ctx", "sum", "rule", "ent", "dig".
enum class ClaimCategory : std::uint8_t { Fact, Pref, Dec, Epi, Goal, Ctx, Sum, Rule, Ent, Dig };
// JSON strings "a", "s", "r", "c", "p". Only Pinned carries behaviour.
enum class ClaimStatus : std::uint8_t { Active, Superseded, Retracted, Contradicted, Pinned };
// JSON strings "person", "project", "tool", "company", "concept", "place".
enum class EntityType : std::uint8_t { Person, Project, Tool, Company, Concept, Place };

// The exact JSON string of each value.
std::string_view to_string(ClaimCategory v) noexcept;
std::string_view to_string(ClaimStatus v) noexcept;
std::string_view to_string(EntityType v) noexcept;
// Exact, case-sensitive look-ups of a JSON string; nullopt for anything else.
std::optional<ClaimCategory> claim_category_from_string(std::string_view s) noexcept;
std::optional<ClaimStatus> claim_status_from_string(std::string_view s) noexcept;
std::optional<EntityType> entity_type_from_string(std::string_view s) noexcept;

struct EntityRef {
    std::string name;                 // n
    EntityType entity_type{};         // tp
    std::optional<std::string> role;  // r

    friend bool operator==(const EntityRef&, const EntityRef&) = default;
};

struct Claim {
    std::string text;                                   // t
    ClaimCategory category = ClaimCategory::Fact;       // c
    double confidence = 0.0;                            // cf
    std::uint8_t importance = 0;                        // i
    std::uint32_t corroboration_count = 1;              // cc, left out when 1
    std::string source_agent;                           // sa
    std::optional<std::string> sc;                      // sc
    std::optional<std::string> extracted_at;            // ea (RFC 3339 text, not checked here)
    std::vector<EntityRef> entities;                    // e, left out when empty
    std::optional<std::string> sup;                     // sup
    std::optional<std::string> sby;                     // sby
    std::optional<std::string> vf;                      // vf
    ClaimStatus claim_status = ClaimStatus::Active;     // st, left out when Active

    bool is_pinned() const noexcept { return claim_status == ClaimStatus::Pinned; }
    friend bool operator==(const Claim&, const Claim&) = default;
};

// ---- JSON ----
// Descriptors, found by json::Codec through argument-dependent lookup, so other records can nest a Claim,
// an EntityRef or an enumeration with a plain json::field.
const json::Enum<ClaimCategory>& json_schema(json::For<ClaimCategory>);
const json::Enum<ClaimStatus>& json_schema(json::For<ClaimStatus>);
const json::Enum<EntityType>& json_schema(json::For<EntityType>);
const json::Record<EntityRef>& json_schema(json::For<EntityRef>);
const json::Record<Claim>& json_schema(json::For<Claim>);

// Readers take the whole text (one value, JSON white space around it). Errors are the JSON reader's messages
// ("missing field `t`", "unknown variant `Fact`, expected one of ...") ending in " at line L column C".
Result<Claim> read_claim(std::string_view json);
Result<std::vector<Claim>> read_claims(std::string_view json);  // one JSON array of claims
// Compact JSON in key order t, c, cf, i, cc, sa, sc, ea, e, sup, sby, vf, st with the omission rules.
std::string write_claim(const Claim& claim);
void write_claim(const Claim& claim, std::string& out);  // appends

// ---- helpers ----

// Collapses and trims White_Space runs, lower-cases each character on its own (full mapping, no Final_Sigma), then
// applies NFC. Never fails; may return the empty text.
std::string normalize_entity_name(std::string_view name);
// Lower-case hex of the first 8 bytes of SHA-256(normalize_entity_name(name)): 16 characters.
std::string deterministic_entity_id(std::string_view name);

// The claim the text holds when it is a strict claim; otherwise a legacy claim (category fact, confidence 0.7,
// importance 5) whose text and agent come from a fact document ({"a","s","t"}), a {"text", "metadata":{"source"}}
// object, a JSON string, or the raw input. Never fails.
Claim parse_claim_or_legacy(std::string_view decrypted);
// The compact JSON text of parse_claim_or_legacy's claim.
std::string parse_claim_or_legacy_json(std::string_view decrypted);
// Strict read then compact write. The error is a Parse error "invalid claim JSON: " + the reader's message.
Result<std::string> canonicalize_claim(std::string_view claim_json);

}  // namespace qm::claims
