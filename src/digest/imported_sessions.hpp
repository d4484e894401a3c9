// Imported conversation history as sessions, chunks and turns.
//
// An importer reads exchanges (a user's prompt and the assistant's answer) out of an exported history, sorts
// them by time and hands them to `entries_to_chunks`, which groups them into sessions (no gap above half an
// hour), cuts each session into chunks of at most 20 messages and describes every exchange as a turn that
// points into the chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace qm::digest {

// One exchange read from an export; never serialised.
struct Entry {
    std::string user_text;
    std::string assistant_text;
    std::optional<std::string> ts_iso;  // RFC 3339, UTC, offset +00:00
    std::int64_t ts_unix = 0;           // 0 when the exchange has no time
};

struct ParsedMessage {
    std::string role;  // "user" or "assistant"
    std::string text;
};

struct ParsedChunk {
    std::string title;
    std::vector<ParsedMessage> messages;  // at most kMessagesPerChunk
    std::optional<std::string> timestamp;
};

struct ParsedTurn {
    std::string user_text;
    std::string assistant_text;
    std::string text;
    std::optional<std::string> ts_iso;
    std::optional<std::int64_t> ts_unix;
    std::uint64_t chunk_index = 0;
    std::uint64_t chunk_msg_start = 0;
    std::uint64_t chunk_msg_end = 0;
};

struct ParseResult {
    std::vector<ParsedChunk> chunks;
    std::vector<ParsedTurn> turns;
    std::uint64_t total_messages = 0;
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    std::string format;
    std::uint64_t records_count = 0;
    std::uint64_t skipped = 0;
};

inline constexpr std::size_t kMessagesPerChunk = 20;
// Neighbouring exchanges at most this many seconds apart belong to one session.
inline constexpr std::int64_t kSessionGapSeconds = 1800;

// Stable sort by ts_unix ascending (signed): undated entries (0) keep their reading order ahead of dated ones.
void sort_entries(std::vector<Entry>& entries);

// Appends the sessions' chunks and the turns to `result` and sets its total_messages. `entries` must be sorted.
void entries_to_chunks(const std::vector<Entry>& entries, ParseResult& result);

// The compact JSON text of a result: keys in declared order, absent optionals omitted, lists always written.
Result<std::string> write_parse_result(const ParseResult& result);

}  // namespace qm::digest
