// The feedback log: one JSON line per user correction of a contradiction decision. The host keeps the file;
// these functions read, append to and trim its text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "claims/score_components.hpp"

namespace qm::kg {

enum class FormulaWinner : std::uint8_t { A, B };                    // "a", "b"
enum class UserDecision : std::uint8_t { PinA, PinB, PinBoth, Unpin };  // "pin_a", "pin_b", "pin_both", "unpin"
const json::Enum<FormulaWinner>& json_schema(json::For<FormulaWinner>);
const json::Enum<UserDecision>& json_schema(json::For<UserDecision>);

struct FeedbackEntry {
    std::int64_t ts = 0;
    std::string claim_a_id;
    std::string claim_b_id;
    FormulaWinner formula_winner = FormulaWinner::A;
    UserDecision user_decision = UserDecision::Unpin;
    claims::ScoreComponents winner_components;
    claims::ScoreComponents loser_components;
};
const json::Record<FeedbackEntry>& json_schema(json::For<FeedbackEntry>);

// Compact JSON object, keys in member order.
std::string write_feedback_entry(const FeedbackEntry& e);
// One object (or seven-value array) with white space around it; the error is the JSON reader's message.
Result<FeedbackEntry> read_feedback_entry(std::string_view json);

struct FeedbackReadResult {
    std::vector<FeedbackEntry> entries;
    std::vector<std::string> warnings;  // "line N: <reader message>", one per line that did not read
};
const json::Record<FeedbackReadResult>& json_schema(json::For<FeedbackReadResult>);

// Tolerant read of a whole log: blank lines are skipped silently, bad lines become warnings.
FeedbackReadResult read_jsonl(std::string_view content);
// {"entries":[...],"warnings":[...]}
std::string write_feedback_read_result(const FeedbackReadResult& r);

// Appends `line` and a line feed, first ending `existing`'s last line if it has no line feed. Shared by both
// JSON Lines logs; only the last byte of `existing` is looked at.
std::string append_line(std::string_view existing, std::string_view line);
std::string append_to_jsonl(std::string_view existing, const FeedbackEntry& entry);

// Keeps the newest `max_lines` non-empty lines. A log already within the limit comes back unchanged, byte for
// byte; a trimmed one loses its blank lines and ends with a line feed.
std::string rotate_if_needed(std::string_view content, std::uint64_t max_lines);

// ---- JSON entry points ----

// "invalid feedback entry JSON: ..." for a malformed entry; the existing text is never examined.
Result<std::string> append_feedback_json(std::string_view existing, std::string_view entry_json);

}  // namespace qm::kg
