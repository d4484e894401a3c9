// The JSON layer: syntax and position rules, number classes, strings, float text, typed records,
// tagged unions, the generic value and the writers.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <random>

#include "base/json.hpp"

namespace qm::jsontest {

namespace json = qm::json;

// ---- record fixtures ----------------------------------------------------------------------------------

enum class Kind { Fact, Pref, Dec };
// Found by argument-dependent lookup on the For<Kind> tag; the function-local static builds the
// schema once. The declared order of the names is the order in which errors list them.
inline const auto& json_schema(json::For<Kind>) {
    static const json::Enum<Kind> e{"Kind", {{Kind::Fact, "fact"}, {Kind::Pref, "pref"}, {Kind::Dec, "dec"}}};
    return e;
}
enum class Status { A, P };
// With two names, errors read "expected a or p" instead of a one-of list.
inline const auto& json_schema(json::For<Status>) {
    static const json::Enum<Status> e{"Status", {{Status::A, "a"}, {Status::P, "p"}}};
    return e;
}

struct Ref {
    std::string name;
    Kind kind{};
    std::optional<std::string> role;
};
// Declared order n, k, r is both the key order written back and the element order of the array
// form, so ["n","dec"] reads as name n, kind dec; r is written only when set.
inline const auto& json_schema(json::For<Ref>) {
    static const json::Record<Ref> r{"Ref", json::field("n", &Ref::name), json::field("k", &Ref::kind),
                                     json::optional("r", &Ref::role)};
    return r;
}

// Seven members: required, enum, float, u8, defaulted u32 (omitted when 1), optional text, list
// (omitted when empty), defaulted enum (omitted at its default).
struct Item {
    std::string text;
    Kind kind{};
    double cf = 0;
    std::uint8_t imp = 0;
    // Starts at 1, the value defaults_to(1) names, so a default-constructed Item writes without
    // cc.
    std::uint32_t cc = 1;
    std::optional<std::string> sc;
    std::vector<Ref> refs;
    Status st = Status::A;
};
// Eight members in all, so array forms are measured against 8 elements. t, c, cf and i are
// required, so the shortest array has four elements. cc, e and st may be absent and are written
// only when off their default or non-empty. sc is written only when set, and null reads as absent.
inline const auto& json_schema(json::For<Item>) {
    static const json::Record<Item> r{"Item",
                                      json::field("t", &Item::text),
                                      json::field("c", &Item::kind),
                                      json::field("cf", &Item::cf),
                                      json::field("i", &Item::imp),
                                      json::field("cc", &Item::cc).defaults_to(1).omit_if_default(),
                                      json::optional("sc", &Item::sc),
                                      json::field("e", &Item::refs).defaulted().omit_if_empty(),
                                      json::field("st", &Item::st).defaults_to(Status::A).omit_if_default()};
    return r;
}

// A defaulted member before a required one, as a record and as the case of a union.
struct Gap {
    std::string a;
    // b has a default but c after it does not, so an array form must still reach c: a short array
    // may not stop before the last required member.
    std::uint32_t b = 1;
    std::string c;
};
inline const auto& json_schema(json::For<Gap>) {
    static const json::Record<Gap> r{"Gap", json::field("a", &Gap::a), json::field("b", &Gap::b).defaults_to(1),
                                     json::field("c", &Gap::c)};
    return r;
}
using GapUnion = std::variant<Gap>;
inline const auto& json_schema(json::For<GapUnion>) {
    // The same members as the case of a union tagged by type. Its array form starts with the tag
    // name, and its errors name it struct variant GapUnion::Gap.
    static const json::Tagged<GapUnion> t{
        "GapUnion", "type",
        json::alternative<Gap>("gap", json::field("a", &Gap::a), json::field("b", &Gap::b).defaults_to(1),
                               json::field("c", &Gap::c))};
    return t;
}

// Surplus elements of the array form are counted instead of being "trailing characters".
struct Counted {
    double x = 0, y = 0;
};
inline const auto& json_schema(json::For<Counted>) {
    // CountSurplusElements reads extra array elements through, checking their syntax and counting
    // them, and reports them as an invalid length. Without it the first surplus element is
    // trailing characters, as the Gap case in CountedSurplusElements shows.
    static const json::Record<Counted> r{"Counted", json::CountSurplusElements, json::field("x", &Counted::x),
                                         json::field("y", &Counted::y)};
    return r;
}

// A strict, secret-bearing record whose key is read by a custom reader that can fail with an Error.
struct Keys {
    std::array<std::uint8_t, 4> key{};
    std::string label;
    std::uint64_t chain = 0;
};
inline qm::Result<std::array<std::uint8_t, 4>> parse_hex4(std::string_view s) {
    // The length is checked before any digit, so a short key reports its size through
    // Error::parse, whose message displays bare; a bad digit reports Error::invalid_input,
    // displayed with an "invalid input:" prefix.
    if (s.size() != 8) return qm::Error::parse("expected exactly 8 hex chars, got " + std::to_string(s.size()) + " chars");
    std::array<std::uint8_t, 4> out{};
    for (std::size_t i = 0; i < 8; ++i) {
        const char c = s[i];
        // Only 0-9 and a-f map to 0..15; upper case gives -1 and is refused.
        const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) return qm::Error::invalid_input("not lowercase hex");
        // For an even i the byte is still zero, so the first digit lands in the low nibble and the
        // second shift moves it up: "ab" gives 0x0a, then 0xab.
        out[i / 2] = static_cast<std::uint8_t>(out[i / 2] << 4 | v);
    }
    return out;
}
inline const auto& json_schema(json::For<Keys>) {
    // DenyUnknownFields refuses keys other than key, label and chain, naming them. Secret keeps
    // found strings out of error messages. The key member reads its string through parse_hex4,
    // whose Error becomes the read's error.
    static const json::Record<Keys> r{
        "Keys", json::DenyUnknownFields | json::Secret,
        json::field("key", &Keys::key)
            .read_with([](json::Reader& rd) { return parse_hex4(rd.string_ref()); })
            .write_with([](json::Writer& w, const std::array<std::uint8_t, 4>& k) {
                // Writes two lowercase digits per byte, high nibble first, the exact form
                // parse_hex4 reads back.
                static const char hex[] = "0123456789abcdef";
                std::string s;
                for (auto b : k) s += {hex[b >> 4], hex[b & 15]};
                w.string(s);
            }),
        json::field("label", &Keys::label), json::field("chain", &Keys::chain)};
    return r;
}
struct Pair {
    std::string a, b;
};
inline const auto& json_schema(json::For<Pair>) {
    // Pair and Single have two and one declared names, so the unknown-field message takes its
    // two-name and one-name wording.
    static const json::Record<Pair> r{"Pair", json::DenyUnknownFields, json::field("a", &Pair::a),
                                      json::field("b", &Pair::b)};
    return r;
}
struct Single {
    std::string a;
};
inline const auto& json_schema(json::For<Single>) {
    static const json::Record<Single> r{"Single", json::DenyUnknownFields, json::field("a", &Single::a)};
    return r;
}

// A union over a struct with a discriminant, tagged by "tier".
struct Tier {
    // kind is the discriminant; pinned_at is read and written only for Soft.
    enum class K { None, Soft, Hard } kind = K::None;
    std::int64_t pinned_at = 0;
};
inline const auto& json_schema(json::For<Tier>) {
    // Each when() ties a discriminant value to a tag and its members. None and Hard have no
    // members, so a pinned_at given with them is passed over unread, even when it is not an
    // integer.
    static const json::Tagged<Tier> t{"PinTier", "tier", json::when(&Tier::kind, Tier::K::None, "none"),
                                      json::when(&Tier::kind, Tier::K::Soft, "soft",
                                                 json::field("pinned_at", &Tier::pinned_at)),
                                      json::when(&Tier::kind, Tier::K::Hard, "hard")};
    return t;
}

