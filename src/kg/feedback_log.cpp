/*
 * Reads, writes, appends to and trims the text of a JSON Lines feedback log, leaving the file
 * itself to the host. The schemas below map the two enums to lower-case strings and set the field
 * order that json::write uses for each record. read_jsonl splits the text at line feeds and turns
 * each non-blank line into either an entry or a numbered warning. append_line and rotate_if_needed
 * work on raw text, so appending never re-reads the older lines.
 */
#include "kg/feedback_log.hpp"

#include "base/unicode.hpp"

namespace qm::kg {

const json::Enum<FormulaWinner>& json_schema(json::For<FormulaWinner>) {
    static const json::Enum<FormulaWinner> e{"FormulaWinner", {{FormulaWinner::A, "a"}, {FormulaWinner::B, "b"}}};
    return e;
}

const json::Enum<UserDecision>& json_schema(json::For<UserDecision>) {
    static const json::Enum<UserDecision> e{"UserDecision",
                                            {{UserDecision::PinA, "pin_a"},
                                             {UserDecision::PinB, "pin_b"},
                                             {UserDecision::PinBoth, "pin_both"},
                                             {UserDecision::Unpin, "unpin"}}};
    return e;
}

const json::Record<FeedbackEntry>& json_schema(json::For<FeedbackEntry>) {
    static const json::Record<FeedbackEntry> r{
        "FeedbackEntry",
        json::field("ts", &FeedbackEntry::ts),
        json::field("claim_a_id", &FeedbackEntry::claim_a_id),
        json::field("claim_b_id", &FeedbackEntry::claim_b_id),
        json::field("formula_winner", &FeedbackEntry::formula_winner),
        json::field("user_decision", &FeedbackEntry::user_decision),
        json::field("winner_components", &FeedbackEntry::winner_components),
        json::field("loser_components", &FeedbackEntry::loser_components)};
    return r;
}

const json::Record<FeedbackReadResult>& json_schema(json::For<FeedbackReadResult>) {
    static const json::Record<FeedbackReadResult> r{"ReadFeedbackJsonlResult",
                                                    json::field("entries", &FeedbackReadResult::entries),
                                                    json::field("warnings", &FeedbackReadResult::warnings)};
    return r;
}

std::string write_feedback_entry(const FeedbackEntry& e) { return json::write(e); }
Result<FeedbackEntry> read_feedback_entry(std::string_view text) { return json::read<FeedbackEntry>(text); }

FeedbackReadResult read_jsonl(std::string_view content) {
    FeedbackReadResult result;
    std::size_t number = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t end = content.find('\n', start);
        // For the last piece, passing npos as the length takes the rest of the text.
        std::string_view piece = content.substr(start, end == std::string_view::npos ? end : end - start);
        ++number;  // blank lines take a number too
        std::string_view line = trim_white_space(piece);
        if (!line.empty()) {
            auto entry = read_feedback_entry(line);
            if (entry) {
                result.entries.push_back(std::move(entry).value());
            } else {
                result.warnings.push_back("line " + std::to_string(number) + ": " + entry.error().message());
            }
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return result;
}

std::string write_feedback_read_result(const FeedbackReadResult& r) { return json::write(r); }

// Example: "a" plus "b" gives "a\nb\n", and "" plus "b" gives "b\n". The reserve covers both the
// line feed that may be inserted and the closing one.
std::string append_line(std::string_view existing, std::string_view line) {
    std::string out;
    out.reserve(existing.size() + line.size() + 2);
    out.append(existing);
    if (!existing.empty() && existing.back() != '\n') out.push_back('\n');
    out.append(line);
    out.push_back('\n');
    return out;
}

std::string append_to_jsonl(std::string_view existing, const FeedbackEntry& entry) {
    return append_line(existing, write_feedback_entry(entry));
}

// A zero limit yields an empty string, even when the content is already empty.
std::string rotate_if_needed(std::string_view content, std::uint64_t max_lines) {
    if (max_lines == 0) return {};
    // Non-empty pieces between line feeds; a piece of blanks or a lone carriage return still counts as a line.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // The `<=` bound makes the loop look at the text after the last line feed. When the content
    // ends with '\n', that last piece is empty and is not kept. Example: with "a\n\nb\nc" and a
    // limit of 2, the pieces are a, b and c, and the result is "b\nc\n". With a limit of 3 the
    // text comes back as it was, blank line and missing final line feed included.
    while (start <= content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string_view::npos) end = content.size();
        if (end > start) lines.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    if (lines.size() <= max_lines) return std::string(content);
    std::string out;
    // Here lines.size() is greater than max_lines, so the cast value fits and the subtraction
    // cannot wrap.
    for (std::size_t i = lines.size() - static_cast<std::size_t>(max_lines); i < lines.size(); ++i) {
        out.append(lines[i]);
        out.push_back('\n');
    }
    return out;
}

// The entry is parsed and then re-written, so the appended line is the canonical compact form
// rather than the bytes that were passed in.
Result<std::string> append_feedback_json(std::string_view existing, std::string_view entry_json) {
    auto entry = read_feedback_entry(entry_json);
    if (!entry) return Error::parse("invalid feedback entry JSON: " + entry.error().message());
    return append_to_jsonl(existing, *entry);
}

}  // namespace qm::kg
