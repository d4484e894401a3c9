// Bindings of the reranker and the per-fact factors beside it (src/retrieval/reranker, source_weights).
#include "python/args.hpp"

#include "claims/pins.hpp"
#include "retrieval/reranker.hpp"
#include "retrieval/source_weights.hpp"

namespace {

namespace py = qm::py;
namespace retrieval = qm::retrieval;

// Malformed candidates are the caller's fault (ValueError, the reader's message alone); a reranker error would be
// ours (RuntimeError).
// Both functions share the first four parameters; only rerank_with_config has apply_source_weights.
PyObject* rerank_call(py::Args& args) {
    // The four shared arguments are converted in parameter order, so a type error names the first
    // bad argument.
    const std::string_view query = args.text(0);
    const std::vector<float> embedding = args.f32_list(1);
    const std::string_view candidates_json = args.text(2);
    const std::uint64_t top_k = args.u64(3);
    // rerank's signature has four parameters, so the size test fails there and short-circuits past
    // args.boolean(4); only rerank_with_config reads a fifth argument, and rerank always runs with
    // source weights off.
    const bool apply_source_weights = args.signature().size() > 4 && args.boolean(4);
    auto candidates = retrieval::read_candidates(candidates_json);
    // A candidates document that cannot be read raises ValueError with the reader's message alone.
    if (!candidates) py::raise_value_error(candidates.error().message());
    // Every other RerankConfig field keeps its default value; this call sets only the
    // source-weight switch.
    retrieval::RerankConfig config;
    config.apply_source_weights = apply_source_weights;
    auto results = retrieval::rerank_with_config(query, embedding, *candidates, top_k, config);
    // A failure inside the reranker raises RuntimeError with the error's display text, unlike the
    // ValueError used for bad input above.
    if (!results) py::raise_runtime_error(results.error().display());
    return py::str(retrieval::write_ranked_results(*results));
}

}  // namespace

QM_FUNCTION(rerank, "rerank(query, query_embedding, candidates_json, top_k)",
            "Rerank candidates by BM25 and cosine similarity fused by weighted reciprocal rank.\n\n"
            "candidates_json is a JSON array of {id, text, embedding, timestamp, source?}. Returns the best top_k "
            "as a JSON array of {id, text, score, bm25_score, cosine_score, timestamp}.") {
    // Shares rerank_call with rerank_with_config; the four-parameter signature keeps
    // apply_source_weights off.
    return rerank_call(args);
}

QM_FUNCTION(rerank_with_config,
            "rerank_with_config(query, query_embedding, candidates_json, top_k, apply_source_weights)",
            "Rerank like rerank(), optionally scaling each score by its source's weight.\n\n"
            "With source weights on, a result whose weight is not 1.0 also carries source_weight.") {
    // Runs the same helper; the five-parameter signature makes rerank_call read
    // apply_source_weights.
    return rerank_call(args);
}

QM_FUNCTION(source_weight, "source_weight(source)",
            "Return the provenance weight of a source name (read leniently; unknown names count as user-inferred).") {
    // The name is passed as is; lenient reading and the fallback for unknown names happen in
    // source_weight.
    return py::f64(retrieval::source_weight(args.text(0)));
}

QM_FUNCTION0(legacy_claim_fallback_weight, "legacy_claim_fallback_weight()",
             "Return the weight of a fact that has no source at all (0.85).") {
    // Exposed as a function so Python reads the same constant the reranker uses.
    return py::f64(retrieval::legacy_claim_fallback_weight());
}

QM_FUNCTION(cosine_similarity, "cosine_similarity(a, b)",
            "Cosine similarity of two vectors taken as 32-bit floats and summed in doubles.\n\n"
            "0.0 when a is empty, the lengths differ or a vector has zero norm; not clamped.") {
    // Both lists are narrowed to 32-bit floats before the comparison, so results match what the
    // reranker computes on stored embeddings.
    const std::vector<float> a = args.f32_list(0);
    const std::vector<float> b = args.f32_list(1);
    return py::f64(retrieval::cosine_similarity(a, b));
}

QM_FUNCTION(pin_boost, "pin_boost(tier_json, now_unix, config_json)",
            "Return the multiplicative boost of a pin tier at the time now_unix (Unix seconds).\n\n"
            "A soft pin's excess over 1.0 halves every soft_half_life_days days.") {
    const std::string_view tier_json = args.text(0);
    const std::int64_t now_unix = args.i64(1);
    const std::string_view config_json = args.text(2);
    // Both JSON documents are parsed by pin_boost_json; a malformed tier or config raises through
    // value_or_raise.
    return py::f64(py::value_or_raise(retrieval::pin_boost_json(tier_json, now_unix, config_json)));
}

QM_FUNCTION0(default_pin_config, "default_pin_config()",
             "Return the default pin settings as PinConfig JSON.") {
    // The defaults are serialised with the claims-side PinConfig writer, so the JSON matches what
    // pin_boost accepts as config_json.
    return py::str(qm::claims::write_pin_config(retrieval::default_pin_config()));
}
