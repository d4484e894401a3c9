/*
 * Groups candidate facts into near-duplicate clusters by cosine similarity, picks the one fact
 * each cluster keeps, and searches stored facts for one that a new embedding nearly repeats.
 * Clustering computes each candidate's sum of squares once. It then takes a batched vector path
 * when every embedding has one shared non-zero length, and a plain leader scan otherwise. Both
 * paths follow the same first-leader rule and return groups in opening order. replaces_best then
 * chooses each group's representative, and the JSON entry points only parse, call these functions
 * and write the result.
 */
#include "kg/consolidation.hpp"

#include "base/cosine.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qm::kg {

namespace {

// Empty vectors never match: they carry no direction at all.
double similarity_with_squares(std::span<const float> a, double squares_a, std::span<const float> b,
                               double squares_b) {
    // 0.0 is returned without looking at `b`, so an empty `a` is accepted only when the threshold
    // is at or below zero.
    if (a.empty()) return 0.0;
    return cosine_with_squares(a, squares_a, b, squares_b);
}

// NaN on either side compares false, so it accepts nothing.
bool accepted(double similarity, double threshold) { return similarity >= threshold; }

// ---- tiled kernel for clustering vectors of one common dimension ----
//
// Every dot product is still one left-to-right sum in doubles; the speed comes from computing many
// independent sums side by side (eight leaders per vector register, several candidates per pass), so the
// leader data is loaded once per batch of candidates instead of once per candidate.

constexpr std::size_t kLanes = 8;  // leaders per block

// Vector-extension types: eight doubles (64 bytes) and eight floats (32 bytes), one lane per
// leader of a block; arithmetic on them works lane by lane.
typedef double v8d __attribute__((vector_size(64)));
typedef float v8f __attribute__((vector_size(32)));

// Leaders stored in blocks of eight, interleaved by dimension: block[d * 8 + lane].
class LeaderBlocks {
public:
    explicit LeaderBlocks(std::size_t dim) : dim_(dim) {}
    // `v` must hold at least dim_ floats. The lane is count_ mod 8: the tenth leader (count_ 9)
    // goes to block 1, lane 1, at block[d * 8 + 1] for each d.
    void add(std::span<const float> v) {
        std::size_t lane = count_ % kLanes;
        // Opening a block zero-fills all eight lanes, so the unused lanes of the last block give
        // dot products of 0; group_tiled never reads them.
        if (lane == 0) data_.resize(data_.size() + dim_ * kLanes, 0.0f);
        float* block = data_.data() + (count_ / kLanes) * dim_ * kLanes;
        for (std::size_t d = 0; d < dim_; ++d) block[d * kLanes + lane] = v[d];
        ++count_;
    }
    // Rounded up: 9 leaders need 2 blocks.
    std::size_t blocks() const { return (count_ + kLanes - 1) / kLanes; }
    // Points into data_, which a later add may reallocate, so group_tiled asks for each block
    // afresh on every kernel call.
    const float* block(std::size_t k) const { return data_.data() + k * dim_ * kLanes; }

private:
    std::size_t dim_;
    std::size_t count_ = 0;
    std::vector<float> data_;
};

// out[j * 8 + lane] = dot(candidate j, leader lane of the block). `a` holds the batch widened to doubles,
// laid out a[d * B + j].
template <int B>
inline __attribute__((always_inline)) void block_dots_impl(const float* block, const double* a, std::size_t dim,
                                                           double* out) {
    // Fully unrolled so that every accumulator lives in a register.
    v8d acc[B];
#pragma GCC unroll 32
    // Accumulator j holds candidate j's eight running dot products, one per leader lane.
    for (int j = 0; j < B; ++j) acc[j] = v8d{0, 0, 0, 0, 0, 0, 0, 0};
    for (std::size_t d = 0; d < dim; ++d) {
        v8f lf;
        // Copied rather than cast, because the v8f type expects 32-byte alignment that the float
        // storage does not promise.
        std::memcpy(&lf, block + d * kLanes, sizeof lf);
        // Widened before multiplying, so every product and sum is done in doubles.
        v8d l = __builtin_convertvector(lf, v8d);
        const double* ad = a + d * B;
#pragma GCC unroll 32
        // Lane L of acc[j] gains leader L's component d times candidate j's component d; going
        // through d in order makes each dot product one left-to-right sum.
        for (int j = 0; j < B; ++j) acc[j] += l * ad[j];
    }
#pragma GCC unroll 32
    for (int j = 0; j < B; ++j) std::memcpy(out + j * kLanes, &acc[j], sizeof acc[j]);
}

// These are the B of block_dots_impl. A larger B shares each leader load among more candidates but
// needs more accumulator registers.
constexpr int kBatchAvx512 = 16;
constexpr int kBatchAvx2 = 6;
constexpr int kBatchGeneric = 3;

// The target attribute lets this one function use AVX-512 instructions whatever the build's
// baseline is; it may run only on a processor that supported() accepts for Avx512.
__attribute__((target("avx512f"))) void block_dots_avx512(const float* block, const double* a, std::size_t dim,
                                                          double* out) {
    block_dots_impl<kBatchAvx512>(block, a, dim, out);
}
__attribute__((target("avx2"))) void block_dots_avx2(const float* block, const double* a, std::size_t dim,
                                                     double* out) {
    block_dots_impl<kBatchAvx2>(block, a, dim, out);
}
void block_dots_generic(const float* block, const double* a, std::size_t dim, double* out) {
    block_dots_impl<kBatchGeneric>(block, a, dim, out);
}

// Pairs a kernel with the batch size it was instantiated for; group_tiled sizes its buffers from
// `batch`, so the two must match.
struct Kernel {
    void (*fn)(const float*, const double*, std::size_t, double*);
    int batch;
};

bool supported(detail::ClusterKernel k) {
    // Sets up the processor feature data that __builtin_cpu_supports reads.
    __builtin_cpu_init();
    switch (k) {
        case detail::ClusterKernel::Avx512:
            return __builtin_cpu_supports("avx512f");
        case detail::ClusterKernel::Avx2:
            return __builtin_cpu_supports("avx2");
        // Generic needs no extension, and Auto also reports true here.
        default:
            return true;
    }
}

Kernel pick_kernel(detail::ClusterKernel choice) {
    using detail::ClusterKernel;
    // Auto resolves to the widest supported kernel. An explicit choice is used as given without a
    // check, so callers of the detail entry should test cluster_kernel_supported first.
    if (choice == ClusterKernel::Auto) {
        choice = supported(ClusterKernel::Avx512) ? ClusterKernel::Avx512
                 : supported(ClusterKernel::Avx2) ? ClusterKernel::Avx2
                                                  : ClusterKernel::Generic;
    }
    switch (choice) {
        case ClusterKernel::Avx512:
            return {block_dots_avx512, kBatchAvx512};
        case ClusterKernel::Avx2:
            return {block_dots_avx2, kBatchAvx2};
        default:
            return {block_dots_generic, kBatchGeneric};
    }
}

// Marks a candidate that has not yet joined any group.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Group membership by candidate index; groups in opening order, members in joining order.
using Groups = std::vector<std::vector<std::size_t>>;

// Any mix of dimensions: straightforward leader scan.
Groups group_scalar(std::span<const ConsolidationCandidate> c, const std::vector<double>& squares,
                    double threshold) {
    // Only leaders (each group's first member) are compared. With threshold 0.9: A opens group 0,
    // B with sim(B, A) 0.95 joins it, and C with sim(C, A) 0.5 opens group 1 even if sim(C, B) is
    // 0.99.
    Groups groups;
    for (std::size_t i = 0; i < c.size(); ++i) {
        std::size_t joined = kNone;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            std::size_t leader = groups[g].front();
            double s = similarity_with_squares(c[i].embedding, squares[i], c[leader].embedding, squares[leader]);
            if (accepted(s, threshold)) {
                joined = g;
                break;
            }
        }
        if (joined == kNone) {
            groups.push_back({i});
        } else {
            groups[joined].push_back(i);
        }
    }
    return groups;
}

