// Lenient parsers for enumeration values written loosely by hosts and language models. They never fail.
#include <string>

#include "base/unicode.hpp"
#include "claims/memory_claim_v1.hpp"

namespace qm::claims {
namespace {

// Trim White_Space, then lower-case A-Z only: non-ASCII letters (such as U+0130) are left alone on purpose so
// that "PİNNED" is not taken for "pinned".
std::string loosen(std::string_view s) {
    std::string out(trim_white_space(s));
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

PinStatus pin_status_from_str_lossy(std::string_view s) {
    return loosen(s) == "pinned" ? PinStatus::Pinned : PinStatus::Unpinned;
}

MemoryTypeV1 memory_type_v1_from_str_lossy(std::string_view s) {
    return memory_type_v1_from_string(loosen(s)).value_or(MemoryTypeV1::Claim);
}

MemorySource memory_source_from_str_lossy(std::string_view s) {
    std::string t = loosen(s);
    for (char& c : t) {
        if (c == ' ' || c == '_') c = '-';
    }
    return memory_source_from_string(t).value_or(MemorySource::UserInferred);
}

}  // namespace qm::claims
