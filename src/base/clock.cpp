#include "base/clock.hpp"

#include <ctime>

namespace qm {

// ---- the clock ----

UnixTime now_unix_time() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);  // cannot fail for CLOCK_REALTIME with a valid pointer
    // tv_nsec is always in [0, 1e9), also before 1970, so tv_sec is already the floor.
    return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

std::int64_t now_unix_seconds() noexcept { return now_unix_time().seconds; }

std::int64_t now_unix_millis() noexcept {
    const UnixTime t = now_unix_time();
    return t.seconds * 1000 + static_cast<std::int64_t>(t.nanos / 1'000'000);
}

// ---- calendar ----
// Days <-> proleptic Gregorian dates by eras of 400 years (146097 days), after H. Hinnant's public-domain
// "chrono-Compatible Low-Level Date Algorithms". Years start on March 1 internally so that the leap day is the
// last day of the year, which makes the month arithmetic a fixed linear formula.

namespace {
inline std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
// Floor quotient and non-negative remainder for b > 0, without forming q * b (which overflows at the bottom of
// the 64-bit range).
inline void div_floor(std::int64_t a, std::int64_t b, std::int64_t& q, std::int64_t& r) noexcept {
    q = a / b;
    r = a % b;
    if (r < 0) {
        r += b;
        --q;
    }
}
}  // namespace

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
    y -= m <= 2;
    const std::int64_t era = floor_div(y, 400);
    const auto yoe = static_cast<unsigned>(y - era * 400);                     // [0, 399]
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;      // [0, 365]
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;                // [0, 146096]
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CivilDate civil_from_days(std::int64_t z) noexcept {
    // Shift to 0000-03-01 without overflowing near the bottom of the range: split off whole eras first.
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t rest = z - era * 146097 + 719468;                       // [719468, 865564]
    const std::int64_t era2 = era + floor_div(rest, 146097);
    const auto doe = static_cast<unsigned>(rest - floor_div(rest, 146097) * 146097);  // [0, 146096]
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;       // [0, 399]
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                      // [0, 365]
    const unsigned mp = (5 * doy + 2) / 153;                                           // [0, 11]
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;                                   // [1, 31]
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;                                      // [1, 12]
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era2 * 400 + (m <= 2);
    return {y, m, d};
}