// All embeddings share one non-zero dimension. Candidates are taken in batches: first every batch member is
// matched against the leaders that existed when the batch began (with the tiled kernel, stopping once every
// member has found its group), then the unmatched members are settled one by one, in order, against the
// leaders opened inside the batch. Earlier groups come first in both steps, so the outcome is exactly that
// of the one-at-a-time scan.
Groups group_tiled(std::span<const ConsolidationCandidate> c, const std::vector<double>& squares, double threshold,
                   std::size_t dim, Kernel kernel) {
    const std::size_t batch = static_cast<std::size_t>(kernel.batch);
    Groups groups;
    std::vector<std::size_t> leader_of_group;  // candidate index of each group's leader
    LeaderBlocks leaders(dim);
    std::vector<double> a(dim * batch);
    std::vector<double> out(batch * kLanes);
    std::vector<std::size_t> joined(batch);

    for (std::size_t start = 0; start < c.size(); start += batch) {
        // The last batch may be short: 20 candidates with batch 16 give batches of 16 and 4.
        const std::size_t m = std::min(batch, c.size() - start);
        // Re-zeroing keeps the previous batch's values out of the columns j >= m of a short batch;
        // those columns are computed but never read.
        std::fill(a.begin(), a.end(), 0.0);
        for (std::size_t j = 0; j < m; ++j) {
            const float* v = c[start + j].embedding.data();
            for (std::size_t d = 0; d < dim; ++d) a[d * batch + j] = v[d];
        }
        std::fill(joined.begin(), joined.end(), kNone);
        // Only the groups opened before this batch are in `leaders` during the tiled step.
        const std::size_t old_groups = groups.size();
        // Counts unmatched members so the block loop can stop once all have a group.
        std::size_t open = m;
        for (std::size_t k = 0; k < leaders.blocks() && open > 0; ++k) {
            kernel.fn(leaders.block(k), a.data(), dim, out.data());
            for (std::size_t j = 0; j < m; ++j) {
                // A member matched in an earlier block already has the lower group index, so it
                // keeps it.
                if (joined[j] != kNone) continue;
                for (std::size_t lane = 0; lane < kLanes; ++lane) {
                    std::size_t g = k * kLanes + lane;
                    // Past the last leader are the zero-padded lanes: with 10 groups, lanes 2 to 7
                    // of block 1 are skipped.
                    if (g >= old_groups) break;
                    // Combines the kernel's dot product with the two precomputed sums of squares,
                    // so no norm is recomputed per pair.
                    double s = cosine_from_parts(out[j * kLanes + lane], squares[start + j], squares[leader_of_group[g]]);
                    if (accepted(s, threshold)) {
                        joined[j] = g;
                        --open;
                        break;
                    }
                }
            }
        }
        // Members settle in index order, so a member that opens a group here becomes a leader for
        // the later members of the same batch, just as in the one-at-a-time scan.
        for (std::size_t j = 0; j < m; ++j) {
            const std::size_t i = start + j;
            std::size_t g = joined[j];
            // The `g == kNone` condition stops the loop at the first accepting group, and skips it
            // entirely when the tiled step already matched.
            for (std::size_t h = old_groups; g == kNone && h < groups.size(); ++h) {
                std::size_t leader = leader_of_group[h];
                double s = similarity_with_squares(c[i].embedding, squares[i], c[leader].embedding, squares[leader]);
                if (accepted(s, threshold)) g = h;
            }
            if (g == kNone) {
                // These three pushes keep group index h, leader_of_group[h] and leader lane h of
                // `leaders` in step.
                groups.push_back({i});
                leader_of_group.push_back(i);
                leaders.add(c[i].embedding);
            } else {
                groups[g].push_back(i);
            }
        }
    }
    return groups;
}

