/*
 * Turns time-sorted exchanges into sessions, chunks and turns, and declares the JSON records used
 * to write a ParseResult. entries_to_chunks walks the entries once and closes a session wherever
 * the next entry is more than kSessionGapSeconds later or the list ends. append_session then lays
 * that session's messages out flat, cuts them into chunks of kMessagesPerChunk and appends one
 * turn per exchange that points at its chunk and message range. Both helpers append to the
 * caller's ParseResult, so chunk indices count on from the chunks it already holds.
 */
#include "digest/imported_sessions.hpp"

#include <algorithm>
#include <iterator>

#include "base/clock.hpp"
#include "base/json.hpp"

namespace qm::digest {

// The sort is stable, so entries with equal times keep their reading order. The comparison is
// signed, so an undated entry (0) sorts after any negative time and before every positive one.
void sort_entries(std::vector<Entry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.ts_unix < b.ts_unix; });
}

namespace {

// Times come from four-digit years, so the difference cannot overflow; saturate anyway rather than rely on it.
bool within_session_gap(std::int64_t previous, std::int64_t current) {
    // __builtin_sub_overflow stores current - previous and reports overflow. On overflow the true
    // difference is either far below zero (current < previous, treated as within the gap) or far
    // above the limit (not within). A negative gap counts as within. Example: previous 1000 and
    // current 2800 give 1800, so they share a session; current 2801 starts a new one.
    std::int64_t gap;
    if (__builtin_sub_overflow(current, previous, &gap)) return current < previous;
    return gap <= kSessionGapSeconds;
}

// Joins both sides with one newline when both are present, otherwise returns whichever side is
// non-empty.
std::string turn_text(const Entry& e) {
    if (!e.user_text.empty() && !e.assistant_text.empty()) return e.user_text + "\n" + e.assistant_text;
    return e.user_text.empty() ? e.assistant_text : e.user_text;
}

// Absent or unparseable times give nullopt, so a turn's ts_unix is missing rather than the 0 that
// Entry uses for undated exchanges.
std::optional<std::int64_t> unix_seconds(const std::optional<std::string>& iso) {
    if (!iso) return std::nullopt;
    auto t = parse_rfc3339(*iso);
    if (!t) return std::nullopt;
    return t->unix_seconds;
}

// Lays out the half-open range [first, last) as one session. Each entry adds a user message, an
// assistant message or both, in that order. Noted keeps, for each entry that added any, the index
// of its first message and how many it added (1 or 2). Entries with both texts empty add nothing
// and get no turn, and a session made only of such entries appends nothing.
void append_session(const Entry* first, const Entry* last, ParseResult& result, std::uint64_t& message_count) {
    std::vector<ParsedMessage> messages;
    struct Noted {
        const Entry* entry;
        std::size_t start;
        std::size_t own;
    };
    std::vector<Noted> noted;
    for (const Entry* e = first; e != last; ++e) {
        std::size_t start = messages.size();
        if (!e->user_text.empty()) messages.push_back({"user", e->user_text});
        if (!e->assistant_text.empty()) messages.push_back({"assistant", e->assistant_text});
        if (messages.size() > start) noted.push_back({e, start, messages.size() - start});
    }
    if (messages.empty()) return;

    const std::optional<std::string>& session_time = first->ts_iso;
    const std::size_t m = messages.size();
    // Ceiling division: 45 messages give 3 parts holding 20, 20 and 5.
    const std::size_t parts = (m + kMessagesPerChunk - 1) / kMessagesPerChunk;
    // Offset so that turns hold absolute indices into result.chunks even when earlier sessions
    // already added chunks.
    const std::size_t base = result.chunks.size();

    for (const Noted& n : noted) {
        // Worked example with m = 45: an entry starting at message 19 with two messages lands in
        // part 0 at offset 19. in_part is 20, and chunk_msg_end is min(21, 20) = 20, an exclusive
        // end. In part 2, in_part is min(20, 45 - 40) = 5.
        const std::size_t part = n.start / kMessagesPerChunk;
        const std::size_t offset = n.start % kMessagesPerChunk;
        const std::size_t in_part = std::min(kMessagesPerChunk, m - part * kMessagesPerChunk);
        ParsedTurn turn;
        turn.user_text = n.entry->user_text;
        turn.assistant_text = n.entry->assistant_text;
        turn.text = turn_text(*n.entry);
        turn.ts_iso = n.entry->ts_iso;
        turn.ts_unix = unix_seconds(n.entry->ts_iso);
        turn.chunk_index = base + part;
        turn.chunk_msg_start = offset;
        // An exchange that starts on a part's last message spills its answer into the next chunk; the turn
        // stays within the chunk that holds its first message.
        turn.chunk_msg_end = std::min(offset + n.own, in_part);
        result.turns.push_back(std::move(turn));
    }

    for (std::size_t k = 0; k < parts; ++k) {
        ParsedChunk chunk;
        // A one-part session gets the plain title; longer ones number their parts from 1, as in
        // part 2/3.
        chunk.title = parts == 1 ? std::string("Gemini session")
                                 : "Gemini session (part " + std::to_string(k + 1) + "/" + std::to_string(parts) + ")";
        const std::size_t from = k * kMessagesPerChunk;
        const std::size_t to = std::min(from + kMessagesPerChunk, m);
        chunk.messages.assign(std::make_move_iterator(messages.begin() + from),
                              std::make_move_iterator(messages.begin() + to));
        chunk.timestamp = session_time;
        result.chunks.push_back(std::move(chunk));
    }
    message_count += m;
}

}  // namespace

