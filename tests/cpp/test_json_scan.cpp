// The string scanner's word-wise and vector paths: every kind of byte that stops a plain run, at every position of
// strings long enough for several vector blocks, is found where it is (decoded, or reported at its own column).
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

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
        const std::string body = "\"" + std::string(len, 'a');
        const std::string_view cut = edge.place(body);
        EXPECT_EQ(outcome(std::string(cut), false), "ERR EOF while parsing a string" + column(len + 1)) << len;
        auto r = json::read<std::string>(cut);
        ASSERT_FALSE(r.ok()) << len;
        EXPECT_FALSE(json::validate(cut).ok()) << len;
        EXPECT_EQ(json::read<std::string>(edge.place(body + "\"")).value(), std::string(len, 'a'));
    }
}

}  // namespace
