/*
 * Defines the JSON schemas for the resolution weights, the weights file and counterexamples, and
 * wraps them in read, write and JSON-text entry points. It also learns new weights from user
 * corrections. A feedback entry becomes a Counterexample through feedback_to_counterexample, and
 * apply_feedback then shifts each weight toward the components on which the formula's loser scored
 * higher. parse_weights_file adds a version check on top of read_weights_file. Each *_json
 * function checks its inputs in argument order and prefixes a parse error with the name of the
 * input that failed.
 */
#include "kg/weights.hpp"

#include "kg/feedback_log.hpp"

namespace qm::kg {

const json::Record<ResolutionWeights>& json_schema(json::For<ResolutionWeights>) {
    static const json::Record<ResolutionWeights> r{"ResolutionWeights",
                                                   json::field("confidence", &ResolutionWeights::confidence),
                                                   json::field("corroboration", &ResolutionWeights::corroboration),
                                                   json::field("recency", &ResolutionWeights::recency),
                                                   json::field("validation", &ResolutionWeights::validation)};
    return r;
}

const json::Record<WeightsFile>& json_schema(json::For<WeightsFile>) {
    // Only last_tuning_ts has a default: when its key is missing it reads as 0, so files written
    // without that key still load.
    static const json::Record<WeightsFile> r{
        "WeightsFile",
        json::field("version", &WeightsFile::version),
        json::field("updated_at", &WeightsFile::updated_at),
        json::field("weights", &WeightsFile::weights),
        json::field("threshold_lower", &WeightsFile::threshold_lower),
        json::field("threshold_upper", &WeightsFile::threshold_upper),
        json::field("feedback_count", &WeightsFile::feedback_count),
        json::field("last_tuning_ts", &WeightsFile::last_tuning_ts).defaults_to(0)};
    return r;
}

const json::Enum<UserPinned>& json_schema(json::For<UserPinned>) {
    static const json::Enum<UserPinned> e{"UserPinned", {{UserPinned::Loser, "loser"}, {UserPinned::Both, "both"}}};
    return e;
}

const json::Record<Counterexample>& json_schema(json::For<Counterexample>) {
    static const json::Record<Counterexample> r{"Counterexample",
                                                json::field("formula_winner", &Counterexample::formula_winner),
                                                json::field("formula_loser", &Counterexample::formula_loser),
                                                json::field("user_pinned", &Counterexample::user_pinned)};
    return r;
}

std::string write_resolution_weights(const ResolutionWeights& w) { return json::write(w); }
Result<ResolutionWeights> read_resolution_weights(std::string_view text) { return json::read<ResolutionWeights>(text); }

// ---- the weights file ----

WeightsFile default_weights_file(std::int64_t now_unix_seconds) {
    // Every other member keeps its in-class default: version 1, the default weights, thresholds
    // 0.3 and 0.85, and a zero feedback count and tuning time.
    WeightsFile f;
    f.updated_at = now_unix_seconds;
    return f;
}

std::string write_weights_file(const WeightsFile& file) { return json::write(file); }
std::string serialize_weights_file(const WeightsFile& file) { return json::write_pretty(file); }
Result<WeightsFile> read_weights_file(std::string_view text) { return json::read<WeightsFile>(text); }

Result<WeightsFile> parse_weights_file(std::string_view content) {
    auto file = read_weights_file(content);
    if (!file) return Error::parse("failed to parse weights file: " + file.error().message());
    // The whole file is read before its version is looked at, so a malformed member is reported first.
    if (file->version != WEIGHTS_FILE_VERSION) {
        return Error::parse("unsupported weights file version: " + std::to_string(file->version) + " (expected " +
                            std::to_string(WEIGHTS_FILE_VERSION) + ")");
    }
    return file;
}

Result<std::string> parse_weights_file_json(std::string_view content) {
    auto file = parse_weights_file(content);
    // The error from parse_weights_file passes on unchanged, since it already carries its own
    // prefix.
    if (!file) return std::move(file).error();
    return write_weights_file(*file);
}

Result<std::string> serialize_weights_file_json(std::string_view file_json) {
    auto file = read_weights_file(file_json);
    // Unlike parse_weights_file_json this checks no version, so a readable file of any version is
    // pretty-printed.
    if (!file) return Error::parse("invalid weights file JSON: " + file.error().message());
    return serialize_weights_file(*file);
}

// ---- learning ----

namespace {

// Because nudge clamps the component difference to [-1, 1], one counterexample moves a weight by
// at most this much.
constexpr double kLearningRate = 0.02;
constexpr double kMinWeight = 0.05;
constexpr double kMaxWeight = 0.6;

// Lower bound first, then upper, as two plain comparisons (a NaN passes through both unchanged).
double clamp(double v, double lo, double hi) {
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    return v;
}

// Example: recency weight 0.40, loser recency 0.9, winner recency 0.4 gives d = 0.5 and a new
// weight of 0.41. A weight already at 0.6 with positive d stays at 0.6.
double nudge(double weight, double loser, double winner) {
    double d = clamp(loser - winner, -1.0, 1.0);
    return clamp(weight + kLearningRate * d, kMinWeight, kMaxWeight);
}

}  // namespace

ResolutionWeights apply_feedback(const ResolutionWeights& weights, const Counterexample& c) {
    // Pinning both claims states no preference between them, so the weights come back as given,
    // without any clamping.
    if (c.user_pinned == UserPinned::Both) return weights;
    const auto& win = c.formula_winner;
    const auto& lose = c.formula_loser;
    ResolutionWeights w;
    w.confidence = nudge(weights.confidence, lose.confidence, win.confidence);
    w.corroboration = nudge(weights.corroboration, lose.corroboration, win.corroboration);
    w.recency = nudge(weights.recency, lose.recency, win.recency);
    w.validation = nudge(weights.validation, lose.validation, win.validation);

    // The defaults sum to 1.0 and are left alone. If all four weights sit at 0.6, the sum is 2.4
    // and r = 1/2.4, so each becomes 0.25 and the sum returns to 1.0. A NaN sum fails both
    // comparisons and skips this step.
    const double sum = ((w.confidence + w.corroboration) + w.recency) + w.validation;
    if (sum < 0.9 || sum > 1.1) {
        // One pass only: after the clamps the sum may still lie outside the band, and that is accepted.
        const double r = 1.0 / sum;
        w.confidence = clamp(w.confidence * r, kMinWeight, kMaxWeight);
        w.corroboration = clamp(w.corroboration * r, kMinWeight, kMaxWeight);
        w.recency = clamp(w.recency * r, kMinWeight, kMaxWeight);
        w.validation = clamp(w.validation * r, kMinWeight, kMaxWeight);
    }
    return w;
}

std::optional<Counterexample> feedback_to_counterexample(const FeedbackEntry& entry) {
    // Left unset here; every case that reaches the return below assigns it first.
    UserPinned pinned;
    switch (entry.user_decision) {
        case UserDecision::PinBoth:
            pinned = UserPinned::Both;
            break;
        case UserDecision::PinA:
            // PinA teaches something only when the formula picked B; any other formula result
            // yields no example.
            if (entry.formula_winner != FormulaWinner::B) return std::nullopt;  // agreed with the formula
            pinned = UserPinned::Loser;
            break;
        case UserDecision::PinB:
            if (entry.formula_winner != FormulaWinner::A) return std::nullopt;
            pinned = UserPinned::Loser;
            break;
        case UserDecision::Unpin:
        default:
            return std::nullopt;
    }
    // The entry's winner and loser components are the formula's, so formula_loser holds the claim
    // the user preferred.
    return Counterexample{entry.winner_components, entry.loser_components, pinned};
}

std::string write_counterexample(const Counterexample& c) { return json::write(c); }
Result<Counterexample> read_counterexample(std::string_view text) { return json::read<Counterexample>(text); }

Result<std::string> apply_feedback_json(std::string_view weights_json, std::string_view counterexample_json) {
    auto weights = read_resolution_weights(weights_json);
    // The weights are parsed first, so when both inputs are invalid only the weights error is
    // reported.
    if (!weights) return Error::parse("invalid weights JSON: " + weights.error().message());
    auto counterexample = read_counterexample(counterexample_json);
    if (!counterexample) return Error::parse("invalid counterexample JSON: " + counterexample.error().message());
    return write_resolution_weights(apply_feedback(*weights, *counterexample));
}

Result<std::string> feedback_to_counterexample_json(std::string_view entry_json) {
    auto entry = read_feedback_entry(entry_json);
    if (!entry) return Error::parse("invalid feedback entry JSON: " + entry.error().message());
    auto counterexample = feedback_to_counterexample(*entry);
    // No counterexample is a success, returned as the JSON text null rather than as an error.
    if (!counterexample) return std::string("null");
    return write_counterexample(*counterexample);
}

}  // namespace qm::kg
