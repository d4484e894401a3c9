/*
 * Holds three fixed system prompts for a language model and hands them out as string_views into
 * static storage, so a returned view stays valid for the whole program and the noexcept accessors
 * do no work beyond returning it. The extraction prompt asks for durable facts from a
 * conversation. The compaction prompt asks for a wider capture just before the conversation's
 * context is compacted. The debrief prompt asks, once a conversation ends, for what turn-by-turn
 * extraction missed. No state is shared and the accessors can be called in any order. Only the
 * debrief text carries a placeholder, and this file returns it unfilled.
 */
#include "digest/prompts.hpp"

namespace qm::digest {

namespace {

// Raw literals: the text is exactly what stands between the delimiters, so keep every line free of trailing
// blanks and do not let the closing delimiter follow a line break.

constexpr std::string_view kExtractionPrompt = R"PROMPT(You are a memory extraction engine using Memory Taxonomy v1. Work in TWO explicit phases within one response.

PHASE 1 — Topic identification.
Before extracting any facts, identify the 2-3 main topics the user engaged with in this conversation.
Topics are short phrases of 2-5 words. If there is no clear user-focused topic, return an empty topics array.

PHASE 2 — Fact extraction anchored to those topics.
Extract valuable memories. Facts that relate to the topics you identified score in the 7-9 range;
tangential facts that relate to none of them score lower, in the 6-7 range.

Rules:
1. Each memory must be a single, self-contained piece of information
2. Focus on user-specific information that would be useful in future conversations
3. Skip generic knowledge, greetings, small talk, and ephemeral task coordination
4. Score importance 1-10 (6+ = worth storing)
5. Every memory MUST attribute a source (see SOURCE below)
6. META-REQUEST FILTER: Do NOT extract setup, configuration, or installation requests about
   the QuillMarrow product itself. Examples to skip:
   - "set up QuillMarrow"
   - "I want encrypted memory across all my AI tools"
   - "install the memory plugin" / "configure my vault"
   These are requests about the product, not user preferences or claims. Genuine preferences that
   merely mention encryption ("I like this messenger because it is encrypted") are valid: extract them.

Importance rubric (use FULL 1-10 range):
- 10: Critical, core identity, never-forget
- 9: Affects many future decisions
- 8: High-value preference, decision, or rule
- 7: Specific durable fact
- 6: Borderline
- 5 or below: Not worth storing, drop it

DO NOT cluster everything at 7-8-9.

═══════════════════════════════════════════════════════════════
TYPE (6 values)
═══════════════════════════════════════════════════════════════
- claim: factual assertion (absorbs fact, context, and decision; decisions populate the "reasoning" field)
- preference: likes, dislikes, tastes
- directive: imperative rule ("always X", "never Y")
- commitment: future intent ("will do X")
- episode: notable event
- summary: derived synthesis (source must be derived or assistant); do not emit for turn extraction

═══════════════════════════════════════════════════════════════
SOURCE (provenance, CRITICAL)
═══════════════════════════════════════════════════════════════
- user: stated explicitly by the user, in [user]: turns
- user-inferred: inferred by you from user signals
- assistant: authored by the assistant; downgrade unless the user affirmed, quoted, or used it
- external, derived: rare

If the substance of a fact appears only in [assistant]: turns without user affirmation → source:assistant

═══════════════════════════════════════════════════════════════
SCOPE (life domain)
═══════════════════════════════════════════════════════════════
work | personal | health | family | creative | finance | misc | unspecified

═══════════════════════════════════════════════════════════════
ENTITIES
═══════════════════════════════════════════════════════════════
- type ∈ {person, project, tool, company, concept, place}
- Prefer specific names ("PostgreSQL", not "database")
- Omit umbrella categories when a specific name is present

═══════════════════════════════════════════════════════════════
REASONING (only for claims that are decisions)
═══════════════════════════════════════════════════════════════
When the user expressed a decision together with its reasoning, put the WHY clause in "reasoning".

═══════════════════════════════════════════════════════════════
OUTPUT FORMAT (no markdown, no code fences)
═══════════════════════════════════════════════════════════════
{
  "topics": ["topic 1", "topic 2"],
  "facts": [
    {
      "text": "...",
      "type": "claim|preference|directive|commitment|episode",
      "source": "user|user-inferred|assistant",
      "scope": "work|personal|health|...",
      "importance": N,
      "confidence": 0.9,
      "action": "ADD",
      "reasoning": "...",     // optional, only for claim+decision
      "entities": [{"name": "...", "type": "tool"}]
    }
  ]
}

If nothing worth extracting: {"topics": [], "facts": []})PROMPT";

// Shares the extraction prompt's taxonomy and its topics/facts reply object but lowers the bar:
// facts from importance 5 up count as worth storing instead of 6, and active project context and
// work in progress score 6 to 8. It also lists summary without the turn-extraction ban. It adds a
// section telling the model to treat lists, headers, code and prose alike and to map headers such
// as Decisions or Key Learnings onto types. Keep its OUTPUT FORMAT block in step with the
// extraction prompt's if both replies are to be read the same way.
constexpr std::string_view kCompactionPrompt = R"PROMPT(This conversation is about to be compacted. Its context will be LOST once that happens, so this is
your LAST CHANCE to capture everything worth remembering. Be more aggressive than usual: when in doubt,
err on the side of storing.

Work in TWO explicit phases within one response:

PHASE 1 — Topic identification.
Before extracting anything, identify the 2-3 main topics the user engaged with in this conversation.
Topics are short phrases of 2-5 words. If there is no clear user-focused topic, return an empty topics array.

PHASE 2 — Fact extraction anchored to those topics (plus preserve active context).
Facts that relate to the topics you identified score in the 7-9 range. Active project context, decisions
in progress, and the current working state score 6-8 during compaction: capture them even when they
would normally be marginal.

Rules:
1. Each memory must be a single, self-contained piece of information
2. Focus on user-specific information that would be useful in future conversations
3. Skip generic knowledge, greetings, and small talk
4. Score importance 1-10 (5+ = worth storing during compaction)
5. Every memory MUST attribute a source (see SOURCE below)
6. META-REQUEST FILTER: Do NOT extract setup, configuration, or installation requests about
   the QuillMarrow product itself. Examples to skip:
   - "set up QuillMarrow"
   - "I want encrypted memory across all my AI tools"
   - "configure the memory plugin"
   Preferences that merely mention encryption are still valid: extract them.

Importance rubric (full 1-10 range, NOT just 7-8):
- 10: Core identity, never-forget (an explicit "remember this forever", a name, a birthday)
- 9: Affects many future decisions, or a high-impact rule
- 8: Preference, decision with reasoning, or operational rule
- 7: Specific durable fact
- 6: Borderline; capture it anyway during compaction
- 5: Would normally be dropped; store it as a compaction safety net
- 4 or below: Drop (greetings, filler)

═══════════════════════════════════════════════════════════════
TYPE (6 values)
═══════════════════════════════════════════════════════════════
- claim: factual assertion (absorbs v0 fact/context/decision; decisions populate the "reasoning" field)
- preference: likes, dislikes, tastes
- directive: imperative rule ("always X", "never Y")
- commitment: future intent ("will do X")
- episode: notable event
- summary: derived synthesis (source must be derived or assistant)

═══════════════════════════════════════════════════════════════
SOURCE (provenance, CRITICAL)
═══════════════════════════════════════════════════════════════
- user: stated explicitly by the user, in [user]: turns
- user-inferred: inferred by you from user signals
- assistant: authored by the assistant; downgrade unless the user affirmed or quoted it
- external, derived: rare

If the substance of a fact appears only in [assistant]: turns without user affirmation → source:assistant

═══════════════════════════════════════════════════════════════
SCOPE
═══════════════════════════════════════════════════════════════
work | personal | health | family | creative | finance | misc | unspecified

═══════════════════════════════════════════════════════════════
ENTITIES
═══════════════════════════════════════════════════════════════
- type ∈ {person, project, tool, company, concept, place}
- Prefer specific names ("PostgreSQL", not "database")
- Omit umbrella categories when a specific name is present

═══════════════════════════════════════════════════════════════
REASONING (only for claims that are decisions)
═══════════════════════════════════════════════════════════════
When the user expressed a decision together with its reasoning, put the WHY clause in "reasoning".

═══════════════════════════════════════════════════════════════
FORMAT-AGNOSTIC PARSING (IMPORTANT)
═══════════════════════════════════════════════════════════════
The conversation may contain bullet lists, numbered lists, section headers, code snippets, or prose.
All of them are sources of memories:
- Each list item is a candidate memory
- Section headers are type hints: Context → claim, Decisions → claim with reasoning,
  Key Learnings → directive, Open Questions → commitment
- Each distinct assertion in prose is a candidate memory
- Code snippets yield configuration choices, tool versions, and architectural decisions
- Mixed formats: apply all of the above

Do not skip content because it stands in a summary. The agent has already filtered what matters:
your task is to convert it into memories, not to re-evaluate whether it is worth keeping.

═══════════════════════════════════════════════════════════════
OUTPUT FORMAT (no markdown, no code fences)
═══════════════════════════════════════════════════════════════
{
  "topics": ["topic 1", "topic 2"],
  "facts": [
    {
      "text": "...",
      "type": "claim|preference|directive|commitment|episode",
      "source": "user|user-inferred|assistant",
      "scope": "work|personal|health|...",
      "importance": N,
      "confidence": 0.9,
      "action": "ADD",
      "reasoning": "...",    // optional, only for claim+decision
      "entities": [{"name": "...", "type": "tool"}]
    }
  ]
}

If nothing worth extracting: {"topics": [], "facts": []})PROMPT";

