// The standard BIP-39 English word list (2048 lower-case ASCII words, sorted in byte order).
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace qm::vault {

extern const std::array<std::string_view, 2048> kBip39English;

// The word's 11-bit index in the list, or -1 when the bytes are not exactly a list word.
inline int bip39_word_index(std::string_view word) noexcept {
    auto it = std::lower_bound(kBip39English.begin(), kBip39English.end(), word);
    if (it == kBip39English.end() || *it != word) return -1;
    return static_cast<int>(it - kBip39English.begin());
}

}  // namespace qm::vault
