// Blind indices: SHA-256 of each word of a text and of its stem, as hex. The indexer matches them by equality,
// so the write path (fact preparation) and the read path (search trapdoors) must both come through here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qm::vault {

// Tokens of a text: full lower-casing (no normalisation), every character that is neither Alphabetic nor
// numeric (Nd/Nl/No) nor White_Space becomes a space, split at White_Space runs, tokens under 2 bytes dropped.
std::vector<std::string> tokenize(std::string_view text);

// For each token in order: hex SHA-256 of the token, then hex SHA-256 of "stem:" + its stem when the stem has at
// least 2 bytes; each distinct value once, at its first occurrence. Never fails.
std::vector<std::string> generate_blind_indices(std::string_view text);

}  // namespace qm::vault