// Higher decay score, then newer, then longer text; a NaN score never wins and never loses its place.
bool replaces_best(const ConsolidationCandidate& m, const ConsolidationCandidate& best) {
    // Scores 0.8 against 0.5: m wins. Equal scores with created_at 100 against 90: the newer one
    // wins.
    if (m.decay_score > best.decay_score) return true;
    if (m.decay_score != best.decay_score) return false;  // smaller, or NaN on either side
    if (m.created_at != best.created_at) return m.created_at > best.created_at;
    // Strictly longer only, so a full tie keeps the member seen first.
    return m.text.size() > best.text.size();
}

}  // namespace

const json::Record<ConsolidationCandidate>& json_schema(json::For<ConsolidationCandidate>) {
    using C = ConsolidationCandidate;
    // The array form must carry all seven values, `version` included. Embedding numbers pass through f64
    // before f32, so that a JSON text and the same numbers handed over as host floats give one vector.
    static const json::Record<C> r{"ConsolidationCandidate",
                                   json::field("id", &C::id),
                                   json::field("text", &C::text),
                                   json::field("embedding", &C::embedding).read_with(json::read_f32_list_via_f64),
                                   json::field("importance", &C::importance),
                                   json::field("decay_score", &C::decay_score),
                                   json::field("created_at", &C::created_at),
                                   json::optional("version", &C::version).required_in_array()};
    return r;
}

