/*
 * Maps source names to provenance weights through the claims source parser and computes pin
 * boosts. The JSON entry point parses the tier and then the configuration before handing both to
 * pin_boost.
 */
#include "retrieval/source_weights.hpp"

#include <cmath>
#include <limits>

#include "claims/memory_claim_v1.hpp"
#include "retrieval/reranker.hpp"

namespace qm::retrieval {
namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr double kMinusLn2 = -0.6931471805599453;

// now - then without overflow: a pin set at the far end of the range simply counts as infinitely old (or new).
std::int64_t saturating_sub(std::int64_t now, std::int64_t then) noexcept {
    std::int64_t out;
    if (!__builtin_sub_overflow(now, then, &out)) return out;
    // Overflow can only happen when the signs differ: a negative `then` means the true difference
    // is too large and positive. For example, now 0 with then INT64_MIN gives INT64_MAX.
    return then < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

double source_weight(std::string_view source) {
    return source_weight_of(claims::memory_source_from_str_lossy(source));
}

double legacy_claim_fallback_weight() noexcept {
    return kLegacyClaimFallbackWeight;
}

claims::PinConfig default_pin_config() noexcept {
    return claims::PinConfig{90, 1.5, 1.5};
}

double pin_boost(const claims::PinTier& tier, std::int64_t now_unix, const claims::PinConfig& config) noexcept {
    switch (tier.kind) {
        case claims::PinTier::Kind::None: return 1.0;
        case claims::PinTier::Kind::Hard: return config.hard_boost;
        case claims::PinTier::Kind::Soft: break;
    }
    const double age_days = static_cast<double>(saturating_sub(now_unix, tier.pinned_at)) / kSecondsPerDay;
    // A pin stamped in the future, or exactly now, takes the full boost below.
    if (age_days > 0.0 && config.soft_half_life_days != 0) {
        const double half_life = static_cast<double>(config.soft_half_life_days);
        // With soft_max_boost 1.5 and a half-life of 90, an age of 90 days gives 0.5 × 0.5 + 1 =
        // 1.25, and 180 days gives 1.125.
        return (config.soft_max_boost - 1.0) * std::exp((age_days * kMinusLn2) / half_life) + 1.0;
    }
    return config.soft_max_boost;
}

Result<double> pin_boost_json(std::string_view tier_json, std::int64_t now_unix, std::string_view config_json) {
    auto tier = claims::read_pin_tier(tier_json);
    if (!tier) return Error::parse("invalid PinTier json: " + tier.error().message());
    auto config = claims::read_pin_config(config_json);
    if (!config) return Error::parse("invalid PinConfig json: " + config.error().message());
    // Both texts must parse even for a None tier, which needs no configuration.
    return pin_boost(*tier, now_unix, *config);
}

}  // namespace qm::retrieval
