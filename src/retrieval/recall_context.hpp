// Recall context: the block of plain text that puts retrieved memories into the model's prompt.
//
// A two-line header carrying today's date, then one line per memory with its category, the day it was recorded
// and its text. Nothing here reads the clock (the current time is an argument) and nothing fails: a date that
// cannot be shown is an empty text, and an items document that cannot be read leaves the header alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace qm::retrieval {

// One memory to show. Every key may be absent (empty text, time 0); unknown keys are ignored, a repeated key is
// an error. Also readable as an array [category, text, created_at] with trailing elements left off.
struct RecallItem {
    std::string category;
    std::string text;
    std::int64_t created_at = 0;  // Unix seconds, UTC
};
const json::Record<RecallItem>& json_schema(json::For<RecallItem>);

// "YYYY-MM-DD" of the UTC day holding the instant; "" for a time <= 0 or after 9999-12-31T23:59:59Z.
std::string format_memory_date(std::int64_t unix_seconds);

// The two header lines, each ending in a line feed, with today's date (possibly empty) in the second.
std::string recall_context_header(std::int64_t now_unix);

// The header followed by one line per item of `items_json` (a JSON array of RecallItem), in the given order,
// joined by line feeds with none after the last. Any fault in the document gives the header alone.
std::string format_recall_context(std::string_view items_json, std::int64_t now_unix);

}  // namespace qm::retrieval