const json::Record<ExistingFactEntry>& json_schema(json::For<ExistingFactEntry>) {
    static const json::Record<ExistingFactEntry> r{"ExistingFactEntry",
                                                   json::field("id", &ExistingFactEntry::id),
                                                   json::field("embedding", &ExistingFactEntry::embedding)
                                                       .read_with(json::read_f32_list_via_f64)};
    return r;
}

const json::Record<ConsolidationCluster>& json_schema(json::For<ConsolidationCluster>) {
    static const json::Record<ConsolidationCluster> r{
        "ConsolidationCluster", json::field("representative", &ConsolidationCluster::representative),
        json::field("duplicates", &ConsolidationCluster::duplicates)};
    return r;
}

const json::Record<NearDuplicateMatch>& json_schema(json::For<NearDuplicateMatch>) {
    static const json::Record<NearDuplicateMatch> r{"NearDuplicateMatch",
                                                    json::field("fact_id", &NearDuplicateMatch::fact_id),
                                                    json::field("similarity", &NearDuplicateMatch::similarity)};
    return r;
}

double embedding_similarity(std::span<const float> a, std::span<const float> b) {
    // Lengths are checked here, so spans of different sizes give 0.0 before any sum is taken.
    if (a.empty() || a.size() != b.size()) return 0.0;
    return similarity_with_squares(a, sum_of_squares(a), b, sum_of_squares(b));
}

std::vector<ConsolidationCluster> cluster_candidates(std::span<const ConsolidationCandidate> candidates,
                                                     double threshold) {
    // Auto picks the widest kernel the running processor supports.
    return detail::cluster_candidates_with(candidates, threshold, detail::ClusterKernel::Auto);
}

bool detail::cluster_kernel_supported(ClusterKernel k) { return supported(k); }

std::vector<ConsolidationCluster> detail::cluster_candidates_with(std::span<const ConsolidationCandidate> candidates,
                                                                  double threshold, ClusterKernel kernel) {
    std::vector<ConsolidationCluster> clusters;
    // Returning here also keeps front() below from touching an empty span.
    if (candidates.empty()) return clusters;
    std::vector<double> squares(candidates.size());
    // Computed once per candidate and reused in every comparison by either grouping path.
    for (std::size_t i = 0; i < candidates.size(); ++i) squares[i] = sum_of_squares(candidates[i].embedding);

    const std::size_t dim = candidates.front().embedding.size();
    // The dim > 0 test sends input of empty embeddings to the scalar scan, because the tiled path
    // needs one shared non-zero length for its dim-strided buffers.
    const bool one_dimension = dim > 0 && std::all_of(candidates.begin(), candidates.end(), [&](const auto& c) {
                                   return c.embedding.size() == dim;
                               });
    Groups groups = one_dimension ? group_tiled(candidates, squares, threshold, dim, pick_kernel(kernel))
                                  : group_scalar(candidates, squares, threshold);

    clusters.reserve(groups.size());
    for (const auto& members : groups) {
        // Starts from the leader; replaces_best then walks the rest in joining order.
        std::size_t best = members.front();
        for (std::size_t k = 1; k < members.size(); ++k) {
            if (replaces_best(candidates[members[k]], candidates[best])) best = members[k];
        }
        ConsolidationCluster cluster;
        cluster.representative = candidates[best].id;
        for (std::size_t i : members) {
            // Members are filtered by id, not by index, so any member whose id equals the
            // representative's is left out of duplicates as well.
            if (candidates[i].id != cluster.representative) cluster.duplicates.push_back(candidates[i].id);
        }
        clusters.push_back(std::move(cluster));
    }
    return clusters;
}