// A std::variant union tagged by "type", with an enum member, optional members and a nested record.
enum class Reason { Pinned, Wins, Below };
inline const auto& json_schema(json::For<Reason>) {
    // The wire names differ from the enumerators. Besides the plain string, a map whose single key
    // is one of these names, holding null or an empty map, also reads as the value.
    static const json::Enum<Reason> e{
        "SkipReason", {{Reason::Pinned, "existing_pinned"}, {Reason::Wins, "existing_wins"}, {Reason::Below, "below_threshold"}}};
    return e;
}
struct Scores {
    double a = 0, b = 0;
};
inline const auto& json_schema(json::For<Scores>) {
    // A nested record used as an optional union member; given as the array [1,2], it reads as a =
    // 1 and b = 2.
    static const json::Record<Scores> r{"Scores", json::field("a", &Scores::a), json::field("b", &Scores::b)};
    return r;
}
struct NoContradiction {};
struct Supersede {
    std::string existing_id, new_id;
    double similarity = 0;
    std::optional<double> winner_score;
    std::optional<Scores> comps;
};
struct SkipNew {
    Reason reason{};
    std::string existing_id;
    std::optional<double> similarity;
};
using Action = std::variant<NoContradiction, Supersede, SkipNew>;
inline const auto& action_schema() {
    // The order of the alternatives sets the order in error lists. In the array form each case
    // takes its members after the tag, so supersede_existing has five.
    static const json::Tagged<Action> t{
        "ResolutionAction", "type", json::alternative<NoContradiction>("no_contradiction"),
        json::alternative<Supersede>("supersede_existing", json::field("existing_id", &Supersede::existing_id),
                                     json::field("new_id", &Supersede::new_id),
                                     json::field("similarity", &Supersede::similarity),
                                     json::optional("winner_score", &Supersede::winner_score),
                                     json::optional("comps", &Supersede::comps)),
        json::alternative<SkipNew>("skip_new", json::field("reason", &SkipNew::reason),
                                   json::field("existing_id", &SkipNew::existing_id),
                                   json::optional("similarity", &SkipNew::similarity))};
    return t;
}
}  // namespace qm::jsontest

// The variant's associated namespaces are std and those of its alternatives: declare the hook there.
namespace qm::jsontest {
// Forwards to action_schema, whose static builds the union once.
inline const auto& json_schema(json::For<Action>) { return action_schema(); }
}  // namespace qm::jsontest

