// Cleanup of language-model replies before they are read as JSON, and cutting of long message texts.
//
// A model asked for JSON often wraps it in a Markdown code fence or puts a sentence before or after it. The
// reply parsers trim the reply, strip a surrounding fence, then salvage the wanted JSON container; previews of
// long messages are trimmed and cut to a byte budget at a character boundary. Nothing here fails.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace qm::digest {

// Removes a surrounding Markdown code fence. The caller passes a text already trimmed at both ends. A text not
// starting with three backquotes is returned unchanged; otherwise the opening fence line (with its language
// tag) goes, and three closing backquotes at the very end go together with the white space before them.
std::string strip_code_fences(std::string_view text);

// Reads `text` as one JSON value of the wanted kind (`opening` '[' for an array, '{' for an object). Failing
// that, reads once more the slice from the first opening bracket to the last closing one. Anything else: none.
std::optional<json::Value> salvage_json_container(std::string_view text, char opening);

// The non-empty strings of the array member `key` of `object`, in order, unchanged; empty when the member is
// missing or not an array (or `object` is no object).
std::vector<std::string> extract_string_array(const json::Value& object, std::string_view key);

// Like extract_string_array, but none instead of an empty list.
std::optional<std::vector<std::string>> non_empty_array(const json::Value& object, std::string_view key);

// The text trimmed at both ends; when longer than `budget` bytes, cut back to a character boundary at or below
// the budget and followed by "...".
std::string truncate_message(std::string_view text, std::size_t budget);

}  // namespace qm::digest
