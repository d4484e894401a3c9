// Pin requests in a user's own words: "remember this", "unpin that", "make that a hard pin".
//
// A fixed phrase table, no model and no scoring: the utterance is lower-cased and the first listed phrase that
// occurs in it anywhere (no word boundaries) decides. Lists are tried tier swap to hard, tier swap to soft, hard,
// unpin, soft, so the more specific request wins when an utterance holds several.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace qm::retrieval {

enum class PinIntentKind { Soft, Hard, Unpin, TierSwapToHard, TierSwapToSoft };
const json::Enum<PinIntentKind>& json_schema(json::For<PinIntentKind>);

// Written as {"kind":"soft","matched_phrase":"remember this"}; the phrase is the listed one, not the user's text.
struct PinIntent {
    PinIntentKind kind;
    std::string matched_phrase;
    friend bool operator==(const PinIntent&, const PinIntent&) = default;
};
const json::Record<PinIntent>& json_schema(json::For<PinIntent>);

// The phrase lists, one per kind, all lower case, each in the order in which its phrases are tried.
struct PinIntentGrammar {
    std::span<const std::string_view> soft;
    std::span<const std::string_view> hard;
    std::span<const std::string_view> unpin;
    std::span<const std::string_view> tier_swap_to_hard;
    std::span<const std::string_view> tier_swap_to_soft;

    static const PinIntentGrammar& standard() noexcept;
};

// The first phrase of `phrases`, in list order, that occurs in `text` as a contiguous run of bytes.
std::optional<std::string_view> first_match(std::string_view text, std::span<const std::string_view> phrases) noexcept;

// The request an utterance carries, or none (also for an empty or white-space-only text). Never fails.
std::optional<PinIntent> classify_pin_intent(std::string_view text);

}  // namespace qm::retrieval
