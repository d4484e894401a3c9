// The Memory Taxonomy v1 claim (long keys), its entity and metadata records and enumerations, the lenient parsers
// of three of them, the pin test over both claim forms, and v1 validation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "claims/claims.hpp"

namespace qm::claims {

// "claim", "preference", "directive", "commitment", "episode", "summary".
enum class MemoryTypeV1 : std::uint8_t { Claim, Preference, Directive, Commitment, Episode, Summary };
// "user", "user-inferred", "assistant", "external", "derived".
enum class MemorySource : std::uint8_t { User, UserInferred, Assistant, External, Derived };
// "work", "personal", "health", "family", "creative", "finance", "misc", "unspecified".
enum class MemoryScope : std::uint8_t { Work, Personal, Health, Family, Creative, Finance, Misc, Unspecified };
// "stable", "updatable", "ephemeral".
enum class MemoryVolatility : std::uint8_t { Stable, Updatable, Ephemeral };
// "pinned", "unpinned".
enum class PinStatus : std::uint8_t { Pinned, Unpinned };

std::string_view to_string(MemoryTypeV1 v) noexcept;
std::string_view to_string(MemorySource v) noexcept;
std::string_view to_string(MemoryScope v) noexcept;
std::string_view to_string(MemoryVolatility v) noexcept;
std::string_view to_string(PinStatus v) noexcept;
// Exact look-ups; nullopt for anything else.
std::optional<MemoryTypeV1> memory_type_v1_from_string(std::string_view s) noexcept;
std::optional<MemorySource> memory_source_from_string(std::string_view s) noexcept;

// Lenient parsers: trim White_Space, lower-case ASCII letters only, (MemorySource only) turn ' ' and '_' into
// '-', then compare exactly. Never fail; unknown text gives the fallback (Unpinned, Claim, UserInferred).
PinStatus pin_status_from_str_lossy(std::string_view s);
MemoryTypeV1 memory_type_v1_from_str_lossy(std::string_view s);
MemorySource memory_source_from_str_lossy(std::string_view s);

struct MemoryEntityV1 {
    std::string name;
    EntityType type{};
    std::optional<std::string> role;
    friend bool operator==(const MemoryEntityV1&, const MemoryEntityV1&) = default;
};

struct MemoryMetadataV1 {
    std::optional<std::string> subtype;
    std::optional<std::string> session_id;
    std::optional<std::string> context;
    std::vector<std::string> key_outcomes;
    std::vector<std::string> open_threads;
    std::vector<std::string> lessons;
    std::vector<std::string> topics_discussed;
    std::vector<std::string> files_affected;
    std::optional<std::string> import_source;
    friend bool operator==(const MemoryMetadataV1&, const MemoryMetadataV1&) = default;
};

inline constexpr std::string_view kSchemaVersionV1 = "1.0";
std::string default_schema_version_v1();

struct MemoryClaimV1 {
    std::string id;
    std::string text;
    MemoryTypeV1 type = MemoryTypeV1::Claim;
    MemorySource source = MemorySource::User;
    std::string created_at;
    std::string schema_version = std::string(kSchemaVersionV1);
    MemoryScope scope = MemoryScope::Unspecified;
    MemoryVolatility volatility = MemoryVolatility::Updatable;
    std::vector<MemoryEntityV1> entities;
    std::optional<std::string> reasoning;
    std::optional<std::string> expires_at;
    std::optional<std::uint8_t> importance;
    std::optional<double> confidence;
    std::optional<std::string> superseded_by;
    std::optional<PinStatus> pin_status;
    std::optional<MemoryMetadataV1> metadata;
    friend bool operator==(const MemoryClaimV1&, const MemoryClaimV1&) = default;
};

const json::Enum<MemoryTypeV1>& json_schema(json::For<MemoryTypeV1>);
const json::Enum<MemorySource>& json_schema(json::For<MemorySource>);
const json::Enum<MemoryScope>& json_schema(json::For<MemoryScope>);
const json::Enum<MemoryVolatility>& json_schema(json::For<MemoryVolatility>);
const json::Enum<PinStatus>& json_schema(json::For<PinStatus>);
const json::Record<MemoryEntityV1>& json_schema(json::For<MemoryEntityV1>);
const json::Record<MemoryMetadataV1>& json_schema(json::For<MemoryMetadataV1>);
const json::Record<MemoryClaimV1>& json_schema(json::For<MemoryClaimV1>);

// True when absent, or when every text member is absent and every list is empty (the writer then omits it).
bool is_default_metadata_v1(const std::optional<MemoryMetadataV1>& m) noexcept;

// Whole-text reader (object or array form); errors are the JSON reader's messages with their position.
Result<MemoryClaimV1> read_memory_claim_v1(std::string_view json);
// Compact JSON in member order; defaults and absent members left out.
std::string write_memory_claim_v1(const MemoryClaimV1& claim);

// Reads one JSON value: null gives nullopt, otherwise the exact MemorySource string (or {"name":null}).
// Whole-text form, for callers that hold the value's text on its own. Inside a record, nest it with
// json::optional("source", &Rec::source): the MemorySource descriptor above does the rest.
Result<std::optional<MemorySource>> read_optional_memory_source(std::string_view json);

// A v1 claim whose pin_status is "pinned", else a compact claim whose st is "p"; false for anything else.
bool is_pinned_json(std::string_view claim_json);

// Reads a v1 claim, requires schema_version "1.0", writes it back canonically. Errors (Parse kind, message only):
//   "invalid v1 claim: " + the reader's message
//   "unsupported schema_version {given}: only 1.0 is supported"
Result<std::string> validate_memory_claim_v1(std::string_view claim_json);

}  // namespace qm::claims
