/*
 * Turns imported conversation chunks into short summaries, builds the profiling, merging and
 * triage prompts from them, and reads the model's replies back into profiles and decisions. Data
 * moves from ConversationChunk to ChunkSummary, into batch prompts whose parsed PartialProfiles
 * feed the merge prompt. The resulting UserProfile then feeds both the triage prompt and the
 * enriched extraction prompt. The *_json entry points wrap the same functions for callers holding
 * JSON text; they read with the json_schema records defined here and put a prefix on reader
 * errors. The reply parsers never return an error: an unreadable reply gives an empty profile or
 * an empty decision list.
 */
#include "digest/smart_import.hpp"

#include "base/json.hpp"
#include "base/unicode.hpp"
#include "digest/reply_cleanup.hpp"

namespace qm::digest {

// ---- JSON forms ----

const json::Record<ChunkMessage>& json_schema(json::For<ChunkMessage>) {
    static const json::Record<ChunkMessage> r{"ChunkMessage", json::field("role", &ChunkMessage::role),
                                              json::field("content", &ChunkMessage::content)};
    return r;
}

const json::Record<ConversationChunk>& json_schema(json::For<ConversationChunk>) {
    // title and timestamp may be missing from a chunk; chunks_to_summaries then uses "Untitled"
    // for the title and carries the absent timestamp through unchanged.
    static const json::Record<ConversationChunk> r{"ConversationChunk",
                                                   json::field("index", &ConversationChunk::index),
                                                   json::optional("title", &ConversationChunk::title),
                                                   json::field("messages", &ConversationChunk::messages),
                                                   json::optional("timestamp", &ConversationChunk::timestamp)};
    return r;
}

const json::Record<ChunkSummary>& json_schema(json::For<ChunkSummary>) {
    // timestamp is the only member marked null_if_absent, so a written summary shows null rather
    // than dropping the key.
    static const json::Record<ChunkSummary> r{
        "ChunkSummary",
        json::field("index", &ChunkSummary::index),
        json::field("title", &ChunkSummary::title),
        json::field("first_message", &ChunkSummary::first_message),
        json::field("last_message", &ChunkSummary::last_message),
        json::field("message_count", &ChunkSummary::message_count),
        json::optional("timestamp", &ChunkSummary::timestamp).null_if_absent()};
    return r;
}

const json::Record<UserProfile>& json_schema(json::For<UserProfile>) {
    // Only identity can be absent; the six lists are always present, and format_profile_for_prompt
    // skips any that are empty.
    static const json::Record<UserProfile> r{"UserProfile",
                                             json::optional("identity", &UserProfile::identity).null_if_absent(),
                                             json::field("themes", &UserProfile::themes),
                                             json::field("projects", &UserProfile::projects),
                                             json::field("stack", &UserProfile::stack),
                                             json::field("decisions", &UserProfile::decisions),
                                             json::field("interests", &UserProfile::interests),
                                             json::field("skip_patterns", &UserProfile::skip_patterns)};
    return r;
}

const json::Record<PartialProfile>& json_schema(json::For<PartialProfile>) {
    // Every member can be absent and is written as null. The merge prompt therefore shows which
    // categories a batch reply left out or left empty, because parse_profile_batch_response turns
    // an empty list into none.
    static const json::Record<PartialProfile> r{
        "PartialProfile",
        json::optional("identity", &PartialProfile::identity).null_if_absent(),
        json::optional("themes", &PartialProfile::themes).null_if_absent(),
        json::optional("projects", &PartialProfile::projects).null_if_absent(),
        json::optional("stack", &PartialProfile::stack).null_if_absent(),
        json::optional("decisions", &PartialProfile::decisions).null_if_absent(),
        json::optional("interests", &PartialProfile::interests).null_if_absent(),
        json::optional("skip_patterns", &PartialProfile::skip_patterns).null_if_absent()};
    return r;
}

const json::Enum<TriageDecision>& json_schema(json::For<TriageDecision>) {
    // These are the upper-case words the triage prompt asks for. parse_triage_response does not
    // use this table; it compares the upper-cased reply text with "SKIP" itself.
    static const json::Enum<TriageDecision> e{"TriageDecision",
                                              {{TriageDecision::Extract, "EXTRACT"}, {TriageDecision::Skip, "SKIP"}}};
    return e;
}

const json::Record<ChunkDecision>& json_schema(json::For<ChunkDecision>) {
    // The written key is "chunk_index", while the triage prompt asks the model for "index";
    // parse_triage_response accepts either key.
    static const json::Record<ChunkDecision> r{"ChunkDecision",
                                               json::field("chunk_index", &ChunkDecision::chunk_index),
                                               json::field("decision", &ChunkDecision::decision),
                                               json::field("reason", &ChunkDecision::reason)};
    return r;
}

namespace {

// A reader error with the entry point's prefix in front of the reader's message.
template <class T>
Result<T> read_prefixed(std::string_view text, std::string_view prefix) {
    auto r = json::read<T>(text);
    // Every reader failure comes back as a parse error; only the reader's message is kept, after
    // the prefix.
    if (!r) return Error::parse(std::string(prefix) + r.error().message());
    return r;
}

// These prefixes appear only in the *_json entry points; the read_* functions below return the
// reader's error without a prefix.
constexpr std::string_view kInvalidChunks = "Invalid chunks JSON: ";
constexpr std::string_view kInvalidSummaries = "Invalid summaries JSON: ";
constexpr std::string_view kInvalidPartials = "Invalid partials JSON: ";
constexpr std::string_view kInvalidProfile = "Invalid profile JSON: ";

}  // namespace

Result<std::vector<ConversationChunk>> read_conversation_chunks(std::string_view text) {
    return json::read<std::vector<ConversationChunk>>(text);
}
Result<std::vector<ChunkSummary>> read_chunk_summaries(std::string_view text) {
    return json::read<std::vector<ChunkSummary>>(text);
}
Result<UserProfile> read_user_profile(std::string_view text) { return json::read<UserProfile>(text); }
Result<std::vector<PartialProfile>> read_partial_profiles(std::string_view text) {
    return json::read<std::vector<PartialProfile>>(text);
}

// All writers give compact JSON except write_partial_profile_pretty, which
// build_profile_merge_prompt embeds in its text.
std::string write_chunk_summaries(const std::vector<ChunkSummary>& summaries) { return json::write(summaries); }
std::string write_user_profile(const UserProfile& profile) { return json::write(profile); }
std::string write_partial_profile(const PartialProfile& profile) { return json::write(profile); }
std::string write_partial_profile_pretty(const PartialProfile& profile) { return json::write_pretty(profile); }
std::string write_chunk_decisions(const std::vector<ChunkDecision>& decisions) { return json::write(decisions); }

// ---- JSON-text entry points ----

Result<std::string> chunks_to_summaries_json(std::string_view chunks_json) {
    auto chunks = read_prefixed<std::vector<ConversationChunk>>(chunks_json, kInvalidChunks);
    if (!chunks) return std::move(chunks).error();
    return write_chunk_summaries(chunks_to_summaries(*chunks));
}

Result<std::string> build_profile_batch_prompt_json(std::string_view summaries_json) {
    auto summaries = read_prefixed<std::vector<ChunkSummary>>(summaries_json, kInvalidSummaries);
    if (!summaries) return std::move(summaries).error();
    return build_profile_batch_prompt(*summaries);
}

Result<std::string> build_profile_merge_prompt_json(std::string_view partials_json) {
    auto partials = read_prefixed<std::vector<PartialProfile>>(partials_json, kInvalidPartials);
    if (!partials) return std::move(partials).error();
    return build_profile_merge_prompt(*partials);
}

Result<std::string> enrich_extraction_prompt_json(std::string_view profile_json, std::string_view base_prompt) {
    auto profile = read_prefixed<UserProfile>(profile_json, kInvalidProfile);
    if (!profile) return std::move(profile).error();
    return enrich_extraction_prompt(*profile, base_prompt);
}

Result<std::string> build_triage_prompt_json(std::string_view profile_json, std::string_view summaries_json) {
    auto profile = read_prefixed<UserProfile>(profile_json, kInvalidProfile);
    if (!profile) return std::move(profile).error();
    // Summaries are read only after the profile has been read, so a bad summaries text is reported
    // only when the profile text is valid.
    auto summaries = read_prefixed<std::vector<ChunkSummary>>(summaries_json, kInvalidSummaries);
    if (!summaries) return std::move(summaries).error();
    return build_triage_prompt(*profile, *summaries);
}

// ---- summaries ----

std::vector<ChunkSummary> chunks_to_summaries(const std::vector<ConversationChunk>& chunks) {
    std::vector<ChunkSummary> out;
    out.reserve(chunks.size());
    for (const ConversationChunk& c : chunks) {
        ChunkSummary s;
        s.index = c.index;
        // Only a missing title becomes "Untitled"; an empty title string stays empty.
        s.title = c.title.value_or("Untitled");
        // first_message is the first message whose role is exactly "user"; with no such message it
        // stays empty.
        for (const ChunkMessage& m : c.messages) {
            if (m.role == "user") {
                s.first_message = truncate_message(m.content, kPreviewBudgetBytes);
                break;
            }
        }
        // last_message is the final message whatever its role. For [assistant "hi", user "Q",
        // assistant "A"] the summary gets first "Q", last "A" and message_count 3. A chunk holding
        // one user message shows the same text twice. Both previews are trimmed and capped at
        // kPreviewBudgetBytes plus "...".
        if (!c.messages.empty()) s.last_message = truncate_message(c.messages.back().content, kPreviewBudgetBytes);
        s.message_count = c.messages.size();
        s.timestamp = c.timestamp;
        out.push_back(std::move(s));
    }
    return out;
}

// ---- profiles ----

namespace {

// The separator goes only between items: ["a","b"] with ", " appends "a, b", and an empty list
// appends nothing.
void append_joined(std::string& out, const std::vector<std::string>& items, std::string_view separator) {
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k) out.append(separator);
        out.append(items[k]);
    }
}

