// The string scanner's word-wise and vector paths: every kind of byte that stops a plain run, at every position of
// strings long enough for several vector blocks, is found where it is (decoded, or reported at its own column).
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace {

using namespace qm;

std::string outcome(const std::string& text, bool skip) {
    if (skip) {
        auto r = json::validate(text);
        return r.ok() ? "OK" : "ERR " + r.error().message();
    }
    auto r = json::read<std::string>(text);
    return r.ok() ? *r : "ERR " + r.error().message();
}

std::string column(std::size_t c) { return " at line 1 column " + std::to_string(c); }

// open + text + close, built by appending (GCC 12 warns falsely about chained + on short strings).
std::string enclose(char open, std::string_view text, std::string_view close) {
    std::string s(1, open);
    s.append(text);
    s.append(close);
    return s;
}

TEST(JsonScan, StopBytesAtEveryPositionOfLongStrings) {
    for (std::size_t len : {40u, 77u, 130u}) {
        for (std::size_t at = 0; at < len; ++at) {
            const std::string before(at, 'a');
            const std::string after(len - at, 'b');
            auto text = [&](std::string_view mid) { return "\"" + before + std::string(mid) + after + "\""; };
            // Offsets in the text: the opening quote is 0, the stop byte is at + 1.
            for (bool skip : {false, true}) {
                EXPECT_EQ(outcome(text("\x01"), skip), "ERR control character (\\u0000-\\u001F) found while parsing a "
                                                       "string" + column(at + (skip ? 1 : 2)))
                    << at;
                EXPECT_EQ(outcome(text("\\q"), skip), "ERR invalid escape" + column(at + 3)) << at;
                EXPECT_EQ(outcome(text("\""), skip), "ERR trailing characters" + column(at + 3)) << at;
            }
            EXPECT_EQ(outcome(text("\xc3\xa9"), false), before + "\xc3\xa9" + after) << at;
            EXPECT_EQ(outcome(text("\x7f"), false), before + "\x7f" + after) << at;
            EXPECT_EQ(outcome(text("\\n"), false), before + "\n" + after) << at;
            EXPECT_EQ(outcome(text("\xff"), false), "ERR invalid unicode code point" + column(at + 2)) << at;
            EXPECT_EQ(outcome(text("\xc3"), false), "ERR invalid unicode code point" + column(at + 2)) << at;
            EXPECT_EQ(outcome(text("\xff"), true), "OK") << at;  // skipped text is not decoded
            // Cut off inside the run.
            EXPECT_EQ(outcome("\"" + before, false), "ERR EOF while parsing a string" + column(at + 1)) << at;
        }
    }
}

// Texts that end right at an inaccessible page: reading one byte past the end faults.
class EdgeOfPage {
public:
    EdgeOfPage() {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* m = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) throw std::runtime_error("mmap");
        base_ = static_cast<char*>(m);
        mprotect(base_ + page_, page_, PROT_NONE);
    }
    ~EdgeOfPage() { munmap(base_, 2 * page_); }
    std::string_view place(std::string_view text) {
        char* at = base_ + page_ - text.size();
        std::memcpy(at, text.data(), text.size());
        return {at, text.size()};
    }

private:
    std::size_t page_;
    char* base_;
};

TEST(JsonScan, NeverReadsPastTheEndOfTheText) {
    EdgeOfPage edge;
    for (std::size_t len = 0; len < 200; ++len) {
        const std::string body = enclose('"', std::string(len, 'a'), "");
        const std::string_view cut = edge.place(body);
        EXPECT_EQ(outcome(std::string(cut), false), "ERR EOF while parsing a string" + column(len + 1)) << len;
        auto r = json::read<std::string>(cut);
        ASSERT_FALSE(r.ok()) << len;
        EXPECT_FALSE(json::validate(cut).ok()) << len;
        const std::string whole = enclose('"', std::string(len, 'a'), "\"");
        EXPECT_EQ(json::read<std::string>(edge.place(whole)).value(), std::string(len, 'a'));
    }
}

// Numbers in the float fast path and at its edges (texts that end inside the number, leading zeros, missing
// digits), on a page edge so that a scan past the end would fault: the fast path takes exactly the well-formed
// floats, and the general path words the rest.
TEST(JsonScan, NumbersAtTheEdges) {
    EdgeOfPage edge;
    // The texts that read: each must give the C library's correctly rounded value.
    for (const char* text : {"1.5", "-0.0", "0.25e-3", "1E+2", "1e5", "12345678901234567.25", "0.4967141556739807",
                             "-123456789.123456789e-5", "7", "-0", "1.5e-400", "123456789012345678901",
                             "0.1234567890123456789012345678901234567890"}) {
        const double want = std::strtod(text, nullptr);
        for (const std::string& wrapped : {std::string(text), enclose('[', text, "]")}) {
            const std::string_view placed = edge.place(wrapped);
            const auto got = wrapped[0] == '[' ? json::read<std::vector<double>>(placed).value().at(0)
                                               : json::read<double>(placed).value();
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << wrapped;
        }
    }
    const std::vector<std::pair<std::string, std::string>> errors = {
        {"01.5", "invalid number at line 1 column 2"},
        {"-01.5", "invalid number at line 1 column 3"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"-.5", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.5e", "EOF while parsing a value at line 1 column 4"},
        {"1.5e+", "EOF while parsing a value at line 1 column 5"},
        {"1.5x", "trailing characters at line 1 column 4"},
        {"1.5e400", "number out of range at line 1 column 7"},
    };
    for (const auto& [text, want] : errors) {
        auto bare = json::read<double>(edge.place(text));
        ASSERT_FALSE(bare.ok()) << text;
        EXPECT_EQ(bare.error().message(), want) << text;
        EXPECT_FALSE(json::read<std::vector<double>>(edge.place(enclose('[', text, "]"))).ok()) << text;
    }
    auto listed = json::read<std::vector<double>>(edge.place("[1.5e+x]"));
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error().message(), "invalid number at line 1 column 7");
}

}  // namespace
