/*
 * Normalises vectors, takes dot products and uses both to split a sequence of turns into sessions
 * in one pass. segment_sessions keeps a running sum of the current session's embeddings. After
 * every turn it renormalises that sum into one reused centroid buffer. Each new turn is compared
 * against that centroid and against the previous timestamp to decide whether it joins the session
 * or opens a new one.
 */
#include "retrieval/session_segmentation.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace qm::retrieval {

namespace {

// Writes v normalised into out (resized to v's length): no allocation once out has grown.
void normalize_into(std::span<const double> v, std::vector<double>& out) {
    out.assign(v.begin(), v.end());
    double s = -0.0;
    for (double x : v) s += x * x;
    const double norm = std::sqrt(s);
    // A NaN norm fails this test and goes on to scale, so NaN spreads instead of hiding.
    if (norm < 1e-9) return;
    const double inv = 1.0 / norm;
    for (double& x : out) x *= inv;
}

}  // namespace

std::vector<double> normalize_vector(std::span<const double> v) {
    std::vector<double> out;
    normalize_into(v, out);
    return out;
}

double dot_product(std::span<const double> u, std::span<const double> w) noexcept {
    const std::size_t n = std::min(u.size(), w.size());
    double s = -0.0;
    for (std::size_t k = 0; k < n; ++k) s += u[k] * w[k];
    return s;
}

Result<std::vector<std::vector<std::size_t>>> segment_sessions(std::span<const std::optional<double>> timestamps,
                                                               std::span<const std::vector<double>> embeddings,
                                                               double gap_seconds, double sim_threshold) {
    const std::size_t n = timestamps.size();
    std::vector<std::vector<std::size_t>> sessions;
    // Empty timestamps give no sessions, and the embeddings are not checked at all in that case.
    if (n == 0) return sessions;
    if (embeddings.size() < n) {
        return Error::invalid_input("segment_sessions needs one embedding per timestamp: got " +
                                    std::to_string(embeddings.size()) + " embeddings for " + std::to_string(n) +
                                    " timestamps");
    }

    sessions.push_back({0});
    // The first session's centroid is the first embedding scaled to unit length.
    std::vector<double> sum(embeddings[0].begin(), embeddings[0].end());
    std::vector<double> centroid;
    normalize_into(sum, centroid);

    for (std::size_t i = 1; i < n; ++i) {
        const std::vector<double>& e = embeddings[i];
        // When either stamp is absent the gap is 0, so time never splits there. With gap_seconds
        // 1800, stamps 0 and 2000 give a gap of 2000 > 1800, which opens a new session.
        const double gap = (timestamps[i] && timestamps[i - 1]) ? *timestamps[i] - *timestamps[i - 1] : 0.0;
        const double sim = dot_product(e, centroid);
        if (gap > gap_seconds || sim < sim_threshold) {
            sessions.push_back({i});
            // The new session's sum restarts from this embedding, so its length fixes the sum's
            // length for the whole session.
            sum.assign(e.begin(), e.end());
        } else {
            sessions.back().push_back(i);
            // The sum keeps the length of the session's first embedding.
            const std::size_t m = std::min(sum.size(), e.size());
            for (std::size_t k = 0; k < m; ++k) sum[k] += e[k];
        }
        // The centroid is recomputed after both branches, so the next turn is always compared with
        // the direction of the session it would join.
        normalize_into(sum, centroid);
    }
    return sessions;
}

}  // namespace qm::retrieval
