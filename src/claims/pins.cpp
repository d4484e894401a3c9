// Pin tier and pin configuration JSON.
#include "claims/pins.hpp"

namespace qm::claims {

// The tier descriptor dispatches on the "tier" key. Each json::when alternative binds one Kind
// value to its tag, and only the "soft" alternative names a member, so pinned_at is read and
// written for Soft alone.
const json::Tagged<PinTier>& json_schema(json::For<PinTier>) {
    using K = PinTier::Kind;
    static const json::Tagged<PinTier> t{
        "PinTier",
        "tier",
        json::when(&PinTier::kind, K::None, "none"),
        json::when(&PinTier::kind, K::Soft, "soft", json::field("pinned_at", &PinTier::pinned_at)),
        json::when(&PinTier::kind, K::Hard, "hard"),
    };
    return t;
}

const json::Record<PinConfig>& json_schema(json::For<PinConfig>) {
    // Built once, as a function-local static, on the first call; read_pin_config and
    // write_pin_config both reach it through json::read and json::write.
    static const json::Record<PinConfig> r{"PinConfig",
                                           json::field("soft_half_life_days", &PinConfig::soft_half_life_days),
                                           json::field("soft_max_boost", &PinConfig::soft_max_boost),
                                           json::field("hard_boost", &PinConfig::hard_boost)};
    return r;
}

Result<PinTier> read_pin_tier(std::string_view json) { return json::read<PinTier>(json); }

Result<PinConfig> read_pin_config(std::string_view json) { return json::read<PinConfig>(json); }

std::string write_pin_config(const PinConfig& config) { return json::write(config); }

}  // namespace qm::claims
