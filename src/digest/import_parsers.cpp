/*
 * Turns Gemini exports into a ParseResult of chunked messages, in one of three forms: a Takeout
 * HTML page, a My Activity JSON file, or pasted saved-info text. parse_gemini picks the form from
 * the first non-white-space character, falling back to an "outer-cell" search and then to
 * saved-info text. The HTML and JSON readers both build one Entry per usable exchange (user text,
 * assistant text, optional UTC time), then hand the list to sort_entries and entries_to_chunks.
 * Saved-info lines become user messages grouped by kMessagesPerChunk. All regular expressions live
 * in one Patterns object that is compiled once and shared by every call.
 */
#include "digest/import_parsers.hpp"

#include <re2/re2.h>

#include <array>
#include <charconv>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/unicode.hpp"

namespace qm::digest {

namespace {

// RE2's \s and \d are ASCII-only; exports carry no-break and ideographic spaces and non-ASCII digits, so the
// patterns spell out the Unicode White_Space property and decimal digits (Nd).
#define QM_WS "[\\t-\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]"
#define QM_DIGIT "\\p{Nd}"

struct Patterns {
    // Start of the user's prompt in a Takeout block.
    RE2 prompted{"Prompted" QM_WS};
    // The entry's date and time: day, month name, year, hour, minute, second, then a zone abbreviation.
    RE2 timestamp{"(" QM_DIGIT "{1,2})" QM_WS "+(\\p{L}{3,})" QM_WS "+(" QM_DIGIT "{4})," QM_WS "+(" QM_DIGIT
                  "{2}):(" QM_DIGIT "{2}):(" QM_DIGIT "{2})" QM_WS "+\\p{L}+"};
    // A line-break tag, with white space around it, at the very start of the response.
    RE2 leading_break{"(?i)^" QM_WS "*<br" QM_WS "*/?>" QM_WS "*"};
    // Where the response cell ends.
    RE2 response_end{"(?s)</div>" QM_WS "*<div class=\"content-cell"};
    // clean_html_text applies these in order: breaks and block ends become newlines, rules become
    // "---" lines, any remaining tag is dropped, and runs of three or more newlines are squeezed
    // to two.
    RE2 line_break{"(?i)<br" QM_WS "*/?>"};
    RE2 block_end{"(?i)</(?:p|li|h[1-6])>"};
    RE2 horizontal_rule{"(?i)<hr" QM_WS "*/?>"};
    RE2 tag{"<[^>]+>"};
    RE2 newline_run{"\\n{3,}"};
};

#undef QM_WS
#undef QM_DIGIT

// Built on first use; a function-local static is initialised once even when threads race to it.
const Patterns& patterns() {
    static const Patterns p;
    return p;
}

// Conversions between string_view and StringPiece that point at the same bytes, so the source text
// must outlive the result.
re2::StringPiece piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }
std::string_view view(re2::StringPiece s) { return std::string_view(s.data(), s.size()); }

// Byte range of the leftmost match of `re` in `text`, if any, and its first `ngroups` capture groups.
struct Span {
    // Byte offsets into the searched text; end is one past the match.
    std::size_t begin, end;
};
std::optional<Span> find(const RE2& re, std::string_view text, re2::StringPiece* groups = nullptr,
                         int ngroups = 0) {
    // Slot 0 holds the whole match and the rest hold up to seven groups; the timestamp pattern
    // uses six.
    std::array<re2::StringPiece, 8> sub;
    int n = 1 + ngroups;
    // UNANCHORED lets the match start anywhere in the text; n = 1 + ngroups asks RE2 to fill the
    // whole match plus the requested groups.
    if (!re.Match(piece(text), 0, text.size(), RE2::UNANCHORED, sub.data(), n)) return std::nullopt;
    for (int g = 0; g < ngroups; ++g) groups[g] = sub[g + 1];
    // The match points into `text`, so pointer subtraction gives its byte offset.
    std::size_t b = static_cast<std::size_t>(sub[0].data() - text.data());
    return Span{b, b + sub[0].size()};
}

void replace_all(std::string& text, const RE2& re, std::string_view replacement) {
    // GlobalReplace reads backslash escapes in the rewrite; ours are literal texts without backslashes.
    RE2::GlobalReplace(&text, re, piece(replacement));
}

// The first `n` code points of `text` (all of it when shorter).
std::string_view first_chars(std::string_view text, std::size_t n) {
    // pos counts bytes and utf8_next steps one code point, so the cut falls between characters:
    // the first 3 characters of "déc" are 4 bytes.
    std::size_t pos = 0;
    for (std::size_t k = 0; k < n && pos < text.size(); ++k) utf8_next(text, pos);
    return text.substr(0, pos);
}

bool starts_with_white_space(std::string_view text) {
    // An empty remainder counts as no white space, so a bare "Prompted" title or a lone "-" line
    // has no marker.
    if (text.empty()) return false;
    std::size_t pos = 0;
    return is_white_space(utf8_next(text, pos));
}

// The instant in UTC with the offset +00:00 and a fraction only when it has one; a leap second keeps its :60.
std::optional<std::string> utc_offset_text(const Rfc3339Time& t) {
    auto text = format_rfc3339_offset(t.unix_seconds, t.nanos);
    // Overwrites the two seconds digits only, whatever the formatter wrote there; the offset and
    // any fraction are kept.
    if (text && t.leap_second) text->replace(17, 2, "60");  // "YYYY-MM-DDTHH:MM:" is 17 bytes
    return text;
}

// Unsigned decimal of ASCII digits only; anything else (non-ASCII digits included) reads as 0.
template <class T>
T ascii_number(std::string_view digits) {
    T v{};
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // A partial read such as "12a", an overflow, or empty text all give 0 rather than a prefix
    // value.
    if (ec != std::errc() || end != digits.data() + digits.size()) return T{};
    return v;
}

}  // namespace

