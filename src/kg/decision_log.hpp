// The decision log: one JSON line per resolved contradiction. The host keeps the file; these functions build
// its lines, append them, and search it newest line first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <map>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "claims/resolution.hpp"
#include "claims/score_components.hpp"

namespace qm::kg {

// The host trims the log to this many lines; nothing here applies it.
inline constexpr std::uint64_t DECISION_LOG_MAX_LINES = 10000;

struct DecisionLogEntry {
    std::int64_t ts = 0;
    std::string entity_id;  // empty when the action named none
    std::string new_claim_id;
    std::string existing_claim_id;
    double similarity = 0.0;
    std::string action;  // free text on read
    std::optional<std::string> reason;
    std::optional<double> winner_score;
    std::optional<double> loser_score;
    std::optional<claims::ScoreComponents> winner_components;
    std::optional<claims::ScoreComponents> loser_components;
    std::optional<std::string> loser_claim_json;  // the superseded claim's JSON, carried as a string
    std::string mode;
};
const json::Record<DecisionLogEntry>& json_schema(json::For<DecisionLogEntry>);

// Compact object in member order; absent members are left out, never written as null.
std::string write_decision_entry(const DecisionLogEntry& e);
// One object (or 13-value array) with white space around it; the error is the JSON reader's message.
Result<DecisionLogEntry> read_decision_entry(std::string_view json);

// Claim id to the claim's JSON text.
using ExistingClaims = std::map<std::string, std::string, std::less<>>;

// One entry per action except no_contradiction, in action order. `new_claim_json` is not examined.
std::vector<DecisionLogEntry> build_decision_log_entries(std::span<const claims::ResolutionAction> actions,
                                                         std::string_view new_claim_json,
                                                         const ExistingClaims& existing_claims,
                                                         std::string_view mode, std::int64_t now_unix);

// The line-append rule of the JSON Lines logs; the entry text goes in byte for byte.
std::string append_decision_entry(std::string_view existing_content, std::string_view entry_json);

// Newest supersede entry with both components in which fact_id is the winner ("winner": new claim) or the
// loser ("loser": existing claim), re-written compactly; nothing for any other role.
std::optional<std::string> find_decision_for_pin(std::string_view fact_id, std::string_view role,
                                                 std::string_view log_content);
// The stored claim JSON of the newest supersede entry that retired fact_id and carries a non-empty one.
std::optional<std::string> find_loser_claim_in_decision_log(std::string_view fact_id, std::string_view log_content);
// The feedback line for "pin_loser" (user sided with the existing claim) or "unpin_winner"; nothing otherwise.
std::optional<std::string> build_feedback_from_decision(std::string_view decision_json, std::string_view action,
                                                        std::int64_t now_unix);

// JSON entry point: "invalid actions JSON: ..." then "invalid existing_claims JSON: ...".
Result<std::string> build_decision_log_entries_json(std::string_view actions_json, std::string_view new_claim_json,
                                                    std::string_view existing_claims_json, std::string_view mode,
                                                    std::int64_t now_unix);

}  // namespace qm::kg
