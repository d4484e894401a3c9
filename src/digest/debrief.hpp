// The model's reply to the debrief prompt: at most five summary or context items that turn-by-turn extraction
// missed. The reply is free text from the model, so reading it never fails: anything unusable is skipped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm::digest {

enum class DebriefType : std::uint8_t { Summary, Context };

struct DebriefItem {
    std::string text;          // trimmed, 5 to 512 bytes
    DebriefType type = DebriefType::Context;
    std::uint8_t importance = 7;  // 6 to 10
    friend bool operator==(const DebriefItem&, const DebriefItem&) = default;
};

// "summary" or "context".
std::string_view to_string(DebriefType type) noexcept;

// Limits of an accepted item.
inline constexpr std::size_t kDebriefMinTextBytes = 5;
inline constexpr std::size_t kDebriefMaxTextBytes = 512;
inline constexpr std::size_t kDebriefMaxItems = 5;

// Trims the reply, strips a surrounding code fence and reads it as one JSON array. Each element needs a string
// "text" of at least 5 bytes once trimmed (cut back to 512 bytes at a character boundary); "type" is summary only
// when exactly "summary"; a non-negative integer "importance" of 5 or less drops the element, larger ones are
// capped at 10, and anything else means 7. Stops at five items. Not an array, or not JSON: no items.
std::vector<DebriefItem> parse_debrief_response(std::string_view response);

}  // namespace qm::digest
