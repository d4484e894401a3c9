// Fact preparation: one plain-text fact and its embedding in, everything the service stores out, computed on the
// client so that nothing readable leaves the host. And the calldata builders that take prepared facts.
//
// A prepared fact holds a time-ordered id, the sealed FactDocument (as hex), the blind indices of the text
// followed by the LSH bucket hashes of the embedding (the trapdoors a query recomputes and matches by equality),
// the keyed content fingerprint, the sealed embedding, the decay score and the on-chain protobuf payload.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "vault/keys.hpp"
#include "vault/lsh.hpp"

namespace qm::vault {

// The plaintext sealed into a fact's blob: {"a":agent id,"s":source,"t":text}, keys in byte order. Readers of the
// blob (search, the legacy claim reader) rely on these keys.
struct FactDocument {
    std::string a;
    std::string s;
    std::string t;
};

inline const json::Record<FactDocument>& json_schema(json::For<FactDocument>) {
    static const json::Record<FactDocument> r{"FactDocument",              //
                                              json::field("a", &FactDocument::a),
                                              json::field("s", &FactDocument::s),
                                              json::field("t", &FactDocument::t)};
    return r;
}

struct PreparedFact {
    std::string fact_id;             // UUIDv7, hyphenated lower-case hex
    std::string timestamp;           // RFC 3339 UTC, milliseconds, "Z"
    std::string owner;               // as given
    std::string encrypted_blob_hex;  // the FactDocument envelope (nonce | tag | ciphertext), lower-case hex
    std::vector<std::string> blind_indices;  // word/stem hashes, then one bucket hash per LSH table
    double decay_score = 0.0;        // written as null when not finite
    std::string source;              // as given
    std::string content_fp;
    std::string agent_id;            // as given
    std::optional<std::string> encrypted_embedding;  // base64 envelope; preparation always sets it
    std::vector<std::uint8_t> protobuf_bytes;
};

// Writes bytes as a JSON array of integers 0..255 in one pass (a payload runs to thousands of elements).
void write_byte_array(json::Writer& w, const std::vector<std::uint8_t>& bytes);

// Every key but encrypted_embedding is required (it may be missing or null); unknown keys are skipped; the
// array form holds all eleven values, encrypted_embedding included (a string or null).
inline const json::Record<PreparedFact>& json_schema(json::For<PreparedFact>) {
    static const json::Record<PreparedFact> r{
        "PreparedFact",
        json::field("fact_id", &PreparedFact::fact_id),
        json::field("timestamp", &PreparedFact::timestamp),
        json::field("owner", &PreparedFact::owner),
        json::field("encrypted_blob_hex", &PreparedFact::encrypted_blob_hex),
        json::field("blind_indices", &PreparedFact::blind_indices),
        json::field("decay_score", &PreparedFact::decay_score),
        json::field("source", &PreparedFact::source),
        json::field("content_fp", &PreparedFact::content_fp),
        json::field("agent_id", &PreparedFact::agent_id),
        json::optional("encrypted_embedding", &PreparedFact::encrypted_embedding).null_if_absent().required_in_array(),
        json::field("protobuf_bytes", &PreparedFact::protobuf_bytes).write_with(write_byte_array)};
    return r;
}

// The payload's schema version that preparation writes.
inline constexpr std::uint32_t kPreparedFactVersion = 3;

// importance / 10 clamped to 0..1 (a NaN passes through, -0 stays -0).
double decay_score_from_importance(double importance) noexcept;
// The given score clamped to 0..1 by the same rule.
double clamp_decay_score(double decay_score) noexcept;

// The embedding payload (each value as four little-endian bytes, standard base64) sealed with `encrypt`; the
// envelope's base64 text. Crypto error of `encrypt`.
Result<std::string> encrypt_embedding(std::span<const float> embedding, KeyRef encryption_key);

// The first failure ends the call: Crypto from sealing the document or the embedding, Lsh from the hasher (an
// embedding whose length is not the hasher's dimensions). Throws std::runtime_error when the clock reads before
// 1970 or the random source fails (no fact id can be made).
Result<PreparedFact> prepare_fact(std::string_view text, KeyRef encryption_key, KeyRef dedup_key,
                                  const LshHasher& hasher, std::span<const float> embedding, double importance,
                                  std::string_view source, std::string_view owner, std::string_view agent_id);
Result<PreparedFact> prepare_fact_with_decay_score(std::string_view text, KeyRef encryption_key, KeyRef dedup_key,
                                                   const LshHasher& hasher, std::span<const float> embedding,
                                                   double decay_score, std::string_view source,
                                                   std::string_view owner, std::string_view agent_id);

// ---- JSON form ----
std::string write_prepared_fact(const PreparedFact& fact);
// One record (object or eleven-element array). Parse error with the reader's message and position.
Result<PreparedFact> read_prepared_fact(std::string_view json_text);
// A JSON array of records.
Result<std::vector<PreparedFact>> read_prepared_facts(std::string_view json_text);

// ---- calldata to the DaviDiri contract at DATA_EDGE_ADDRESS ----
// execute() calldata of the record's protobuf_bytes. Fails only if the build setting were malformed.
Result<std::vector<std::uint8_t>> build_single_calldata(const PreparedFact& fact);
// The records' protobuf_bytes in list order: execute() for one, executeBatch() for 2 to 30; InvalidInput
// "Batch must contain at least 1 payload" / "Batch size {n} exceeds maximum of 30".
Result<std::vector<std::uint8_t>> build_batch_calldata(std::span<const PreparedFact> facts);

}  // namespace qm::vault
