// The read path from a query to ranked plaintext: the indexer's GraphQL texts, the query's trapdoors, the
// indexer's fact rows, and decryption followed by reranking.
//
// Trapdoors must be computed exactly as fact preparation stored them (same tokeniser, same stemmer, same
// narrowing of the embedding to 32-bit floats), since the indexer matches them by text equality.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "retrieval/reranker.hpp"
#include "vault/keys.hpp"
#include "vault/lsh.hpp"

namespace qm::retrieval {

// ---- GraphQL texts (each begins with a line feed and ends with "  }" and a line feed) ----
std::string_view search_query() noexcept;            // SearchByBlindIndex($trapdoors, $owner, $first)
std::string_view broadened_search_query() noexcept;  // BroadenedSearch($owner, $first)
std::string_view export_query() noexcept;            // ExportFacts($owner, $first, $skip); no contentFp

// ---- trapdoors ----
// The blind indices of the query text followed by one LSH bucket hash per table of the embedding (widened from
// 32 bits). An embedding of the wrong length is the hasher's Lsh error, and nothing is returned.
Result<std::vector<std::string>> generate_search_trapdoors(std::string_view query, std::span<const float> embedding,
                                                           const vault::LshHasher& hasher);
// One trapdoor list per (query, embedding) pair, in order. InvalidInput
// "queries.len() ({}) != query_embeddings.len() ({})" when the counts differ; the first failing pair's error
// otherwise (no partial result).
Result<std::vector<std::vector<std::string>>> generate_expansion_trapdoors(
    std::span<const std::string> queries, std::span<const std::vector<float>> embeddings,
    const vault::LshHasher& hasher);

// ---- indexer rows ----
// One fact row. Text members pass through unchanged; absent and null are the same.
struct SubgraphFact {
    std::string id;
    std::string encrypted_blob;  // hex envelope, "0x" optional
    std::optional<std::string> encrypted_embedding;  // base64 envelope
    std::optional<std::string> decay_score;
    std::optional<std::string> timestamp;
    std::optional<std::string> created_at;
    std::optional<bool> is_active;
    std::optional<std::string> content_fp;

    friend bool operator==(const SubgraphFact&, const SubgraphFact&) = default;
};

struct BlindIndexEntry {
    std::string id;  // the row's own id, read for validation and then unused
    std::optional<SubgraphFact> fact;
};

// The `data` member of a SearchByBlindIndex reply.
struct SearchData {
    std::optional<std::vector<BlindIndexEntry>> blind_indexes;
};

// The `data` member of a BroadenedSearch or ExportFacts reply.
struct ExportData {
    std::optional<std::vector<SubgraphFact>> facts;
};

// SubgraphFact: `id` and `encryptedBlob` required, the others optional (absent or null); written with all eight
// keys, null for an absent member; the array form takes all eight values.
const json::Record<SubgraphFact>& json_schema(json::For<SubgraphFact>);
const json::Record<BlindIndexEntry>& json_schema(json::For<BlindIndexEntry>);
const json::Record<SearchData>& json_schema(json::For<SearchData>);
const json::Record<ExportData>& json_schema(json::For<ExportData>);

// A JSON array of facts; errors are the JSON reader's messages with their position.
Result<std::vector<SubgraphFact>> read_subgraph_facts(std::string_view json);
// Compact JSON array of facts ("[]" when empty).
std::string write_subgraph_facts(std::span<const SubgraphFact> facts);

// Rows with a fact, active or of unknown activity, each fact id once (the first row wins), in row order.
// Parse error "failed to parse search response: {reader message}".
Result<std::vector<SubgraphFact>> parse_search_response(std::string_view response_json);
// Facts not marked inactive, in order, repeats kept. Parse error "failed to parse broadened response: {}".
Result<std::vector<SubgraphFact>> parse_broadened_response(std::string_view response_json);

// A fact's hex blob ("0x" prefix optional, digits of either case) as standard padded base64; nullopt for an odd
// digit count or a non-hex character. "" and "0x" give "".
std::optional<std::string> hex_blob_to_base64(std::string_view hex_blob);

// ---- decryption and reranking ----
// The text a fact's document plaintext stands for: the string member `t` of a JSON object (the last `t` when
// repeated), else the whole plaintext byte for byte.
std::string fact_text_from_plaintext(std::string_view plaintext);
// An embedding envelope (base64) opened and read as little-endian 32-bit floats, a remainder of 1-3 bytes
// ignored; empty when it does not open or its plaintext is not strict base64.
std::vector<float> decrypt_embedding(std::string_view encrypted_base64, vault::KeyRef key);

// Opens every fact under the key (facts that do not open are skipped), reranks the survivors with adaptive
// weights and no source weights, and keeps the best top_k. Only a reranker error can come back.
Result<std::vector<RankedResult>> decrypt_and_rerank_with_key(std::span<const SubgraphFact> facts,
                                                              std::string_view query,
                                                              std::span<const float> query_embedding,
                                                              vault::KeyRef key, std::uint64_t top_k);
// The same over a JSON array of facts, each opened as soon as it is read. A malformed array is a Parse error
// "Invalid SubgraphFact array JSON: {reader message}"; otherwise only a reranker error can come back.
Result<std::vector<RankedResult>> decrypt_and_rerank_json(std::string_view facts_json, std::string_view query,
                                                          std::span<const float> query_embedding, vault::KeyRef key,
                                                          std::uint64_t top_k);

}  // namespace qm::retrieval
