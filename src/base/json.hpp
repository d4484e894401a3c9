// The one JSON layer of the library: a pull reader with positions, typed record descriptors,
// a generic value, and compact / pretty writers.
//
// Declaring a record is a table next to its struct; one engine reads and writes every record:
//
//     struct EntityRef { std::string name; EntityType entity_type; std::optional<std::string> role; };
//     inline const auto& json_schema(json::For<EntityRef>) {
//         static const json::Record<EntityRef> r{"EntityRef",
//             json::field("n", &EntityRef::name),
//             json::field("tp", &EntityRef::entity_type),
//             json::optional("r", &EntityRef::role)};
//         return r;
//     }
//     qm::Result<EntityRef> e = json::read<EntityRef>(text);        // error text ends " at line L column C"
//     qm::Result<std::vector<EntityRef>> list = json::read<std::vector<EntityRef>>(text);
//     std::string out = json::write(e.value());                      // compact, declared key order
//
// `json_schema(json::For<T>)` is found by argument-dependent lookup, so declare it in T's own namespace.
// It may return a Record<T> (struct), an Enum<T> (fixed strings) or a Tagged<T> (internally tagged union).
//
// Reading rules shared by every reader (they reproduce the messages our stored data and clients expect):
//  * exactly one value, JSON whitespace (space, tab, LF, CR) around it, then "trailing characters";
//  * arrays and objects nest at most 127 levels; the 128th is "recursion limit exceeded";
//  * integer tokens stay integers: non-negative ones are U64, negative ones I64, and an integer that does
//    not fit its class becomes F64 (read into an integer member it is an out-of-range value all the same).
//    The token "-0" reads as the float -0.0 (no integer can carry its sign), so an integer member refuses it.
//    Tokens with a fraction or exponent are F64, correctly rounded; a finite token beyond the f64 range is
//    "number out of range";
//  * records come from an object (keys matched exactly after unescaping; unknown keys skipped or refused)
//    or from an array of the members in declared order;
//  * an error carries " at line L column C": line from 1, column = bytes of that line read so far, i.e.
//    the 1-based column of the last byte consumed (0 right after a line feed). A value of the wrong type
//    is reported just after that value when it is a scalar, just before it when it is an array or object;
//    record-level errors (missing / duplicate / unknown field, too short an array, a field reader's own
//    error) are reported where the record's reading stopped (after its closing bracket when it is the
//    next thing in the text). "trailing characters" points at the first byte after the value.
//  * members of an internally tagged union are collected until the tag is known, then replayed; errors
//    found while replaying take the position of the enclosing record or array, and none at top level.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <concepts>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace qm::json {

// ============================================================================================
// Numbers and the generic value
// ============================================================================================

// The class of a number token: integers are kept apart from floats.
enum class NumberClass : std::uint8_t { U64, I64, F64 };

struct Number {
    NumberClass cls = NumberClass::U64;
    union {
        std::uint64_t u;
        std::int64_t i;
        double f;
    };
    Number() : u(0) {}
    static Number from_u64(std::uint64_t v) { Number n; n.cls = NumberClass::U64; n.u = v; return n; }
    static Number from_i64(std::int64_t v) { Number n; n.cls = NumberClass::I64; n.i = v; return n; }
    static Number from_f64(double v) { Number n; n.cls = NumberClass::F64; n.f = v; return n; }

    bool is_integer() const noexcept { return cls != NumberClass::F64; }
    // Any number as f64 (integers converted to nearest; the I64 zero, only ever made by "-0", gives -0.0).
    double to_f64() const noexcept;
    // The "found" description used in type and value errors: integer `5`, integer `-5`, floating point `5.5`.
    std::string describe() const;
};

class Value;
using Array = std::vector<Value>;
// Objects are maps in byte order of their keys; reading a repeated key keeps the last occurrence.
using Object = std::map<std::string, Value, std::less<>>;

class Value {
public:
    enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

