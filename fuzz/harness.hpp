// Shared pieces of the fuzz targets: splitting one input into several arguments, reading numeric arguments, and
// the checks every target applies to what the core returns.
//
// Input layout: the arguments of a call are separated by the byte 0xFF. That byte never occurs in UTF-8, so each
// argument may hold any text a Python caller can pass (NUL included), and a seed stays readable. A missing
// argument takes the target's default (or the empty text).
//
// Text arguments must be valid UTF-8, as every Python str reaches the core as UTF-8: an input whose pieces are
// not is refused (libFuzzer then keeps it out of the corpus), so every report is reachable from Python.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/codec.hpp"
#include "base/error.hpp"
#include "base/json.hpp"

// Defines one target: `name` becomes the binary fuzz_<name> (the build lists targets by this macro).
#define QM_FUZZ_TARGET(name) int qm_fuzz_##name(const std::uint8_t* data, std::size_t size)

namespace qm::fuzz {

inline constexpr char kSeparator = '\xff';

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) {
        std::string_view all(reinterpret_cast<const char*>(data), size);
        std::size_t start = 0;
        for (;;) {
            std::size_t end = all.find(kSeparator, start);
            if (end == std::string_view::npos) {
                parts_.push_back(all.substr(start));
                break;
            }
            parts_.push_back(all.substr(start, end - start));
            start = end + 1;
        }
        for (std::string_view p : parts_) utf8_ &= qm::utf8_is_valid(p);
    }

    // False when some piece is not UTF-8: the target returns -1 (no Python caller can pass it).
    bool utf8() const noexcept { return utf8_; }
    std::size_t count() const noexcept { return parts_.size(); }
    std::string_view text(std::size_t i, std::string_view fallback = {}) const {
        return i < parts_.size() ? parts_[i] : fallback;
    }
    std::int64_t i64(std::size_t i, std::int64_t fallback) const { return number(i, fallback); }
    std::uint64_t u64(std::size_t i, std::uint64_t fallback) const { return number(i, fallback); }
    double f64(std::size_t i, double fallback) const {
        if (i >= parts_.size()) return fallback;
        std::string_view s = parts_[i];
        double v = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        return ec == std::errc() && end == s.data() + s.size() ? v : fallback;
    }

private:
    template <class T>
    T number(std::size_t i, T fallback) const {
        if (i >= parts_.size()) return fallback;
        std::string_view s = parts_[i];
        T v{};
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        return ec == std::errc() && end == s.data() + s.size() ? v : fallback;
    }

    std::vector<std::string_view> parts_;
    bool utf8_ = true;
};

// A broken promise of the code under test: print what and where, then abort so that libFuzzer keeps the input.
[[noreturn]] inline void fail(std::string_view what, std::string_view detail = {}) {
    std::fprintf(stderr, "\n==qm-fuzz== invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
    if (!detail.empty()) {
        const std::size_t shown = detail.size() < 2000 ? detail.size() : 2000;
        std::fprintf(stderr, "==qm-fuzz== detail: %.*s%s\n", static_cast<int>(shown), detail.data(),
                     shown < detail.size() ? " [...]" : "");
    }
    std::abort();
}

inline void expect(bool condition, std::string_view what, std::string_view detail = {}) {
    if (!condition) fail(what, detail);
}

// Every text the module returns (a str, or an exception message) is turned into a Python str: it must be UTF-8.
inline void text_out(std::string_view text, std::string_view where) {
    if (auto bad = qm::utf8_check(text)) fail(std::string(where) + ": result is not UTF-8 (" + bad->message() + ")", text);
}

// A text the module documents as JSON must be one well-formed JSON value (and UTF-8).
inline void json_out(std::string_view text, std::string_view where) {
    text_out(text, where);
    if (auto ok = qm::json::validate(text); !ok) fail(std::string(where) + ": result is not JSON: " + ok.error().message(), text);
}

// The error side of a Result becomes a ValueError/RuntimeError message: check it, and tell whether a value came.
template <class T>
bool settled(const qm::Result<T>& r, std::string_view where) {
    if (r) return true;
    text_out(r.error().display(), std::string(where) + " (error message)");
    return false;
}

}  // namespace qm::fuzz
