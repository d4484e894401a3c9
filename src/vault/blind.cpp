#include "vault/blind.hpp"

#include <unordered_set>

#include "base/codec.hpp"
#include "base/hashes.hpp"
#include "base/unicode.hpp"
#include "vault/stemmer.hpp"

namespace qm::vault {
namespace {

constexpr std::string_view kStemPrefix = "stem:";
constexpr std::size_t kMinTokenBytes = 2;

}  // namespace

std::vector<std::string> tokenize(std::string_view text) {
    // Lower-casing only: the tokens of stored facts were made without any normalisation, and queries must
    // reproduce them byte for byte.
    const std::string lower = to_lower_full(text);
    std::vector<std::string> tokens;
    std::string current;
    auto flush = [&] {
        if (current.size() >= kMinTokenBytes) tokens.push_back(std::move(current));
        current.clear();
    };
    for (auto it = CodePoints(lower).begin(), end = CodePoints(lower).end(); it != end; ++it) {
        const char32_t cp = *it;
        // Anything that is neither a letter nor a number separates tokens exactly as whitespace does.
        if (is_alphanumeric(cp)) current.append(lower, it.offset(), it.next_offset() - it.offset());
        else flush();
    }
    flush();
    return tokens;
}

std::vector<std::string> generate_blind_indices(std::string_view text) {
    const std::vector<std::string> tokens = tokenize(text);
    std::vector<std::string> out;
    out.reserve(tokens.size() * 2);
    std::unordered_set<std::string> seen;
    seen.reserve(tokens.size() * 2);
    auto add = [&](std::string index) {
        if (seen.insert(index).second) out.push_back(std::move(index));
    };
    Sha256 hasher;
    for (const std::string& token : tokens) {
        add(hex_encode(sha256(token)));
        const std::string stemmed = stem(token);
        if (stemmed.size() >= kMinTokenBytes) {
            hasher.reset();
            add(hex_encode(hasher.update(kStemPrefix).update(stemmed).finish()));
        }
    }
    return out;
}

}  // namespace qm::vault