    Value() noexcept = default;                     // null
    Value(std::nullptr_t) noexcept {}
    Value(bool b) : v_(b) {}
    // Non-negative integers become U64, negative ones I64 (the classes the reader produces).
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    Value(I i) {
        if constexpr (std::is_signed_v<I>) {
            if (i < 0) v_.template emplace<std::int64_t>(static_cast<std::int64_t>(i));
            else v_.template emplace<std::uint64_t>(static_cast<std::uint64_t>(i));
        } else {
            v_.template emplace<std::uint64_t>(static_cast<std::uint64_t>(i));
        }
    }
    Value(double d) : v_(d) {}
    Value(float f) : v_(static_cast<double>(f)) {}
    Value(const Number& n);
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(json::Array a) : v_(std::move(a)) {}
    Value(json::Object o) : v_(std::move(o)) {}

    Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
    bool is_null() const noexcept { return kind() == Kind::Null; }
    bool is_bool() const noexcept { return kind() == Kind::Bool; }
    bool is_number() const noexcept { auto k = kind(); return k == Kind::U64 || k == Kind::I64 || k == Kind::F64; }
    bool is_integer() const noexcept { auto k = kind(); return k == Kind::U64 || k == Kind::I64; }
    bool is_u64() const noexcept { return kind() == Kind::U64; }
    bool is_i64() const noexcept { return kind() == Kind::I64; }
    bool is_f64() const noexcept { return kind() == Kind::F64; }
    bool is_string() const noexcept { return kind() == Kind::String; }
    bool is_array() const noexcept { return kind() == Kind::Array; }
    bool is_object() const noexcept { return kind() == Kind::Object; }

    // Checked accessors: nullopt / nullptr when the value is of another kind or out of range.
    std::optional<bool> get_bool() const noexcept;
    std::optional<std::uint64_t> get_u64() const noexcept;  // an integer token in 0..2^64-1
    std::optional<std::int64_t> get_i64() const noexcept;   // an integer token in the i64 range
    std::optional<double> get_f64() const noexcept;         // any number, integers converted
    std::optional<Number> get_number() const noexcept;
    const std::string* get_string() const noexcept { return std::get_if<std::string>(&v_); }
    const json::Array* get_array() const noexcept { return std::get_if<json::Array>(&v_); }
    const json::Object* get_object() const noexcept { return std::get_if<json::Object>(&v_); }
    std::string* get_string() noexcept { return std::get_if<std::string>(&v_); }
    json::Array* get_array() noexcept { return std::get_if<json::Array>(&v_); }
    json::Object* get_object() noexcept { return std::get_if<json::Object>(&v_); }

    // Unchecked accessors (std::bad_variant_access on the wrong kind: a programming error).
    bool as_bool() const { return std::get<bool>(v_); }
    const std::string& as_string() const { return std::get<std::string>(v_); }
    const json::Array& as_array() const { return std::get<json::Array>(v_); }
    const json::Object& as_object() const { return std::get<json::Object>(v_); }
    std::string& as_string() { return std::get<std::string>(v_); }
    json::Array& as_array() { return std::get<json::Array>(v_); }
    json::Object& as_object() { return std::get<json::Object>(v_); }

    // Object member by key, or nullptr when absent or when this is not an object.
    const Value* find(std::string_view key) const noexcept;

    // Structural equality; numbers compare by class and value (1 and 1.0 differ).
    friend bool operator==(const Value& a, const Value& b) noexcept { return a.v_ == b.v_; }

private:
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, json::Array, json::Object> v_;
};

// ============================================================================================
// Text helpers (usable outside JSON as well)
// ============================================================================================

// Appends `s` as a JSON string literal: quotation mark, backslash and characters below U+0020 escaped
// (\b \t \n \f \r, else \u00xx in lower case); everything else, "/" and non-ASCII included, as is.
void append_quoted(std::string& out, std::string_view s);
std::string quote(std::string_view s);

// Shortest text that reads back as the same f64: positional for decimal exponents -5..15 with ".0" on
// integral values (0.0, 1.0, 0.00001, 1000000000000000.0), otherwise digits with one point after the first
// (none for a single digit), "e", an explicit sign and the exponent (1e+16, 1.5e+16, 1e-6, 2.5e-7).
// -0.0 is "-0.0". Non-finite values: append_f64 writes "null" (JSON); format_f64 gives "NaN", "inf", "-inf".
void append_f64(std::string& out, double v);
std::string format_f64(double v);
// The same rules over the shortest text that reads back as the same f32 (0.1f -> "0.1").
void append_f32(std::string& out, float v);
// Shortest round-trip digits, always positional, no ".0" on integral values: 1.0 -> "1", 0.5 -> "0.5",
// 1e16 -> "10000000000000000", 1e-7 -> "0.0000001", -0.0 -> "-0"; NaN -> "NaN", infinities "inf"/"-inf".
// For numbers shown to people (prompts, messages).
std::string format_f64_plain(double v);

// ============================================================================================
// Reader
// ============================================================================================

class Reader;