// ---- dates ----

std::optional<unsigned> month_from_name(std::string_view name) {
    // Matching uses the lower-cased name, so "Juillet", "JUILLET" and "juillet" all reach "juil"
    // and give 7.
    const std::string lower = to_lower_full(name);
    // Three letters cannot tell French juin from juillet; the fourth can.
    const std::string_view four = first_chars(lower, 4);
    if (four == "juin") return 6;
    if (four == "juil") return 7;
    struct Key {
        std::string_view key;
        unsigned month;
    };
    static constexpr Key kMonths[] = {
        {"jan", 1},  {"gen", 1},  {"feb", 2},  {"fev", 2},  {"fév", 2},  {"mar", 3},  {"mär", 3},
        {"apr", 4},  {"abr", 4},  {"avr", 4},  {"may", 5},  {"mai", 5},  {"mag", 5},  {"jun", 6},
        {"giu", 6},  {"jui", 6},  {"jul", 7},  {"lug", 7},  {"aug", 8},  {"ago", 8},  {"aou", 8},
        {"aoû", 8},  {"sep", 9},  {"set", 9},  {"oct", 10}, {"okt", 10}, {"ott", 10}, {"out", 10},
        {"nov", 11}, {"dec", 12}, {"dez", 12}, {"dic", 12}, {"déc", 12},
    };
    // Keys are three code points, not three bytes, so "Février" matches the four-byte key "fév"
    // and gives 2; "Sept" gives 9, and an unknown name such as "Xyz" gives nullopt.
    const std::string_view three = first_chars(lower, 3);
    for (const Key& k : kMonths) {
        if (k.key == three) return k.month;
    }
    return std::nullopt;
}

std::optional<EntryTime> takeout_entry_time(std::string_view day_text, std::string_view month_name,
                                            std::string_view year_text, std::string_view hour_text,
                                            std::string_view minute_text, std::string_view second_text) {
    // The capture groups accept any Nd digits, but ascii_number reads non-ASCII digits as 0.
    const auto day = ascii_number<std::uint32_t>(day_text);
    const auto year = ascii_number<std::int32_t>(year_text);
    const auto hour = ascii_number<std::uint32_t>(hour_text);
    const auto minute = ascii_number<std::uint32_t>(minute_text);
    const auto second = ascii_number<std::uint32_t>(second_text);
    const auto month = month_from_name(month_name);
    // Second 60 is refused here. The zone abbreviation is matched by the pattern but not passed
    // in, so the wall time is taken as UTC.
    if (!month || !is_valid_date(year, *month, day) || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    const std::int64_t unix = unix_from_utc(year, *month, day, hour, minute, second);
    auto iso = format_rfc3339_offset(unix);
    if (!iso) return std::nullopt;  // unreachable: the year has four digits
    return EntryTime{std::move(*iso), unix};
}

// ---- HTML text ----

std::string decode_entities(std::string_view text) {
    struct Entity {
        std::string_view name;
        char replacement;
    };
    static constexpr Entity kEntities[] = {{"&#39;", '\''}, {"&quot;", '"'}, {"&amp;", '&'},
                                           {"&lt;", '<'},   {"&gt;", '>'},   {"&nbsp;", ' '}};
    // Scans from one '&' to the next and copies the text between them unchanged.
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t amp = text.find('&', pos);
        if (amp == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, amp - pos));
        pos = amp + 1;
        // An '&' that starts none of the six entities stays a literal '&' and scanning resumes
        // right after it. One pass only: "&amp;lt;" becomes "&lt;", not "<".
        char replacement = '&';
        for (const Entity& e : kEntities) {
            if (text.substr(amp).starts_with(e.name)) {
                replacement = e.replacement;
                pos = amp + e.name.size();
                break;
            }
        }
        out.push_back(replacement);
    }
    return out;
}

