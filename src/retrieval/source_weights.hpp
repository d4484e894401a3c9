// Per-fact factors that a host combines with reranked scores: the provenance weight of a source, and the boost of a
// pinned fact at a given time. Pure functions of their arguments; none reads the clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "claims/pins.hpp"

namespace qm::retrieval {

// The weight of a source named leniently (trimmed, ASCII case-folded, ' ' and '_' read as '-'); a text that names
// no source counts as user-inferred (0.95).
double source_weight(std::string_view source);
// The weight of a fact that has no source at all (0.85).
double legacy_claim_fallback_weight() noexcept;

// 90 days, 1.5, 1.5.
claims::PinConfig default_pin_config() noexcept;

// none: 1.0; hard: hard_boost; soft: the excess of soft_max_boost over 1 halves every soft_half_life_days days of
// age (now - pinned_at, saturating), soft_max_boost itself for an age <= 0 or a half-life of 0. Not clamped.
double pin_boost(const claims::PinTier& tier, std::int64_t now_unix, const claims::PinConfig& config) noexcept;
// The same on JSON texts. The tier is read first: "invalid PinTier json: {}", then "invalid PinConfig json: {}"
// (the configuration must be valid for every tier), each with the JSON reader's message.
Result<double> pin_boost_json(std::string_view tier_json, std::int64_t now_unix, std::string_view config_json);

}  // namespace qm::retrieval