namespace detail {
// Thrown by Reader on bad input and caught by read()/parse()/read_with(); never crosses those functions.
// `offset` is the byte count the position suffix is computed from; npos = not yet positioned.
struct Failure {
    std::string message;
    std::size_t offset;
};
inline constexpr std::size_t npos = static_cast<std::size_t>(-1);
// Formats a failure as the caller sees it: message, plus " at line L column C" when positioned.
std::string format_failure(std::string_view text, const Failure& f);
std::string one_of(const std::vector<std::string>& names);  // `a` / `a` or `b` / one of `a`, `b`, `c`
}  // namespace detail

// Tag type for the ADL hook `json_schema(json::For<T>)`.
template <class T>
struct For {};

// A pull reader over one text. Its methods read one value each with the messages of the rules above and
// throw detail::Failure on bad input; json::read / json::parse / json::read_with catch it. Custom field
// readers (Field::read_with) receive the Reader positioned at the member's value and may call any of
// these methods; a failure simply propagates.
class Reader {
public:
    explicit Reader(std::string_view text) noexcept : text_(text) {}
    ~Reader();  // wipes the buffer that held decoded strings (they may be secrets)
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // ---- what comes next -------------------------------------------------------------------
    enum class Next : std::uint8_t { End, Null, Bool, Number, String, Array, Object, Invalid };
    Next peek();            // skips whitespace; does not consume the value
    std::size_t offset() const noexcept { return pos_; }
    std::string_view text() const noexcept { return text_; }

    // ---- scalars (`expected` names the wanted type in "invalid type: …, expected …") --------
    bool take_null();                                        // consumes a null if one comes next
    bool boolean(std::string_view expected = "a boolean");
    std::string string(std::string_view expected = "a string");
    // Borrowed when the string has no escapes, else decoded into an internal buffer; valid until the next call.
    std::string_view string_ref(std::string_view expected = "a string");
    Number number(std::string_view expected = "f64");       // any number token, class kept
    double f64(std::string_view expected = "f64");          // any number; integers converted
    float f32(std::string_view expected = "f32");           // nearest f32; beyond its range: infinity
    // Any number read as an f64 first (integers converted), then narrowed to f32: an integer above 2^53 is
    // rounded twice and may land on another f32 than with f32(), as it does for a host that passes floats.
    float f32_via_f64(std::string_view expected = "f32");
    // Integer of type I with range checks: "invalid type: floating point `5.0`, expected u8",
    // "invalid value: integer `256`, expected u8" (also for integer tokens beyond 64 bits, with all their
    // digits). `expected` defaults to the type name (u8, i64, ...).
    template <std::integral I>
    I integer(std::string_view expected = {});
    std::uint64_t u64() { return integer<std::uint64_t>(); }
    std::int64_t i64() { return integer<std::int64_t>(); }
    std::uint32_t u32() { return integer<std::uint32_t>(); }
    std::uint8_t u8() { return integer<std::uint8_t>(); }
    Value value();                                            // any value, generic
    void skip();                                              // any well-formed value, discarded

    // Typed reads through the schema / built-in codecs (records, enums, vectors, optionals, maps, ...).
    template <class T>
    T read();
    template <class T>
    void read_into(T& out);

    // ---- containers (for hand-written loops) ---------------------------------------------------
    //   r.begin_array(); while (r.next_element()) { ... read one value ... } r.end_array();
    //   r.begin_object(); std::string_view k; while (r.next_key(k)) { ... read the value ... } r.end_object();
    void begin_array(std::string_view expected = "a sequence");
    bool next_element();                  // true when another element follows (its comma consumed)
    void end_array();                     // after next_element() returned false
    void begin_object(std::string_view expected = "a map");
    bool next_key(std::string_view& key); // key and colon consumed; key valid until the next read call
    void end_object();                    // after next_key() returned false

    // After the top-level value: only whitespace may follow, else "trailing characters".
    void finish();

    // ---- errors --------------------------------------------------------------------------------
    // An error of the reading logic (not of the syntax): positioned where the enclosing record, list or
    // map read through a schema/codec stops, as field-reader errors are. Without such an enclosing value
    // (top level, or hand-written begin_object loops) it has no position: use fail_here there.
    [[noreturn]] void fail(std::string message);
    // An error positioned at the current offset (or unpositioned while replaying tagged members).
    [[noreturn]] void fail_here(std::string message);
    // "invalid type: {found}, expected {expected}" for the value that comes next (consumed if scalar).
    [[noreturn]] void invalid_type(std::string_view expected);
    [[noreturn]] void invalid_value(std::string_view found, std::string_view expected);

    // While a Secret record is being read, "found" descriptions never quote string contents.
    bool secret() const noexcept { return secret_ > 0; }

