// Hybrid reranking of decrypted search candidates: Okapi BM25 over the candidates' own texts and cosine similarity
// of their embeddings with the query's, fused by weighted reciprocal rank, optionally scaled by a provenance weight.
//
// Every statistic (document count, document frequencies, average length) comes from the candidates of one call;
// nothing survives between calls. Scores are plain sums and products in doubles in a fixed order, so the results
// are reproducible to the bit by any client that follows the same order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "claims/memory_claim_v1.hpp"

namespace qm::retrieval {

using claims::MemorySource;

// One fact offered for ranking. Read from JSON only.
struct Candidate {
    std::string id;
    std::string text;
    std::vector<float> embedding;  // may be empty
    std::string timestamp;         // carried through, never interpreted
    std::optional<MemorySource> source;
};

// One ranked candidate. Written only.
struct RankedResult {
    std::string id;
    std::string text;
    double score = 0.0;
    double bm25_score = 0.0;
    double cosine_score = 0.0;  // before clamping
    std::string timestamp;
    double source_weight = 1.0;
};

struct RerankConfig {
    std::optional<double> bm25_weight;    // replaces the adaptive BM25 weight when set
    std::optional<double> cosine_weight;  // replaces the adaptive cosine weight when set
    bool apply_source_weights = false;
};

// Candidates as a JSON array (object or 4/5-element array form each); unknown keys skipped; `source` strict.
const json::Record<Candidate>& json_schema(json::For<Candidate>);
// Compact, keys in member order; `source_weight` left out when it is 1.0 within the f64 epsilon.
const json::Record<RankedResult>& json_schema(json::For<RankedResult>);

// Whole-text reader of a candidate array; errors are the JSON reader's messages with their position.
Result<std::vector<Candidate>> read_candidates(std::string_view json);
// Compact JSON array of results ("[]" when empty).
std::string write_ranked_results(const std::vector<RankedResult>& results);

// Provenance weights: user 1.0, user-inferred 0.95, derived / external / assistant 0.85.
double source_weight_of(MemorySource source) noexcept;
// The weight of a fact that names no source at all.
inline constexpr double kLegacyClaimFallbackWeight = 0.85;

// The tokens that BM25 counts: the very tokeniser of the blind indices (full lower-casing, split at every
// character that is neither Alphabetic nor numeric, pieces under 2 bytes dropped), so that what a query can find
// through its trapdoors and what it is ranked by are the same words.
std::vector<std::string> tokenize(std::string_view text);

// Competition ranks (1, 2, 2, 4) of scores, greatest first, one per score in input order. A NaN ranks after
// every number; entries that tie (equal numbers, or NaN after NaN) share the rank of the first of them.
std::vector<std::uint64_t> compute_ranks(std::span<const double> scores);

// Cosine similarity of two 32-bit vectors in doubles, each sum in index order: 0 when `a` is empty, the lengths
// differ or the product of the norms is 0; not clamped (NaN when a value is NaN or infinite).
double cosine_similarity(std::span<const float> a, std::span<const float> b) noexcept;

// Ranks the candidates for the query and keeps the best top_k. Never fails on its inputs; the Reranker error kind
// is reserved for callers to handle.
Result<std::vector<RankedResult>> rerank_with_config(std::string_view query, std::span<const float> query_embedding,
                                                     std::span<const Candidate> candidates, std::uint64_t top_k,
                                                     const RerankConfig& config);

}  // namespace qm::retrieval