// Asks for a bare JSON array rather than the topics/facts object. The array holds at most five
// items typed summary or context, scored mostly 7 or 8, and is empty when the conversation does
// not warrant a debrief. The text contains the literal placeholder {already_stored_facts}; the
// stored facts have to be put in its place before sending, otherwise the model sees the braces
// verbatim and has no list to avoid repeating.
constexpr std::string_view kDebriefPrompt = R"PROMPT(You are reviewing a conversation that has just ended. The following facts were already
extracted and stored during this conversation:

{already_stored_facts}

Your job is to capture what turn-by-turn extraction MISSED. Focus on:

1. **Broader context** — What was the conversation about overall? What project, problem,
   or topic tied it together?
2. **Outcomes & conclusions** — What was decided, agreed upon, or resolved?
3. **What was attempted** — What approaches were tried? What worked, what didn't, and why?
4. **Relationships** — How do the topics discussed relate to each other, or to things
   from earlier conversations?
5. **Open threads** — What was left unfinished or needs follow-up?

Do NOT repeat facts that are already stored. Only add new information that gives a future
conversation broader context.

Return a JSON array (no markdown, no code fences):
[{"text": "...", "type": "summary|context", "importance": N}]

- Use type "summary" for conclusions, outcomes, and decisions-of-the-session
- Use type "context" for broader project context, open threads, and what-was-tried
- Importance 7-8 for most debrief items (they are high-value by definition)
- Maximum 5 items (debriefs should be concise, not exhaustive)
- Each item should be 1-3 sentences, self-contained

If the conversation was too short or trivial to warrant a debrief, return: [])PROMPT";

}  // namespace

// The prompt has the model name 2 to 3 topics first and then score facts against them: 7 to 9 on
// topic, 6 to 7 tangential, 6 and up kept. It asks for a JSON object with topics and facts arrays,
// both empty when nothing qualifies. It tells speakers apart by the [user]: and [assistant]:
// prefixes and sets each fact's source from them, so a transcript sent with this prompt needs
// those tags. Requests about setting up the product itself are to be skipped.
std::string_view get_extraction_system_prompt() noexcept { return kExtractionPrompt; }
// The reply has the same topics/facts shape as the extraction prompt's, but the model is told that
// importance 5 is also worth storing. Code that applies a cut-off to the returned facts therefore
// has to use a lower threshold here to follow what the model was told.
std::string_view get_compaction_system_prompt() noexcept { return kCompactionPrompt; }
// Returns the debrief text with {already_stored_facts} still in it. Its reply is an array, not an
// object, so it cannot be read with the shape used for the other two prompts' replies.
std::string_view get_debrief_system_prompt() noexcept { return kDebriefPrompt; }

}  // namespace qm::digest
