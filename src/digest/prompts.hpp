// The system prompts the host sends to the language model. The module keeps the one copy of each, so every host
// asks with the same wording. Constant UTF-8 texts: lines joined by "\n", no final line break, no tab, carriage
// return or trailing blank.
#pragma once

#include <string_view>

namespace qm::digest {

// Asks for v1 memories (topics, then facts with type, source, scope, importance, entities) turn by turn.
std::string_view get_extraction_system_prompt() noexcept;
// The same request made more eagerly, just before the host discards a conversation's context.
std::string_view get_compaction_system_prompt() noexcept;
// Asks, once a conversation has ended, for at most five summary or context items that extraction missed. The
// host replaces the placeholder "{already_stored_facts}" with the facts it stored during the conversation.
std::string_view get_debrief_system_prompt() noexcept;

}  // namespace qm::digest
