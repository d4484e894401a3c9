// Gemini import internals: month names, Takeout times, entity decoding and HTML cleaning, the session grouping
// of entries, and first use of the shared patterns from several threads.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "digest/import_parsers.hpp"

namespace {

using namespace qm::digest;

// The table pins the matching rules. Case and accents are ignored across several languages: FEB,
// AOUT and Février are read. Short forms count too, so jui and even juix read as June, while juil
// and the longer forms read as July. Two letters are too few, and a name in no table, such as
// enero, gives 0.
TEST(MonthNames, TableAndTheJulyMend) {
    struct Case {
        const char* name;
        // 0 stands for no match and is compared through value_or(0).
        int month;  // 0: unknown
    };
    const Case cases[] = {
        {"January", 1}, {"gennaio", 1}, {"FEB", 2},     {"fevereiro", 2}, {"Février", 2},  {"März", 3},
        {"marzo", 3},   {"abril", 4},   {"avril", 4},   {"Mai", 5},       {"maggio", 5},   {"June", 6},
        {"giugno", 6},  {"juin", 6},    {"juillet", 7}, {"JUILLET", 7},   {"juil", 7},     {"jui", 6},
        {"juix", 6},    {"Juli", 7},    {"luglio", 7},  {"août", 8},      {"AOUT", 8},     {"agosto", 8},
        {"settembre", 9}, {"outubro", 10}, {"Oktober", 10}, {"ottobre", 10}, {"November", 11}, {"Dezember", 12},
        {"diciembre", 12}, {"décembre", 12}, {"enero", 0}, {"ju", 0},     {"", 0},          {"mayo", 5},
    };
    for (const auto& c : cases) {
        const auto m = month_from_name(c.name);
        EXPECT_EQ(m.value_or(0), static_cast<unsigned>(c.month)) << c.name;
    }
}

// The calendar is checked in full: 29 February holds in 2024 but not in 2100, a century year not
// divisible by 400. Day 0, hour 24 and minute or second 60 are refused, and so is an unknown
// month. The result carries both an ISO text with +00:00 and Unix seconds.
TEST(TakeoutTime, ValidatesTheCalendarAndReadsUtc) {
    auto t = takeout_entry_time("12", "Jan", "2025", "14", "03", "22");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->iso, "2025-01-12T14:03:22+00:00");
    EXPECT_EQ(t->unix_seconds, 1736690602);
    t = takeout_entry_time("1", "janvier", "0000", "00", "00", "00");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->iso, "0000-01-01T00:00:00+00:00");
    // Year 0 is accepted and counted back on the proleptic calendar: 719528 days of 86400 s before
    // the epoch give -62167219200.
    EXPECT_EQ(t->unix_seconds, -62167219200);
    EXPECT_TRUE(takeout_entry_time("29", "feb", "2024", "23", "59", "59"));
    EXPECT_FALSE(takeout_entry_time("29", "feb", "2100", "00", "00", "00"));
    EXPECT_FALSE(takeout_entry_time("0", "Jan", "2025", "00", "00", "00"));
    // Arabic-Indic digits are refused although they are Unicode digits, so only ASCII digits make
    // a number.
    EXPECT_FALSE(takeout_entry_time("\u0661\u0662", "Jan", "2025", "00", "00", "00"));
    EXPECT_FALSE(takeout_entry_time("1", "Jan", "2025", "24", "00", "00"));
    EXPECT_FALSE(takeout_entry_time("1", "Jan", "2025", "00", "60", "00"));
    EXPECT_FALSE(takeout_entry_time("1", "Jan", "2025", "00", "00", "60"));
    EXPECT_FALSE(takeout_entry_time("1", "enero", "2025", "00", "00", "00"));
}