// Runs i up to entries.size() inclusive so the final pass flushes the last open session. With no
// entries the body never runs and total_messages becomes 0. With one entry, i = 1 flushes [0, 1).
void entries_to_chunks(const std::vector<Entry>& entries, ParseResult& result) {
    std::uint64_t message_count = 0;
    std::size_t session_start = 0;
    for (std::size_t i = 1; i <= entries.size(); ++i) {
        // Only neighbours are compared, so a session can span hours: times 0, 1500 and 3000 form
        // one session because each step is at most 1800.
        if (i < entries.size() && within_session_gap(entries[i - 1].ts_unix, entries[i].ts_unix)) continue;
        append_session(entries.data() + session_start, entries.data() + i, result, message_count);
        session_start = i;
    }
    // The count is assigned, not added, so it covers only this call's messages.
    result.total_messages = message_count;
}

// ---- JSON form (written only) ----

const json::Record<ParsedMessage>& json_schema(json::For<ParsedMessage>) {
    // Built once on first use as a function-local static; the order of the fields here is the
    // order of the keys in the written JSON.
    static const json::Record<ParsedMessage> r{"ParsedMessage", json::field("role", &ParsedMessage::role),
                                               json::field("text", &ParsedMessage::text)};
    return r;
}

const json::Record<ParsedChunk>& json_schema(json::For<ParsedChunk>) {
    static const json::Record<ParsedChunk> r{"ParsedChunk", json::field("title", &ParsedChunk::title),
                                             json::field("messages", &ParsedChunk::messages),
                                             json::optional("timestamp", &ParsedChunk::timestamp)};
    return r;
}

const json::Record<ParsedTurn>& json_schema(json::For<ParsedTurn>) {
    static const json::Record<ParsedTurn> r{"ParsedTurn",
                                            json::field("user_text", &ParsedTurn::user_text),
                                            json::field("assistant_text", &ParsedTurn::assistant_text),
                                            json::field("text", &ParsedTurn::text),
                                            json::optional("ts_iso", &ParsedTurn::ts_iso),
                                            json::optional("ts_unix", &ParsedTurn::ts_unix),
                                            json::field("chunk_index", &ParsedTurn::chunk_index),
                                            json::field("chunk_msg_start", &ParsedTurn::chunk_msg_start),
                                            json::field("chunk_msg_end", &ParsedTurn::chunk_msg_end)};
    return r;
}

const json::Record<ParseResult>& json_schema(json::For<ParseResult>) {
    static const json::Record<ParseResult> r{"ParseResult",
                                             json::field("chunks", &ParseResult::chunks),
                                             json::field("turns", &ParseResult::turns),
                                             json::field("total_messages", &ParseResult::total_messages),
                                             json::field("warnings", &ParseResult::warnings),
                                             json::field("errors", &ParseResult::errors),
                                             json::field("format", &ParseResult::format),
                                             json::field("records_count", &ParseResult::records_count),
                                             json::field("skipped", &ParseResult::skipped)};
    return r;
}

// Passes the Result from json::write through unchanged.
Result<std::string> write_parse_result(const ParseResult& result) { return json::write(result); }

}  // namespace qm::digest