    // ---- engine hooks (used by the descriptor templates below) --------------------------------
    int peek_byte();                                 // after whitespace; -1 at the end
    void bump() noexcept { ++pos_; }
    void enter();                                    // depth check, then consume '[' or '{'
    void leave() noexcept { --depth_; }
    bool seq_next(bool& first);                      // element follows? (comma consumed)
    bool map_next_key(bool& first, std::string_view& key);  // key read, colon not yet
    void map_colon();
    void seq_end();                                  // closing ']' (or the trailing-element errors)
    void map_end();                                  // closing '}'
    // Give an unpositioned failure the position where the enclosing array/object stops.
    void settle_after_seq(detail::Failure& f);
    void settle_after_map(detail::Failure& f);
    bool replaying() const noexcept { return replay_ > 0; }
    [[noreturn]] void throw_unpositioned(std::string message);
    [[noreturn]] void fail_syntax(const char* message, bool at_peek);
    std::string describe_string(std::string_view s) const;
    // Validates the next value like a full read and returns where it starts and ends.
    std::pair<std::size_t, std::size_t> capture();
    // Re-reads captured members (tagged unions): positions lost, as their errors are settled by the caller.
    class ReplayScope {
    public:
        ReplayScope(Reader& r) noexcept : r_(r), pos_(r.pos_), depth_(r.depth_) { ++r_.replay_; }
        ~ReplayScope() { --r_.replay_; r_.pos_ = pos_; r_.depth_ = depth_; }
        ReplayScope(const ReplayScope&) = delete;
        ReplayScope& operator=(const ReplayScope&) = delete;
    private:
        Reader& r_;
        std::size_t pos_;
        int depth_;
    };
    void seek(std::size_t pos) noexcept { pos_ = pos; }
    struct SecretScope {
        Reader& r;
        bool on;
        SecretScope(Reader& rr, bool o) noexcept : r(rr), on(o) { if (on) ++r.secret_; }
        ~SecretScope() { if (on) --r.secret_; }
    };
    Number scan_number(bool check_range);            // at '-' or a digit
    std::string_view scan_string();                  // after the opening quote

private:
    [[noreturn]] void fail_at(std::size_t offset, std::string message);
    void skip_string();
    void skip_impl();
    Value value_impl();
    std::uint64_t integer_u64(std::string_view expected, std::uint64_t max);
    std::int64_t integer_i64(std::string_view expected, std::int64_t min, std::int64_t max);
    void refuse_wide_integer(std::size_t start, std::string_view expected);
    void parse_ident(const char* rest);
    bool parse_escape(std::string& out, bool decode);

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    int replay_ = 0;
    int secret_ = 0;
    std::string scratch_;
    std::vector<bool> first_;  // hand-written container loops: has the open container no element yet
};

// ============================================================================================
// Writer
// ============================================================================================

// Builds one JSON text. Commas, colons and (in pretty mode) line breaks with two-space indentation are
// placed automatically:
//   json::Writer w; w.begin_object(); w.key("a"); w.value(1); w.end_object();   // {"a":1}
// Pretty mode: "[\n  1,\n  2\n]", "{\n  \"a\": 1\n}", empty containers "[]" and "{}", no final newline.
class Writer {
public:
    enum class Style : std::uint8_t { Compact, Pretty };
    explicit Writer(Style style = Style::Compact) : pretty_(style == Style::Pretty) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view k);

    void null();
    void boolean(bool b);
    void u64(std::uint64_t v);
    void i64(std::int64_t v);
    void f64(double v);                    // shortest round-trip form; NaN and infinities as null
    void f32(float v);                     // shortest form that reads back as the same f32
    void string(std::string_view s);
    void raw(std::string_view json_text);  // a value that is already JSON text
    void value(const Value& v);

    // Generic: scalars by type, records / enums / unions through their schema, containers element-wise.
    template <class T>
    void value(const T& v);
    void value(const char* s) { string(s); }
    template <class T>
    void member(std::string_view k, const T& v) { key(k); value(v); }

    // Reserve room up front when the text will hold secrets: growing the buffer leaves old copies behind.
    void reserve(std::size_t n) { out_.reserve(n); }
    const std::string& str() const noexcept { return out_; }
    std::string take() noexcept { return std::move(out_); }
    bool pretty() const noexcept { return pretty_; }

private:
    void before_value();
    void newline_indent(std::size_t depth);

    std::string out_;
    std::vector<std::uint8_t> open_;  // per open container: has it an element yet
    bool pretty_ = false;
    bool after_key_ = false;
};

