// A claim's pin tier and the pin-boost configuration. The retrieval code computes the boost; this is only the
// records and their JSON forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace qm::claims {

// Tagged by "tier": {"tier":"none"}, {"tier":"soft","pinned_at":<i64>}, {"tier":"hard"} (or ["soft",1000]).
struct PinTier {
    enum class Kind : std::uint8_t { None, Soft, Hard };
    Kind kind = Kind::None;
    std::int64_t pinned_at = 0;  // Unix seconds; meaningful for Soft only

    static PinTier none() noexcept { return {Kind::None, 0}; }
    static PinTier soft(std::int64_t pinned_at) noexcept { return {Kind::Soft, pinned_at}; }
    static PinTier hard() noexcept { return {Kind::Hard, 0}; }
    friend bool operator==(const PinTier&, const PinTier&) = default;
};

struct PinConfig {
    std::uint32_t soft_half_life_days = 0;
    double soft_max_boost = 0.0;
    double hard_boost = 0.0;

    friend bool operator==(const PinConfig&, const PinConfig&) = default;
};

const json::Tagged<PinTier>& json_schema(json::For<PinTier>);
const json::Record<PinConfig>& json_schema(json::For<PinConfig>);

// Whole-text readers; errors are the JSON reader's messages.
Result<PinTier> read_pin_tier(std::string_view json);
Result<PinConfig> read_pin_config(std::string_view json);
// {"soft_half_life_days":90,"soft_max_boost":1.5,"hard_boost":1.5}; a non-finite float is written as null.
std::string write_pin_config(const PinConfig& config);

}  // namespace qm::claims
