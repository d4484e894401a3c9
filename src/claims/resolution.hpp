// Resolution outcomes: what happens to a new claim that contradicts a stored one, and the pin check that turns a
// pairwise comparison into such an outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "claims/score_components.hpp"

namespace qm::claims {

// JSON strings "existing_pinned", "existing_wins", "below_threshold".
enum class SkipReason : std::uint8_t { ExistingPinned, ExistingWins, BelowThreshold };
std::string_view to_string(SkipReason r) noexcept;  // the JSON string
std::string_view debug_name(SkipReason r) noexcept;  // "ExistingPinned", "ExistingWins", "BelowThreshold"

// Tagged in JSON by "type". One flat record for all four variants:
//   NoContradiction                       no members
//   SupersedeExisting, TieLeaveBoth       existing_id, new_id, similarity, score_gap (required), then the optionals
//   SkipNew                               reason, existing_id, new_id (required), then the optionals, similarity
//                                         among them; it has no score_gap
// Optionals: entity_id, winner_score, loser_score, winner_components, loser_components. Members a variant does not
// have are ignored by the writer.
struct ResolutionAction {
    enum class Type : std::uint8_t { NoContradiction, SupersedeExisting, SkipNew, TieLeaveBoth };

    Type type = Type::NoContradiction;
    SkipReason reason = SkipReason::ExistingWins;  // SkipNew only
    std::string existing_id;
    std::string new_id;
    std::optional<double> similarity;  // always set for SupersedeExisting and TieLeaveBoth
    double score_gap = 0.0;            // SupersedeExisting and TieLeaveBoth only
    std::optional<std::string> entity_id;
    std::optional<double> winner_score;
    std::optional<double> loser_score;
    std::optional<ScoreComponents> winner_components;
    std::optional<ScoreComponents> loser_components;

    static ResolutionAction no_contradiction();
    static ResolutionAction supersede_existing(std::string existing_id, std::string new_id, double similarity,
                                               double score_gap);
    static ResolutionAction tie_leave_both(std::string existing_id, std::string new_id, double similarity,
                                           double score_gap);
    static ResolutionAction skip_new(SkipReason reason, std::string existing_id, std::string new_id);

    friend bool operator==(const ResolutionAction&, const ResolutionAction&) = default;
};

std::string_view to_string(ResolutionAction::Type t) noexcept;  // "no_contradiction", ...

const json::Enum<SkipReason>& json_schema(json::For<SkipReason>);

// ResolutionAction's descriptor. The flat record cannot say "similarity is required (null refused) in one variant
// and optional in another", so reading and writing go through one tagged union per variant internally; to other
// records it behaves like any descriptor (nest it with json::field, read lists with json::read_list).
class ResolutionActionSchema {
public:
    void read(json::Reader& r, ResolutionAction& out) const;
    void write(json::Writer& w, const ResolutionAction& v) const;
};
const ResolutionActionSchema& json_schema(json::For<ResolutionAction>);

// Compact object, "type" first, then the variant's present members in declared order; non-finite floats as null.
std::string write_resolution_action(const ResolutionAction& action);
void write_resolution_action(const ResolutionAction& action, std::string& out);  // appends
// "[" actions "," ... "]"; "[]" when empty.
std::string write_resolution_actions(const std::vector<ResolutionAction>& actions);
// One JSON array of actions (object or array form each); the first bad element fails the whole list with the
// JSON reader's message and position.
Result<std::vector<ResolutionAction>> read_resolution_actions(std::string_view json);

// Pinned existing claim (either claim form) -> SkipNew/ExistingPinned; winner == existing id (bytes) ->
// SkipNew/ExistingWins; |score_gap| < tie_tolerance -> TieLeaveBoth; else SupersedeExisting (NaN included).
// The existing claim's text is used for the pin check only. Never fails.
ResolutionAction respect_pin_in_resolution(std::string_view existing_claim_json, std::string_view new_claim_id,
                                           std::string_view existing_claim_id, std::string_view resolution_winner,
                                           double score_gap, double similarity, double tie_tolerance);

}  // namespace qm::claims
