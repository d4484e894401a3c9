// The two halves of reranking, for callers that produce candidates one by one (the read path opens them from
// envelopes): cosines computed while the embeddings are still in cache, a few candidates at a time, and the
// ranking of candidates whose cosines are already known. rerank_with_config is exactly these two steps.
// Defined in reranker.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "retrieval/reranker.hpp"

namespace qm::retrieval {

// Cosines of embeddings with one query embedding, as cosine_similarity defines them (0 for an embedding of
// another length or an empty query), computed in groups of kCosineLanes by the vector kernel.
inline constexpr std::size_t kCosineLanes = 8;

class CosineBatch {
public:
    explicit CosineBatch(std::span<const float> query_embedding);

    // A buffer the caller may fill with the next embedding and then pass to add(): it stays untouched until
    // the group it joins has been computed.
    std::vector<float>& buffer() noexcept { return buffers_[filled_]; }
    // Candidate j's embedding; `out[j]` receives its cosine when its group is computed (add() or finish()),
    // and is left as it is for an embedding of another length. The embedding must stay valid until then.
    void add(std::size_t j, std::span<const float> embedding, std::vector<double>& out);
    // Computes the group in progress.
    void finish(std::vector<double>& out);

private:
    std::vector<double> query_;
    double norm_ = 0.0;
    std::array<std::vector<float>, kCosineLanes> buffers_;
    const float* lanes_[kCosineLanes] = {};
    std::size_t index_[kCosineLanes] = {};
    std::size_t filled_ = 0;
};

// rerank_with_config with the cosines given (one per candidate, before clamping); the candidates' embeddings
// are not looked at.
Result<std::vector<RankedResult>> rerank_with_cosines(std::string_view query, std::span<const Candidate> candidates,
                                                      const std::vector<double>& cosine, std::uint64_t top_k,
                                                      const RerankConfig& config);

}  // namespace qm::retrieval