bool is_leap_year(std::int64_t y) noexcept { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

unsigned days_in_month(std::int64_t y, unsigned m) noexcept {
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12) return 0;
    return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

bool is_valid_date(std::int64_t y, unsigned m, unsigned d) noexcept { return d >= 1 && d <= days_in_month(y, m); }

DateTimeUtc utc_from_unix(std::int64_t seconds, std::uint32_t nanos) noexcept {
    std::int64_t days, rem;
    div_floor(seconds, 86400, days, rem);
    const auto sod = static_cast<unsigned>(rem);  // [0, 86399]
    const CivilDate c = civil_from_days(days);
    return {c.year, c.month, c.day, sod / 3600, sod / 60 % 60, sod % 60, nanos};
}

std::int64_t unix_from_utc(std::int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                           unsigned second) noexcept {
    const std::int64_t days = days_from_civil(year, month, day);
    const std::int64_t sod = std::int64_t{hour} * 3600 + minute * 60 + second;
    // For negative days go through the following midnight, so that the lowest representable second (whose day
    // starts before the 64-bit range does) is reached without an intermediate overflow.
    if (days < 0) return (days + 1) * 86400 + (sod - 86400);
    return days * 86400 + sod;
}

// ---- RFC 3339 output ----

namespace {

void put_digits(char* p, unsigned v, int width) noexcept {
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
}

// "YYYY-MM-DDTHH:MM:SS" (19 characters) or nullopt outside years 0..9999.
std::optional<std::string> date_time_prefix(std::int64_t seconds) {
    if (seconds < kRfc3339MinSeconds || seconds > kRfc3339MaxSeconds) return std::nullopt;
    const DateTimeUtc t = utc_from_unix(seconds);
    std::string s(19, '\0');
    put_digits(&s[0], static_cast<unsigned>(t.year), 4);
    s[4] = '-';
    put_digits(&s[5], t.month, 2);
    s[7] = '-';
    put_digits(&s[8], t.day, 2);
    s[10] = 'T';
    put_digits(&s[11], t.hour, 2);
    s[13] = ':';
    put_digits(&s[14], t.minute, 2);
    s[16] = ':';
    put_digits(&s[17], t.second, 2);
    return s;
}

}  // namespace

std::optional<std::string> format_rfc3339_seconds_z(std::int64_t seconds) {
    auto s = date_time_prefix(seconds);
    if (s) *s += 'Z';
    return s;
}

std::optional<std::string> format_rfc3339_millis_z(std::int64_t millis) {
    std::int64_t seconds, rem;
    div_floor(millis, 1000, seconds, rem);
    const auto ms = static_cast<unsigned>(rem);
    auto s = date_time_prefix(seconds);
    if (!s) return s;
    char frac[5] = {'.', 0, 0, 0, 'Z'};
    put_digits(frac + 1, ms, 3);
    s->append(frac, 5);
    return s;
}

std::optional<std::string> format_rfc3339_offset(std::int64_t seconds, std::uint32_t nanos) {
    auto s = date_time_prefix(seconds);
    if (!s) return s;
    if (nanos != 0) {
        // The shortest of 3, 6 or 9 digits that shows the fraction exactly.
        char frac[10];
        frac[0] = '.';
        if (nanos % 1'000'000 == 0) {
            put_digits(frac + 1, nanos / 1'000'000, 3);
            s->append(frac, 4);
        } else if (nanos % 1'000 == 0) {
            put_digits(frac + 1, nanos / 1'000, 6);
            s->append(frac, 7);
        } else {
            put_digits(frac + 1, nanos, 9);
            s->append(frac, 10);
        }
    }
    *s += "+00:00";
    return s;
}

// ---- RFC 3339 input ----

namespace {

// Reads exactly `width` ASCII digits at p; false if any is not a digit.
bool read_digits(std::string_view s, std::size_t at, int width, unsigned& out) noexcept {
    if (at + static_cast<std::size_t>(width) > s.size()) return false;
    unsigned v = 0;
    for (int i = 0; i < width; ++i) {
        const char c = s[at + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    out = v;
    return true;
}

}  // namespace

std::optional<Rfc3339Time> parse_rfc3339(std::string_view s) noexcept {
    unsigned year, month, day, hour, minute, second;
    // Fixed positions up to the seconds: "YYYY-MM-DDTHH:MM:SS" is 19 characters.
    if (s.size() < 20) return std::nullopt;
    if (!read_digits(s, 0, 4, year) || s[4] != '-' || !read_digits(s, 5, 2, month) || s[7] != '-' ||
        !read_digits(s, 8, 2, day))
        return std::nullopt;
    // RFC 3339 allows a lower-case t, and a space "for readability"; all three are common in the wild.
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
    if (!read_digits(s, 11, 2, hour) || s[13] != ':' || !read_digits(s, 14, 2, minute) || s[16] != ':' ||
        !read_digits(s, 17, 2, second))
        return std::nullopt;
    if (!is_valid_date(year, month, day) || hour > 23 || minute > 59 || second > 60) return std::nullopt;

    std::size_t pos = 19;
    std::uint32_t nanos = 0;
    if (s[pos] == '.') {
        ++pos;
        const std::size_t first = pos;
        int kept = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Nanosecond resolution is all we keep; further digits are read and dropped (truncation, so the
            // instant never moves past the true one).
            if (kept < 9) {
                nanos = nanos * 10 + static_cast<std::uint32_t>(s[pos] - '0');
                ++kept;
            }
            ++pos;
        }
        if (pos == first) return std::nullopt;  // "." needs at least one digit
        for (; kept < 9; ++kept) nanos *= 10;
    }

    if (pos >= s.size()) return std::nullopt;
    std::int32_t offset = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        unsigned oh, om;
        if (!read_digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !read_digits(s, pos + 4, 2, om))
            return std::nullopt;
        if (oh > 23 || om > 59) return std::nullopt;
        offset = static_cast<std::int32_t>(oh * 3600 + om * 60);
        if (s[pos] == '-') offset = -offset;
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;

    const bool leap = second == 60;
    // A leap second has no Unix number of its own; it is kept inside the :59 second so that the minute, hour
    // and date of the text stay what they say.
    const std::int64_t local = unix_from_utc(year, month, day, hour, minute, leap ? 59 : second);
    return Rfc3339Time{local - offset, nanos, offset, leap};
}

}  // namespace qm
