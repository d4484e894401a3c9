// Writers: string quoting, shortest float text, the compact / pretty Writer and generic values.
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/json.hpp"

namespace qm::json {

namespace {

// Escape of each byte: 0 = as is, else the character after the backslash ('u' = \u00xx).
constexpr std::array<char, 256> make_escapes() {
    // The table starts all zero. Every control byte below 0x20 gets 'u', then five of them get
    // short escapes. Bytes 0x80 and up stay 0, so UTF-8 passes through untouched.
    std::array<char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 'u';
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}
constexpr std::array<char, 256> kEscape = make_escapes();

// First index >= i holding '"', '\\' or a byte below 0x20.
inline std::size_t scan_unescaped(const char* p, std::size_t i, std::size_t n) noexcept {
    // Multiplying by ones repeats a byte in all eight lanes, and the XOR turns matching bytes into
    // zero. The test (v - ones) & ~v & high sets the top bit of each zero lane, and the same test
    // with 0x20 flags bytes below 0x20.
    constexpr std::uint64_t ones = 0x0101010101010101ULL, high = 0x8080808080808080ULL;
    while (i + 8 <= n) {
        std::uint64_t x;
        std::memcpy(&x, p + i, 8);
        const std::uint64_t q = x ^ (ones * '"');
        const std::uint64_t b = x ^ (ones * '\\');
        const std::uint64_t m = (((q - ones) & ~q) | ((b - ones) & ~b) | ((x - ones * 0x20) & ~x)) & high;
        if (m) {
            // memcpy loads the first byte into the low bits on a little-endian host, so the
            // trailing-zero count divided by 8 gives the earliest flagged byte.
            const std::size_t at = i + (static_cast<unsigned>(__builtin_ctzll(m)) >> 3);
            // The three tests flag bytes >= 0x80 only above a true hit; confirm with the table.
            if (kEscape[static_cast<unsigned char>(p[at])]) return at;
            // After a false hit, scanning restarts on the byte just past it; the unaligned 8-byte
            // load is fine through memcpy.
            i = at + 1;
            continue;
        }
        i += 8;
    }
    while (i < n && !kEscape[static_cast<unsigned char>(p[i])]) ++i;
    return i;
}

// The shortest round-trip decimal of a finite double: digits d1 d2 ... and exponent e, value d1.d2... x 10^e.
struct Decimal {
    bool negative = false;
    // Shortest scientific output for a double has at most 17 significant digits, so 24 leaves
    // room.
    char digits[24] = {};
    int count = 0;
    int exponent = 0;
};

template <class F>
Decimal decompose(F v) {
    char buf[64];
    // With a format but no precision, to_chars gives the shortest text that round-trips; 1234.5
    // becomes "1.2345e+03", which yields the digits "12345", a count of 5 and an exponent of 3.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    Decimal d;
    const char* p = buf;
    if (*p == '-') {
        d.negative = true;
        ++p;
    }
    for (; p < r.ptr && *p != 'e'; ++p)
        if (*p != '.') d.digits[d.count++] = *p;
    // Scientific output from to_chars always puts a sign after 'e', so both characters are skipped
    // before the digits are read.
    ++p;  // 'e'
    const bool eneg = *p == '-';
    ++p;
    int e = 0;
    for (; p < r.ptr; ++p) e = e * 10 + (*p - '0');
    d.exponent = eneg ? -e : e;
    return d;
}

enum class FloatStyle { Json, Ryu, Plain };

void render(std::string& out, const Decimal& d, FloatStyle style) {
    if (d.negative) out += '-';
    const int e = d.exponent;
    // Json and Ryu write exponents from -5 to 15 in positional form; Plain always does.
    const bool positional = style == FloatStyle::Plain || (e >= -5 && e <= 15);
    if (positional) {
        if (e >= 0) {
            // All the digits come before the point. For 1500 the digits are "15" with e 3, giving
            // "15" plus "00"; Json adds ".0" to make "1500.0", while Plain stops at "1500".
            if (d.count <= e + 1) {
                out.append(d.digits, static_cast<std::size_t>(d.count));
                out.append(static_cast<std::size_t>(e + 1 - d.count), '0');
                if (style != FloatStyle::Plain) out += ".0";
            } else {
                // For 1234.5, e 3 splits the digits "12345" into "1234", '.', "5".
                out.append(d.digits, static_cast<std::size_t>(e + 1));
                out += '.';
                out.append(d.digits + e + 1, static_cast<std::size_t>(d.count - e - 1));
            }
        } else {
            // For 0.0025 the digits are "25" with e -3, giving "0." then two zeros then "25".
            out += "0.";
            out.append(static_cast<std::size_t>(-e - 1), '0');
            out.append(d.digits, static_cast<std::size_t>(d.count));
        }
        return;
    }
    // In exponent form, 1e20 is written "1e+20" in Json style and "1e20" in Ryu style, while
    // 1.5e-7 is written "1.5e-7" in both.
    out += d.digits[0];
    if (d.count > 1) {
        out += '.';
        out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
    }
    out += 'e';
    if (e < 0) out += '-';
    else if (style == FloatStyle::Json) out += '+';
    out += std::to_string(e < 0 ? -e : e);
}

}  // namespace

// ---- text helpers -------------------------------------------------------------------------------------

void append_quoted(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    const char* p = s.data();
    const std::size_t n = s.size();
    std::size_t start = 0;
    for (;;) {
        const std::size_t i = scan_unescaped(p, start, n);
        out.append(p + start, i - start);
        if (i >= n) break;
        const auto c = static_cast<unsigned char>(p[i]);
        const char e = kEscape[c];
        out += '\\';
        if (e == 'u') {
            out += "u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += e;
        }
        start = i + 1;
    }
    out += '"';
}

std::string quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    append_quoted(out, s);
    return out;
}