// These keys are the ones parse_profile_batch_response and parse_profile_response look up, so
// renaming one here alone leaves that category empty. A model following "or null if unknown" with
// the quoted word gets no identity, because reply_identity rejects it.
constexpr std::string_view kProfileBatchFormat =
    "Return a JSON object (no markdown fences, no commentary):\n"
    "{\n"
    "  \"identity\": \"name, role, location, company if mentioned \u2014 or null if unknown\",\n"
    "  \"themes\": [\"recurring topics that appear multiple times\"],\n"
    "  \"projects\": [\"named projects or ongoing work streams\"],\n"
    "  \"stack\": [\"languages, frameworks, tools, cloud providers, databases\"],\n"
    "  \"decisions\": [\"specific choices made, e.g. 'chose Polars over Pandas for large dataset performance'\"],\n"
    "  \"interests\": [\"personal interests, hobbies, preferences, workflow habits\"],\n"
    "  \"skip_patterns\": [\"types of conversations that are generic Q&A with no personal value, e.g. 'recipe "
    "lookups', 'weather queries'\"]\n"
    "}";

// Uses the same key set as the batch format, so parse_profile_response reads a merge reply with
// the same lookups.
constexpr std::string_view kProfileMergeFormat =
    "Return a single merged JSON profile (no markdown fences, no commentary):\n"
    "{\n"
    "  \"identity\": \"most complete identity description, or null if no identity info found\",\n"
    "  \"themes\": [\"all unique recurring themes, deduplicated\"],\n"
    "  \"projects\": [\"all unique projects, deduplicated\"],\n"
    "  \"stack\": [\"all unique technologies, deduplicated, most specific versions\"],\n"
    "  \"decisions\": [\"all unique decisions with reasoning\"],\n"
    "  \"interests\": [\"all unique interests, deduplicated\"],\n"
    "  \"skip_patterns\": [\"all unique skip patterns, deduplicated\"]\n"
    "}";

