/*
 * Reads the model's debrief reply into a short list of items. The reply is trimmed, stripped of a
 * code fence and parsed as JSON, and each array element is then filtered: its text must be long
 * enough, is cut to a byte cap at a UTF-8 boundary, and gets an importance from importance_of and
 * a type. Elements failing any check are skipped silently, and the walk ends once kDebriefMaxItems
 * items are kept.
 */
#include "digest/debrief.hpp"

#include <algorithm>
#include <optional>

#include "base/json.hpp"
#include "base/unicode.hpp"
#include "digest/reply_cleanup.hpp"

namespace qm::digest {

namespace {

constexpr std::uint8_t kDefaultImportance = 7;
constexpr std::uint64_t kMinKeptImportance = 6;
constexpr std::uint64_t kMaxImportance = 10;

// The element's importance, or none when it asks for the element to be dropped.
std::optional<std::uint8_t> importance_of(const json::Value& element) {
    const json::Value* v = element.find("importance");
    // Only a non-negative integer token counts; "-0", fractions, strings and the rest mean the default.
    if (!v || !v->is_u64()) return kDefaultImportance;
    const std::uint64_t q = *v->get_u64();
    if (q < kMinKeptImportance) return std::nullopt;
    return static_cast<std::uint8_t>(std::min(q, kMaxImportance));
}

}  // namespace

std::string_view to_string(DebriefType type) noexcept {
    return type == DebriefType::Summary ? "summary" : "context";
}

std::vector<DebriefItem> parse_debrief_response(std::string_view response) {
    std::vector<DebriefItem> items;
    const std::string cleaned = strip_code_fences(trim_white_space(response));
    auto value = json::parse(cleaned);
    if (!value || !value->is_array()) return items;

    for (const json::Value& element : value->as_array()) {
        const json::Value* text_member = element.find("text");
        if (!text_member || !text_member->is_string()) continue;
        std::string_view text = trim_white_space(text_member->as_string());
        if (text.size() < kDebriefMinTextBytes) continue;
        if (text.size() > kDebriefMaxTextBytes) {
            std::size_t cut = kDebriefMaxTextBytes;
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
            text = text.substr(0, cut);
        }
        const auto importance = importance_of(element);
        // The importance check comes after the length checks, so an element with too little text
        // is skipped whatever its importance.
        if (!importance) continue;
        const json::Value* type = element.find("type");
        const bool summary = type && type->is_string() && type->as_string() == "summary";
        items.push_back(DebriefItem{std::string(text), summary ? DebriefType::Summary : DebriefType::Context,
                                    *importance});
        // The cap counts kept items, not elements examined, so skipped elements do not use up any
        // of the five places.
        if (items.size() == kDebriefMaxItems) break;
    }
    return items;
}

}  // namespace qm::digest