void append_f64(std::string& out, double v) {
    // JSON has no NaN or infinity, so they are written as null.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    render(out, decompose(v), FloatStyle::Json);
}

void append_f32(std::string& out, float v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    // The float overload of to_chars picks the shortest digits for float itself, so 0.1f is
    // written "0.1" and not the longer digits of its double widening.
    render(out, decompose(v), FloatStyle::Json);
}

std::string format_f64(double v) {
    // These are display strings; the non-finite names are not valid JSON.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    std::string out;
    render(out, decompose(v), FloatStyle::Json);
    return out;
}

std::string format_f64_plain(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    std::string out;
    render(out, decompose(v), FloatStyle::Plain);
    return out;
}

// ---- numbers --------------------------------------------------------------------------------------------

double Number::to_f64() const noexcept {
    switch (cls) {
        case NumberClass::U64: return static_cast<double>(u);
        case NumberClass::I64: return static_cast<double>(i);
        case NumberClass::F64: return f;
    }
    // This is reached only by an enum value outside the three cases.
    return f;
}

std::string Number::describe() const {
    switch (cls) {
        case NumberClass::U64: return "integer `" + std::to_string(u) + "`";
        case NumberClass::I64: return "integer `" + std::to_string(i) + "`";
        case NumberClass::F64: break;
    }
    std::string s = "floating point `";
    if (std::isnan(f)) s += "NaN";
    else if (std::isinf(f)) s += f < 0 ? "-inf" : "inf";
    else render(s, decompose(f), FloatStyle::Ryu);
    s += '`';
    return s;
}

// ---- Writer -----------------------------------------------------------------------------------------------

void Writer::newline_indent(std::size_t depth) {
    out_ += '\n';
    out_.append(depth * 2, ' ');
}

void Writer::before_value() {
    // The value right after a key is already placed by key(), so no comma or newline goes before
    // it.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (open_.empty()) return;
    // open_ keeps one flag per open container: it is 0 until that container gets its first
    // element, and a comma goes before every later one.
    if (open_.back()) out_ += ',';
    open_.back() = 1;
    if (pretty_) newline_indent(open_.size());
}

void Writer::begin_object() {
    before_value();
    out_ += '{';
    open_.push_back(0);
}

void Writer::end_object() {
    const bool had = open_.back();
    open_.pop_back();
    // An empty container closes straight after its opener, giving "{}" even in pretty mode. This
    // call needs a matching open container, because back() on an empty vector is undefined.
    if (pretty_ && had) newline_indent(open_.size());
    out_ += '}';
}

void Writer::begin_array() {
    before_value();
    out_ += '[';
    open_.push_back(0);
}

void Writer::end_array() {
    const bool had = open_.back();
    open_.pop_back();
    // As with objects, an empty array stays "[]", and an open array must exist.
    if (pretty_ && had) newline_indent(open_.size());
    out_ += ']';
}

void Writer::key(std::string_view k) {
    before_value();
    append_quoted(out_, k);
    out_ += pretty_ ? ": " : ":";
    // Sets the flag that makes the next value call skip its separator.
    after_key_ = true;
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}

void Writer::u64(std::uint64_t v) {
    before_value();
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::i64(std::int64_t v) {
    before_value();
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::f64(double v) {
    before_value();
    append_f64(out_, v);
}

void Writer::f32(float v) {
    before_value();
    append_f32(out_, v);
}

void Writer::string(std::string_view s) {
    before_value();
    append_quoted(out_, s);
}

void Writer::raw(std::string_view json_text) {
    before_value();
    // The text is added as it stands, so the caller must pass well-formed JSON.
    out_ += json_text;
}

void Writer::value(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: null(); return;
        case Value::Kind::Bool: boolean(v.as_bool()); return;
        case Value::Kind::U64: u64(*v.get_u64()); return;
        case Value::Kind::I64: {
            const auto n = *v.get_number();
            i64(n.i);
            return;
        }
        case Value::Kind::F64: f64(*v.get_f64()); return;
        case Value::Kind::String: string(v.as_string()); return;
        case Value::Kind::Array:
            begin_array();
            for (const auto& x : v.as_array()) value(x);
            end_array();
            return;
        case Value::Kind::Object:
            begin_object();
            // Keys come out in the iteration order of as_object().
            for (const auto& [k, x] : v.as_object()) {
                key(k);
                value(x);
            }
            end_object();
            return;
    }
}

std::string write(const Value& v) {
    // A default-built Writer gives compact output with no spaces or newlines.
    Writer w;
    w.value(v);
    return w.take();
}

std::string write_pretty(const Value& v) {
    Writer w(Writer::Style::Pretty);
    w.value(v);
    return w.take();
}

}  // namespace qm::json
