// Cutting a conversation into sessions: runs of consecutive turns close in time and about the same topic.
//
// One pass over the turns with the running sum of the current session's embeddings; a turn opens a new session
// when it comes more than `gap_seconds` after the previous turn or when its similarity with the session's
// centroid is below `sim_threshold`. The arithmetic is fixed (sums in index order, from -0.0), so the cut points
// are reproducible across hosts.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace qm::retrieval {

inline constexpr double kDefaultSessionGapSeconds = 1800.0;
inline constexpr double kDefaultSessionSimThreshold = 0.55;

// A copy of v scaled to unit length by its reciprocal norm; unchanged when the norm is below 1e-9.
std::vector<double> normalize_vector(std::span<const double> v);
// Sum of u[k] * w[k] over the shorter length, in index order from -0.0.
double dot_product(std::span<const double> u, std::span<const double> w) noexcept;

// Sessions as lists of ascending, contiguous turn indices covering 0..n-1, n = timestamps.size(). An absent time
// stamp makes the gap 0 on both of its sides; NaN gaps and similarities split nothing. Embeddings past the n-th
// are ignored. InvalidInput when there are fewer embeddings than timestamps (nothing is read past the end).
Result<std::vector<std::vector<std::size_t>>> segment_sessions(std::span<const std::optional<double>> timestamps,
                                                               std::span<const std::vector<double>> embeddings,
                                                               double gap_seconds = kDefaultSessionGapSeconds,
                                                               double sim_threshold = kDefaultSessionSimThreshold);

}  // namespace qm::retrieval
