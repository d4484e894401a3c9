// Resolution weights, the weights file that keeps them, and learning new weights from user corrections.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "claims/score_components.hpp"

namespace qm::kg {

struct FeedbackEntry;

// How much each score component counts in a claim's weighted total. Any numbers are accepted and used
// unchanged; learning keeps them within [0.05, 0.6] and their sum near 1.
struct ResolutionWeights {
    double confidence = 0.25;
    double corroboration = 0.15;
    double recency = 0.40;
    double validation = 0.20;

    friend bool operator==(const ResolutionWeights&, const ResolutionWeights&) = default;
};

inline constexpr ResolutionWeights kDefaultResolutionWeights{};

// All four keys required; nests as the `weights` member of the weights file.
const json::Record<ResolutionWeights>& json_schema(json::For<ResolutionWeights>);

// Compact JSON object, keys in member order.
std::string write_resolution_weights(const ResolutionWeights& w);
// One object (or array of four numbers) with white space around it; the error carries the JSON reader's
// message with its position, without any prefix.
Result<ResolutionWeights> read_resolution_weights(std::string_view json);

// ---- the weights file ----

inline constexpr std::uint32_t WEIGHTS_FILE_VERSION = 1;

struct WeightsFile {
    std::uint32_t version = WEIGHTS_FILE_VERSION;
    std::int64_t updated_at = 0;
    ResolutionWeights weights;
    double threshold_lower = 0.3;
    double threshold_upper = 0.85;
    std::uint32_t feedback_count = 0;
    std::int64_t last_tuning_ts = 0;  // 0 when the key is missing

    friend bool operator==(const WeightsFile&, const WeightsFile&) = default;
};

const json::Record<WeightsFile>& json_schema(json::For<WeightsFile>);

WeightsFile default_weights_file(std::int64_t now_unix_seconds);
// Compact JSON, keys in member order.
std::string write_weights_file(const WeightsFile& file);
// The stored form: two-space indented, no line feed after the closing brace.
std::string serialize_weights_file(const WeightsFile& file);
// Reads any version; the error is the JSON reader's message alone.
Result<WeightsFile> read_weights_file(std::string_view json);
// Reads a file for use: Parse errors "failed to parse weights file: ..." and
// "unsupported weights file version: N (expected 1)".
Result<WeightsFile> parse_weights_file(std::string_view content);

// JSON entry points: the normalised compact file, and the pretty form of any readable file
// ("invalid weights file JSON: ..." otherwise).
Result<std::string> parse_weights_file_json(std::string_view content);
Result<std::string> serialize_weights_file_json(std::string_view file_json);

// ---- learning ----

enum class UserPinned : std::uint8_t { Loser, Both };  // "loser", "both"
const json::Enum<UserPinned>& json_schema(json::For<UserPinned>);

struct Counterexample {
    claims::ScoreComponents formula_winner;
    claims::ScoreComponents formula_loser;
    UserPinned user_pinned = UserPinned::Loser;
};
const json::Record<Counterexample>& json_schema(json::For<Counterexample>);

std::string write_counterexample(const Counterexample& c);
Result<Counterexample> read_counterexample(std::string_view json);

// Moves each weight by 0.02 per unit of (loser - winner) component difference (clamped to [-1, 1]), keeps each
// weight within [0.05, 0.6], and renormalises once when the sum leaves [0.9, 1.1]. "both" changes nothing.
ResolutionWeights apply_feedback(const ResolutionWeights& weights, const Counterexample& counterexample);
// The training example a correction gives, or nothing when the user agreed with the formula or unpinned.
std::optional<Counterexample> feedback_to_counterexample(const FeedbackEntry& entry);

// "invalid weights JSON: ..." then "invalid counterexample JSON: ..."; the new weights, compact.
Result<std::string> apply_feedback_json(std::string_view weights_json, std::string_view counterexample_json);
// "invalid feedback entry JSON: ..."; the counterexample JSON or the text null.
Result<std::string> feedback_to_counterexample_json(std::string_view entry_json);

}  // namespace qm::kg