// The prompt numbers conversations as chunk index plus one, so subtracting one gives back the
// chunk's own index. parse_triage_response stores that value directly as chunk_index.
constexpr std::string_view kTriageFormat =
    "Return a JSON array (no markdown fences, no commentary):\n"
    "[{\"index\": 0, \"decision\": \"EXTRACT\", \"reason\": \"discusses their ML pipeline project\"}, ...]\n"
    "\n"
    "Use 0-based indices matching the conversation numbers minus 1 (conversation 1 = index 0).";

// The model sees conversations numbered from 1; the number is the chunk's own index plus one, so a batch keeps
// the numbering of the whole import.
std::string conversation_number(std::uint64_t index) {
    // index + 1 in 128 bits: the largest 64-bit index still prints its successor.
    if (index == UINT64_MAX) return "18446744073709551616";
    // Chunk index 0 prints as "1" and 41 as "42"; the index decides the number, not the position
    // in the batch.
    return std::to_string(index + 1);
}

}  // namespace

// Lines come in a fixed order (identity, themes, projects, stack, decisions, interests, skip
// patterns), joined by single line breaks.
std::string format_profile_for_prompt(const UserProfile& p) {
    std::vector<std::string> lines;
    auto list_line = [&](std::string_view label, const std::vector<std::string>& items) {
        // Empty lists produce no line, so a profile with no identity and only empty lists falls
        // through to the placeholder text.
        if (items.empty()) return;
        std::string line(label);
        append_joined(line, items, ", ");
        lines.push_back(std::move(line));
    };
    if (p.identity) lines.push_back("Identity: " + *p.identity);
    list_line("Recurring themes: ", p.themes);
    list_line("Active projects: ", p.projects);
    list_line("Technical stack: ", p.stack);
    // Decisions get one bullet line each instead of a comma list: ["a","b"] gives "Key
    // decisions:\n  - a\n  - b".
    if (!p.decisions.empty()) {
        std::string item = "Key decisions:";
        for (const std::string& d : p.decisions) item.append("\n  - ").append(d);
        lines.push_back(std::move(item));
    }
    list_line("Interests: ", p.interests);
    list_line("Skip patterns (generic Q&A): ", p.skip_patterns);
    if (lines.empty()) return "No profile information available.";
    std::string out;
    append_joined(out, lines, "\n");
    return out;
}