// Decoding is one pass, so &amp;lt; becomes &lt; and not <. Only amp, lt, gt, quot, #39 and nbsp
// are known, nbsp giving a plain space. &copy;, a bare & and the unfinished &am stay as they are.
TEST(HtmlText, EntitiesAreDecodedOnceAfterTags) {
    EXPECT_EQ(decode_entities("&amp;lt; &amp;amp; &lt;&gt;&quot;&#39;&nbsp;&copy; & &"), "&lt; &amp; <>\"' &copy; & &");
    EXPECT_EQ(decode_entities("&&amp;"), "&&");
    EXPECT_EQ(decode_entities("&am"), "&am");
    // Tags are removed before entities are decoded, so escaped markup survives as text while real
    // tags vanish. p and br become line breaks, and hr becomes --- on its own line. Runs of breaks
    // shrink to one blank line, and blanks at both ends are trimmed.
    EXPECT_EQ(clean_html_text("a &lt;b&gt;bold&lt;/b&gt; <b>tag</b>"), "a <b>bold</b> tag");
    EXPECT_EQ(clean_html_text("<p>x</p>&lt;br&gt;<br>y"), "x\n<br>\ny");
    EXPECT_EQ(clean_html_text("  <p>one</p>\n\n\n\n<p>two</p>&nbsp;"), "one\n\ntwo");
    EXPECT_EQ(clean_html_text("if a < b then"), "if a < b then");  // a "<" with no ">" after it stays
    EXPECT_EQ(clean_html_text("1 < 2 and 3 > 2"), "1  2");       // but anything between "<" and ">" is a tag
    EXPECT_EQ(clean_html_text("a<hr>b<HR />c"), "a\n---\nb\n---\nc");
    EXPECT_EQ(clean_html_text("<h1>T</h1><h7>x</h7>"), "T\nx");
    EXPECT_EQ(clean_html_text("a<br><br><br><br>b"), "a\n\nb");
}

// A ts of 0 leaves ts_iso empty. Any other ts gets the same fixed ts_iso whatever its value, which
// AppendsAfterExistingChunks uses to show where a turn's time comes from.
Entry entry(std::string user, std::string assistant, std::int64_t ts) {
    Entry e;
    e.user_text = std::move(user);
    e.assistant_text = std::move(assistant);
    e.ts_unix = ts;
    if (ts != 0) e.ts_iso = "2025-01-01T00:00:00+00:00";
    return e;
}

// The same ParseResult serves both calls, so the second shows the empty first call left nothing
// behind.
TEST(EntriesToChunks, EmptyEntriesAndEmptySessions) {
    ParseResult r;
    entries_to_chunks({}, r);
    EXPECT_TRUE(r.chunks.empty());
    EXPECT_EQ(r.total_messages, 0u);

    // A session whose entries are all empty is passed over; the next one takes chunk index 0.
    entries_to_chunks({entry("", "", 100), entry("", "", 200), entry("hello", "", 100000)}, r);
    ASSERT_EQ(r.chunks.size(), 1u);
    ASSERT_EQ(r.turns.size(), 1u);
    EXPECT_EQ(r.turns[0].chunk_index, 0u);
    // total_messages counts the one non-empty text; the empty assistant reply is not counted.
    EXPECT_EQ(r.total_messages, 1u);
}

TEST(EntriesToChunks, AppendsAfterExistingChunks) {
    ParseResult r;
    r.chunks.resize(3);
    entries_to_chunks({entry("q", "a", 1000)}, r);
    ASSERT_EQ(r.chunks.size(), 4u);
    // Chunk indices continue from the three chunks already present.
    EXPECT_EQ(r.turns[0].chunk_index, 3u);
    EXPECT_EQ(r.turns[0].ts_unix, 1735689600);  // read back from ts_iso, not copied from ts_unix
}

TEST(EntriesToChunks, GapsAreMeasuredBetweenNeighbours) {
    ParseResult r;
    // Each step is 1800 s: one session of 2 hours.
    entries_to_chunks({entry("a", "", 0 + 5), entry("b", "", 1805), entry("c", "", 3605), entry("d", "", 5405)}, r);
    // One chunk results: a gap of 1800 s to the previous entry starts no new session, even though
    // the last entry is 5400 s after the first.
    EXPECT_EQ(r.chunks.size(), 1u);
}

// The sort is ascending by signed ts_unix and stable, so x stays before w and y before v, and -3
// comes first.
TEST(SortEntries, StableBySignedTime) {
    std::vector<Entry> v = {entry("x", "", 5), entry("y", "", 0), entry("z", "", -3), entry("w", "", 5),
                            entry("v", "", 0)};
    sort_entries(v);
    std::string order;
    for (const auto& e : v) order += e.user_text;
    EXPECT_EQ(order, "zyvxw");
}

// Eight threads run parse_gemini at once on a page with one prompt, time and reply, so the
// patterns' first use happens concurrently. Each thread writes only its own slot of turns, and all
// are joined before reading.
TEST(Patterns, FirstUseFromManyThreads) {
    const std::string page =
        "<div class=\"outer-cell\">Prompted hello there<br>12 Jan 2025, 14:03:22 CET<br>general kenobi</div>";
    std::vector<std::thread> threads;
    std::vector<std::size_t> turns(8);
    for (std::size_t k = 0; k < turns.size(); ++k) {
        threads.emplace_back([&, k] { turns[k] = parse_gemini(page).turns.size(); });
    }
    for (auto& t : threads) t.join();
    for (std::size_t n : turns) EXPECT_EQ(n, 1u);
}

}  // namespace
