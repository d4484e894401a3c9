// The Memory Taxonomy v1 claim's JSON descriptors, the pin test over both claim forms, and v1 validation.
#include "claims/memory_claim_v1.hpp"

#include "claims/claims_internal.hpp"

namespace qm::claims {

// Each pair ties an enumerator to its JSON string. to_string and memory_type_v1_from_string below
// go through json::enum_string and json::enum_from_string, so these lists are what the v1
// enumerations read and write as.
const json::Enum<MemoryTypeV1>& json_schema(json::For<MemoryTypeV1>) {
    static const json::Enum<MemoryTypeV1> e{"MemoryTypeV1",
                                            {{MemoryTypeV1::Claim, "claim"},
                                             {MemoryTypeV1::Preference, "preference"},
                                             {MemoryTypeV1::Directive, "directive"},
                                             {MemoryTypeV1::Commitment, "commitment"},
                                             {MemoryTypeV1::Episode, "episode"},
                                             {MemoryTypeV1::Summary, "summary"}}};
    return e;
}

// The hyphenated "user-inferred" is the spelling memory_source_from_str_lossy aims at after
// turning ' ' and '_' into '-'. For example, " User_Inferred" loosens to "user-inferred" and
// matches UserInferred.
const json::Enum<MemorySource>& json_schema(json::For<MemorySource>) {
    static const json::Enum<MemorySource> e{"MemorySource",
                                            {{MemorySource::User, "user"},
                                             {MemorySource::UserInferred, "user-inferred"},
                                             {MemorySource::Assistant, "assistant"},
                                             {MemorySource::External, "external"},
                                             {MemorySource::Derived, "derived"}}};
    return e;
}

// Unspecified is also the default for MemoryClaimV1::scope, so a claim with that scope is written
// without a "scope" key.
const json::Enum<MemoryScope>& json_schema(json::For<MemoryScope>) {
    static const json::Enum<MemoryScope> e{"MemoryScope",
                                           {{MemoryScope::Work, "work"},
                                            {MemoryScope::Personal, "personal"},
                                            {MemoryScope::Health, "health"},
                                            {MemoryScope::Family, "family"},
                                            {MemoryScope::Creative, "creative"},
                                            {MemoryScope::Finance, "finance"},
                                            {MemoryScope::Misc, "misc"},
                                            {MemoryScope::Unspecified, "unspecified"}}};
    return e;
}

const json::Enum<MemoryVolatility>& json_schema(json::For<MemoryVolatility>) {
    static const json::Enum<MemoryVolatility> e{"MemoryVolatility",
                                                {{MemoryVolatility::Stable, "stable"},
                                                 {MemoryVolatility::Updatable, "updatable"},
                                                 {MemoryVolatility::Ephemeral, "ephemeral"}}};
    return e;
}

// Only "pinned" makes is_pinned_json report a v1 claim as pinned, while an absent pin_status stays
// nullopt.
const json::Enum<PinStatus>& json_schema(json::For<PinStatus>) {
    static const json::Enum<PinStatus> e{"PinStatus",
                                         {{PinStatus::Pinned, "pinned"}, {PinStatus::Unpinned, "unpinned"}}};
    return e;
}

// The role is optional: a missing "role" reads as nullopt.
const json::Record<MemoryEntityV1>& json_schema(json::For<MemoryEntityV1>) {
    static const json::Record<MemoryEntityV1> r{"MemoryEntityV1",
                                                json::field("name", &MemoryEntityV1::name),
                                                json::field("type", &MemoryEntityV1::type),
                                                json::optional("role", &MemoryEntityV1::role)};
    return r;
}

// The lists are defaulted and omitted when empty. A missing list reads as empty, and an empty list
// is not written, so reading then writing {"lessons":[]} drops the key.
const json::Record<MemoryMetadataV1>& json_schema(json::For<MemoryMetadataV1>) {
    using M = MemoryMetadataV1;
    static const json::Record<M> r{
        "MemoryMetadataV1",
        json::optional("subtype", &M::subtype),
        json::optional("session_id", &M::session_id),
        json::optional("context", &M::context),
        json::field("key_outcomes", &M::key_outcomes).defaulted().omit_if_empty(),
        json::field("open_threads", &M::open_threads).defaulted().omit_if_empty(),
        json::field("lessons", &M::lessons).defaulted().omit_if_empty(),
        json::field("topics_discussed", &M::topics_discussed).defaulted().omit_if_empty(),
        json::field("files_affected", &M::files_affected).defaulted().omit_if_empty(),
        json::optional("import_source", &M::import_source),
    };
    return r;
}

// The five plain fields are required on read and match kMemoryClaimV1RequiredKeys, which
// is_pinned_json uses to skip the v1 read of an object lacking one. schema_version reads as "1.0"
// when missing, and "1.0" is left out on write.
const json::Record<MemoryClaimV1>& json_schema(json::For<MemoryClaimV1>) {
    using C = MemoryClaimV1;
    static const json::Record<C> r{
        "MemoryClaimV1",
        json::field("id", &C::id),
        json::field("text", &C::text),
        json::field("type", &C::type),
        json::field("source", &C::source),
        json::field("created_at", &C::created_at),
        json::field("schema_version", &C::schema_version).defaults_to(default_schema_version_v1()).omit_if_default(),
        json::field("scope", &C::scope).defaults_to(MemoryScope::Unspecified).omit_if_default(),
        json::field("volatility", &C::volatility).defaults_to(MemoryVolatility::Updatable).omit_if_default(),
        json::field("entities", &C::entities).defaulted().omit_if_empty(),
        json::optional("reasoning", &C::reasoning),
        json::optional("expires_at", &C::expires_at),
        json::optional("importance", &C::importance),
        json::optional("confidence", &C::confidence),
        json::optional("superseded_by", &C::superseded_by),
        json::optional("pin_status", &C::pin_status),
        json::optional("metadata", &C::metadata).omit_if([](const std::optional<MemoryMetadataV1>& m) {
            // Metadata that is present but holds nothing, such as {}, counts as default and is not
            // written.
            return is_default_metadata_v1(m);
        }),
    };
    return r;
}

// All five to_string functions return the string from the descriptors above.
std::string_view to_string(MemoryTypeV1 v) noexcept { return json::enum_string(v); }
std::string_view to_string(MemorySource v) noexcept { return json::enum_string(v); }
std::string_view to_string(MemoryScope v) noexcept { return json::enum_string(v); }
std::string_view to_string(MemoryVolatility v) noexcept { return json::enum_string(v); }
std::string_view to_string(PinStatus v) noexcept { return json::enum_string(v); }
std::optional<MemoryTypeV1> memory_type_v1_from_string(std::string_view s) noexcept {
    return json::enum_from_string<MemoryTypeV1>(s);
}
std::optional<MemorySource> memory_source_from_string(std::string_view s) noexcept {
    return json::enum_from_string<MemorySource>(s);
}

// This builds a new string on each call, and the schema_version descriptor uses it as its default.
std::string default_schema_version_v1() { return std::string(kSchemaVersionV1); }

// For example, {"lessons":[]} reads as an empty lessons list with every text member absent, so
// this gives true and the writer leaves the metadata out.
bool is_default_metadata_v1(const std::optional<MemoryMetadataV1>& m) noexcept {
    if (!m) return true;
    return !m->subtype && !m->session_id && !m->context && !m->import_source && m->key_outcomes.empty() &&
           m->open_threads.empty() && m->lessons.empty() && m->topics_discussed.empty() &&
           m->files_affected.empty();
}

Result<MemoryClaimV1> read_memory_claim_v1(std::string_view json) { return json::read<MemoryClaimV1>(json); }

std::string write_memory_claim_v1(const MemoryClaimV1& claim) { return json::write(claim); }

Result<std::optional<MemorySource>> read_optional_memory_source(std::string_view json) {
    // Reading std::optional lets a JSON null give nullopt instead of an error.
    return json::read<std::optional<MemorySource>>(json);
}

bool is_pinned_json(std::string_view claim_json) {
    // An object lacking a form's required keys is settled without a strict read of that form (a failing read is
    // the expensive path). A text the generic parse refuses may still read as a claim (unknown members are skipped
    // unread, so an out-of-range number there does not matter), so it gets both reads.
    if (!may_be_record(claim_json)) return false;
    // A failed generic parse does not end the test, because worth_reading then answers true for
    // both forms.
    Result<json::Value> parsed = json::parse(claim_json);
    // When the parse succeeded, this is true only for an array or for an object holding every
    // listed key.
    auto worth_reading = [&](std::span<const std::string_view> required_keys) {
        return !parsed || could_be_strict(parsed.value(), required_keys);
    };
    // The v1 reading decides when it succeeds, so a v1 object carrying a stray compact "st":"p" is not pinned.
    if (worth_reading(kMemoryClaimV1RequiredKeys)) {
        // A v1 claim that reads but has no pin_status compares unequal to Pinned and returns false
        // here, without trying the compact reading.
        if (Result<MemoryClaimV1> v1 = read_memory_claim_v1(claim_json)) return v1->pin_status == PinStatus::Pinned;
    }
    // The compact reading is reached only when the v1 reading was skipped or failed.
    if (worth_reading(kClaimRequiredKeys)) {
        if (Result<Claim> compact = read_claim(claim_json)) return compact->is_pinned();
    }
    // Text that is not an object or array, or that fails both readings, is not pinned.
    return false;
}

Result<std::string> validate_memory_claim_v1(std::string_view claim_json) {
    Result<MemoryClaimV1> claim = read_memory_claim_v1(claim_json);
    if (!claim) return Error::parse("invalid v1 claim: " + claim.error().message());
    // A missing schema_version has already defaulted to "1.0" and passes. For example, "2.0" gives
    // "unsupported schema_version 2.0: only 1.0 is supported".
    if (claim->schema_version != kSchemaVersionV1) {
        return Error::parse("unsupported schema_version " + claim->schema_version + ": only " +
                            std::string(kSchemaVersionV1) + " is supported");
    }
    // Writing back gives the canonical text: members in order, with defaults, empty lists and
    // empty metadata dropped.
    return write_memory_claim_v1(claim.value());
}

}  // namespace qm::claims