// ============================================================================================
// Record descriptors
// ============================================================================================

enum Flags : unsigned {
    NoFlags = 0,
    DenyUnknownFields = 1,  // an unknown key is "unknown field `k`, expected <the declared keys>"
    Secret = 2,             // "found" descriptions inside never quote string contents
    // Array form: elements beyond the last member are counted, then refused as
    // "invalid length <all elements>, expected <members> elements in sequence" (not "trailing characters").
    CountSurplusElements = 4,
};
constexpr Flags operator|(Flags a, Flags b) noexcept {
    return static_cast<Flags>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

enum class Presence : std::uint8_t { Required, Defaulted, Optional };
enum class Omit : std::uint8_t { Never, WhenDefault, WhenEmpty, WhenAbsent, Custom };

namespace detail {
struct UseCodec {};
// Membership of up to 128 fields, without allocation.
class Seen {
public:
    bool test(std::size_t i) const noexcept { return (bits_[i >> 6] >> (i & 63)) & 1u; }
    void set(std::size_t i) noexcept { bits_[i >> 6] |= std::uint64_t{1} << (i & 63); }

private:
    std::uint64_t bits_[2] = {0, 0};
};
inline constexpr std::size_t max_fields = 128;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {
    using inner = T;
};
}  // namespace detail

// One member of a record: its key, the struct member, presence, default, omission rule, and optionally a
// custom reader (Reader& -> V or qm::Result<V>) and writer (Writer&, const V&) for the value type V
// (V = the member type, or X for a std::optional<X> member).
template <class T, class M, class RF = detail::UseCodec, class WF = detail::UseCodec>
struct Field {
    using Struct = T;
    using Member = M;

    std::string_view key;
    M T::*member;
    Presence presence = Presence::Required;
    Omit omit = Omit::Never;
    bool in_array_tail = true;  // may an array form end before this (non-required) member?
    bool null_when_absent = false;
    std::shared_ptr<const M> dflt;
    std::function<bool(const M&)> omit_pred;
    RF rf{};
    WF wf{};

    Field(std::string_view k, M T::*m) : key(k), member(m) {}
    Field(std::string_view k, M T::*m, Presence p, Omit o, bool tail, bool null_absent, std::shared_ptr<const M> d,
          std::function<bool(const M&)> pred, RF r, WF w)
        : key(k), member(m), presence(p), omit(o), in_array_tail(tail), null_when_absent(null_absent),
          dflt(std::move(d)), omit_pred(std::move(pred)), rf(std::move(r)), wf(std::move(w)) {}

    // Absent key -> this value (null is still an error).
    Field defaults_to(M v) && {
        presence = Presence::Defaulted;
        dflt = std::make_shared<const M>(std::move(v));
        return std::move(*this);
    }
    // Absent key -> M{} (an empty list, 0, "", ...).
    Field defaulted() && { return std::move(*this).defaults_to(M{}); }
    // Writing: leave the key out when the value equals the default / is empty / satisfies pred.
    // (Call after defaults_to / defaulted.)
    Field omit_if_default() && {
        omit = Omit::WhenDefault;
        omit_pred = [d = dflt](const M& m) { return d && m == *d; };
        return std::move(*this);
    }
    Field omit_if_empty() && {
        omit = Omit::WhenEmpty;
        omit_pred = [](const M& m) {
            if constexpr (requires { m.empty(); }) return m.empty();
            else return !m.has_value();
        };
        return std::move(*this);
    }
    template <class P>
    Field omit_if(P pred) && {
        omit = Omit::Custom;
        omit_pred = std::move(pred);
        return std::move(*this);
    }
    // Optional members: write null instead of leaving the key out.
    Field null_if_absent() && { null_when_absent = true; omit = Omit::Never; return std::move(*this); }
    // Array form: the element must be present even though the member is optional / defaulted.
    Field required_in_array() && { in_array_tail = false; return std::move(*this); }

    template <class F>
    Field<T, M, F, WF> read_with(F f) && {
        return Field<T, M, F, WF>{key, member, presence, omit, in_array_tail, null_when_absent, std::move(dflt),
                                  std::move(omit_pred), std::move(f), std::move(wf)};
    }
    template <class G>
    Field<T, M, RF, G> write_with(G g) && {
        return Field<T, M, RF, G>{key, member, presence, omit, in_array_tail, null_when_absent, std::move(dflt),
                                  std::move(omit_pred), std::move(rf), std::move(g)};
    }
};

// A required member; a std::optional member declared with field() is optional (absent or null = nullopt).
template <class T, class M>
Field<T, M> field(std::string_view key, M T::*member) {
    Field<T, M> f{key, member};
    if constexpr (detail::is_optional<M>::value) {
        f.presence = Presence::Optional;
        f.omit = Omit::WhenAbsent;
    }
    return f;
}
// An optional member (std::optional<X>): absent or null -> nullopt; written only when present (unless
// null_if_absent()); in the array form it may be left off the end (unless required_in_array()).
template <class T, class X>
Field<T, std::optional<X>> optional(std::string_view key, std::optional<X> T::*member) {
    Field<T, std::optional<X>> f{key, member};
    f.presence = Presence::Optional;
    f.omit = Omit::WhenAbsent;
    return f;
}

namespace detail {
template <class T>
struct FieldBase {
    std::string key;
    Presence presence = Presence::Required;
    bool in_array_tail = true;
    virtual ~FieldBase() = default;
    virtual void read(Reader& r, T& out) const = 0;
    virtual void absent(T& out) const = 0;      // default / nullopt
    virtual bool omitted(const T& v) const = 0;
    virtual void write(Writer& w, const T& v) const = 0;
    bool can_be_absent() const noexcept { return presence != Presence::Required; }
};
template <class F>
concept FieldSpec = requires {
    typename std::decay_t<F>::Struct;
    typename std::decay_t<F>::Member;
};
template <class C>
concept CaseSpec = requires { typename std::decay_t<C>::is_case_spec; };
}  // namespace detail

// A record: a name for messages ("struct Name"), flags, and its fields in declared order (which is
// also the writing order and the array-form order).
template <class T>
class Record {
public:
    template <class... F>
        requires(detail::FieldSpec<F> && ...)
    Record(std::string_view name, F&&... fields) : Record(name, NoFlags, std::forward<F>(fields)...) {}
    template <class... F>
        requires(detail::FieldSpec<F> && ...)
    Record(std::string_view name, Flags flags, F&&... fields) : flags_(flags) {
        set_name("struct " + std::string(name));
        (add(std::forward<F>(fields)), ...);
        keys_.reserve(fields_.size());
        for (auto& f : fields_) keys_.push_back(f->key);
    }
    Record(Record&&) noexcept = default;
    Record&& deny_unknown_fields() && { flags_ |= DenyUnknownFields; return std::move(*this); }
    Record&& secret() && { flags_ |= Secret; return std::move(*this); }

    // "struct Name" / "struct variant Union::Variant" in type errors, + " with N elements" in length errors.
    const std::string& expecting() const noexcept { return expecting_; }
    void set_name(std::string expecting) { expecting_ = std::move(expecting); }
    std::size_t size() const noexcept { return fields_.size(); }
    unsigned flags() const noexcept { return flags_; }

    void read(Reader& r, T& out) const;
    void write(Writer& w, const T& v) const;
    void write_fields(Writer& w, const T& v) const;  // the members only, without the braces
    // Engine: members collected by a tagged union, replayed into this record.
    void read_members(Reader& r, T& out, const std::vector<std::pair<std::string, std::size_t>>& members) const;
    void read_elements(Reader& r, T& out, const std::vector<std::size_t>& elements) const;

private:
    template <class F>
    void add(F&& f);
    std::size_t find(std::string_view key, std::size_t hint) const noexcept;
    void finish_map(Reader& r, T& out, const detail::Seen& seen) const;
    [[noreturn]] void unknown_field(Reader& r, std::string_view key) const;
    std::string count_text() const;

    std::string expecting_;
    unsigned flags_ = 0;
    std::vector<std::unique_ptr<detail::FieldBase<T>>> fields_;
    std::vector<std::string> keys_;
};

// An enumeration written as fixed strings; read from "v" or {"v":null}.
template <class E>
class Enum {
public:
    Enum(std::string_view name, std::initializer_list<std::pair<E, std::string_view>> values) : name_(name) {
        for (auto& [v, s] : values) {
            values_.push_back(v);
            names_.emplace_back(s);
        }
    }
    const std::string& name() const noexcept { return name_; }
    // The JSON string of a value ("" for a value not in the table).
    std::string_view to_string(E v) const noexcept {
        for (std::size_t i = 0; i < values_.size(); ++i)
            if (values_[i] == v) return names_[i];
        return {};
    }
    std::optional<E> from_string(std::string_view s) const noexcept {
        for (std::size_t i = 0; i < names_.size(); ++i)
            if (names_[i] == s) return values_[i];
        return std::nullopt;
    }
    const std::vector<std::string>& names() const noexcept { return names_; }
    void read(Reader& r, E& out) const;
    void write(Writer& w, const E& v) const { w.string(to_string(v)); }

private:
    E lookup(Reader& r, std::string_view s) const;
    std::string name_;
    std::vector<E> values_;
    std::vector<std::string> names_;
};

// ---- internally tagged unions --------------------------------------------------------------------

namespace detail {
template <class T>
struct CaseBase {
    std::string tag;
    std::string variant;  // "SkipNew" in "struct variant ResolutionAction::SkipNew"
    virtual ~CaseBase() = default;
    virtual bool matches(const T& v) const = 0;
    virtual bool is_unit() const = 0;
    virtual void set_name(const std::string& union_name) = 0;
    virtual void read_members(Reader& r, T& out, const std::vector<std::pair<std::string, std::size_t>>& m) const = 0;
    virtual void read_elements(Reader& r, T& out, const std::vector<std::size_t>& e) const = 0;
    virtual void write_fields(Writer& w, const T& v) const = 0;  // after the tag member
};
std::string camel_case(std::string_view tag);  // "skip_new" -> "SkipNew", "owner-eoa" -> "OwnerEoa"

template <class A, class... F>
struct AlternativeSpec {
    using is_case_spec = void;
    std::string tag;
    std::string variant;
    std::tuple<F...> fields;
    AlternativeSpec&& named(std::string_view n) && { variant = std::string(n); return std::move(*this); }
};
template <class T, class K, class... F>
struct WhenSpec {
    using is_case_spec = void;
    K T::*kind;
    K value;
    std::string tag;
    std::string variant;
    std::tuple<F...> fields;
    WhenSpec&& named(std::string_view n) && { variant = std::string(n); return std::move(*this); }
};
}  // namespace detail

// A case of a std::variant union: the alternative type A with its own fields (none for a unit variant).
template <class A, class... F>
detail::AlternativeSpec<A, std::decay_t<F>...> alternative(std::string_view tag, F&&... fields) {
    return {std::string(tag), detail::camel_case(tag), {std::forward<F>(fields)...}};
}
// A case of a plain struct union: the struct's discriminant member `kind` equals `value`; the case's
// fields are members of the same struct.
template <class T, class K, class... F>
detail::WhenSpec<T, K, std::decay_t<F>...> when(K T::*kind, K value, std::string_view tag, F&&... fields) {
    return {kind, value, std::string(tag), detail::camel_case(tag), {std::forward<F>(fields)...}};
}

// A union tagged by one member (e.g. "type"): read from an object whose tag member may stand anywhere
// (the other members are collected in order, then replayed into the chosen case), or from an array whose
// first element is the tag. Written as an object with the tag first. Works for T = std::variant<...>
// (cases from alternative<A>()) and for a struct with a discriminant (cases from when()).
template <class T>
class Tagged {
public:
    template <class... C>
        requires(detail::CaseSpec<C> && ...)
    Tagged(std::string_view name, std::string_view tag_key, C&&... cases)
        : Tagged(name, tag_key, NoFlags, std::forward<C>(cases)...) {}
    template <class... C>
        requires(detail::CaseSpec<C> && ...)
    Tagged(std::string_view name, std::string_view tag_key, Flags flags, C&&... cases);

    const std::string& name() const noexcept { return name_; }
    const std::string& tag_key() const noexcept { return tag_key_; }
    // The tag string of a value's case.
    std::string_view tag_of(const T& v) const noexcept;
    void read(Reader& r, T& out) const;
    void write(Writer& w, const T& v) const;

private:
    template <class A, class... F>
    void add(detail::AlternativeSpec<A, F...>&& spec);
    template <class K, class... F>
    void add(detail::WhenSpec<T, K, F...>&& spec);
    std::size_t read_tag(Reader& r) const;

    std::string name_;
    std::string tag_key_;
    Flags flags_ = NoFlags;
    std::vector<std::unique_ptr<detail::CaseBase<T>>> cases_;
    std::vector<std::string> tags_;
};

// ============================================================================================
// Codecs: how each C++ type is read and written
// ============================================================================================

template <class T, class = void>
struct Codec;  // primary: see the specialisations below

namespace detail {
template <class T>
concept HasSchema = requires { json_schema(For<T>{}); };
template <class T>
concept HasCodec = requires(Reader& r, Writer& w, T& v) {
    Codec<T>::read(r, v);
    Codec<T>::write(w, std::as_const(v));
};
}  // namespace detail

// Anything with a json_schema (Record / Enum / Tagged).
template <class T>
struct Codec<T, std::enable_if_t<detail::HasSchema<T>>> {
    static void read(Reader& r, T& out) {
        const auto& s = json_schema(For<T>{});
        s.read(r, out);
    }
    static void write(Writer& w, const T& v) {
        const auto& s = json_schema(For<T>{});
        s.write(w, v);
    }
};

template <>
struct Codec<bool> {
    static void read(Reader& r, bool& out) { out = r.boolean(); }
    static void write(Writer& w, bool v) { w.boolean(v); }
};
template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
struct Codec<I> {
    static void read(Reader& r, I& out) { out = r.integer<I>(); }
    static void write(Writer& w, I v) {
        if constexpr (std::is_signed_v<I>) w.i64(v);
        else w.u64(v);
    }
};
template <>
struct Codec<double> {
    static void read(Reader& r, double& out) { out = r.f64(); }
    static void write(Writer& w, double v) { w.f64(v); }
};
template <>
struct Codec<float> {
    static void read(Reader& r, float& out) { out = r.f32(); }
    static void write(Writer& w, float v) { w.f32(v); }
};
template <>
struct Codec<std::string> {
    static void read(Reader& r, std::string& out) { out = r.string_ref(); }
    static void write(Writer& w, const std::string& v) { w.string(v); }
};
template <>
struct Codec<Value> {
    static void read(Reader& r, Value& out) { out = r.value(); }
    static void write(Writer& w, const Value& v) { w.value(v); }
};
// null -> nullopt; written as null when absent.
template <class X>
struct Codec<std::optional<X>> {
    static void read(Reader& r, std::optional<X>& out) {
        if (r.take_null()) {
            out.reset();
        } else {
            out.emplace();
            Codec<X>::read(r, *out);
        }
    }
    static void write(Writer& w, const std::optional<X>& v) {
        if (v) Codec<X>::write(w, *v);
        else w.null();
    }
};
// A JSON array ("a sequence").
template <class X, class A>
struct Codec<std::vector<X, A>> {
    static void read(Reader& r, std::vector<X, A>& out);
    static void write(Writer& w, const std::vector<X, A>& v) {
        w.begin_array();
        for (const auto& x : v) Codec<X>::write(w, x);
        w.end_array();
    }
};
// A JSON object with string keys ("a map"); a repeated key keeps its last value.
template <class X, class C, class A>
struct Codec<std::map<std::string, X, C, A>> {
    static void read(Reader& r, std::map<std::string, X, C, A>& out);
    static void write(Writer& w, const std::map<std::string, X, C, A>& v) {
        w.begin_object();
        for (const auto& [k, x] : v) {
            w.key(k);
            Codec<X>::write(w, x);
        }
        w.end_object();
    }
};

// The JSON string of an enumeration value (from its Enum schema).
template <class E>
std::string_view enum_string(E v) {
    return json_schema(For<E>{}).to_string(v);
}
template <class E>
std::optional<E> enum_from_string(std::string_view s) {
    return json_schema(For<E>{}).from_string(s);
}

// ============================================================================================
// Entry points
// ============================================================================================

// Reads the whole text as one T. The error is Error::parse(message), the message ending with the
// position suffix (see the rules at the top).
template <class T>
Result<T> read(std::string_view text);
// A top-level array of T.
template <class T>
Result<std::vector<T>> read_list(std::string_view text) { return read<std::vector<T>>(text); }
// A JSON array of numbers, each read with Reader::f32_via_f64; as a field reader (Field::read_with) or
// through read_with for a whole text.
std::vector<float> read_f32_list_via_f64(Reader& r);
// The whole text as one generic value.
Result<Value> parse(std::string_view text);
// Checks that the text is one well-formed JSON value, nothing kept, with the messages of skipped members
// (a comma before a closing bracket reads as a missing value or key; strings are not decoded).
Result<void> validate(std::string_view text);
// Runs fn(reader) over the whole text (then the trailing check) with the same error handling.
// fn returns the result value (or qm::Result of it).
template <class F>
auto read_with(std::string_view text, F&& fn);
// Converts a generic value to T by writing it compactly and reading that text (positions refer to it).
template <class T>
Result<T> from_value(const Value& v) ;

// Compact text (no whitespace outside strings).
template <class T>
std::string write(const T& v);
// Two-space pretty text.
template <class T>
std::string write_pretty(const T& v);
// Generic values: objects in byte order of their keys.
std::string write(const Value& v);
std::string write_pretty(const Value& v);

}  // namespace qm::json

#include "base/json_impl.hpp"
