// Model-reply cleanup: code fences, JSON salvage, string lists and message previews. These helpers have no Python
// face of their own, so their edge cases are pinned here.
#include <gtest/gtest.h>

#include <string>

#include "digest/reply_cleanup.hpp"

namespace {

using qm::digest::extract_string_array;
using qm::digest::non_empty_array;
using qm::digest::salvage_json_container;
using qm::digest::strip_code_fences;
using qm::digest::truncate_message;

TEST(StripCodeFences, Table) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"```json\n{\"a\":1}\n```", "{\"a\":1}"},
        {"```json\n{\"a\":1}", "{\"a\":1}"},                 // no closing fence: only the opening line goes
        {"```", ""},                                         // the fence alone
        {"```json", "```json"},                              // no line feed and no closing fence
        {"````", "`"},                                       // four backquotes, no line feed
        {"{\"a\":1}\n```", "{\"a\":1}\n```"},                // ends with a fence but does not begin with one
        {"```json\r\n[1]\r\n```", "[1]"},                    // CRLF fence line goes whole; CR before the fence trimmed
        {"````python\n  x\n````", "  x\n`"},                 // extra closing backquotes stay; leading blanks stay
        {"```\n\n  body \u00a0\n\t```", "\n  body"},        // Unicode white space before the closing fence goes
        {"``", "``"},
        {"", ""},
        {"```\n```", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_code_fences(c.in), c.out) << c.in;
}

std::string compact(const std::optional<qm::json::Value>& v) { return v ? qm::json::write(*v) : "<none>"; }

TEST(SalvageJsonContainer, Table) {
    struct Case {
        std::string in;
        char opening;
        std::string out;
    };
    const Case cases[] = {
        {"[1,2]", '[', "[1,2]"},
        {" \n[1, 2]\t", '[', "[1,2]"},
        {"Here: [1, 2]. Done.", '[', "[1,2]"},
        {"[1] and [2]", '[', "<none>"},                    // one fallback only
        {"{\"r\":[3,4]}", '[', "[3,4]"},                   // an object holding the wanted array
        {"[{\"a\":1}]", '{', "{\"a\":1}"},                 // and the other way round
        {"[{\"a\":1},{\"b\":2}]", '{', "<none>"},
        {"] then [", '[', "<none>"},
        {"", '[', "<none>"},
        {"\"[1]\"", '[', "[1]"},                           // a string is the wrong kind; its slice is an array
        {"\"x [1] y\"", '[', "[1]"},
        {"{\"a\":1,\"a\":2}", '{', "{\"a\":2}"},           // a repeated key keeps the last value
        {"[1,2]", '(', "<none>"},
        {"{\"a\":1} trailing } text", '{', "<none>"},
    };
    for (const auto& c : cases) EXPECT_EQ(compact(salvage_json_container(c.in, c.opening)), c.out) << c.in;
}

TEST(StringLists, ExtractAndNonEmpty) {
    auto obj = qm::json::parse(R"({"k":["a","",3,null," ","a"],"s":"text","e":["",7],"z":[]})");
    ASSERT_TRUE(obj);
    EXPECT_EQ(extract_string_array(*obj, "k"), (std::vector<std::string>{"a", " ", "a"}));
    EXPECT_TRUE(extract_string_array(*obj, "s").empty());
    EXPECT_TRUE(extract_string_array(*obj, "missing").empty());
    EXPECT_EQ(non_empty_array(*obj, "k"), (std::vector<std::string>{"a", " ", "a"}));
    EXPECT_FALSE(non_empty_array(*obj, "e"));
    EXPECT_FALSE(non_empty_array(*obj, "z"));
    EXPECT_FALSE(non_empty_array(*obj, "s"));
    EXPECT_FALSE(non_empty_array(*obj, "missing"));
    // Not an object at all.
    EXPECT_TRUE(extract_string_array(qm::json::Value(std::string("k")), "k").empty());
}

TEST(TruncateMessage, ByteBudgetAtCharacterBoundary) {
    const std::string a300(300, 'a');
    EXPECT_EQ(truncate_message(a300, 300), a300);
    EXPECT_EQ(truncate_message(" \t" + a300 + "\u3000\n", 300), a300);
    EXPECT_EQ(truncate_message(a300 + "b", 300), a300 + "...");
    EXPECT_EQ(truncate_message(std::string(299, 'a') + "\u20ac", 300), std::string(299, 'a') + "...");
    EXPECT_EQ(truncate_message(" \u00a0\u2003\n", 300), "");
    EXPECT_EQ(truncate_message("\u20ac\u20ac", 2), "...");  // nothing fits before the first character
    EXPECT_EQ(truncate_message("abc", 0), "...");
    EXPECT_EQ(truncate_message("", 0), "");
}

}  // namespace
