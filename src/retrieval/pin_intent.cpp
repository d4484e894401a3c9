/*
 * Matches an utterance against fixed lists of lower-case phrases to decide whether it asks to pin,
 * unpin or change a pin's tier, and registers how those results are read and written as JSON.
 * classify_pin_intent lower-cases the text, takes the static grammar from
 * PinIntentGrammar::standard, and asks first_match of each list in a fixed order; the first list
 * with a hit decides, and its listed phrase is reported. The only state is the function-local
 * statics: the grammar and the two schemas.
 */
#include "retrieval/pin_intent.hpp"

#include <array>

#include "base/unicode.hpp"

namespace qm::retrieval {

namespace {

// The apostrophes are ASCII (U+0027); a typographic one does not match. Order within a list is significant.
constexpr std::array<std::string_view, 7> kSoft = {"remember this",   "pin this",      "remember that i",
                                                   "save that for later", "don't forget i", "dont forget i",
                                                   "pin that"};
// "this is a permanent rule" comes before "permanent rule", so text holding it reports the longer
// phrase. The "rule of thumb" entries need a following colon or comma; the bare words match
// nothing.
constexpr std::array<std::string_view, 6> kHard = {"always remember i", "never forget i", "this is a permanent rule",
                                                   "permanent rule",    "rule of thumb:", "rule of thumb,"};
// "i changed my mind about" counts as unpin even though it names no pin.
constexpr std::array<std::string_view, 6> kUnpin = {"unpin that",          "unpin this",
                                                    "no longer pin",       "remove pin from",
                                                    "remove the pin from", "i changed my mind about"};
constexpr std::array<std::string_view, 4> kTierSwapToHard = {"make that a hard pin", "make this a hard pin",
                                                             "promote that pin", "upgrade that pin to hard"};
constexpr std::array<std::string_view, 3> kTierSwapToSoft = {"downgrade that pin to soft", "make that a soft pin",
                                                             "make this a soft pin"};

}  // namespace

const json::Enum<PinIntentKind>& json_schema(json::For<PinIntentKind>) {
    static const json::Enum<PinIntentKind> e{"PinIntentKind",
                                             {{PinIntentKind::Soft, "soft"},
                                              {PinIntentKind::Hard, "hard"},
                                              {PinIntentKind::Unpin, "unpin"},
                                              {PinIntentKind::TierSwapToHard, "tier_swap_to_hard"},
                                              {PinIntentKind::TierSwapToSoft, "tier_swap_to_soft"}}};
    return e;
}

const json::Record<PinIntent>& json_schema(json::For<PinIntent>) {
    static const json::Record<PinIntent> r{"PinIntent", json::field("kind", &PinIntent::kind),
                                           json::field("matched_phrase", &PinIntent::matched_phrase)};
    return r;
}

const PinIntentGrammar& PinIntentGrammar::standard() noexcept {
    // The spans view the namespace-scope constexpr arrays, so they stay valid for the whole run of
    // the program.
    static const PinIntentGrammar g{kSoft, kHard, kUnpin, kTierSwapToHard, kTierSwapToSoft};
    return g;
}

std::optional<std::string_view> first_match(std::string_view text, std::span<const std::string_view> phrases) noexcept {
    for (std::string_view phrase : phrases) {
        // A plain substring search with no word boundaries: "unpin this" holds "pin this", which
        // is why classify_pin_intent tries unpin before soft.
        if (text.find(phrase) != std::string_view::npos) return phrase;
    }
    return std::nullopt;
}

std::optional<PinIntent> classify_pin_intent(std::string_view text) {
    // Full Unicode lower-casing, so "Remember This" matches "remember this". The emptiness test
    // runs on the lowered copy.
    const std::string lowered = to_lower_full(text);
    if (trim_white_space(lowered).empty()) return std::nullopt;

    const PinIntentGrammar& g = PinIntentGrammar::standard();
    // Swaps first: "make that a hard pin" must not read as a plain hard pin; unpin before soft, since
    // "unpin this" holds "pin this".
    const std::pair<PinIntentKind, std::span<const std::string_view>> order[] = {
        {PinIntentKind::TierSwapToHard, g.tier_swap_to_hard},
        {PinIntentKind::TierSwapToSoft, g.tier_swap_to_soft},
        {PinIntentKind::Hard, g.hard},
        {PinIntentKind::Unpin, g.unpin},
        {PinIntentKind::Soft, g.soft},
    };
    for (const auto& [kind, phrases] : order) {
        // Example: "Please UNPIN THIS" lowers to "please unpin this". Both swap lists and the hard
        // list miss, and unpin hits, giving {Unpin, "unpin this"}.
        if (auto phrase = first_match(lowered, phrases)) return PinIntent{kind, std::string(*phrase)};
    }
    return std::nullopt;
}

}  // namespace qm::retrieval
