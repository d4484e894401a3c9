/*
 * Finds the stored claims a new claim may contradict: an item qualifies when it shares an entity
 * id with the new claim and the cosine of the two embeddings lies in [lower, upper).
 * detect_contradictions resolves entity names to ids through a per-call EntityIds cache and
 * computes the new embedding's sum of squares once. It then checks items in order, emitting at
 * most one Contradiction each. The JSON entry point parses the claim, the embedding and the items
 * in turn before it calls detect_contradictions and writes the result.
 */
#include "kg/contradiction.hpp"

#include "base/cosine.hpp"

#include <cmath>
#include <string>
#include <unordered_map>

namespace qm::kg {

const json::Record<DetectContradictionsItem>& json_schema(json::For<DetectContradictionsItem>) {
    static const json::Record<DetectContradictionsItem> r{
        "DetectContradictionsItem",
        json::field("claim", &DetectContradictionsItem::claim),
        json::field("id", &DetectContradictionsItem::id),
        json::field("embedding", &DetectContradictionsItem::embedding)};
    return r;
}

const json::Record<Contradiction>& json_schema(json::For<Contradiction>) {
    static const json::Record<Contradiction> r{"Contradiction",
                                               json::field("claim_a_id", &Contradiction::claim_a_id),
                                               json::field("claim_b_id", &Contradiction::claim_b_id),
                                               json::field("entity_id", &Contradiction::entity_id),
                                               json::field("similarity", &Contradiction::similarity)};
    return r;
}

namespace {

// Entity ids of a claim in its order, duplicates kept. Names repeat across the stored claims of one user, so
// the normalisation and hash are done once per distinct name within a call.
class EntityIds {
public:
    // Returns a reference into the map. It stays valid across later insertions because
    // unordered_map never moves its elements, and of_claim keeps such pointers.
    const std::string& of(const std::string& name) {
        auto it = cache_.find(name);
        if (it == cache_.end()) it = cache_.emplace(name, claims::deterministic_entity_id(name)).first;
        return it->second;
    }
    void of_claim(const claims::Claim& c, std::vector<const std::string*>& out) {
        // Cleared so one buffer is reused for every item.
        out.clear();
        for (const claims::EntityRef& e : c.entities) out.push_back(&of(e.name));
    }

private:
    std::unordered_map<std::string, std::string> cache_;
};

}  // namespace

double cosine_similarity(std::span<const float> a, std::span<const float> b) noexcept {
    return qm::cosine_similarity(a, b);
}

std::vector<Contradiction> detect_contradictions(const claims::Claim& new_claim, std::string_view new_claim_id,
                                                 std::span<const float> new_embedding,
                                                 std::span<const DetectContradictionsItem> existing, double lower,
                                                 double upper) {
    std::vector<Contradiction> out;
    // The JSON entry point has already parsed all three inputs before this early return.
    if (new_claim.entities.empty()) return out;

    EntityIds ids;
    std::vector<const std::string*> new_ids;
    ids.of_claim(new_claim, new_ids);
    const double new_squares = sum_of_squares(new_embedding);

    std::vector<const std::string*> item_ids;
    for (const DetectContradictionsItem& item : existing) {
        // Checked before the item's entity names are hashed, which saves that work.
        if (item.embedding.empty()) continue;
        // A claim never contradicts itself.
        if (item.id == new_claim_id) continue;
        ids.of_claim(item.claim, item_ids);
        // An item that names no entity can share none, so it is skipped.
        if (item_ids.empty()) continue;

        const std::string* shared = nullptr;
        // The outer loop runs over the new claim's ids, so the reported entity is the first of the
        // new claim's entities that the item also names.
        for (const std::string* a : new_ids) {
            for (const std::string* b : item_ids) {
                // Compared by value, because two different names that normalise alike are
                // different cache entries with equal ids.
                if (*a == *b) {
                    shared = a;
                    break;
                }
            }
            if (shared) break;
        }
        if (!shared) continue;

        const double similarity = cosine_with_squares(new_embedding, new_squares, item.embedding, sum_of_squares(item.embedding));
        // Both comparisons are false for NaN, so a NaN similarity is never reported.
        if (lower <= similarity && similarity < upper) {
            // *shared points into the call-local cache and is copied into the result here, before
            // `ids` goes away.
            out.push_back(Contradiction{std::string(new_claim_id), item.id, *shared, similarity});
        }
    }
    return out;
}

std::string write_contradictions(const std::vector<Contradiction>& contradictions) {
    return json::write(contradictions);
}

Result<std::vector<float>> read_embedding(std::string_view json) { return json::read<std::vector<float>>(json); }

Result<std::vector<DetectContradictionsItem>> read_items(std::string_view json) {
    return json::read_list<DetectContradictionsItem>(json);
}

Result<std::string> detect_contradictions_json(std::string_view new_claim_json, std::string_view new_claim_id,
                                               std::string_view new_embedding_json, std::string_view existing_json,
                                               double lower_threshold, double upper_threshold) {
    // Parsed in this order, so when several inputs are malformed only the first error is reported.
    Result<claims::Claim> claim = claims::read_claim(new_claim_json);
    if (!claim) return Error::parse("invalid new_claim JSON: " + claim.error().message());
    Result<std::vector<float>> embedding = read_embedding(new_embedding_json);
    if (!embedding) return Error::parse("invalid new_embedding JSON: " + embedding.error().message());
    Result<std::vector<DetectContradictionsItem>> items = read_items(existing_json);
    if (!items) {
        return Error::parse("invalid existing JSON (expected array of {claim, id, embedding}): " +
                            items.error().message());
    }
    return write_contradictions(
        detect_contradictions(*claim, new_claim_id, *embedding, *items, lower_threshold, upper_threshold));
}

}  // namespace qm::kg
