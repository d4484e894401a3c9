// Reading an exported Gemini history: the Takeout "My Activity" HTML page, the My Activity JSON export and
// saved-info text pasted by the user. Content problems never fail a call: they land in the result's warnings
// and errors.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "digest/imported_sessions.hpp"

namespace qm::digest {

inline constexpr std::string_view kFormatTakeoutHtml = "gemini-takeout-html";
inline constexpr std::string_view kFormatMyActivityJson = "gemini-my-activity-json";
inline constexpr std::string_view kFormatSavedInfoText = "gemini-saved-info-text";

// Picks the form of `input` and reads it.
ParseResult parse_gemini(std::string_view input);

ParseResult parse_gemini_html(std::string_view input);
ParseResult parse_gemini_json(std::string_view json_text);
ParseResult parse_gemini_saved_info(std::string_view input);

// Cleans one HTML text: line-break, block-end and rule tags become line breaks, other tags go, the six
// entities are decoded once, runs of three or more line breaks shrink to two, and the result is trimmed.
// Tags are removed before entities are decoded so that an escaped tag the user typed survives as text.
std::string clean_html_text(std::string_view html);

// Decodes &#39; &quot; &amp; &lt; &gt; &nbsp; in one left-to-right pass (no entity is decoded twice).
std::string decode_entities(std::string_view text);

// Month number (1-12) of a month name in one of the export's languages, from its lower-cased first letters.
std::optional<unsigned> month_from_name(std::string_view name);

// The time of a Takeout entry from its date groups, read as UTC whatever zone the page names.
struct EntryTime {
    std::string iso;  // "YYYY-MM-DDTHH:MM:SS+00:00"
    std::int64_t unix_seconds;
};
std::optional<EntryTime> takeout_entry_time(std::string_view day, std::string_view month_name,
                                            std::string_view year, std::string_view hour,
                                            std::string_view minute, std::string_view second);

}  // namespace qm::digest