std::string clean_html_text(std::string_view html) {
    // Breaks are rewritten before the catch-all tag removal, which would otherwise erase them.
    // Entities are decoded after tags are gone, so "&lt;b&gt;" survives as the text "<b>".
    const Patterns& p = patterns();
    std::string text(html);
    // Regex passes are skipped when the text holds no '<', and decoding is skipped when it holds
    // no '&'.
    if (text.find('<') != std::string::npos) {
        replace_all(text, p.line_break, "\n");
        replace_all(text, p.block_end, "\n");
        replace_all(text, p.horizontal_rule, "\n---\n");
        replace_all(text, p.tag, "");
    }
    if (text.find('&') != std::string::npos) text = decode_entities(text);
    if (text.find("\n\n\n") != std::string::npos) replace_all(text, p.newline_run, "\n\n");
    return std::string(trim_white_space(text));
}

// ---- Takeout HTML ----

namespace {

// A prefix of the class attribute, so any class value beginning "outer-cell" starts a block.
constexpr std::string_view kBlockMarker = "<div class=\"outer-cell";
constexpr std::size_t kMinTextChars = 3;
constexpr std::string_view kNoHtmlEntries = "No conversation entries found in the HTML file.";

// True when the text has at least three code points; first_chars stops counting after three, so
// long texts cost nothing more: "ok" fails, "hey" passes.
bool long_enough(std::string_view text) { return utf8_count(first_chars(text, kMinTextChars)) >= kMinTextChars; }

// The exchange held by one block, if it is a prompt with enough text.
std::optional<Entry> read_block(std::string_view block) {
    const Patterns& p = patterns();
    // "Prompted" may appear anywhere in the block; everything after it and its white space is the
    // exchange.
    const auto prompted = find(p.prompted, block);
    if (!prompted) return std::nullopt;
    const std::string_view rest = block.substr(prompted->end);

    re2::StringPiece g[6];
    const auto ts = find(p.timestamp, rest, g, 6);
    // Without a timestamp the whole rest is user text, and the entry has no assistant text and no
    // time.
    if (!ts) {
        Entry e;
        e.user_text = clean_html_text(rest);
        if (!long_enough(e.user_text)) return std::nullopt;
        return e;
    }

    // The response runs from after the timestamp, minus a leading <br>, up to the next content
    // cell; without that end marker it runs to the end of the block.
    std::string_view response = rest.substr(ts->end);
    if (const auto lead = find(p.leading_break, response)) response.remove_prefix(lead->end);
    if (const auto end = find(p.response_end, response)) response = response.substr(0, end->begin);

    Entry e;
    e.user_text = clean_html_text(rest.substr(0, ts->begin));
    e.assistant_text = clean_html_text(response);
    // One side long enough keeps the entry, so an empty prompt with a real answer still counts.
    if (!long_enough(e.user_text) && !long_enough(e.assistant_text)) return std::nullopt;
    // A timestamp that matched but names no known month or no valid date leaves ts_iso and ts_unix
    // unset instead of dropping the entry.
    if (auto t = takeout_entry_time(view(g[0]), view(g[1]), view(g[2]), view(g[3]), view(g[4]), view(g[5]))) {
        e.ts_iso = std::move(t->iso);
        e.ts_unix = t->unix_seconds;
    }
    return e;
}

}  // namespace

ParseResult parse_gemini_html(std::string_view input) {
    ParseResult result;
    result.format = kFormatTakeoutHtml;

    std::vector<std::size_t> starts;
    // Each search starts past the previous marker, so markers never overlap; block k runs up to
    // marker k+1, the last block to the end of input.
    for (std::size_t at = input.find(kBlockMarker); at != std::string_view::npos;
         at = input.find(kBlockMarker, at + kBlockMarker.size())) {
        starts.push_back(at);
    }
    // Counts every block found, including those read_block later rejects.
    result.records_count = starts.size();
    if (starts.empty()) {
        result.warnings.emplace_back(kNoHtmlEntries);
        return result;
    }

    std::vector<Entry> entries;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : input.size();
        if (auto e = read_block(input.substr(starts[k], end - starts[k]))) entries.push_back(std::move(*e));
    }
    // Blocks were found but none held a usable prompt; the warning matches the no-blocks case.
    if (entries.empty()) {
        result.warnings.emplace_back(kNoHtmlEntries);
        return result;
    }
    sort_entries(entries);
    entries_to_chunks(entries, result);
    return result;
}

