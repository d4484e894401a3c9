// Contradiction detection: which stored claims a new claim may contradict.
//
// Two claims are taken to contradict when they name the same entity (compared by entity id, so names that
// normalise alike match) and the cosine similarity of their embeddings lies in the half-open band
// [lower, upper): unrelated pairs fall below it, restatements of the same fact at or above it. Deciding who
// wins is resolution's job.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "claims/claims.hpp"

namespace qm::kg {

// One stored claim offered for comparison; also the candidate record of resolve_with_candidates.
// JSON: "claim", "id", "embedding" all required (or an array of the three); embedding numbers narrowed to f32.
struct DetectContradictionsItem {
    claims::Claim claim;
    std::string id;
    std::vector<float> embedding;
};
const json::Record<DetectContradictionsItem>& json_schema(json::For<DetectContradictionsItem>);

// One detected pair. Written only: compact, keys in member order.
struct Contradiction {
    std::string claim_a_id;  // the new claim's id
    std::string claim_b_id;  // the stored item's id
    std::string entity_id;   // the first shared entity's id
    double similarity = 0.0;

    friend bool operator==(const Contradiction&, const Contradiction&) = default;
};
const json::Record<Contradiction>& json_schema(json::For<Contradiction>);

// Cosine similarity summed in index order in doubles: 0.0 when the lengths differ or the product of the two
// square-rooted sums of squares is zero.
double cosine_similarity(std::span<const float> a, std::span<const float> b) noexcept;

// At most one Contradiction per item, in item order; nothing at all when the new claim names no entity. An item
// is skipped when its embedding is empty, its id equals new_claim_id, or it shares no entity; the reported
// entity is the new claim's first entity (in its order) that the item also names. Never fails.
std::vector<Contradiction> detect_contradictions(const claims::Claim& new_claim, std::string_view new_claim_id,
                                                 std::span<const float> new_embedding,
                                                 std::span<const DetectContradictionsItem> existing, double lower,
                                                 double upper);

std::string write_contradictions(const std::vector<Contradiction>& contradictions);

// ---- readers shared with resolution (errors carry the JSON reader's message only) ----
Result<std::vector<float>> read_embedding(std::string_view json);
Result<std::vector<DetectContradictionsItem>> read_items(std::string_view json);

// JSON entry point: reads the new claim ("invalid new_claim JSON: ..."), the embedding ("invalid new_embedding
// JSON: ...") and the items ("invalid existing JSON (expected array of {claim, id, embedding}): ..."), in this
// order and all three even when the claim names no entity; the compact JSON array of contradictions.
Result<std::string> detect_contradictions_json(std::string_view new_claim_json, std::string_view new_claim_id,
                                               std::string_view new_embedding_json, std::string_view existing_json,
                                               double lower_threshold, double upper_threshold);

}  // namespace qm::kg
