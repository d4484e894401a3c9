// Near-duplicate consolidation: grouping facts by embedding similarity, choosing the fact each group keeps,
// and the pre-write check that finds which stored fact a new one nearly repeats.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace qm::kg {

// One fact offered to clustering. `importance` and `version` are read (and type-checked) but never used.
struct ConsolidationCandidate {
    std::string id;
    std::string text;
    std::vector<float> embedding;
    double importance = 0.0;
    double decay_score = 0.0;
    std::int64_t created_at = 0;
    std::optional<std::uint32_t> version;
};

// A stored fact offered to the near-duplicate search.
struct ExistingFactEntry {
    std::string id;
    std::vector<float> embedding;
};

struct ConsolidationCluster {
    std::string representative;
    std::vector<std::string> duplicates;  // joining order, the representative's id never listed
};

struct NearDuplicateMatch {
    std::string fact_id;
    double similarity = 0.0;
};

const json::Record<ConsolidationCandidate>& json_schema(json::For<ConsolidationCandidate>);
const json::Record<ExistingFactEntry>& json_schema(json::For<ExistingFactEntry>);
const json::Record<ConsolidationCluster>& json_schema(json::For<ConsolidationCluster>);
const json::Record<NearDuplicateMatch>& json_schema(json::For<NearDuplicateMatch>);

// Cosine similarity with components widened to double and summed in index order: 0.0 when `a` is empty,
// the lengths differ or the norm product is zero; not clamped.
double embedding_similarity(std::span<const float> a, std::span<const float> b);

// Greedy one-pass grouping: each candidate joins the first group whose leader it reaches `threshold`
// against (leaders only), or opens a new group. Groups come back in opening order.
std::vector<ConsolidationCluster> cluster_candidates(std::span<const ConsolidationCandidate> candidates,
                                                     double threshold);

namespace detail {
// The vector kernels that clustering picks from by processor; tests run each one the processor has.
enum class ClusterKernel : std::uint8_t { Auto, Avx512, Avx2, Generic };
bool cluster_kernel_supported(ClusterKernel k);
std::vector<ConsolidationCluster> cluster_candidates_with(std::span<const ConsolidationCandidate> candidates,
                                                          double threshold, ClusterKernel kernel);
}  // namespace detail

// Index of the first entry whose similarity reaches `threshold`.
std::optional<std::size_t> first_near_duplicate(std::span<const float> embedding,
                                                std::span<const ExistingFactEntry> existing, double threshold);
// The entry with the strictly highest similarity at or above `threshold`; ties keep the earliest.
std::optional<NearDuplicateMatch> best_near_duplicate(std::span<const float> embedding,
                                                      std::span<const ExistingFactEntry> existing,
                                                      double threshold);

// Equal importances supersede; NaN on either side never does.
inline bool should_supersede(double new_importance, double existing_importance) {
    return new_importance >= existing_importance;
}

// ---- JSON entry points (errors are Parse errors carrying the full message) ----

// "Invalid candidates JSON: ..." on a malformed array; the result is the compact array of clusters.
Result<std::string> cluster_facts(std::string_view candidates_json, double threshold);
// "Invalid JSON: ..."; the matching id or nothing.
Result<std::optional<std::string>> find_near_duplicate(std::span<const float> new_embedding,
                                                       std::string_view existing_json, double threshold);
// "Invalid new_embedding JSON: ..." then "Invalid existing JSON: ..."; the compact match object or nothing.
Result<std::optional<std::string>> find_best_near_duplicate(std::string_view new_embedding_json,
                                                            std::string_view existing_json, double threshold);

}  // namespace qm::kg