std::string build_profile_batch_prompt(const std::vector<ChunkSummary>& summaries) {
    std::string out =
        "Analyze these conversation excerpts and describe who this user is.\n"
        "\n"
        "For each conversation you see its title, the user's first message and the final message of the thread.\n"
        "\n"
        "[CONVERSATIONS]\n";
    // Each summary becomes a numbered block. Index 0, title "T", no timestamp and 5 messages gives
    // `1. "T"  [5 messages]`, then the First and Last preview lines and a blank line.
    for (const ChunkSummary& s : summaries) {
        out.append(conversation_number(s.index)).append(". \"").append(s.title).append("\"");
        if (s.timestamp) out.append(" (").append(*s.timestamp).append(")");
        out.append("  [").append(std::to_string(s.message_count)).append(" messages]\n");
        out.append("   First: \"").append(s.first_message).append("\"\n");
        out.append("   Last:  \"").append(s.last_message).append("\"\n\n");
    }
    // The closing instructions and the reply format come after all conversations, so the wanted
    // shape is the last thing the model reads.
    out.append(
        "\n"
        "Based on all conversations above, build a structured JSON profile of this user. Include only what the "
        "conversations evidence \u2014 no speculation.\n"
        "\n");
    out.append(kProfileBatchFormat);
    return out;
}

std::string build_profile_merge_prompt(const std::vector<PartialProfile>& partials) {
    std::string out =
        "You are merging multiple partial user profiles into one coherent profile.\n"
        "\n"
        "Each profile below was extracted from a different batch of the same user's conversations. Combine them by:\n"
        "- Deduplicating entries that are the same concept (e.g. \"Postgres\" and \"PostgreSQL\")\n"
        "- Keeping the most specific version when entries overlap (e.g. \"React 18\" over \"React\")\n"
        "- Preserving all unique information across batches\n"
        "- For identity, merging the fragments into the most complete description\n"
        "\n"
        "[PARTIAL PROFILES]\n";
    // Batches are numbered from 1 by their position in `partials`, not by any chunk index.
    for (std::size_t i = 0; i < partials.size(); ++i) {
        out.append("--- Batch ").append(std::to_string(i + 1)).append(" ---\n");
        // Each partial is written pretty, with its absent categories shown as null.
        out.append(write_partial_profile_pretty(partials[i])).append("\n\n");
    }
    out.append("\n");
    out.append(kProfileMergeFormat);
    return out;
}

std::string enrich_extraction_prompt(const UserProfile& profile, std::string_view base_prompt) {
    std::string out = "You are extracting facts from a conversation by a user with this background:\n\n";
    out.append(format_profile_for_prompt(profile));
    out.append(
        "\n\n"
        "Given this context:\n"
        "- Focus on facts about the user's work, projects and technical decisions\n"
        "- Extract the user's own preferences and workflow habits\n"
        "- For decisions, always include the reasoning (\"chose X because Y\")\n"
        "- Skip generic information that is not specific to this user\n"
        "- Prioritize information connected to the known projects and themes\n"
        "\n");
    // The base prompt is appended unchanged after the profile block and the guidance, so its own
    // instructions come last.
    out.append(base_prompt);
    return out;
}

// ---- reading the model's replies ----

namespace {

// A reply's JSON container of the wanted kind, after trimming and removing a code fence.
std::optional<json::Value> reply_container(std::string_view llm_output, char opening) {
    // Trimming comes first because strip_code_fences looks for the fence only at the very start
    // and end of its argument.
    const std::string unfenced = strip_code_fences(trim_white_space(llm_output));
    return salvage_json_container(unfenced, opening);
}

// The identity a reply names: a non-empty string other than the literal word null, unchanged.
std::optional<std::string> reply_identity(const json::Value& object) {
    const json::Value* v = object.find("identity");
    if (!v || !v->is_string()) return std::nullopt;
    const std::string& s = v->as_string();
    // An empty string, the quoted word null, a missing key and a non-string value all give no
    // identity.
    if (s.empty() || s == "null") return std::nullopt;
    return s;
}

}  // namespace