std::optional<std::size_t> first_near_duplicate(std::span<const float> embedding,
                                                std::span<const ExistingFactEntry> existing, double threshold) {
    // The new embedding's sum of squares is computed once; each stored entry's is recomputed on
    // every call.
    const double squares = sum_of_squares(embedding);
    for (std::size_t i = 0; i < existing.size(); ++i) {
        const auto& e = existing[i].embedding;
        // Returns at the first accepted entry, so later and possibly closer entries are never
        // looked at.
        if (accepted(similarity_with_squares(embedding, squares, e, sum_of_squares(e)), threshold)) return i;
    }
    return std::nullopt;
}

std::optional<NearDuplicateMatch> best_near_duplicate(std::span<const float> embedding,
                                                      std::span<const ExistingFactEntry> existing,
                                                      double threshold) {
    const double squares = sum_of_squares(embedding);
    std::optional<std::size_t> best;
    // Only read once `best` is set, so its starting value never decides a match.
    double best_similarity = 0.0;
    for (std::size_t i = 0; i < existing.size(); ++i) {
        const auto& e = existing[i].embedding;
        double s = similarity_with_squares(embedding, squares, e, sum_of_squares(e));
        // Strict `>` keeps the earliest entry among equal similarities.
        if (accepted(s, threshold) && (!best || s > best_similarity)) {
            best = i;
            best_similarity = s;
        }
    }
    if (!best) return std::nullopt;
    return NearDuplicateMatch{existing[*best].id, best_similarity};
}

Result<std::string> cluster_facts(std::string_view candidates_json, double threshold) {
    auto candidates = json::read_list<ConsolidationCandidate>(candidates_json);
    if (!candidates) return Error::parse("Invalid candidates JSON: " + candidates.error().message());
    return json::write(cluster_candidates(*candidates, threshold));
}

Result<std::optional<std::string>> find_near_duplicate(std::span<const float> new_embedding,
                                                       std::string_view existing_json, double threshold) {
    auto existing = json::read_list<ExistingFactEntry>(existing_json);
    if (!existing) return Error::parse("Invalid JSON: " + existing.error().message());
    auto index = first_near_duplicate(new_embedding, *existing, threshold);
    // An empty optional means a successful search with no match, unlike the error above.
    if (!index) return std::optional<std::string>();
    return std::optional<std::string>(std::move((*existing)[*index].id));
}

Result<std::optional<std::string>> find_best_near_duplicate(std::string_view new_embedding_json,
                                                            std::string_view existing_json, double threshold) {
    // Read through f64 like the stored embeddings, so the same JSON numbers give the same floats
    // on both sides.
    auto embedding = json::read_with(new_embedding_json, json::read_f32_list_via_f64);
    if (!embedding) return Error::parse("Invalid new_embedding JSON: " + embedding.error().message());
    auto existing = json::read_list<ExistingFactEntry>(existing_json);
    if (!existing) return Error::parse("Invalid existing JSON: " + existing.error().message());
    auto match = best_near_duplicate(*embedding, *existing, threshold);
    if (!match) return std::optional<std::string>();
    return std::optional<std::string>(json::write(*match));
}

}  // namespace qm::kg