// ---- My Activity JSON ----

namespace {

constexpr std::string_view kUnrecognisedJson =
    "Unrecognized Gemini JSON format. Expected a \"My Activity\" array of activity records (MyActivity.json).";
constexpr std::string_view kNoJsonRecords = "No Gemini activity records found in the JSON file.";

// Null when the key is absent.
const json::Value* member(const json::Value& object, std::string_view key) { return object.find(key); }

std::optional<std::string_view> string_member(const json::Value& object, std::string_view key) {
    const json::Value* v = member(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return std::string_view(v->as_string());
}

// The assistant's answer of one record: the subtitle names, else the description.
std::string extract_json_response(const json::Value& record) {
    // Non-empty, trimmed subtitle names are joined with single spaces; non-object entries and
    // non-string names are skipped. Only when none is usable does the description serve, and with
    // neither the answer is empty.
    if (const json::Value* subtitles = member(record, "subtitles"); subtitles && subtitles->is_array()) {
        std::string joined;
        bool any = false;
        for (const json::Value& s : subtitles->as_array()) {
            if (!s.is_object()) continue;
            const auto name = string_member(s, "name");
            if (!name) continue;
            const std::string_view trimmed = trim_white_space(*name);
            if (trimmed.empty()) continue;
            if (any) joined.push_back(' ');
            joined.append(trimmed);
            any = true;
        }
        if (any) return std::string(trim_white_space(joined));
    }
    if (const auto description = string_member(record, "description")) {
        return std::string(trim_white_space(*description));
    }
    return {};
}

}  // namespace

ParseResult parse_gemini_json(std::string_view json_text) {
    ParseResult result;
    result.format = kFormatMyActivityJson;

    auto parsed = json::parse(json_text);
    // A JSON syntax error is reported as an error and yields no records.
    if (!parsed) {
        result.errors.push_back("Failed to parse Gemini MyActivity JSON: " + parsed.error().message());
        return result;
    }
    const json::Value& root = *parsed;

    // Three shapes are accepted: a top-level array, an object whose "items" is an array, or one
    // record object that has a "title". The pointers refer into `root`, which lives until the
    // function returns.
    std::vector<const json::Value*> records;
    if (root.is_array()) {
        for (const json::Value& r : root.as_array()) records.push_back(&r);
    } else if (const json::Value* items = root.is_object() ? member(root, "items") : nullptr;
               items && items->is_array()) {
        for (const json::Value& r : items->as_array()) records.push_back(&r);
    } else if (root.is_object() && member(root, "title")) {
        records.push_back(&root);
    } else {
        result.errors.emplace_back(kUnrecognisedJson);
        return result;
    }
    // Counts every record, including non-objects and records later skipped or dropped.
    result.records_count = records.size();

    std::vector<Entry> entries;
    for (const json::Value* record : records) {
        if (!record->is_object()) continue;

        // A non-empty header without "gemini" in any letter case counts as skipped; a missing or
        // blank header keeps the record.
        if (const auto header = string_member(*record, "header")) {
            const std::string_view h = trim_white_space(*header);
            if (!h.empty() && to_lower_full(h).find("gemini") == std::string::npos) {
                ++result.skipped;
                continue;
            }
        }

        Entry e;
        const std::string_view title = trim_white_space(string_member(*record, "title").value_or(""));
        constexpr std::string_view kPrompted = "Prompted";
        // The prefix is removed only when white space follows: "Prompted  hello" gives "hello",
        // while "Promptedness" is kept whole.
        if (title.starts_with(kPrompted) && starts_with_white_space(title.substr(kPrompted.size()))) {
            e.user_text = trim_white_space_start(title.substr(kPrompted.size()));
        } else {
            e.user_text = title;
        }
        e.assistant_text = extract_json_response(*record);
        // Too-short records are dropped without adding to skipped.
        if (!long_enough(e.user_text) && !long_enough(e.assistant_text)) continue;

        // The time is optional; any RFC 3339 offset is rewritten to its UTC instant with +00:00,
        // and an unreadable time leaves the entry untimed.
        if (const auto time = string_member(*record, "time")) {
            const std::string_view t = trim_white_space(*time);
            if (auto instant = parse_rfc3339(t)) {
                if (auto iso = utc_offset_text(*instant)) {
                    e.ts_iso = std::move(*iso);
                    e.ts_unix = instant->unix_seconds;
                }
            }
        }
        entries.push_back(std::move(e));
    }
    if (entries.empty()) {
        result.warnings.emplace_back(kNoJsonRecords);
        return result;
    }
    sort_entries(entries);
    entries_to_chunks(entries, result);
    return result;
}

// ---- pasted saved-info text ----

namespace {

// Trailing colons are removed first, and the test ignores case, so "Saved Info:" and "SAVED INFO"
// both count as headers.
bool is_saved_info_header(std::string_view line) {
    while (line.ends_with(':')) line.remove_suffix(1);
    const std::string lower = to_lower_full(trim_white_space(line));
    return lower == "gemini saved info" || lower == "things gemini knows" || lower == "saved info" ||
           lower == "personal context";
}

// The line without its list marker ("- ", "* ", "• ", "12. ", "3) "), or the whole line when it has none.
std::string_view without_list_marker(std::string_view line) {
    // Marker lengths are in bytes: "-" and "*" take 1, the bullet takes 3 (its UTF-8 form), and a
    // number takes its digits plus ")" or ".".
    std::size_t marker = 0;
    if (line.starts_with('-') || line.starts_with('*')) {
        marker = 1;
    } else if (line.starts_with("\u2022")) {
        marker = 3;
    } else {
        std::size_t digits = 0;
        while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
        if (digits > 0 && digits < line.size() && (line[digits] == ')' || line[digits] == '.')) marker = digits + 1;
    }
    // The marker must be followed by white space, so "-5 degrees" and "3.14" keep their leading
    // characters.
    if (marker == 0 || !starts_with_white_space(line.substr(marker))) return line;
    return trim_white_space_start(line.substr(marker));
}

}  // namespace

ParseResult parse_gemini_saved_info(std::string_view input) {
    ParseResult result;
    result.format = kFormatSavedInfoText;

    std::vector<std::string_view> items;
    std::size_t pos = 0;
    // Using <= lets a last line without a trailing newline be read; after it, pos moves past the
    // end and the loop stops.
    while (pos <= input.size()) {
        std::size_t nl = input.find('\n', pos);
        if (nl == std::string_view::npos) nl = input.size();
        const std::string_view line = trim_white_space(input.substr(pos, nl - pos));
        pos = nl + 1;
        if (line.empty()) continue;
        // Counts every non-empty line, headers and too-short items included.
        ++result.records_count;
        if (is_saved_info_header(line)) continue;
        const std::string_view item = without_list_marker(line);
        if (long_enough(item)) items.push_back(item);
    }

    // Titles carry 1-based inclusive item ranges, so the first chunk's title begins "Gemini saved
    // info (1-".
    for (std::size_t from = 0; from < items.size(); from += kMessagesPerChunk) {
        const std::size_t to = std::min(from + kMessagesPerChunk, items.size());
        ParsedChunk chunk;
        chunk.title = "Gemini saved info (" + std::to_string(from + 1) + "-" + std::to_string(to) + ")";
        for (std::size_t k = from; k < to; ++k) chunk.messages.push_back({"user", std::string(items[k])});
        result.chunks.push_back(std::move(chunk));
    }
    // Every kept item is one user message, so the total equals the item count.
    result.total_messages = items.size();
    if (items.empty()) result.warnings.emplace_back("No saved-info items found in the pasted text.");
    return result;
}

// ---- choosing the form ----

ParseResult parse_gemini(std::string_view input) {
    // A byte-order mark is not white space; left in place it would hide a JSON export's opening bracket and
    // the export would be read line by line as saved-info text.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (input.starts_with(kByteOrderMark)) input.remove_prefix(kByteOrderMark.size());

    // The JSON reader gets the text without leading white space, while the HTML readers get the
    // full input; the "outer-cell" fallback catches HTML that does not start with a tag, and
    // anything else, such as "- likes tea", is read as saved-info text.
    const std::string_view body = trim_white_space_start(input);
    if (body.starts_with('<')) return parse_gemini_html(input);
    if (body.starts_with('[') || body.starts_with('{')) return parse_gemini_json(body);
    if (input.find("outer-cell") != std::string_view::npos) return parse_gemini_html(input);
    return parse_gemini_saved_info(input);
}

}  // namespace qm::digest
