// The on-chain fact payload and the tombstone that soft-deletes a fact, in protobuf wire format.
//
// Hand-written for a fixed set of fields in a fixed order (every field number is below 16, so each tag is one
// byte); the indexer decodes these bytes with the schema below, so neither the numbers nor the order may change:
//
//   1 id (string)          2 timestamp (string)     3 owner (string)         4 encrypted blob (bytes)
//   5 blind index (repeated string, one field each)  6 decay score (double)   7 active (varint 0/1)
//   8 version (varint)     10 content fingerprint (string)                   13 encrypted embedding (string)
//
// Neither encoder can fail: a blob text that is not hex leaves field 4 out, empty texts leave their fields out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace qm::vault {

inline constexpr std::uint32_t kDefaultPayloadVersion = 3;  // a version of 0 is written as this

// The fact encoder's input. Views: the caller keeps the texts alive for the call.
struct FactPayload {
    std::string_view id;
    std::string_view timestamp;
    std::string_view owner;
    std::string_view encrypted_blob_hex;  // hex digits of either case, no prefix
    std::vector<std::string_view> blind_indices;
    double decay_score = 0.8;
    std::string_view content_fp;
    std::optional<std::string_view> encrypted_embedding;
    std::uint32_t version = 0;
};

// Appends one length-delimited field (tag, length varint, bytes); nothing at all for empty bytes.
void write_string(std::vector<std::uint8_t>& out, std::uint32_t field_number, std::string_view bytes);

std::vector<std::uint8_t> encode_fact_protobuf(const FactPayload& fact);

// Fact id and owner (left out when empty), the current UTC time as RFC 3339 with "+00:00" and a fraction only
// when the time has one, an empty blob, decay 0.0, inactive, and the version (0 written as 3).
std::vector<std::uint8_t> encode_tombstone_protobuf(std::string_view fact_id, std::string_view owner,
                                                    std::uint32_t version);
// The same with the time text given (what the clock reading above is formatted into).
std::vector<std::uint8_t> encode_tombstone_protobuf_at(std::string_view fact_id, std::string_view owner,
                                                       std::uint32_t version, std::string_view time_text);

// The fact payload of a JSON object, read leniently: "id", "timestamp", "owner", "encrypted_blob_hex" and
// "content_fp" when strings, the string elements of a "blind_indices" array, "decay_score" when a number (else
// 0.8), "encrypted_embedding" when a string (else absent), "version" when an integer token in 0..2^64-1 (taken
// modulo 2^32; anything else gives 3). A repeated key counts with its last value; other keys are ignored.
// Parse errors: the JSON reader's message for text that is not JSON, "expected JSON object" for other JSON.
Result<std::vector<std::uint8_t>> encode_fact_protobuf_json(std::string_view json_text);

}  // namespace qm::vault
