// Memory digests: a short summary of what the memory holds about the user (top claims, recent decisions, active
// projects, counts and a ready-to-inject prompt text), built either from the claims alone (the template digest) or
// around one model call (prompt, strict reading of the reply, assembly of the lines the model picked).
//
// Everything here is a pure function of its arguments except build_digest_prompt(claims), which reads the wall
// clock once for the claims' ages. The host passes the same claims, in the same order, to the prompt and to the
// assembly: the reply's 1-based indices point into that list.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "claims/claims.hpp"
#include "claims/digest_records.hpp"

namespace qm::digest {

// ---- shared by both paths ----

// Relative age of a claim's `ea` at `now_unix_seconds`: "today", "yesterday", "N days ago", "1 month ago",
// "N months ago", "1 year ago", "N years ago" (a month is 30 days, a year 365); "unknown" when `ea` is absent or
// not an RFC 3339 time.
std::string format_age(const std::optional<std::string>& ea, std::int64_t now_unix_seconds);
// Distinct normalised entity names over all entities of all claims. Names that normalise to nothing count as one.
std::uint32_t entity_count_unique(std::span<const claims::Claim> claims);
// Display names (first mention) of the ten most mentioned `project` entities, by count then normalised name.
std::vector<std::string> collect_projects(std::span<const claims::Claim> claims);

// ---- template digest ----

// Never fails. An empty list gives the fixed "No memories stored yet." digest.
claims::Digest build_template_digest(std::span<const claims::Claim> claims, std::int64_t now_unix_seconds);
// Claims JSON array in, compact Digest JSON out. Error: "invalid claims JSON: " + the reader's message.
Result<std::string> build_template_digest_json(std::string_view claims_json, std::int64_t now_unix_seconds);

// ---- model-assisted digest ----

// The model's reply once validated. Indices are 1-based positions in the claims list.
struct ParsedDigestResponse {
    std::string identity;
    std::vector<std::uint64_t> top_claim_indices;
    std::vector<std::uint64_t> recent_decision_indices;
    std::vector<std::string> active_project_names;
    friend bool operator==(const ParsedDigestResponse&, const ParsedDigestResponse&) = default;
};
// All four keys required; unknown keys ignored; the array form of the four values is accepted too.
const json::Record<ParsedDigestResponse>& json_schema(json::For<ParsedDigestResponse>);
Result<ParsedDigestResponse> read_parsed_digest_response(std::string_view json);
std::string write_parsed_digest_response(const ParsedDigestResponse& parsed);  // compact, all four keys

// The prompt listing every claim as "[n] (category, conf 0.90, age) text". The list must not be empty (the JSON
// entry point refuses an empty one). The first form reads the clock; the second takes the time, for tests.
std::string build_digest_prompt(std::span<const claims::Claim> claims);
std::string build_digest_prompt(std::span<const claims::Claim> claims, std::int64_t now_unix_seconds);
// Strict reading of the model's reply (a code fence around it is allowed, nothing else). Parse errors with the
// bare messages "digest response is not valid JSON: ...", "digest response must be a JSON object", ...
Result<ParsedDigestResponse> parse_digest_response(std::string_view raw);
// Index fields: absent gives an empty list; not an array, an element that is no non-negative integer, or a zero
// index is an error naming `key`.
Result<std::vector<std::uint64_t>> parse_index_array(const json::Object& object, std::string_view key);
// `active_project_names`: absent gives an empty list; non-strings are an error; empty strings are dropped.
Result<std::vector<std::string>> parse_string_array(const json::Object& object);
// The Digest made of the claims the model picked. Parse error "{field} index {i} out of range (1..={len})" for
// the first index outside the claims list, before anything is built.
Result<claims::Digest> assemble_digest_from_llm(const ParsedDigestResponse& parsed,
                                                std::span<const claims::Claim> claims,
                                                std::int64_t now_unix_seconds);

// JSON-text entry points of the three steps.
// Errors: "invalid claims JSON: ..." and "build_digest_prompt requires at least one claim".
Result<std::string> build_digest_prompt_json(std::string_view claims_json);
// The ParsedDigestResponse as compact JSON, or parse_digest_response's error.
Result<std::string> parse_digest_response_json(std::string_view raw);
// Reads parsed_json first ("invalid ParsedDigestResponse JSON: ..."), then the claims ("invalid claims JSON: ...").
Result<std::string> assemble_digest_from_llm_json(std::string_view parsed_json, std::string_view claims_json,
                                                  std::int64_t now_unix_seconds);

}  // namespace qm::digest
