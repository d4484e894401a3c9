// Wall-clock time, proleptic Gregorian calendar arithmetic, and RFC 3339 text.
//
// All times are UTC. Unix seconds are signed 64-bit and count whole seconds since 1970-01-01T00:00:00Z, ignoring
// leap seconds; a sub-second part is carried separately as nanoseconds in [0, 1e9) and never makes the seconds
// round up: an instant's whole seconds are always the floor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// ---- the clock ----
// Current UTC wall-clock time (CLOCK_REALTIME), truncated toward negative infinity.
std::int64_t now_unix_seconds() noexcept;
std::int64_t now_unix_millis() noexcept;
// Seconds and the nanoseconds within that second, from one reading of the clock.
struct UnixTime {
    std::int64_t seconds;
    std::uint32_t nanos;  // 0 .. 999'999'999
};
UnixTime now_unix_time() noexcept;

// ---- calendar ----
struct CivilDate {
    std::int64_t year;   // astronomical numbering: year 0 exists, -1 is 2 BC
    unsigned month;      // 1..12
    unsigned day;        // 1..31
};
// Days since 1970-01-01 of a proleptic Gregorian date. Exact for |year| up to about 2.5e16; month and day are not
// checked here (use is_valid_date).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) noexcept;
// The date `days` days after 1970-01-01. Exact for |days| up to about 9e18 / 146097 * 400 (any day reachable from
// 64-bit Unix seconds).
CivilDate civil_from_days(std::int64_t days) noexcept;
bool is_leap_year(std::int64_t year) noexcept;
unsigned days_in_month(std::int64_t year, unsigned month) noexcept;  // 0 for a month outside 1..12
bool is_valid_date(std::int64_t year, unsigned month, unsigned day) noexcept;

// Broken-down UTC time of an instant.
struct DateTimeUtc {
    std::int64_t year;
    unsigned month, day, hour, minute, second;
    std::uint32_t nanos;
};
// Days are floor(seconds / 86400) and the time of day the non-negative remainder.
DateTimeUtc utc_from_unix(std::int64_t seconds, std::uint32_t nanos = 0) noexcept;
// Inverse of utc_from_unix for in-range fields (no range checks; overflow is the caller's concern).
std::int64_t unix_from_utc(std::int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                           unsigned second) noexcept;

// ---- RFC 3339 output ----
// Each formatter writes a four-digit year and so returns nullopt for an instant whose UTC year is outside 0..9999
// (-62167219200 <= seconds <= 253402300799); the caller decides what to write instead.
inline constexpr std::int64_t kRfc3339MinSeconds = -62167219200;  // 0000-01-01T00:00:00Z
inline constexpr std::int64_t kRfc3339MaxSeconds = 253402300799;  // 9999-12-31T23:59:59Z

// "2024-05-01T12:00:00Z" (20 characters).
std::optional<std::string> format_rfc3339_seconds_z(std::int64_t seconds);
// "2024-05-01T12:00:00.123Z" (24 characters) from Unix milliseconds (floored into seconds and 0..999 ms).
std::optional<std::string> format_rfc3339_millis_z(std::int64_t millis);
// "2024-05-01T12:00:00+00:00", with a fraction only when nanos is not zero: ".123" when it is a whole number of
// milliseconds, ".123456" when a whole number of microseconds, else all nine digits. nanos must be < 1e9.
std::optional<std::string> format_rfc3339_offset(std::int64_t seconds, std::uint32_t nanos = 0);

// ---- RFC 3339 input ----
struct Rfc3339Time {
    std::int64_t unix_seconds;   // the UTC instant's whole seconds (floor)
    std::uint32_t nanos;         // fraction of the second, 0 .. 999'999'999 (digits beyond the ninth are dropped)
    std::int32_t offset_seconds; // the offset the text named (east positive), for callers that want it
    bool leap_second;            // the text said :60 (unix_seconds/nanos then denote the :59 second)
};
// Accepts exactly   YYYY-MM-DD ('T' | 't' | ' ') hh:mm:ss [ '.' 1*DIGIT ] ( 'Z' | 'z' | ('+'|'-') hh:mm )
// with a four-digit year 0000..9999, a real calendar date, hours 00..23, minutes 00..59, seconds 00..60 and an
// offset of at most 23:59. Nothing may precede or follow (no surrounding white space). A leap second (:60) is
// read as the last second of that minute (:59) with its fraction and leap_second set, so it never moves into the
// next minute.
// nullopt for anything else.
std::optional<Rfc3339Time> parse_rfc3339(std::string_view text) noexcept;

}  // namespace qm
