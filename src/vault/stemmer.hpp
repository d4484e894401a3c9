// The Porter stemmer in the form of its 1980 publication, behind two guards: words of 2 bytes or fewer and words
// with anything but ASCII letters come back unchanged. Stored blind indices depend on every rule here, so the
// later revisions of the algorithm (the "logi" rule, "bli" -> "ble", ...) must not be folded in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qm::vault {

std::string stem(std::string_view word);

// m in [C](VC)^m[V] of a lower-case letter sequence.
std::size_t measure(std::string_view letters) noexcept;
// The last three letters are consonant, vowel, consonant and the last is not w, x or y.
bool ends_with_cvc(std::string_view letters) noexcept;

}  // namespace qm::vault
