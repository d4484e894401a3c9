// Smart import: summaries of imported conversation chunks, the profiling and triage prompts built from them,
// the readers of the model's replies, and the profile-enriched extraction prompt.
//
// The host drives the stages and calls the model; everything here is a pure function of its arguments. The
// reply parsers accept anything the model writes and fall back to documented defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace qm::digest {

// ---- records ----

struct ChunkMessage {
    std::string role;  // only exactly "user" means something here
    std::string content;
};

struct ConversationChunk {
    std::uint64_t index = 0;
    std::optional<std::string> title;
    std::vector<ChunkMessage> messages;
    std::optional<std::string> timestamp;  // free text, not parsed
};

struct ChunkSummary {
    std::uint64_t index = 0;
    std::string title;
    std::string first_message;
    std::string last_message;
    std::uint64_t message_count = 0;
    std::optional<std::string> timestamp;
};

struct UserProfile {
    std::optional<std::string> identity;
    std::vector<std::string> themes, projects, stack, decisions, interests, skip_patterns;
};

struct PartialProfile {
    std::optional<std::string> identity;
    std::optional<std::vector<std::string>> themes, projects, stack, decisions, interests, skip_patterns;
};

enum class TriageDecision : std::uint8_t { Extract, Skip };

struct ChunkDecision {
    std::uint64_t chunk_index = 0;
    TriageDecision decision = TriageDecision::Extract;
    std::string reason;
};

// Byte budget of a message preview in a summary (before the "..." mark).
inline constexpr std::size_t kPreviewBudgetBytes = 300;

// ---- JSON forms ----

Result<std::vector<ConversationChunk>> read_conversation_chunks(std::string_view json);
Result<std::vector<ChunkSummary>> read_chunk_summaries(std::string_view json);
Result<UserProfile> read_user_profile(std::string_view json);
Result<std::vector<PartialProfile>> read_partial_profiles(std::string_view json);

std::string write_chunk_summaries(const std::vector<ChunkSummary>& summaries);  // compact array
std::string write_user_profile(const UserProfile& profile);                      // compact, identity null if absent
std::string write_partial_profile(const PartialProfile& profile);                // compact, absent as null
std::string write_partial_profile_pretty(const PartialProfile& profile);         // two-space indent
std::string write_chunk_decisions(const std::vector<ChunkDecision>& decisions);  // compact array

// ---- summaries ----

std::vector<ChunkSummary> chunks_to_summaries(const std::vector<ConversationChunk>& chunks);
// Reads the chunks, summarises them and writes the summaries. Error: "Invalid chunks JSON: " + reader message.
Result<std::string> chunks_to_summaries_json(std::string_view chunks_json);

// ---- profiles ----

// The profile as prompt lines; "No profile information available." when it holds nothing.
std::string format_profile_for_prompt(const UserProfile& profile);

std::string build_profile_batch_prompt(const std::vector<ChunkSummary>& summaries);
std::string build_profile_merge_prompt(const std::vector<PartialProfile>& partials);
PartialProfile parse_profile_batch_response(std::string_view llm_output);
UserProfile parse_profile_response(std::string_view llm_output);
std::string enrich_extraction_prompt(const UserProfile& profile, std::string_view base_prompt);

// JSON-text entry points; errors carry the prefixes "Invalid summaries JSON: ", "Invalid partials JSON: " and
// "Invalid profile JSON: " before the reader's message.
Result<std::string> build_profile_batch_prompt_json(std::string_view summaries_json);
Result<std::string> build_profile_merge_prompt_json(std::string_view partials_json);
Result<std::string> enrich_extraction_prompt_json(std::string_view profile_json, std::string_view base_prompt);

// ---- triage ----

std::string build_triage_prompt(const UserProfile& profile, const std::vector<ChunkSummary>& summaries);
std::vector<ChunkDecision> parse_triage_response(std::string_view llm_output);
// Reads the profile first: when both arguments are malformed, the profile's error is the one reported.
Result<std::string> build_triage_prompt_json(std::string_view profile_json, std::string_view summaries_json);

}  // namespace qm::digest
