/*
 * Builds the plain-text recall block from a header with the current date and one "- [category]
 * (YYYY-MM-DD) text" line per memory read from a JSON array. Every output goes through small
 * append helpers writing into one string, so the public functions differ only in what they append.
 * Dates are whole UTC days since the epoch, turned into calendar dates by civil_from_days.
 */
#include "retrieval/recall_context.hpp"

#include <vector>

#include "base/clock.hpp"

namespace qm::retrieval {

namespace {

constexpr std::string_view kHeaderLine1 = "## Relevant memories from QuillMarrow\n";
constexpr std::string_view kHeaderBeforeDate = "The current date is ";
constexpr std::string_view kHeaderAfterDate =
    ". Each memory is tagged with the date it was recorded. When the question involves timing or duration, "
    "reason carefully about the dates and compute differences precisely.\n";

// v must be below 100. It always writes two digits, so 7 becomes "07".
void append_two_digits(std::string& out, unsigned v) {
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
}

void append_memory_date(std::string& out, std::int64_t unix_seconds) {
    // The upper bound keeps the year at four digits and the day number far from any overflow.
    if (unix_seconds <= 0 || unix_seconds > kRfc3339MaxSeconds) return;
    const CivilDate d = civil_from_days(unix_seconds / 86400);  // positive, so division is the floor
    const auto year = static_cast<unsigned>(d.year);
    // The year is written as two two-digit halves, so 2024 becomes "20" then "24".
    append_two_digits(out, year / 100);
    append_two_digits(out, year % 100);
    out += '-';
    append_two_digits(out, d.month);
    out += '-';
    append_two_digits(out, d.day);
}

void append_header(std::string& out, std::int64_t now_unix) {
    out += kHeaderLine1;
    out += kHeaderBeforeDate;
    // A now_unix out of range appends nothing, so the line reads "The current date is . Each
    // memory…".
    append_memory_date(out, now_unix);
    out += kHeaderAfterDate;
}

}  // namespace

const json::Record<RecallItem>& json_schema(json::For<RecallItem>) {
    static const json::Record<RecallItem> r{"RecallItem",
                                            json::field("category", &RecallItem::category).defaulted(),
                                            json::field("text", &RecallItem::text).defaulted(),
                                            json::field("created_at", &RecallItem::created_at).defaulted()};
    return r;
}

std::string format_memory_date(std::int64_t unix_seconds) {
    std::string out;
    append_memory_date(out, unix_seconds);
    return out;
}

std::string recall_context_header(std::int64_t now_unix) {
    std::string out;
    append_header(out, now_unix);
    return out;
}

std::string format_recall_context(std::string_view items_json, std::int64_t now_unix) {
    std::string out;
    append_header(out, now_unix);
    // A document that cannot be read shows no memories rather than failing the prompt it belongs to.
    Result<std::vector<RecallItem>> items = json::read<std::vector<RecallItem>>(items_json);
    if (!items) return out;

    std::size_t need = out.size();
    // Each line needs 19 fixed bytes: "- [", "] ", "(", a 10-byte date, ") " and a line feed. So
    // 20 per item is enough.
    for (const RecallItem& item : *items) need += item.category.size() + item.text.size() + 20;
    out.reserve(need);

    bool first = true;
    for (const RecallItem& item : *items) {
        if (!first) out += '\n';
        first = false;
        out += "- [";
        out += item.category;
        out += "] ";
        // date_at is the size just after '(' is appended. If append_memory_date writes nothing,
        // the size still equals it and the '(' is removed. For example, created_at 0 gives "-
        // [note] text".
        const std::size_t date_at = out.size() + 1;
        out += '(';
        append_memory_date(out, item.created_at);
        if (out.size() == date_at) {
            out.pop_back();  // no date: the line goes straight on to the text
        } else {
            out += ") ";
        }
        out += item.text;
    }
    return out;
}

}  // namespace qm::retrieval
