// The stemmer: the published example pairs, the measure and *o definitions, the guards, and the places where
// the 1980 rules differ from later revisions of the algorithm (stored stem indices depend on the 1980 form).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vault/stemmer.hpp"

using qm::vault::ends_with_cvc;
using qm::vault::measure;
using qm::vault::stem;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

void expect_stems(const Pairs& pairs) {
    for (const auto& [word, expected] : pairs) EXPECT_EQ(stem(word), expected) << word;
}

}  // namespace

TEST(Stemmer, ExamplePairs) {
    expect_stems({
        {"caresses", "caress"}, {"ponies", "poni"},       {"ties", "ti"},
        {"cats", "cat"},        {"feed", "feed"},         {"agreed", "agre"},
        {"plastered", "plaster"}, {"bled", "bled"},       {"motoring", "motor"},
        {"sing", "sing"},       {"conflated", "conflat"}, {"hopping", "hop"},
        {"falling", "fall"},    {"hissing", "hiss"},      {"filing", "file"},
        {"happy", "happi"},     {"sky", "sky"},           {"relational", "relat"},
        {"rational", "ration"}, {"conformabli", "conform"}, {"sensibly", "sensibli"},
        {"archaeology", "archaeologi"}, {"vietnamization", "vietnam"}, {"hopefulness", "hope"},
        {"sensibiliti", "sensibl"}, {"electriciti", "electr"}, {"replacement", "replac"},
        {"adoption", "adopt"},  {"controll", "control"},  {"roll", "roll"},
        {"dying", "dy"},        {"syzygy", "syzygi"},     {"ies", "i"},
        {"aed", "a"},
    });
}

TEST(Stemmer, WorkedExamplesThroughAllSteps) {
    // Each goes through several steps in turn: generalizations -> generalization -> generalize -> general -> gener.
    expect_stems({
        {"generalizations", "gener"}, {"oscillators", "oscil"}, {"triplicate", "triplic"},
        {"formative", "form"},        {"formalize", "formal"},  {"electrical", "electr"},
        {"goodness", "good"},         {"revival", "reviv"},     {"allowance", "allow"},
        {"inference", "infer"},       {"airliner", "airlin"},   {"gyroscopic", "gyroscop"},
        {"adjustable", "adjust"},     {"defensible", "defens"}, {"irritant", "irrit"},
        {"dependent", "depend"},      {"homologou", "homolog"}, {"communism", "commun"},
        {"activate", "activ"},        {"angulariti", "angular"}, {"homologous", "homolog"},
        {"effective", "effect"},      {"bowdlerize", "bowdler"}, {"probate", "probat"},
        {"rate", "rate"},             {"cease", "ceas"},        {"filing", "file"},
        {"failing", "fail"},          {"tanned", "tan"},        {"fizzed", "fizz"},
    });
}

TEST(Stemmer, OnlyTheLongestSuffixOfAStepIsTried) {
    // "ement" is the longest step-4 suffix of "cement"; its stem "c" has m = 0, so "ment" and "ent" are not
    // tried either and the word survives step 4.
    EXPECT_EQ(stem("cement"), "cement");
    // "eed" with m = 0 blocks the "ed" rule of the same step.
    EXPECT_EQ(stem("feed"), "feed");
    // "ion" needs the stem to end in s or t.
    EXPECT_EQ(stem("opinion"), "opinion");
}

TEST(Stemmer, DivergencesFromLaterRevisions) {
    // Later revisions add "logi" -> "log" and use "bli" -> "ble" in place of "abli" -> "able"; the 1980 rules
    // keep these words as below.
    expect_stems({
        {"apology", "apologi"},     {"archaeology", "archaeologi"}, {"incredibly", "incredibli"},
        {"sensibly", "sensibli"},   {"conformabli", "conform"},     {"dying", "dy"},
    });
}

TEST(Stemmer, Guards) {
    expect_stems({
        {"", ""}, {"a", "a"}, {"is", "is"}, {"as", "as"},   // two bytes or fewer
        {"abc1", "abc1"}, {"runs2", "runs2"}, {"2024", "2024"},   // digits
        {"caf\xc3\xa9s", "caf\xc3\xa9s"},   // non-ASCII
    });
}

TEST(Stemmer, MeasureAndCvc) {
    const std::vector<std::pair<std::string, std::size_t>> m = {
        {"", 0},        {"tr", 0},      {"ee", 0},      {"tree", 0},     {"y", 0},       {"by", 0},
        {"trouble", 1}, {"oats", 1},    {"trees", 1},   {"ivy", 1},      {"troubles", 2}, {"private", 2},
        {"oaten", 2},   {"orrery", 2},  {"syzygy", 2},  {"yay", 1},
    };
    for (const auto& [word, expected] : m) EXPECT_EQ(measure(word), expected) << word;

    EXPECT_TRUE(ends_with_cvc("hop"));
    EXPECT_TRUE(ends_with_cvc("fil"));
    EXPECT_FALSE(ends_with_cvc("fail"));
    EXPECT_FALSE(ends_with_cvc("box"));   // ends in x
    EXPECT_FALSE(ends_with_cvc("saw"));   // ends in w
    EXPECT_FALSE(ends_with_cvc("play"));  // y after a vowel is a consonant, but y is excluded
    EXPECT_FALSE(ends_with_cvc("op"));    // fewer than three letters
    EXPECT_TRUE(ends_with_cvc("yak"));    // initial y is a consonant
}

TEST(Stemmer, LongRunsOfY) {
    // A run of y's alternates consonant, vowel, ... from its first y (a consonant at the start of the word, or
    // after a vowel): each vowel y followed by a consonant y adds one to m, and the parity of a letter's place in
    // the run gives its class.
    const std::string even(300'000, 'y');
    const std::string odd(300'001, 'y');
    EXPECT_EQ(measure(even), 149'999u);
    EXPECT_EQ(measure(odd), 150'000u);
    EXPECT_EQ(measure("a" + even), 150'000u);  // after a vowel the first y is a consonant
    EXPECT_EQ(measure("b" + even), 150'000u);  // after a consonant it is a vowel
    EXPECT_TRUE(ends_with_cvc(even + "b"));
    EXPECT_FALSE(ends_with_cvc(odd + "b"));
    EXPECT_TRUE(ends_with_cvc("a" + even + "b"));   // the run's first y is a consonant, its last a vowel
    EXPECT_FALSE(ends_with_cvc("b" + even + "b"));  // the run's first y is a vowel, its last a consonant
}
