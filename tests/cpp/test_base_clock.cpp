// Calendar arithmetic (day numbers cross-checked with Python's datetime ordinals), RFC 3339 text in and out.
#include <gtest/gtest.h>

#include <limits>

#include "base/clock.hpp"

namespace {

// Each case is checked both ways: days_from_civil must give the count of days from 1970-01-01 (day
// 0), and civil_from_days must give back the same year, month and day. Year 0 is a leap year, so
// 0000-01-01 (-719528) lies 366 days before 0001-01-01 (-719162); and 2000-02-29 and 2000-03-01
// are one day apart (11016, 11017).
TEST(Calendar, DayNumbers) {
    struct Case {
        std::int64_t y;
        unsigned m, d;
        std::int64_t days;
    };
    const Case cases[] = {
        {1970, 1, 1, 0},        {1969, 12, 31, -1},     {2000, 2, 29, 11016}, {2000, 3, 1, 11017},
        {1900, 3, 1, -25508},   {2100, 2, 28, 47540},   {1, 1, 1, -719162},   {0, 1, 1, -719528},
        {9999, 12, 31, 2932896},
    };
    for (const auto& c : cases) {
        // The streamed date names the failing case, since the loop otherwise reports only the
        // values.
        EXPECT_EQ(qm::days_from_civil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
        const qm::CivilDate back = qm::civil_from_days(c.days);
        EXPECT_EQ(back.year, c.y);
        EXPECT_EQ(back.month, c.m);
        EXPECT_EQ(back.day, c.d);
    }
}

// Days -799999 through 1,200,000 are two million steps. Each new date must be exactly one of three
// successors of the previous one, so a skipped, repeated or invented date stops the test at the
// first bad day.
TEST(Calendar, ConsecutiveDaysAcrossCenturiesAndEras) {
    // Walking day by day must step through every valid date exactly once, including 1900-02-28 -> 03-01 (no
    // leap day) and 2000-02-28 -> 02-29 (a 400-year leap day), and negative years.
    qm::CivilDate prev = qm::civil_from_days(-800000);
    // Day 0000-01-01 is -719528, so the walk starts about 80,000 days (some two centuries) before
    // year 0.
    for (std::int64_t z = -800000 + 1; z <= 1'200'000; ++z) {
        const qm::CivilDate cur = qm::civil_from_days(z);
        ASSERT_TRUE(qm::is_valid_date(cur.year, cur.month, cur.day)) << z;
        const bool next_day = cur.year == prev.year && cur.month == prev.month && cur.day == prev.day + 1;
        // A new month is only allowed when the previous day was the last of its month by
        // days_in_month, which ties the walk to the month-length table.
        const bool next_month = cur.year == prev.year && cur.month == prev.month + 1 && cur.day == 1 &&
                                prev.day == qm::days_in_month(prev.year, prev.month);
        const bool next_year = cur.year == prev.year + 1 && cur.month == 1 && cur.day == 1 && prev.month == 12 &&
                               prev.day == 31;
        // ASSERT rather than EXPECT, so one broken transition does not flood the log with two
        // million failures.
        ASSERT_TRUE(next_day || next_month || next_year) << z;
        // The inverse check runs on every day of the range, not only on the sampled dates of the
        // test above.
        ASSERT_EQ(qm::days_from_civil(cur.year, cur.month, cur.day), z);
        prev = cur;
    }
}

// utc_from_unix must accept the whole int64 range: even the smallest and largest seconds must give
// a valid date with an hour below 24, and unix_from_utc must return the exact input.
TEST(Calendar, ExtremesOf64BitSeconds) {
    for (std::int64_t s : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                           std::int64_t{-1}, std::int64_t{0}}) {
        const qm::DateTimeUtc t = qm::utc_from_unix(s);
        EXPECT_TRUE(qm::is_valid_date(t.year, t.month, t.day));
        EXPECT_LT(t.hour, 24u);
        EXPECT_EQ(qm::unix_from_utc(t.year, t.month, t.day, t.hour, t.minute, t.second), s);
    }
    // Second -1 is floored to the previous day, 1969-12-31 23:59:59, never a time with negative
    // fields on 1970-01-01.
    const qm::DateTimeUtc before_epoch = qm::utc_from_unix(-1);
    EXPECT_EQ(before_epoch.year, 1969);
    EXPECT_EQ(before_epoch.hour, 23u);
    EXPECT_EQ(before_epoch.second, 59u);
}

// The Gregorian rule (every fourth year, except centuries not divisible by 400) also holds for
// year 0 and negative years. days_in_month returns 0 for a month out of range instead of failing,
// and is_valid_date rejects day 0.
TEST(Calendar, LeapYearsAndMonthLengths) {
    EXPECT_TRUE(qm::is_leap_year(2000));
    EXPECT_FALSE(qm::is_leap_year(1900));
    EXPECT_TRUE(qm::is_leap_year(2024));
    EXPECT_TRUE(qm::is_leap_year(0));
    EXPECT_TRUE(qm::is_leap_year(-4));
    EXPECT_EQ(qm::days_in_month(2023, 2), 28u);
    EXPECT_EQ(qm::days_in_month(2024, 2), 29u);
    EXPECT_EQ(qm::days_in_month(2024, 13), 0u);
    EXPECT_FALSE(qm::is_valid_date(2023, 2, 29));
    EXPECT_FALSE(qm::is_valid_date(2024, 4, 31));
    EXPECT_FALSE(qm::is_valid_date(2024, 1, 0));
}

// Both formatters return an optional string. The millis variant takes milliseconds and always
// writes three fraction digits, keeping leading zeros (7 ms gives ".007"), so epoch 0 gives 24
// characters.
TEST(Rfc3339Format, ZuluSecondsAndMillis) {
    EXPECT_EQ(qm::format_rfc3339_seconds_z(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(qm::format_rfc3339_seconds_z(1714564800), "2024-05-01T12:00:00Z");
    EXPECT_EQ(qm::format_rfc3339_seconds_z(951782400), "2000-02-29T00:00:00Z");
    EXPECT_EQ(qm::format_rfc3339_seconds_z(-1), "1969-12-31T23:59:59Z");
    EXPECT_EQ(qm::format_rfc3339_millis_z(1714564800123), "2024-05-01T12:00:00.123Z");
    EXPECT_EQ(qm::format_rfc3339_millis_z(1714564800007), "2024-05-01T12:00:00.007Z");
    EXPECT_EQ(qm::format_rfc3339_millis_z(-1), "1969-12-31T23:59:59.999Z");  // floored, not truncated
    EXPECT_EQ(qm::format_rfc3339_millis_z(0)->size(), 24u);
}

// Only four-digit years are written: kRfc3339MinSeconds and kRfc3339MaxSeconds are the first and
// last formattable seconds, and one second past either gives no value. The millis variant judges
// the floored second, so the max times 1000 plus 999 still formats.
TEST(Rfc3339Format, FourDigitYearsOnly) {
    EXPECT_EQ(qm::format_rfc3339_seconds_z(qm::kRfc3339MaxSeconds), "9999-12-31T23:59:59Z");
    EXPECT_EQ(qm::format_rfc3339_seconds_z(qm::kRfc3339MinSeconds), "0000-01-01T00:00:00Z");
    EXPECT_FALSE(qm::format_rfc3339_seconds_z(qm::kRfc3339MaxSeconds + 1).has_value());
    EXPECT_FALSE(qm::format_rfc3339_seconds_z(qm::kRfc3339MinSeconds - 1).has_value());
    EXPECT_FALSE(qm::format_rfc3339_seconds_z(std::numeric_limits<std::int64_t>::max()).has_value());
    EXPECT_FALSE(qm::format_rfc3339_millis_z(std::numeric_limits<std::int64_t>::min()).has_value());
    EXPECT_EQ(qm::format_rfc3339_millis_z(qm::kRfc3339MaxSeconds * 1000 + 999), "9999-12-31T23:59:59.999Z");
    EXPECT_FALSE(qm::format_rfc3339_offset(qm::kRfc3339MaxSeconds + 1, 0).has_value());
}

// The fraction is written in groups of three digits: none for 0, three when the nanoseconds are
// whole milliseconds, six when whole microseconds, nine otherwise. For example, 123'456'000 ends
// in three zeros and gives ".123456", while 1 needs all nine digits.
TEST(Rfc3339Format, NumericOffsetWithShortestExactFraction) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "2024-05-01T12:00:00+00:00"},
        {123'000'000, "2024-05-01T12:00:00.123+00:00"},
        {1'000'000, "2024-05-01T12:00:00.001+00:00"},
        {123'456'000, "2024-05-01T12:00:00.123456+00:00"},
        {1'000, "2024-05-01T12:00:00.000001+00:00"},
        {123'456'789, "2024-05-01T12:00:00.123456789+00:00"},
        {1, "2024-05-01T12:00:00.000000001+00:00"},
    };
    for (const auto& [nanos, want] : cases) EXPECT_EQ(qm::format_rfc3339_offset(1714564800, nanos), want);
}

// parse_rfc3339 returns UTC seconds, nanoseconds, the offset in seconds and a leap-second flag.
// The local time minus the offset gives UTC: 14:00 at +02:00 is 12:00, and 11:30 at -00:30 is
// 12:00 with offset -1800. Parsing reaches past the formatter's range: 23:59:59 at -23:59 lies
// 86340 seconds after the last formattable second.
TEST(Rfc3339Parse, AcceptedForms) {
    struct Case {
        const char* text;
        std::int64_t seconds;
        std::uint32_t nanos;
        std::int32_t offset;
    };
    const Case cases[] = {
        {"2024-05-01T12:00:00Z", 1714564800, 0, 0},
        {"2024-05-01t12:00:00z", 1714564800, 0, 0},
        {"2024-05-01 12:00:00Z", 1714564800, 0, 0},
        {"2024-05-01T14:00:00+02:00", 1714564800, 0, 7200},
        {"2024-05-01T11:30:00.5-00:30", 1714564800, 500'000'000, -1800},
        {"2024-05-01T12:00:00-00:00", 1714564800, 0, 0},
        {"2024-05-01T12:00:00.123456789Z", 1714564800, 123'456'789, 0},
        {"2024-05-01T12:00:00.1234567891234Z", 1714564800, 123'456'789, 0},  // extra digits dropped
        {"2024-05-01T12:00:00.000Z", 1714564800, 0, 0},
        {"1970-01-01T00:00:00Z", 0, 0, 0},
        {"1969-12-31T23:59:59.999Z", -1, 999'000'000, 0},  // whole seconds are the floor
        {"2000-02-29T00:00:00Z", 951782400, 0, 0},
        {"9999-12-31T23:59:59Z", 253402300799, 0, 0},
        {"9999-12-31T23:59:59-23:59", 253402300799 + 86340, 0, -86340},
        {"0000-01-01T00:00:00+00:01", -62167219260, 0, 60},
        {"2016-12-31T23:59:60Z", 1483228799, 0, 0},  // leap second stays in its minute
    };
    for (const auto& c : cases) {
        const auto t = qm::parse_rfc3339(c.text);
        ASSERT_TRUE(t.has_value()) << c.text;
        EXPECT_EQ(t->unix_seconds, c.seconds) << c.text;
        EXPECT_EQ(t->nanos, c.nanos) << c.text;
        EXPECT_EQ(t->offset_seconds, c.offset) << c.text;
        // The flag must be set exactly when the text has a ":60" seconds field, which only the
        // leap-second case has.
        EXPECT_EQ(t->leap_second, std::string_view(c.text).find(":60") != std::string_view::npos);
    }
}

// Each text breaks one rule: exact digit counts, an unsigned four-digit year, a real calendar
// date, hour below 24, minute below 60, second at most 60, a '.' followed by digits, an offset
// written as ±hh:mm within range, and no surrounding or embedded spaces, zone names or non-ASCII
// digits and signs.
TEST(Rfc3339Parse, RejectedForms) {
    for (const char* text : {
             "", "2024-05-01", "2024-05-01T12:00:00", "2024-05-01T12:00Z", "2024-5-01T12:00:00Z",
             "2024-05-1T12:00:00Z", "24-05-01T12:00:00Z", "-2024-05-01T12:00:00Z", "+2024-05-01T12:00:00Z",
             "12024-05-01T12:00:00Z", "2023-02-29T00:00:00Z", "1900-02-29T00:00:00Z", "2024-13-01T00:00:00Z",
             "2024-00-10T00:00:00Z", "2024-05-00T00:00:00Z", "2024-04-31T00:00:00Z", "2024-05-01T24:00:00Z",
             "2024-05-01T12:60:00Z", "2024-05-01T12:00:61Z", "2024-05-01T12:00:00.Z", "2024-05-01T12:00:00,5Z",
             "2024-05-01T12:00:00+2:00", "2024-05-01T12:00:00+24:00", "2024-05-01T12:00:00+01:60",
             "2024-05-01T12:00:00+0100", "2024-05-01T12:00:00+01", "2024-05-01T12:00:00 Z",
             " 2024-05-01T12:00:00Z", "2024-05-01T12:00:00Z ", "2024-05-01T12:00:00ZZ", "2024-05-01X12:00:00Z",
             "2024-05-01T12:00:00UTC", "2024-05-01T12:00:00GMT", "2024-05-01T12:00:00.5", "2024-05-01T1a:00:00Z",
             "\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x94-05-01T12:00:00Z",  // full-width digits
             "2024-05-01T12:00:00\xe2\x88\x92" "01:00",                           // U+2212 minus sign
         }) {
        EXPECT_FALSE(qm::parse_rfc3339(text).has_value()) << text;
    }
    // Text with an embedded NUL is not cut short at it.
    EXPECT_FALSE(qm::parse_rfc3339(std::string_view("2024-05-01T12:00:00Z\0", 21)).has_value());
}

// Every formatted text must parse back to the same seconds and nanoseconds, including the
// formattable extremes and a 1 ns fraction, which needs all nine digits.
TEST(Rfc3339, FormatThenParseRoundTrips) {
    for (std::int64_t s : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{951782400}, std::int64_t{1714564800},
                           qm::kRfc3339MinSeconds, qm::kRfc3339MaxSeconds}) {
        for (std::uint32_t nanos : {0u, 1u, 999'000'000u, 123'456'000u}) {
            const auto text = qm::format_rfc3339_offset(s, nanos);
            ASSERT_TRUE(text.has_value());
            const auto back = qm::parse_rfc3339(*text);
            ASSERT_TRUE(back.has_value()) << *text;
            EXPECT_EQ(back->unix_seconds, s);
            EXPECT_EQ(back->nanos, nanos);
        }
        const auto z = qm::format_rfc3339_seconds_z(s);
        ASSERT_TRUE(z.has_value());
        EXPECT_EQ(qm::parse_rfc3339(*z)->unix_seconds, s);
    }
}

// All three readings come from the system clock in UTC.
TEST(Clock, NowIsCurrentUtc) {
    const std::int64_t s = qm::now_unix_seconds();
    const std::int64_t ms = qm::now_unix_millis();
    EXPECT_GT(s, 1'700'000'000);  // after November 2023
    // Seconds and milliseconds are read one after the other, so they are only required to agree
    // within a small window rather than exactly.
    EXPECT_LE(s, ms / 1000 + 1);
    EXPECT_GE(s + 5, ms / 1000);
    const qm::UnixTime t = qm::now_unix_time();
    EXPECT_LT(t.nanos, 1'000'000'000u);
}

}  // namespace