PartialProfile parse_profile_batch_response(std::string_view llm_output) {
    PartialProfile p;
    const auto object = reply_container(llm_output, '{');
    // A reply with no readable object gives a partial with every category absent.
    if (!object) return p;
    p.identity = reply_identity(*object);
    // non_empty_array turns an empty list, or one holding only empty strings, into none, so a
    // written partial shows null for it.
    p.themes = non_empty_array(*object, "themes");
    p.projects = non_empty_array(*object, "projects");
    p.stack = non_empty_array(*object, "stack");
    p.decisions = non_empty_array(*object, "decisions");
    p.interests = non_empty_array(*object, "interests");
    p.skip_patterns = non_empty_array(*object, "skip_patterns");
    return p;
}

UserProfile parse_profile_response(std::string_view llm_output) {
    UserProfile p;
    const auto object = reply_container(llm_output, '{');
    // Uses the same lookups as the batch parser, but empty lists stay empty vectors, because
    // UserProfile has no absent state for them.
    if (!object) return p;
    p.identity = reply_identity(*object);
    p.themes = extract_string_array(*object, "themes");
    p.projects = extract_string_array(*object, "projects");
    p.stack = extract_string_array(*object, "stack");
    p.decisions = extract_string_array(*object, "decisions");
    p.interests = extract_string_array(*object, "interests");
    p.skip_patterns = extract_string_array(*object, "skip_patterns");
    return p;
}

// ---- triage ----

std::string build_triage_prompt(const UserProfile& profile, const std::vector<ChunkSummary>& summaries) {
    std::string out =
        "You are classifying conversations for import into a personal memory system.\n"
        "\n"
        "[USER PROFILE]\n";
    out.append(format_profile_for_prompt(profile));
    out.append(
        "\n\n"
        "For each conversation below, decide:\n"
        "- EXTRACT: the conversation contains personal facts, decisions, preferences, project details, technical "
        "choices, or anything this specific user would want remembered long-term. When in doubt, lean toward "
        "EXTRACT.\n"
        "- SKIP: generic Q&A, one-off lookups, or trivial requests with no personal value (e.g. recipe lookups, "
        "weather queries, unit conversions).\n"
        "\n"
        "[CONVERSATIONS]\n");
    for (const ChunkSummary& s : summaries) {
        out.append(conversation_number(s.index)).append(". Title: \"").append(s.title).append("\"");
        if (s.timestamp) out.append(" | ").append(*s.timestamp);
        out.append("  [").append(std::to_string(s.message_count)).append(" msgs]\n");
        out.append("   First: \"").append(s.first_message).append("\"\n");
        out.append("   Last:  \"").append(s.last_message).append("\"\n");
    }
    out.append("\n");
    out.append(kTriageFormat);
    return out;
}

std::vector<ChunkDecision> parse_triage_response(std::string_view llm_output) {
    std::vector<ChunkDecision> out;
    const auto array = reply_container(llm_output, '[');
    if (!array) return out;
    for (const json::Value& item : array->as_array()) {
        // Non-object items are skipped, so the result can hold fewer decisions than the reply has
        // items, and none for a reply with no readable array.
        if (!item.is_object()) continue;
        // "index" wins whenever present, even when unusable: a bad index is not rescued by "chunk_index".
        const json::Value* index = item.find("index");
        if (!index) index = item.find("chunk_index");
        // Only a value the reader reports as an unsigned 64-bit integer is kept: an index of -1 or
        // "2" drops the item.
        if (!index || !index->is_u64()) continue;

        ChunkDecision d;
        // Duplicate indices are all kept, in reply order, and no index is checked against the
        // summaries that were sent.
        d.chunk_index = *index->get_u64();
        const json::Value* decision = item.find("decision");
        // Full upper-casing, so that any spelling of the word in any case compares equal.
        if (decision && decision->is_string() && to_upper_full(decision->as_string()) == "SKIP") {
            // Anything but SKIP leaves the default Extract, including a missing or non-string
            // decision. For example, {"index": 2, "decision": "skip"} yields chunk_index 2 with
            // Skip.
            d.decision = TriageDecision::Skip;
        }
        // A missing or non-string reason leaves an empty string.
        if (const json::Value* reason = item.find("reason"); reason && reason->is_string()) {
            d.reason = reason->as_string();
        }
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace qm::digest