namespace qm::jsontest {
namespace {

template <class T>
std::string outcome(std::string_view text) {
    // Reads T and writes it back, so a result compares as canonical text: declared key order,
    // omissions applied, floats with a point. A failure becomes ERR plus the message with its
    // position.
    auto r = json::read<T>(text);
    if (!r) return "ERR " + r.error().message();
    return json::write(r.value());
}

std::string parse_outcome(std::string_view text) {
    // Like outcome but through the generic Value, whose writer sorts keys.
    auto r = json::parse(text);
    if (!r) return "ERR " + r.error().message();
    return json::write(r.value());
}

// Declared ahead because IntegerRangeAndTypeErrors uses it before its definition below.
std::string tier_outcome(std::string_view text);

struct Case {
    std::string input;
    std::string expected;
};

// ---- syntax, positions, depth -------------------------------------------------------------------------

TEST(JsonSyntax, MessagesAndPositions) {
    // Columns count bytes on the line and name the last byte consumed, 0 before the first. So "x"
    // fails at 1, the EOF of "   " at 3, and in "[1 2]" the error is at 4, the 2 that should have
    // been a comma.
    const std::vector<Case> cases = {
        {"", "ERR EOF while parsing a value at line 1 column 0"},
        {"   ", "ERR EOF while parsing a value at line 1 column 3"},
        {"x", "ERR expected value at line 1 column 1"},
        {"nul", "ERR EOF while parsing a value at line 1 column 3"},
        {"nulx", "ERR expected ident at line 1 column 4"},
        {"[", "ERR EOF while parsing a list at line 1 column 1"},
        {"[1,", "ERR EOF while parsing a value at line 1 column 3"},
        {"[1,]", "ERR trailing comma at line 1 column 4"},
        {"[1 2]", "ERR expected `,` or `]` at line 1 column 4"},
        {"[,1]", "ERR expected value at line 1 column 2"},
        {"{", "ERR EOF while parsing an object at line 1 column 1"},
        {"{\"a\" 1}", "ERR expected `:` at line 1 column 6"},
        {"{\"a\"", "ERR EOF while parsing an object at line 1 column 4"},
        {"{1:2}", "ERR key must be a string at line 1 column 2"},
        {"{\"a\":1,}", "ERR trailing comma at line 1 column 8"},
        {"{\"a\":1,", "ERR EOF while parsing a value at line 1 column 7"},
        {"{\"a\":1 \"b\":2}", "ERR expected `,` or `}` at line 1 column 8"},
        {"\"abc", "ERR EOF while parsing a string at line 1 column 4"},
        {"\"a\\x\"", "ERR invalid escape at line 1 column 4"},
        {"\"\\u12\"", "ERR EOF while parsing a string at line 1 column 6"},
        {"\"\\u12G4\"", "ERR invalid escape at line 1 column 7"},
        {"\"\\uDC00\"", "ERR lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\uD800\"", "ERR unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD800\\u0041\"", "ERR lone leading surrogate in hex escape at line 1 column 13"},
        {"\"a\x01\"", "ERR control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\xff\"", "ERR invalid unicode code point at line 1 column 3"},
        {"01", "ERR invalid number at line 1 column 2"},
        {"-", "ERR EOF while parsing a value at line 1 column 1"},
        {"-x", "ERR invalid number at line 1 column 2"},
        {"1.", "ERR EOF while parsing a value at line 1 column 2"},
        {"1.x", "ERR invalid number at line 1 column 3"},
        {"1e", "ERR EOF while parsing a value at line 1 column 2"},
        {"1e+x", "ERR invalid number at line 1 column 4"},
        {"1e400", "ERR number out of range at line 1 column 5"},
        {"-1.5e999", "ERR number out of range at line 1 column 8"},
        {"1 2", "ERR trailing characters at line 1 column 3"},
        {"{} {}", "ERR trailing characters at line 1 column 4"},
        // Lines count line feeds only; the column restarts after each one.
        {"[\n1,\n2 x]", "ERR expected `,` or `]` at line 3 column 3"},
        {"[1]\n\n  x", "ERR trailing characters at line 3 column 3"},
        {"[1,\n", "ERR EOF while parsing a value at line 2 column 0"},
        {"{\n  \"a\": tru\n}", "ERR expected ident at line 3 column 0"},
        // Whitespace is space, tab, LF and CR only.
        {" \t\r\n[ 1 , 2 ]\r\n\t ", "[1,2]"},
        {"\f1", "ERR expected value at line 1 column 1"},
        {"\xc2\xa0" "1", "ERR expected value at line 1 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_outcome(c.input), c.expected) << "input: " << c.input;
}

// Depth counts each array or object opened: 127 levels pass and the 128th fails at its opening
// byte. An object level is the five bytes {"k":, so the 128th brace sits at 127 * 5 + 1 = 636.
TEST(JsonSyntax, DepthLimitIs127) {
    for (char open : {'[', '{'}) {
        auto nest = [&](int n) {
            std::string s;
            for (int i = 0; i < n; ++i) s += open == '[' ? "[" : "{\"k\":";
            s += "0";
            for (int i = 0; i < n; ++i) s += open == '[' ? ']' : '}';
            return s;
        };
        EXPECT_TRUE(json::parse(nest(127)).ok());
        EXPECT_TRUE(json::validate(nest(127)).ok());
        const std::string deep = nest(128);
        const std::size_t col = open == '[' ? 128 : 127 * 5 + 1;
        const std::string want = "recursion limit exceeded at line 1 column " + std::to_string(col);
        EXPECT_EQ(json::parse(deep).error().message(), want);
        EXPECT_EQ(json::validate(deep).error().message(), want);
        // Skipped members count their depth as well, the record itself being the first level.
        const std::size_t inner = 5 + (open == '[' ? 127 : 126 * 5 + 1);
        EXPECT_EQ(json::read<Item>("{\"x\":" + deep + "}").error().message(),
                  "recursion limit exceeded at line 1 column " + std::to_string(inner));
    }
}

TEST(JsonSyntax, SkippedValuesAreCheckedButNotDecoded) {
    // Unknown members are skipped: their syntax is checked, their content is not decoded.
    const std::string base = R"({"t":"x","c":"fact","cf":1,"i":1,"zz":)";
    EXPECT_EQ(outcome<Item>(base + R"("\ud800"})"), R"({"t":"x","c":"fact","cf":1.0,"i":1})");
    EXPECT_EQ(outcome<Item>(base + R"(1e999})"), R"({"t":"x","c":"fact","cf":1.0,"i":1})");
    EXPECT_EQ(outcome<Item>(base + R"([1,]})"), "ERR expected value at line 1 column 42");
    EXPECT_EQ(outcome<Item>(base + R"({"a":1,}})"), "ERR key must be a string at line 1 column 46");
    EXPECT_EQ(outcome<Item>(base + R"({"a" 1}})"), "ERR expected `:` at line 1 column 44");
    EXPECT_EQ(outcome<Item>(base + R"("\q"})"), "ERR invalid escape at line 1 column 41");
}

// ---- numbers ------------------------------------------------------------------------------------------------

TEST(JsonNumbers, ClassesAtTheLimits) {
    struct N {
        const char* text;
        json::NumberClass cls;
        double as_f64;
    };
    // An integer token takes the narrowest class that holds it. U64 runs up to 2^64 - 1 and I64
    // down to -2^63. Tokens beyond either, or with a fraction or exponent, are F64, and decimals
    // that underflow become 0.0.
    const std::vector<N> cases = {
        {"0", json::NumberClass::U64, 0.0},
        {"18446744073709551615", json::NumberClass::U64, 18446744073709551615.0},
        {"18446744073709551616", json::NumberClass::F64, 18446744073709551616.0},
        {"-1", json::NumberClass::I64, -1.0},
        {"-9223372036854775808", json::NumberClass::I64, -9223372036854775808.0},
        {"-9223372036854775809", json::NumberClass::F64, -9223372036854775809.0},
        {"1.0", json::NumberClass::F64, 1.0},
        {"1E2", json::NumberClass::F64, 100.0},
        {"2e-1", json::NumberClass::F64, 0.2},
        {"5e-324", json::NumberClass::F64, 5e-324},
        {"1.7976931348623157e308", json::NumberClass::F64, 1.7976931348623157e308},
        {"1e-400", json::NumberClass::F64, 0.0},
        {"0.000000000000000000000000000000000000000000000000001e-300", json::NumberClass::F64, 0.0},
    };
    for (const auto& c : cases) {
        json::Reader r(c.text);
        const json::Number n = r.number();
        EXPECT_EQ(n.cls, c.cls) << c.text;
        EXPECT_EQ(n.to_f64(), c.as_f64) << c.text;
    }
    // The typed accessors reach the very ends of their ranges.
    EXPECT_EQ(json::Reader("18446744073709551615").u64(), 18446744073709551615ULL);
    EXPECT_EQ(json::Reader("-9223372036854775808").i64(), INT64_MIN);
    EXPECT_EQ(json::Reader("9223372036854775807").i64(), INT64_MAX);
    // "-0" keeps its sign, so it is a float: no integer class can hold it.
    EXPECT_EQ(json::Reader("-0").number().cls, json::NumberClass::F64);
    EXPECT_TRUE(std::signbit(json::Reader("-0").f64()));
    EXPECT_TRUE(std::signbit(json::Reader("-1e-400").f64()));
    // -0 is an f64, so the writer gives it a point, while 0 stays an integer.
    EXPECT_EQ(json::write(json::parse("[-0,-0.0,0]").value()), "[-0.0,-0.0,0]");
    // Column 2 is the end of the token, and the message shows the float as -0.0.
    EXPECT_EQ(json::read<std::uint8_t>("-0").error().message(),
              "invalid type: floating point `-0.0`, expected u8 at line 1 column 2");
}

TEST(JsonNumbers, IntegerRangeAndTypeErrors) {
    // Scalars are reported after their last byte: "256" at 3. Integers out of range are "invalid
    // value", other kinds "invalid type". A float text is shown as its read value, so 1e2 appears
    // as 100.0.
    auto u8 = [](std::string_view t) { return json::read<std::uint8_t>(t); };
    EXPECT_EQ(u8("255").value(), 255);
    EXPECT_EQ(u8("256").error().message(), "invalid value: integer `256`, expected u8 at line 1 column 3");
    EXPECT_EQ(u8("-1").error().message(), "invalid value: integer `-1`, expected u8 at line 1 column 2");
    EXPECT_EQ(u8("5.0").error().message(), "invalid type: floating point `5.0`, expected u8 at line 1 column 3");
    EXPECT_EQ(u8("1e2").error().message(), "invalid type: floating point `100.0`, expected u8 at line 1 column 3");
    EXPECT_EQ(u8("\"5\"").error().message(), "invalid type: string \"5\", expected u8 at line 1 column 3");
    EXPECT_EQ(u8("null").error().message(), "invalid type: null, expected u8 at line 1 column 4");
    EXPECT_EQ(u8("true").error().message(), "invalid type: boolean `true`, expected u8 at line 1 column 4");
    // A container is reported where it starts (nothing of it read).
    EXPECT_EQ(u8(" [1]").error().message(), "invalid type: sequence, expected u8 at line 1 column 1");
    // "{}" gives column 0 and " [1]" column 1: only the bytes before the bracket are counted.
    EXPECT_EQ(u8("{}").error().message(), "invalid type: map, expected u8 at line 1 column 0");
    EXPECT_EQ(json::read<std::uint32_t>("4294967296").error().message(),
              "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
    EXPECT_EQ(json::read<std::int64_t>("9223372036854775808").error().message(),
              "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
    // An integer token beyond 64 bits is out of range all the same, shown with every digit; a fraction or an
    // exponent keeps any number a float. A float member still takes the integer, converted.
    EXPECT_EQ(json::read<std::uint64_t>("18446744073709551616").error().message(),
              "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 20");
    EXPECT_EQ(json::read<std::int64_t>("-9223372036854775809").error().message(),
              "invalid value: integer `-9223372036854775809`, expected i64 at line 1 column 20");
    EXPECT_EQ(u8("-99999999999999999999").error().message(),
              "invalid value: integer `-99999999999999999999`, expected u8 at line 1 column 21");
    EXPECT_EQ(json::read<std::uint32_t>("123456789012345678901234567890").error().message(),
              "invalid value: integer `123456789012345678901234567890`, expected u32 at line 1 column 30");
    // The float is shown in shortest form without a plus sign, 1.8446744073709552e19, while 1e20
    // keeps its short text.
    EXPECT_EQ(u8("18446744073709551616.0").error().message(),
              "invalid type: floating point `1.8446744073709552e19`, expected u8 at line 1 column 22");
    EXPECT_EQ(u8("1e20").error().message(), "invalid type: floating point `1e20`, expected u8 at line 1 column 4");
    // A double member takes an integer token beyond 64 bits, converted.
    EXPECT_EQ(json::read<double>("18446744073709551616").value(), 18446744073709551616.0);
    // Replayed members of a tagged union are read by the same rule (and carry no position at top level).
    EXPECT_EQ(tier_outcome(R"({"pinned_at":-9223372036854775809,"tier":"soft"})"),
              "ERR invalid value: integer `-9223372036854775809`, expected i64");
    // A quoted number is a string and is never converted.
    EXPECT_EQ(json::read<double>("\"0.9\"").error().message(),
              "invalid type: string \"0.9\", expected f64 at line 1 column 5");
    EXPECT_EQ(json::read<double>("1e-7").value(), 1e-7);
    // f32 values beyond the float range become infinities instead of errors, and
    // 3.4028235677973362e38 rounds down to the largest finite float.
    EXPECT_EQ(json::read<float>("1e300").value(), INFINITY);
    EXPECT_EQ(json::read<float>("-3.4028235677973366e38").value(), -INFINITY);
    EXPECT_EQ(json::read<float>("3.4028235677973362e38").value(), 3.4028234663852886e38f);
    EXPECT_EQ(json::read<float>("0.1").value(), 0.1f);
}

TEST(JsonNumbers, F32ListViaF64RoundsTwice) {
    // 2^63 + 2^39 + 1: to f32 at once it rounds up to 2^63 + 2^40; through f64 it is first 2^63 + 2^39, exactly
    // half-way between two f32 values, and the tie goes to the even one, 2^63.
    const std::string text = "[9223372586610589697, 0.1, -3, 1e39]";
    // read<std::vector<float>> rounds each decimal to f32 once; read_f32_list_via_f64 reads an f64
    // first and narrows it, so the two differ only where the double rounding lands elsewhere.
    const std::vector<float> direct = json::read<std::vector<float>>(text).value();
    const std::vector<float> via = json::read_with(text, json::read_f32_list_via_f64).value();
    EXPECT_EQ(direct[0], 9223373136366403584.0f);
    EXPECT_EQ(via[0], 9223372036854775808.0f);
    EXPECT_EQ(std::vector<float>(via.begin() + 1, via.end()), (std::vector<float>{0.1f, -3.0f, INFINITY}));
    // The errors are those of any list of f32.
    for (const char* bad : {"[1,null]", "[1,\"2\"]", "[1e400]", "{}", "[1] x", "[1,"}) {
        // Each of the six malformed texts must fail with word-for-word the same message and
        // position through both readers.
        EXPECT_EQ(json::read_with(bad, json::read_f32_list_via_f64).error().message(),
                  json::read<std::vector<float>>(bad).error().message())
            << bad;
    }
}

TEST(JsonNumbers, FloatsAreCorrectlyRounded) {
    // Decimal texts near halfway points, checked against the C library's correctly rounded strtod.
    std::mt19937_64 rng(12345);
    for (int k = 0; k < 20000; ++k) {
        // Masking clears the sign bit and caps the exponent field at 0x7fe, so every value is
        // finite and non-negative.
        const double v = std::bit_cast<double>(rng() & 0x7fefffffffffffffULL);
        char buf[64];
        // 17 significant digits plus a varying tail: exercises ties and long mantissas.
        std::snprintf(buf, sizeof buf, "%.*e", 15 + static_cast<int>(rng() % 6), v);
        std::string text = buf;
        // Every third text gets ten more digits before the exponent, so the reader must round on
        // digits beyond what a double holds.
        if (k % 3 == 0) text.insert(text.find('e'), "5000000001");
        const double want = std::strtod(text.c_str(), nullptr);
        auto got = json::read<double>(text);
        ASSERT_TRUE(got.ok()) << text;
        // Compared bit for bit, so a one-ulp miss fails.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got.value()), std::bit_cast<std::uint64_t>(want)) << text;
    }
}

// ---- strings ----------------------------------------------------------------------------------------------------

TEST(JsonStrings, Unescaping) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("plain")", "plain"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u00e9\u00E9")", "\xc3\xa9\xc3\xa9"},
        {R"("\u0000")", std::string("\0", 1)},
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
        {R"("\uDBFF\uDFFF")", "\xf4\x8f\xbf\xbf"},
        {"\"\xf0\x9f\x98\x80 raw \xe6\x97\xa5\"", "\xf0\x9f\x98\x80 raw \xe6\x97\xa5"},
        {"\"\x7f\"", "\x7f"},
    };
    for (const auto& [in, want] : cases) {
        auto r = json::read<std::string>(in);
        ASSERT_TRUE(r.ok()) << in << ": " << r.error().message();
        EXPECT_EQ(r.value(), want) << in;
    }
    // Strings without escapes are handed out without a copy.
    const std::string text = R"(["abc", "a\nb"])";
    json::Reader r(text);
    r.begin_array();
    ASSERT_TRUE(r.next_element());
    const std::string_view a = r.string_ref();
    // For an escape-free string, string_ref points into the input itself, two bytes in, past [ and
    // the quote. The escaped one is unescaped, so its view holds a real newline.
    EXPECT_EQ(a.data(), text.data() + 2);
    ASSERT_TRUE(r.next_element());
    EXPECT_EQ(r.string_ref(), "a\nb");
    EXPECT_FALSE(r.next_element());
    r.end_array();
    r.finish();
}

TEST(JsonStrings, EscapingMatchesPythonJsonDumps) {
    // Expected texts from json.dumps(s, ensure_ascii=False, separators=(',', ':')).
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "\"plain\""},
        {"quote \" and \\ backslash", "\"quote \\\" and \\\\ backslash\""},
        {"ctl \b\t\n\f\r", "\"ctl \\b\\t\\n\\f\\r\""},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"slash / \xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
         "\"slash / \xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\""},
        {"mixed\xe2\x80\xa8\xe2\x80\xa9\x0b", "\"mixed\xe2\x80\xa8\xe2\x80\xa9\\u000b\""},
        {"", "\"\""},
        {"0123456789abcdef\"0123456789abcdef", "\"0123456789abcdef\\\"0123456789abcdef\""},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(json::quote(in), want);
        // And the escaped text reads back to the original.
        EXPECT_EQ(json::read<std::string>(want).value(), in);
    }
}

