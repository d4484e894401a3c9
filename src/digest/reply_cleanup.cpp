/*
 * Cleans up model replies so they can be read as JSON, and shortens message previews.
 * strip_code_fences only changes text that starts with three backquotes, and
 * salvage_json_container makes at most two parse attempts. The two list readers take the object it
 * returns, and truncate_message works on its own.
 */
#include "digest/reply_cleanup.hpp"

#include "base/unicode.hpp"

namespace qm::digest {

namespace {
constexpr std::string_view kFence = "```";
}

std::string strip_code_fences(std::string_view text) {
    if (!text.starts_with(kFence)) return std::string(text);
    // The fence line goes whole, language tag included; with no line break at all the backquotes stay.
    if (const std::size_t nl = text.find('\n'); nl != std::string_view::npos) text.remove_prefix(nl + 1);
    // Only a fence at the very end counts: text after the closing backquotes keeps them in place,
    // and a reply with no closing fence just loses its opening line.
    if (text.ends_with(kFence)) {
        text.remove_suffix(kFence.size());
        text = trim_white_space_end(text);
    }
    return std::string(text);
}

std::optional<json::Value> salvage_json_container(std::string_view text, char opening) {
    char closing;
    if (opening == '[') {
        closing = ']';
    } else if (opening == '{') {
        closing = '}';
    } else {
        return std::nullopt;
    }
    auto wanted = [opening](const json::Value& v) { return opening == '[' ? v.is_array() : v.is_object(); };

    // A reply that parses but is the other kind still gets the slice attempt: with '{' wanted,
    // [{"a":1}] fails the kind test and the slice {"a":1} is read instead.
    if (auto whole = json::parse(text); whole && wanted(*whole)) return std::move(*whole);

    // One fallback: the text between the first opening and the last closing bracket, for a reply with prose
    // around its JSON.
    const std::size_t first = text.find(opening);
    const std::size_t last = text.rfind(closing);
    // first >= last also covers a closing bracket that appears only before the first opening one,
    // as in "] text [".
    if (first == std::string_view::npos || last == std::string_view::npos || first >= last) return std::nullopt;
    if (auto inner = json::parse(text.substr(first, last - first + 1)); inner && wanted(*inner)) {
        return std::move(*inner);
    }
    return std::nullopt;
}

std::vector<std::string> extract_string_array(const json::Value& object, std::string_view key) {
    std::vector<std::string> out;
    if (!object.is_object()) return out;
    const json::Value* member = object.find(key);
    if (!member || !member->is_array()) return out;
    for (const json::Value& item : member->as_array()) {
        // Non-string items and empty strings are dropped without notice; duplicates are kept.
        if (item.is_string() && !item.as_string().empty()) out.push_back(item.as_string());
    }
    return out;
}

std::optional<std::vector<std::string>> non_empty_array(const json::Value& object, std::string_view key) {
    auto items = extract_string_array(object, key);
    if (items.empty()) return std::nullopt;
    return items;
}

std::string truncate_message(std::string_view text, std::size_t budget) {
    text = trim_white_space(text);
    if (text.size() <= budget) return std::string(text);
    std::size_t cut = budget;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    std::string out(text.substr(0, cut));
    out.append("...");
    return out;
}

}  // namespace qm::digest
