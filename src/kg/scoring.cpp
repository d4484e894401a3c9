/*
 * Scores a claim on four components and picks the stronger of two claims. compute_score_components
 * clamps confidence to [0, 1] and turns the corroboration count into a square root capped at 3. It
 * turns extraction age into a recency that is 1 when new and 0.5 at 30 days, and maps the source
 * agent to a fixed validation value. It then forms the weighted sum. resolve_pair computes this
 * for both claims at the same `now` and orders them. The _json entry points parse their inputs in
 * argument order and stop at the first Parse error.
 */
#include "kg/scoring.hpp"

#include <cmath>
#include <limits>

#include "base/clock.hpp"

namespace qm::kg {

// The field order here is the key order of the written JSON.
const json::Record<ResolutionOutcome>& json_schema(json::For<ResolutionOutcome>) {
    static const json::Record<ResolutionOutcome> r{
        "ResolutionOutcome",
        json::field("winner_id", &ResolutionOutcome::winner_id),
        json::field("loser_id", &ResolutionOutcome::loser_id),
        json::field("winner_score", &ResolutionOutcome::winner_score),
        json::field("loser_score", &ResolutionOutcome::loser_score),
        json::field("score_delta", &ResolutionOutcome::score_delta),
        json::field("winner_components", &ResolutionOutcome::winner_components),
        json::field("loser_components", &ResolutionOutcome::loser_components)};
    return r;
}

namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr double kRecencyHalfDays = 30.0;
constexpr double kMaxCorroboration = 3.0;

constexpr std::string_view kRememberTag = "quillmarrow_remember";
constexpr std::string_view kWikiCompilePrefix = "brisvane-wiki-compile";

// now - then without the undefined behaviour of signed overflow: `now` is any i64 the host passes, so the
// difference can leave the range; it saturates, keeping its sign (and so the future-claim rule).
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t d;
    if (!__builtin_sub_overflow(a, b, &d)) return d;
    // Overflow happens only when the signs differ. A negative b pushes the result past the
    // maximum, and a non-negative b pushes it below the minimum. Example: now = INT64_MAX and then
    // = -1 saturate to INT64_MAX.
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

// A NaN fails both comparisons and is returned unchanged.
double confidence_score(double cf) noexcept {
    if (cf < 0.0) cf = 0.0;
    if (cf > 1.0) cf = 1.0;
    return cf;
}

double corroboration_score(std::uint32_t cc) noexcept {
    // A count of 0 is treated as 1. Examples: 0 or 1 give 1.0, 4 gives 2.0, and 9 or more gives
    // 3.0 (16 would give 4 and is capped).
    const std::uint32_t count = cc <= 1 ? 1 : cc;
    const double s = std::sqrt(static_cast<double>(count));
    return s > kMaxCorroboration ? kMaxCorroboration : s;
}

double age_days(const std::optional<std::string>& extracted_at, std::int64_t now_unix_seconds) noexcept {
    // A missing or unparsable timestamp gets the fixed UNKNOWN_AGE_DAYS. A timestamp in the future
    // clamps to age 0, which gives a recency of 1.
    if (!extracted_at) return UNKNOWN_AGE_DAYS;
    const std::optional<Rfc3339Time> t = parse_rfc3339(*extracted_at);
    if (!t) return UNKNOWN_AGE_DAYS;
    const double days = static_cast<double>(saturating_sub(now_unix_seconds, t->unix_seconds)) / kSecondsPerDay;
    return days < 0.0 ? 0.0 : days;
}

// Example: an age of 0 gives 1.0, 30 days gives 0.5, and 90 days gives 0.25.
double recency_score(double age) noexcept { return 1.0 / (age / kRecencyHalfDays + 1.0); }

double validation_score(std::string_view source_agent) noexcept {
    // The tag must match exactly for 1.0, a prefix match gives 0.95, and anything else, including
    // an empty agent, gives 0.7.
    if (source_agent == kRememberTag) return 1.0;
    if (source_agent.starts_with(kWikiCompilePrefix)) return 0.95;
    return 0.7;
}

claims::ScoreComponents compute_score_components(const claims::Claim& claim, std::int64_t now_unix_seconds,
                                                 const ResolutionWeights& weights) noexcept {
    claims::ScoreComponents s;
    s.confidence = confidence_score(claim.confidence);
    s.corroboration = corroboration_score(claim.corroboration_count);
    s.recency = recency_score(age_days(claim.extracted_at, now_unix_seconds));
    s.validation = validation_score(claim.source_agent);
    // Built with -ffp-contract=off, so each product is rounded before it is added: the totals stored in logs
    // and compared across clients depend on it.
    const double c = s.confidence * weights.confidence;
    const double k = s.corroboration * weights.corroboration;
    const double r = s.recency * weights.recency;
    const double v = s.validation * weights.validation;
    // The parentheses fix the summation order, which also affects the rounded total.
    s.weighted_total = ((c + k) + r) + v;
    return s;
}

ResolutionOutcome resolve_pair(const claims::Claim& claim_a, std::string_view claim_a_id,
                               const claims::Claim& claim_b, std::string_view claim_b_id,
                               std::int64_t now_unix_seconds, const ResolutionWeights& weights) {
    claims::ScoreComponents a = compute_score_components(claim_a, now_unix_seconds, weights);
    claims::ScoreComponents b = compute_score_components(claim_b, now_unix_seconds, weights);
    ResolutionOutcome out;
    // `>=` is false for a NaN on either side, so b wins then.
    const bool a_wins = a.weighted_total >= b.weighted_total;
    out.winner_id = a_wins ? claim_a_id : claim_b_id;
    out.loser_id = a_wins ? claim_b_id : claim_a_id;
    out.winner_components = a_wins ? a : b;
    out.loser_components = a_wins ? b : a;
    out.winner_score = out.winner_components.weighted_total;
    out.loser_score = out.loser_components.weighted_total;
    // The delta is never negative unless a NaN is involved.
    out.score_delta = out.winner_score - out.loser_score;
    return out;
}

std::string write_resolution_outcome(const ResolutionOutcome& outcome) { return json::write(outcome); }

// ---- JSON entry points ----

std::string default_resolution_weights_json() { return write_resolution_weights(kDefaultResolutionWeights); }

Result<std::string> compute_score_components_json(std::string_view claim_json, std::int64_t now_unix_seconds,
                                                  std::string_view weights_json) {
    Result<claims::Claim> claim = claims::read_claim(claim_json);
    if (!claim) return Error::parse("invalid claim JSON: " + claim.error().message());
    Result<ResolutionWeights> weights = read_resolution_weights(weights_json);
    if (!weights) return Error::parse("invalid weights JSON: " + weights.error().message());
    return claims::write_score_components(compute_score_components(*claim, now_unix_seconds, *weights));
}

// Both claims are parsed before the weights, so a bad claim_a hides errors in claim_b and in the
// weights.
Result<std::string> resolve_pair_json(std::string_view claim_a_json, std::string_view claim_a_id,
                                      std::string_view claim_b_json, std::string_view claim_b_id,
                                      std::int64_t now_unix_seconds, std::string_view weights_json) {
    Result<claims::Claim> a = claims::read_claim(claim_a_json);
    if (!a) return Error::parse("invalid claim_a JSON: " + a.error().message());
    Result<claims::Claim> b = claims::read_claim(claim_b_json);
    if (!b) return Error::parse("invalid claim_b JSON: " + b.error().message());
    Result<ResolutionWeights> weights = read_resolution_weights(weights_json);
    if (!weights) return Error::parse("invalid weights JSON: " + weights.error().message());
    return write_resolution_outcome(resolve_pair(*a, claim_a_id, *b, claim_b_id, now_unix_seconds, *weights));
}

}  // namespace qm::kg