// ---- float text -------------------------------------------------------------------------------------------------

TEST(JsonFloats, PositionalAndExponentForms) {
    // Output is the shortest digits that read back to the same double. Decimal exponents -5
    // through 15 are positional, with .0 on integral values; others take an exponent with an
    // explicit sign. So 1e-5 stays 0.00001 but 1e-6 is 1e-6, and 1e15 is positional but 1e16 is
    // 1e+16.
    const std::vector<std::pair<double, std::string>> cases = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {0.7, "0.7"},
        {1e-5, "0.00001"},
        {1.5e-5, "0.000015"},
        {1e-6, "1e-6"},
        {2.5e-7, "2.5e-7"},
        {1e15, "1000000000000000.0"},
        {123456789012345.6, "123456789012345.6"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3.0, "0.3333333333333333"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {-123.456, "-123.456"},
        {100.0, "100.0"},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(json::format_f64(v), want) << want;
    std::string s;
    // append_f64 writes non-finite values as null, keeping the output JSON; format_f64 gives them
    // as text.
    json::append_f64(s, NAN);
    json::append_f64(s, -INFINITY);
    EXPECT_EQ(s, "nullnull");
    EXPECT_EQ(json::format_f64(NAN), "NaN");
    EXPECT_EQ(json::format_f64(-INFINITY), "-inf");
    EXPECT_EQ(json::write(std::vector<double>{1.0, NAN, INFINITY, 0.25}), "[1.0,null,null,0.25]");

    // A float list is written with f32 shortest digits, so 0.1f is 0.1 and not its double
    // expansion.
    EXPECT_EQ(json::write(std::vector<float>{0.1f, 1.0f, 3.4028235e38f, 1e-7f}), "[0.1,1.0,3.4028235e+38,1e-7]");

    // format_f64_plain drops the .0 and never uses an exponent, writing 1e16 out in full; -0.0
    // keeps its sign.
    EXPECT_EQ(json::format_f64_plain(1.0), "1");
    EXPECT_EQ(json::format_f64_plain(0.5), "0.5");
    EXPECT_EQ(json::format_f64_plain(1e16), "10000000000000000");
    EXPECT_EQ(json::format_f64_plain(1e-7), "0.0000001");
    EXPECT_EQ(json::format_f64_plain(-0.0), "-0");
}

TEST(JsonFloats, RandomBitPatternsRoundTrip) {
    std::mt19937_64 rng(2024);
    for (int k = 0; k < 200000; ++k) {
        const std::uint64_t bits = rng();
        const double v = std::bit_cast<double>(bits);
        if (!std::isfinite(v)) continue;
        const std::string text = json::format_f64(v);
        // Shape: positional exactly for decimal exponents -5..15, with a point; else d[.ddd]e±x.
        const int e10 = v == 0 ? 0 : static_cast<int>(std::floor(std::log10(std::fabs(v))));
        const bool sci = text.find('e') != std::string::npos;
        if (e10 > -5 && e10 < 15) {
            ASSERT_FALSE(sci) << text;
        }
        if (e10 < -6 || e10 > 16) {
            ASSERT_TRUE(sci) << text;
        }
        if (!sci) {
            ASSERT_NE(text.find('.'), std::string::npos) << text;
        } else {
            ASSERT_TRUE(text.find("e+") != std::string::npos || text.find("e-") != std::string::npos) << text;
        }
        // Reads back to the same bits, through both our reader and strtod.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(std::strtod(text.c_str(), nullptr)), bits) << text;
        // The typed reader must agree with strtod to the bit.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(json::read<double>(text).value()), bits) << text;
    }
}

// ---- typed records ------------------------------------------------------------------------------------------------

TEST(JsonRecord, ReadsAndWritesInDeclaredOrder) {
    // Reals come back in shortest form with a point, 0.70 as 0.7 and 1 as 1.0. A null optional,
    // defaults and empty lists vanish. st given as {"p":null} is the map form of the enum. A
    // repeated unknown key zz is not a duplicate.
    const std::vector<Case> cases = {
        // Keys in any order; written back in declared order with the omission rules.
        {R"({"i":5,"cf":0.70,"c":"fact","t":"x"})", R"({"t":"x","c":"fact","cf":0.7,"i":5})"},
        {R"({"t":"x","c":"dec","cf":1,"i":255,"cc":1,"sc":null,"e":[],"st":"a"})",
         R"({"t":"x","c":"dec","cf":1.0,"i":255})"},
        {R"({"t":"x","c":"dec","cf":1,"i":0,"cc":2,"sc":"s","e":[{"n":"a","k":"pref","r":null}],"st":{"p":null}})",
         R"({"t":"x","c":"dec","cf":1.0,"i":0,"cc":2,"sc":"s","e":[{"n":"a","k":"pref"}],"st":"p"})"},
        // Unknown keys of any well-formed value are skipped; escaped slashes come back plain.
        {R"({"t":"a\/b","zz":{"q":[1,{"r":null}]},"c":"fact","cf":1,"i":1,"zz":2})",
         R"({"t":"a/b","c":"fact","cf":1.0,"i":1})"},
        // Array form: declared order, defaults for the left-off tail.
        {R"(["x","pref",0.5,3])", R"({"t":"x","c":"pref","cf":0.5,"i":3})"},
        {R"(["x","pref",0.5,3,7,null,[["n","dec"]],"p"])",
         R"({"t":"x","c":"pref","cf":0.5,"i":3,"cc":7,"e":[{"n":"n","k":"dec"}],"st":"p"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome<Item>(c.input), c.expected) << c.input;
}

TEST(JsonRecord, ErrorsAndTheirPositions) {
    // A missing member is reported at the closing brace: {"cf":1,"i":1} is 14 bytes long. A
    // duplicate is reported after the second key and any blanks before its colon, at 12 with none
    // and at 14 with one. For an enum member, null and integers give a bare "expected value" at
    // the value's first byte, 14.
    const std::vector<Case> cases = {
        // The first missing required member in declared order, reported after the closing brace.
        {R"({"cf":1,"i":1})", "ERR missing field `t` at line 1 column 14"},
        {R"({"t":"x","c":"fact","cf":1} )", "ERR missing field `i` at line 1 column 27"},
        // A known key given twice, even with the same value: reported after the second key.
        {R"({"t":"x","t":"x"})", "ERR duplicate field `t` at line 1 column 12"},
        {R"({"t":"x", "t" :"x"})", "ERR duplicate field `t` at line 1 column 14"},
        // Wrong types: after a scalar, before a container.
        {R"({"t":5})", "ERR invalid type: integer `5`, expected a string at line 1 column 6"},
        {R"({"t":["x"]})", "ERR invalid type: sequence, expected a string at line 1 column 5"},
        {R"({"t":null})", "ERR invalid type: null, expected a string at line 1 column 9"},
        {R"({"t":"x","c":"fact","cf":"1"})", "ERR invalid type: string \"1\", expected f64 at line 1 column 28"},
        {R"({"t":"x","c":"fact","cf":1,"i":1,"e":null})",
         "ERR invalid type: null, expected a sequence at line 1 column 41"},
        {R"({"t":"x","c":"fact","cf":1,"i":1,"cc":null})", "ERR invalid type: null, expected u32 at line 1 column 42"},
        {R"({"t":"x","c":"fact","cf":1,"i":1.5})", "ERR invalid type: floating point `1.5`, expected u8 at line 1 column 34"},
        {"\"x\"", "ERR invalid type: string \"x\", expected struct Item at line 1 column 3"},
        {"7", "ERR invalid type: integer `7`, expected struct Item at line 1 column 1"},
        // Enumerations: "v" or {"v":null}; an unknown string lists every name.
        {R"({"t":"x","c":"Fact"})", "ERR unknown variant `Fact`, expected one of `fact`, `pref`, `dec` at line 1 column 19"},
        {R"({"t":"x","c":null})", "ERR expected value at line 1 column 14"},
        {R"({"t":"x","c":1})", "ERR expected value at line 1 column 14"},
        {R"({"t":"x","c":{"fact":1}})", "ERR invalid type: integer `1`, expected unit at line 1 column 22"},
        {R"({"t":"x","c":{"fact":null,"x":null}})", "ERR expected value at line 1 column 25"},
        {R"({"t":"x","c":{"nope":null}})", "ERR unknown variant `nope`, expected one of `fact`, `pref`, `dec` at line 1 column 20"},
        {R"({"t":"x","c":"fact","cf":1,"i":1,"st":"q"})",
         "ERR unknown variant `q`, expected `a` or `p` at line 1 column 41"},
        // Array form: too short for the required members, too long, trailing comma.
        {R"([])", "ERR invalid length 0, expected struct Item with 8 elements at line 1 column 2"},
        {R"(["x","fact"])", "ERR invalid length 2, expected struct Item with 8 elements at line 1 column 12"},
        {R"(["x","fact",1,2,3,null,[],"a",9])", "ERR trailing characters at line 1 column 31"},
        {R"(["x","fact",1,2,3,null,[],"a",])", "ERR trailing comma at line 1 column 31"},
        {R"(["x","fact",1,2,3,null,[],"a")", "ERR EOF while parsing a list at line 1 column 29"},
        // Nested records name themselves.
        {R"({"t":"x","c":"fact","cf":1,"i":1,"e":[{"n":"a"}]})", "ERR missing field `k` at line 1 column 47"},
        {R"({"t":"x","c":"fact","cf":1,"i":1,"e":[["a"]]})", "ERR invalid length 1, expected struct Ref with 3 elements at line 1 column 43"},
        {R"({"t":"x","c":"fact","cf":1,"i":1,"e":[1]})", "ERR invalid type: integer `1`, expected struct Ref at line 1 column 39"},
        {R"({"t":"x","c":"fact","cf":1,"i":1} [])", "ERR trailing characters at line 1 column 35"},
    };
    // In the array form a ninth element is trailing characters at its first byte, 31, while a
    // comma followed by ] is a trailing comma. An error in a nested Ref is placed at that Ref's
    // own closing brace, column 47.
    for (const auto& c : cases) EXPECT_EQ(outcome<Item>(c.input), c.expected) << c.input;
}

TEST(JsonRecord, ShortArrayReportsTheElementsRead) {
    const std::vector<Case> cases = {
        // The array stops before a defaulted member: the count is what was read, not the next required index.
        {R"(["x"])", "ERR invalid length 1, expected struct Gap with 3 elements at line 1 column 5"},
        {R"(["x",2])", "ERR invalid length 2, expected struct Gap with 3 elements at line 1 column 7"},
        {R"([])", "ERR invalid length 0, expected struct Gap with 3 elements at line 1 column 2"},
        {R"(["x",2,"y"])", R"({"a":"x","b":2,"c":"y"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome<Gap>(c.input), c.expected) << c.input;
    // The same through a union's array form, whose members are replayed.
    EXPECT_EQ(outcome<GapUnion>(R"(["gap","x"])"),
              "ERR invalid length 1, expected struct variant GapUnion::Gap with 3 elements");
    // In a list, the replayed error gains the position where the list stops after the failing
    // element, column 13.
    EXPECT_EQ(outcome<std::vector<GapUnion>>(R"([["gap","x"]])"),
              "ERR invalid length 1, expected struct variant GapUnion::Gap with 3 elements at line 1 column 13");
}

TEST(JsonRecord, CountedSurplusElements) {
    // Surplus elements are still read and counted, and the count is reported at the closing
    // bracket: [1,2,3] has 3 at column 7. Nested surplus values count one each.
    const std::vector<Case> cases = {
        {R"([1,2])", R"({"x":1.0,"y":2.0})"},
        {R"([1])", "ERR invalid length 1, expected struct Counted with 2 elements at line 1 column 3"},
        {R"([1,2,3])", "ERR invalid length 3, expected 2 elements in sequence at line 1 column 7"},
        {R"([1,2,[3],{"a":[]}] )", "ERR invalid length 4, expected 2 elements in sequence at line 1 column 18"},
        // The surplus must still be well-formed.
        {R"([1,2,3)", "ERR EOF while parsing a list at line 1 column 6"},
        {R"([1,2,x])", "ERR expected value at line 1 column 6"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome<Counted>(c.input), c.expected) << c.input;
    EXPECT_EQ(outcome<std::vector<Counted>>(R"([[1,2,3],[4,5]])"),
              "ERR invalid length 3, expected 2 elements in sequence at line 1 column 8");
    // Without the flag the record stops at its last member.
    EXPECT_EQ(outcome<Gap>(R"(["x",2,"y",4])"), "ERR trailing characters at line 1 column 12");
}

TEST(JsonRecord, StrictSecretRecordWithFieldReader) {
    // The key is read by parse_hex4, so its errors keep their own display text: a parse error
    // bare, an invalid-input error with its prefix. Secret hides string contents even at top
    // level, but an integer such as -1 is still shown.
    const std::vector<Case> cases = {
        {R"({"key":"00ff10ab","label":"l","chain":18446744073709551615})",
         R"({"key":"00ff10ab","label":"l","chain":18446744073709551615})"},
        // Unknown keys are refused, naming the declared ones: one, two, or more.
        {R"({"key":"00ff10ab","extra":1})", "ERR unknown field `extra`, expected one of `key`, `label`, `chain` at line 1 column 25"},
        // A field reader's Error shows its display text; the position is where the record stops.
        {R"({"key":"00ff","label":"l"})", "ERR expected exactly 8 hex chars, got 4 chars at line 1 column 13"},
        {R"({"label":"l","key":"00FF10AB"})", "ERR invalid input: not lowercase hex at line 1 column 30"},
        // Found descriptions never quote strings inside a secret record.
        {R"({"key":"00ff10ab","label":"l","chain":"my secret"})",
         "ERR invalid type: a string, expected u64 at line 1 column 49"},
        {R"({"key":"00ff10ab","label":"l","chain":-1})", "ERR invalid value: integer `-1`, expected u64 at line 1 column 40"},
        {R"("top secret")", "ERR invalid type: a string, expected struct Keys at line 1 column 12"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome<Keys>(c.input), c.expected) << c.input;
    EXPECT_EQ(outcome<Pair>(R"({"a":"1","c":2})"), "ERR unknown field `c`, expected `a` or `b` at line 1 column 12");
    EXPECT_EQ(outcome<Single>(R"({"b":2})"), "ERR unknown field `b`, expected `a` at line 1 column 4");
    // Outside a secret record the string is quoted (with debug escapes).
    EXPECT_EQ(outcome<Pair>(R"({"a":1})"), "ERR invalid type: integer `1`, expected a string at line 1 column 6");
    EXPECT_EQ(outcome<std::uint8_t>(R"("a\"b\n\u0001\u00e9")"),
              "ERR invalid type: string \"a\\\"b\\n\\u{1}\xc3\xa9\", expected u8 at line 1 column 20");
}

TEST(JsonRecord, ListsMapsAndOptionals) {
    EXPECT_EQ(outcome<std::vector<Item>>("[]"), "[]");
    EXPECT_EQ(outcome<std::vector<Item>>(R"([{"t":"a","c":"fact","cf":1,"i":1},["b","dec",2,2]])"),
              R"([{"t":"a","c":"fact","cf":1.0,"i":1},{"t":"b","c":"dec","cf":2.0,"i":2}])");
    // One bad element fails the list; a record error takes the element's closing position.
    EXPECT_EQ(outcome<std::vector<Item>>(R"([{"t":"a"}, {}])"), "ERR missing field `c` at line 1 column 10");
    EXPECT_EQ(outcome<std::vector<Item>>("{}"), "ERR invalid type: map, expected a sequence at line 1 column 0");
    using Map = std::map<std::string, std::string>;
    // A map keeps the last of repeated keys and writes its keys sorted.
    EXPECT_EQ(outcome<Map>(R"({"b":"1","a":"2","b":"3"})"), R"({"a":"2","b":"3"})");
    EXPECT_EQ(outcome<Map>(R"({"a":1})"), "ERR invalid type: integer `1`, expected a string at line 1 column 6");
    EXPECT_EQ(outcome<Map>("[]"), "ERR invalid type: sequence, expected a map at line 1 column 0");
    EXPECT_EQ(outcome<std::vector<std::optional<std::int64_t>>>("[1,null,-2]"), "[1,null,-2]");
}

struct Profile {
    std::optional<std::string> identity;
    std::vector<std::string> themes;
};
inline const auto& json_schema(json::For<Profile>) {
    // null_if_absent writes an absent identity as null instead of leaving it out, while input may
    // still omit it.
    static const json::Record<Profile> r{"Profile", json::optional("identity", &Profile::identity).null_if_absent(),
                                         json::field("themes", &Profile::themes)};
    return r;
}
struct Entry {
    std::int64_t ts = 0;
    std::optional<std::string> reason;
    std::string mode;
};
inline const auto& json_schema(json::For<Entry>) {
    // required_in_array makes reason hold a place in the array form, so [1,null,"m"] reads while
    // [1] is short; in the object form it may be missing.
    static const json::Record<Entry> r{"Entry", json::field("ts", &Entry::ts),
                                       json::optional("reason", &Entry::reason).required_in_array(),
                                       json::field("mode", &Entry::mode)};
    return r;
}

TEST(JsonRecord, NullWrittenOptionalsAndArrayRequiredOptionals) {
    EXPECT_EQ(outcome<Profile>(R"({"themes":["a","b"]})"), R"({"identity":null,"themes":["a","b"]})");
    EXPECT_EQ(json::write_pretty(json::read<Profile>(R"({"identity":"me","themes":["a","b"]})").value()),
              "{\n  \"identity\": \"me\",\n  \"themes\": [\n    \"a\",\n    \"b\"\n  ]\n}");
    EXPECT_EQ(json::write_pretty(Profile{}), "{\n  \"identity\": null,\n  \"themes\": []\n}");
    EXPECT_EQ(outcome<Entry>(R"({"mode":"m","ts":-4})"), R"({"ts":-4,"mode":"m"})");
    EXPECT_EQ(outcome<Entry>(R"([1,null,"m"])"), R"({"ts":1,"mode":"m"})");
    // An optional member required in the array form: the count is the index of the first one missing.
    EXPECT_EQ(outcome<Entry>(R"([1])"), "ERR invalid length 1, expected struct Entry with 3 elements at line 1 column 3");
    // An i64 member refuses 1.0 even though it is integral.
    EXPECT_EQ(outcome<Entry>(R"({"ts":1.0,"mode":"m"})"), "ERR invalid type: floating point `1.0`, expected i64 at line 1 column 9");
}

// ---- tagged unions ------------------------------------------------------------------------------------------------

std::string tier_outcome(std::string_view text) {
    // Renders the tier by indexing names with the enumerator's value, so names must follow the
    // declaration order None, Soft, Hard; pinned_at is shown only for Soft.
    auto r = json::read<Tier>(text);
    if (!r) return "ERR " + r.error().message();
    const Tier& t = r.value();
    const char* names[] = {"none", "soft", "hard"};
    std::string s = names[static_cast<int>(t.kind)];
    if (t.kind == Tier::K::Soft) s += " " + std::to_string(t.pinned_at);
    return s;
}

TEST(JsonTagged, StructWithDiscriminant) {
    // The tag may follow the members, so the object's members are collected and replayed once the
    // tag is known. Errors found while reading the text carry positions; those from the replay
    // carry none at top level.
    const std::vector<Case> cases = {
        {R"({"tier":"none"})", "none"},
        {R"({"pinned_at":5,"tier":"soft"})", "soft 5"},
        {R"({"tier":"soft","pinned_at":-1})", "soft -1"},
        {R"({"tier":"hard","pinned_at":"yesterday"})", "hard"},
        {R"(["soft",1000])", "soft 1000"},
        {R"(["hard"])", "hard"},
        // Errors while reading the text carry a position.
        {R"({"tier":"Soft"})", "ERR unknown variant `Soft`, expected one of `none`, `soft`, `hard` at line 1 column 14"},
        {R"({"tier":"none","tier":"none"})", "ERR duplicate field `tier` at line 1 column 21"},
        {R"({"pinned_at":1})", "ERR missing field `tier` at line 1 column 15"},
        {R"({"tier":1})", "ERR invalid type: integer `1`, expected variant identifier at line 1 column 9"},
        {R"([])", "ERR missing field `tier` at line 1 column 2"},
        {R"("soft")", "ERR invalid type: string \"soft\", expected internally tagged enum PinTier at line 1 column 6"},
        {R"({"tier":"soft","x":[1,]})", "ERR trailing comma at line 1 column 23"},
        // Errors met while replaying the collected members have no position at top level.
        {R"({"tier":"soft"})", "ERR missing field `pinned_at`"},
        {R"({"tier":"soft","pinned_at":1000.0})", "ERR invalid type: floating point `1000.0`, expected i64"},
        {R"({"tier":"soft","pinned_at":1,"pinned_at":2})", "ERR duplicate field `pinned_at`"},
        {R"(["soft"])", "ERR invalid length 0, expected struct variant PinTier::Soft with 1 element"},
        {R"(["soft",1,2])", "ERR invalid length 2, expected 1 element in sequence"},
        {R"(["none",1,2])", "ERR invalid length 2, expected 0 elements in sequence"},
    };
    for (const auto& c : cases) EXPECT_EQ(tier_outcome(c.input), c.expected) << c.input;
    Tier soft;
    soft.kind = Tier::K::Soft;
    soft.pinned_at = 7;
    // The writer puts the tag first, then the case's members; none writes the tag alone.
    EXPECT_EQ(json::write(soft), R"({"tier":"soft","pinned_at":7})");
    EXPECT_EQ(json::write(Tier{}), R"({"tier":"none"})");
}

TEST(JsonTagged, VariantInAList) {
    using List = std::vector<Action>;
    // Each case ignores unknown keys and drops null optionals. The enum reason takes a string or a
    // single-key map holding null or {}, and comps reads from an array. Array forms list the
    // members after the tag, five for supersede_existing.
    const std::vector<Case> cases = {
        {"[]", "[]"},
        {R"([{"type":"no_contradiction","existing_id":"a"}])", R"([{"type":"no_contradiction"}])"},
        {R"([{"new_id":"b","existing_id":"a","type":"supersede_existing","similarity":1,"winner_score":null}])",
         R"([{"type":"supersede_existing","existing_id":"a","new_id":"b","similarity":1.0}])"},
        {R"([{"existing_id":"a","type":"skip_new","reason":"existing_wins","score_gap":1}])",
         R"([{"type":"skip_new","reason":"existing_wins","existing_id":"a"}])"},
        {R"([["skip_new","existing_wins","a"],["skip_new",{"existing_pinned":null},"b",0.5]])",
         R"([{"type":"skip_new","reason":"existing_wins","existing_id":"a"},{"type":"skip_new","reason":"existing_pinned","existing_id":"b","similarity":0.5}])"},
        {R"([{"type":"skip_new","reason":{"below_threshold":{}},"existing_id":"a"}])",
         R"([{"type":"skip_new","reason":"below_threshold","existing_id":"a"}])"},
        {R"([{"type":"supersede_existing","existing_id":"a","new_id":"b","similarity":1,"comps":[1,2]}])",
         R"([{"type":"supersede_existing","existing_id":"a","new_id":"b","similarity":1.0,"comps":{"a":1.0,"b":2.0}}])"},
        {"{}", "ERR invalid type: map, expected a sequence at line 1 column 0"},
        {"[1]", "ERR invalid type: integer `1`, expected internally tagged enum ResolutionAction at line 1 column 2"},
        {R"([{"type":"nope"}])", "ERR unknown variant `nope`, expected one of `no_contradiction`, `supersede_existing`, `skip_new` at line 1 column 15"},
        // Replayed members: positioned where the list stops after the failing element.
        {R"([{"type":"supersede_existing","existing_id":"a","new_id":"b"}])", "ERR missing field `similarity` at line 1 column 62"},
        {R"([{"type":"supersede_existing","existing_id":"a","new_id":"b"}, {"type":"no_contradiction"}])",
         "ERR missing field `similarity` at line 1 column 63"},
        {R"([{"type":"supersede_existing","existing_id":"a","new_id":"b","similarity":"0.9"}])",
         "ERR invalid type: string \"0.9\", expected f64 at line 1 column 81"},
        {R"([{"type":"skip_new","reason":"ExistingPinned","existing_id":"a"}])",
         "ERR unknown variant `ExistingPinned`, expected one of `existing_pinned`, `existing_wins`, `below_threshold` at line 1 column 65"},
        {R"([{"type":"skip_new","reason":{},"existing_id":"a"}])",
         "ERR invalid value: map, expected map with a single key at line 1 column 51"},
        {R"([{"type":"skip_new","reason":{"existing_wins":null,"below_threshold":null},"existing_id":"a"}])",
         "ERR invalid value: map, expected map with a single key at line 1 column 94"},
        {R"([{"type":"skip_new","reason":{"existing_wins":1},"existing_id":"a"}])",
         "ERR invalid type: integer `1`, expected unit at line 1 column 68"},
        {R"([{"type":"skip_new","reason":5,"existing_id":"a"}])",
         "ERR invalid type: integer `5`, expected string or map at line 1 column 50"},
        {R"([{"type":"supersede_existing","existing_id":"a","new_id":"b","similarity":1,"comps":[1,2,3]}])",
         "ERR invalid length 3, expected 2 elements in sequence at line 1 column 93"},
        {R"([{"type":"supersede_existing","existing_id":"a","new_id":"b","similarity":1,"comps":[1]}])",
         "ERR invalid length 1, expected struct Scores with 2 elements at line 1 column 89"},
        {R"([["supersede_existing","a"]])",
         "ERR invalid length 1, expected struct variant ResolutionAction::SupersedeExisting with 5 elements at line 1 column 28"},
        {R"([["supersede_existing","a","b",1,null,null,6]])",
         "ERR invalid length 6, expected 5 elements in sequence at line 1 column 46"},
        {R"([["no_contradiction",1]])", "ERR invalid length 1, expected 0 elements in sequence at line 1 column 24"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome<List>(c.input), c.expected) << c.input;
}

// ---- generic value and writers -------------------------------------------------------------------------------------------

TEST(JsonValue, ClassesKeysAndWriting) {
    // The repeated "a" keeps 2, its last value, and output keys sort by bytes.
    auto v = json::parse(R"({"b":1,"a":[1.5,-2,18446744073709551615,1e16,"x\u00e9\n",true,null],"a2":{},"a":2,"\u00e9":0,"Z":0})");
    ASSERT_TRUE(v.ok());
    // Keys in byte order (upper case before lower, non-ASCII last); a repeated key keeps the last value.
    EXPECT_EQ(json::write(v.value()), "{\"Z\":0,\"a\":2,\"a2\":{},\"b\":1,\"\xc3\xa9\":0}");
    const json::Value a = json::parse(R"([1.5,-2,18446744073709551615,1e16,"x",true,null,1.0])").value();
    const auto& arr = a.as_array();
    EXPECT_TRUE(arr[0].is_f64());
    EXPECT_TRUE(arr[1].is_i64());
    EXPECT_TRUE(arr[2].is_u64());
    EXPECT_EQ(arr[2].get_u64(), 18446744073709551615ULL);
    // Accessors answer only within a value's own class: a u64 has no i64 view, a negative no u64
    // view, and 1e16 stays f64.
    EXPECT_FALSE(arr[2].get_i64().has_value());
    EXPECT_EQ(arr[1].get_i64(), -2);
    EXPECT_FALSE(arr[1].get_u64().has_value());
    EXPECT_EQ(arr[3].get_f64(), 1e16);
    EXPECT_FALSE(arr[3].get_u64().has_value());
    EXPECT_EQ(arr[4].as_string(), "x");
    EXPECT_EQ(arr[5].get_bool(), true);
    EXPECT_TRUE(arr[6].is_null());
    EXPECT_FALSE(arr[7] == json::Value(1));  // 1.0 and 1 are different values
    EXPECT_EQ(json::write(a), "[1.5,-2,18446744073709551615,1e+16,\"x\",true,null,1.0]");
    // find chains through nested objects and gives nullptr on an array.
    EXPECT_EQ(json::parse(R"({"k":{"x":[]}})").value().find("k")->find("x")->as_array().size(), 0u);
    EXPECT_EQ(json::parse("[]").value().find("k"), nullptr);

    // Pretty output sorts keys, indents two spaces per level, and writes empty containers as []
    // and {} on one line.
    EXPECT_EQ(json::write_pretty(json::parse(R"({"b":[1,[2,{}]],"a":{"c":[]}})").value()),
              "{\n  \"a\": {\n    \"c\": []\n  },\n  \"b\": [\n    1,\n    [\n      2,\n      {}\n    ]\n  ]\n}");
    EXPECT_EQ(json::write_pretty(json::Value(json::Array{})), "[]");
    EXPECT_EQ(json::write_pretty(json::Value(7)), "7");
    // from_value reads a typed record from a generic Value, with its keys in any order.
    EXPECT_EQ(json::from_value<Pair>(json::parse(R"({"b":"2","a":"1"})").value()).value().b, "2");
}

TEST(JsonWriter, PrettyRecordLayout) {
    // The stored weights-file layout: nested object on its key's line, two spaces per level, no final LF.
    json::Writer w(json::Writer::Style::Pretty);
    w.begin_object();
    // member writes a key and its value together. key alone, as before weights, leaves the value
    // to the next call, here an object opened on the same line.
    w.member("version", 1);
    w.member("updated_at", 0);
    w.key("weights");
    w.begin_object();
    w.member("confidence", 0.25);
    w.member("recency", 0.4);
    w.end_object();
    w.member("threshold_lower", 0.3);
    w.member("note", "a \"b\"");
    w.end_object();
    EXPECT_EQ(w.str(),
              "{\n  \"version\": 1,\n  \"updated_at\": 0,\n  \"weights\": {\n    \"confidence\": 0.25,\n"
              "    \"recency\": 0.4\n  },\n  \"threshold_lower\": 0.3,\n  \"note\": \"a \\\"b\\\"\"\n}");
    json::Writer c;
    c.begin_array();
    c.value(std::uint64_t{18446744073709551615ULL});
    c.value(std::int64_t{INT64_MIN});
    c.value(true);
    c.null();
    // raw inserts the given text as one element, as it stands.
    c.raw("{\"pre\":1}");
    c.value(std::string("s"));
    // A Value passed to the writer keeps the sign and point of -0.0.
    c.value(json::Value(json::Object{{"k", json::Value(-0.0)}}));
    c.end_array();
    EXPECT_EQ(c.str(), "[18446744073709551615,-9223372036854775808,true,null,{\"pre\":1},\"s\",{\"k\":-0.0}]");
}

TEST(JsonReader, HandWrittenLoopsAndReadWith) {
    // A JSON object whose values must all be strings, read by hand.
    auto read_strings = [](std::string_view text) {
        // read_with hands the reader to the callback and then requires nothing after the value, so
        // trailing text fails even after a good read.
        return json::read_with(text, [](json::Reader& r) {
            std::vector<std::pair<std::string, std::string>> out;
            r.begin_object();
            std::string_view k;
            // next_key yields each key as a view until the object ends; each key is paired with
            // one r.string() read before the loop asks for the next key.
            while (r.next_key(k)) {
                std::string key(k);
                out.emplace_back(std::move(key), r.string());
            }
            r.end_object();
            return out;
        });
    };
    auto ok = read_strings(R"( {"a":"1", "b" : "2"} )");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.value().size(), 2u);
    EXPECT_EQ(ok.value()[1].second, "2");
    EXPECT_EQ(read_strings(R"({"a":1})").error().message(), "invalid type: integer `1`, expected a string at line 1 column 6");
    EXPECT_EQ(read_strings(R"({"a":"1"} x)").error().message(), "trailing characters at line 1 column 11");
    // A qm::Error returned by the callback is passed through unchanged.
    auto custom = json::read_with("[1]", [](json::Reader& r) -> qm::Result<int> {
        // The value is skipped so the text is fully read; the callback's Error then comes back
        // with no position added.
        r.skip();
        return qm::Error::invalid_input("no");
    });
    EXPECT_EQ(custom.error().display(), "invalid input: no");
    json::Reader r(" [true, \"x\", 1]");
    // peek names the next value's kind without consuming it, and reports End once the top value is
    // done.
    EXPECT_EQ(r.peek(), json::Reader::Next::Array);
    r.begin_array();
    ASSERT_TRUE(r.next_element());
    EXPECT_EQ(r.peek(), json::Reader::Next::Bool);
    EXPECT_TRUE(r.boolean());
    ASSERT_TRUE(r.next_element());
    r.skip();
    ASSERT_TRUE(r.next_element());
    EXPECT_EQ(r.read<int>(), 1);
    EXPECT_FALSE(r.next_element());
    r.end_array();
    EXPECT_EQ(r.peek(), json::Reader::Next::End);
}

}  // namespace
}  // namespace qm::jsontest
