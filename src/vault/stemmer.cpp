#include "vault/stemmer.hpp"

#include <array>

namespace qm::vault {
namespace {

bool is_vowel_letter(char c) noexcept {
    return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u';
}

// y is a consonant at the start and after a vowel, a vowel after a consonant. One step of a left-to-right scan:
// the class of letter c given the class of the letter before it. Scans carry that class forward, so a whole word
// is classified in one pass however long its runs of y are; they start as if a vowel stood before the word, which
// makes a leading y the consonant it is.
bool consonant_after(char c, bool previous_is_consonant) noexcept {
    if (c == 'y') return !previous_is_consonant;
    return !is_vowel_letter(c);
}

// The class of one letter without a scan: along a run of y's the class alternates from the letter before the run,
// so only the run has to be walked, once, and no call recurses.
bool is_consonant(std::string_view w, std::size_t i) noexcept {
    if (w[i] != 'y') return !is_vowel_letter(w[i]);
    std::size_t start = i;
    while (start > 0 && w[start - 1] == 'y') --start;
    const bool first_is_consonant = start == 0 || is_vowel_letter(w[start - 1]);
    return (i - start) % 2 == 0 ? first_is_consonant : !first_is_consonant;
}

bool has_vowel(std::string_view w) noexcept {
    bool consonant = false;
    for (char c : w) {
        consonant = consonant_after(c, consonant);
        if (!consonant) return true;
    }
    return false;
}

// *d: ends in two equal consonants.
bool ends_with_double_consonant(std::string_view w) noexcept {
    const std::size_t n = w.size();
    return n >= 2 && w[n - 1] == w[n - 2] && is_consonant(w, n - 1);
}

bool ends_with(std::string_view w, std::string_view suffix) noexcept {
    return w.size() >= suffix.size() && w.substr(w.size() - suffix.size()) == suffix;
}

std::string_view without(std::string_view w, std::string_view suffix) noexcept {
    return w.substr(0, w.size() - suffix.size());
}

struct Rule {
    std::string_view suffix;
    std::string_view replacement;
};

// Only the longest suffix the word ends in is a candidate: when its condition fails the step does nothing,
// shorter suffixes are not tried.
template <std::size_t N, class Condition>
void apply_longest(std::string& w, const std::array<Rule, N>& rules, Condition condition) {
    const Rule* best = nullptr;
    for (const Rule& r : rules)
        if (ends_with(w, r.suffix) && (!best || r.suffix.size() > best->suffix.size())) best = &r;
    if (!best) return;
    const std::string_view stem = without(w, best->suffix);
    if (!condition(stem)) return;
    w.resize(stem.size());
    w += best->replacement;
}

void step1a(std::string& w) {
    if (ends_with(w, "sses") || ends_with(w, "ies")) w.resize(w.size() - 2);
    else if (ends_with(w, "ss")) return;
    else if (ends_with(w, "s")) w.pop_back();
}

void step1b(std::string& w) {
    if (ends_with(w, "eed")) {
        if (measure(without(w, "eed")) > 0) w.pop_back();
        return;
    }
    std::string_view suffix;
    if (ends_with(w, "ed")) suffix = "ed";
    else if (ends_with(w, "ing")) suffix = "ing";
    else return;
    if (!has_vowel(without(w, suffix))) return;
    w.resize(w.size() - suffix.size());

    if (ends_with(w, "at") || ends_with(w, "bl") || ends_with(w, "iz")) {
        w += 'e';
    } else if (ends_with_double_consonant(w) && w.back() != 'l' && w.back() != 's' && w.back() != 'z') {
        w.pop_back();
    } else if (measure(w) == 1 && ends_with_cvc(w)) {
        w += 'e';
    }
}

void step1c(std::string& w) {
    if (ends_with(w, "y") && has_vowel(without(w, "y"))) w.back() = 'i';
}

constexpr std::array<Rule, 20> kStep2{{
    {"ational", "ate"}, {"tional", "tion"}, {"enci", "ence"},   {"anci", "ance"},    {"izer", "ize"},
    {"abli", "able"},   {"alli", "al"},     {"entli", "ent"},   {"eli", "e"},        {"ousli", "ous"},
    {"ization", "ize"}, {"ation", "ate"},   {"ator", "ate"},    {"alism", "al"},     {"iveness", "ive"},
    {"fulness", "ful"}, {"ousness", "ous"}, {"aliti", "al"},    {"iviti", "ive"},    {"biliti", "ble"},
}};

constexpr std::array<Rule, 7> kStep3{{
    {"icate", "ic"}, {"ative", ""}, {"alize", "al"}, {"iciti", "ic"}, {"ical", "ic"}, {"ful", ""}, {"ness", ""},
}};

constexpr std::array<Rule, 19> kStep4{{
    {"al", ""},  {"ance", ""}, {"ence", ""}, {"er", ""},  {"ic", ""},  {"able", ""}, {"ible", ""},
    {"ant", ""}, {"ement", ""}, {"ment", ""}, {"ent", ""}, {"ion", ""}, {"ou", ""},   {"ism", ""},
    {"ate", ""}, {"iti", ""},  {"ous", ""},  {"ive", ""}, {"ize", ""},
}};

void step4(std::string& w) {
    const Rule* best = nullptr;
    for (const Rule& r : kStep4)
        if (ends_with(w, r.suffix) && (!best || r.suffix.size() > best->suffix.size())) best = &r;
    if (!best) return;
    const std::string_view stem = without(w, best->suffix);
    if (measure(stem) <= 1) return;
    if (best->suffix == "ion" && !(ends_with(stem, "s") || ends_with(stem, "t"))) return;
    w.resize(stem.size());
}

void step5a(std::string& w) {
    if (!ends_with(w, "e")) return;
    const std::string_view rest = without(w, "e");
    const std::size_t m = measure(rest);
    if (m > 1 || (m == 1 && !ends_with_cvc(rest))) w.pop_back();
}

void step5b(std::string& w) {
    if (measure(w) > 1 && ends_with(w, "ll")) w.pop_back();
}

}  // namespace

std::size_t measure(std::string_view letters) noexcept {
    // Count vowel-to-consonant transitions: each VC pair after the optional leading C run adds one.
    std::size_t m = 0;
    bool consonant = false;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        const bool previous_is_vowel = i > 0 && !consonant;
        consonant = consonant_after(letters[i], consonant);
        if (consonant && previous_is_vowel) ++m;
    }
    return m;
}

bool ends_with_cvc(std::string_view letters) noexcept {
    const std::size_t n = letters.size();
    if (n < 3) return false;
    if (!is_consonant(letters, n - 3) || is_consonant(letters, n - 2) || !is_consonant(letters, n - 1)) return false;
    const char last = letters[n - 1];
    return last != 'w' && last != 'x' && last != 'y';
}

std::string stem(std::string_view word) {
    if (word.size() <= 2) return std::string(word);
    for (unsigned char c : word)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::string(word);

    std::string w(word);
    step1a(w);
    step1b(w);
    step1c(w);
    apply_longest(w, kStep2, [](std::string_view s) { return measure(s) > 0; });
    apply_longest(w, kStep3, [](std::string_view s) { return measure(s) > 0; });
    step4(w);
    step5a(w);
    step5b(w);
    return w;
}

}  // namespace qm::vault
