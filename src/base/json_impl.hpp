// Template half of the JSON layer; included by base/json.hpp only.
#pragma once

#include <limits>
#include <stdexcept>
#include <tuple>

namespace qm::json {

namespace detail {

// Trait that is true only for qm::Result<X> and then exposes X as value_type; read_value and
// read_with use it to tell Result-returning callbacks from ones returning a plain value.
template <class R>
struct is_result : std::false_type {};
template <class X>
struct is_result<qm::Result<X>> : std::true_type {
    using value_type = X;
};

// "u8", "i64", ...: the expectation of an integer member.
template <std::integral I>
constexpr std::string_view integer_name() {
    constexpr bool s = std::is_signed_v<I>;
    // Picks the name by byte width and signedness, e.g. std::int16_t has size 2 and is signed,
    // giving "i16"; every width not listed, 8 included, falls to the 64-bit names.
    switch (sizeof(I)) {
        case 1: return s ? "i8" : "u8";
        case 2: return s ? "i16" : "u16";
        case 4: return s ? "i32" : "u32";
        default: return s ? "i64" : "u64";
    }
}

std::string invalid_length(std::size_t n, std::string_view expected);
std::string in_sequence(std::size_t n);  // "1 element in sequence" / "N elements in sequence"

// UseCodec as the reader type means the member goes through Codec<V>; otherwise the field's own
// reader is called on the reader, and either its Result is unwrapped or its plain return value is
// moved into the slot.
template <class V, class RF>
void read_value(Reader& r, V& slot, const RF& rf) {
    if constexpr (std::is_same_v<RF, UseCodec>) {
        Codec<V>::read(r, slot);
    } else {
        auto res = rf(r);
        if constexpr (is_result<decltype(res)>::value) {
            // A field reader's own error: its display text, positioned where the record stops.
            if (!res.ok()) r.fail(res.error().display());
            slot = std::move(res).value();
        } else {
            slot = std::move(res);
        }
    }
}

template <class V, class WF>
void write_value(Writer& w, const V& v, const WF& wf) {
    if constexpr (std::is_same_v<WF, UseCodec>) Codec<V>::write(w, v);
    else wf(w, v);
}

// Adapter behind FieldBase<T> for one member pointer; the constructor copies key, presence and
// in_array_tail into the base so Record can query them without knowing M, RF or WF.
template <class T, class M, class RF, class WF>
struct FieldImpl final : FieldBase<T> {
    Field<T, M, RF, WF> spec;
    // For optional members a JSON null clears the member on read, and an empty member is written
    // as null.
    static constexpr bool is_opt = is_optional<M>::value;

    explicit FieldImpl(Field<T, M, RF, WF>&& s) : spec(std::move(s)) {
        this->key = std::string(spec.key);
        this->presence = spec.presence;
        this->in_array_tail = spec.in_array_tail;
    }

    void read(Reader& r, T& out) const override {
        M& m = out.*(spec.member);
        if constexpr (is_opt) {
            // A null is consumed and the optional is cleared; otherwise emplace builds a fresh
            // value and the reader fills it in place.
            if (r.take_null()) {
                m.reset();
                return;
            }
            read_value(r, m.emplace(), spec.rf);
        } else {
            read_value(r, m, spec.rf);
        }
    }
    // Order of choice: an explicit default, then clearing an optional, then a value-initialized M;
    // if none applies the member keeps whatever it held.
    void absent(T& out) const override {
        if (spec.dflt) {
            out.*(spec.member) = *spec.dflt;
        } else if constexpr (is_opt) {
            (out.*(spec.member)).reset();
        } else if constexpr (std::is_default_constructible_v<M>) {
            out.*(spec.member) = M{};
        }
    }
    bool omitted(const T& v) const override {
        const M& m = v.*(spec.member);
        // WhenDefault, WhenEmpty and Custom all defer to omit_pred, so without a predicate the
        // field is always written; WhenAbsent omits only an empty optional.
        switch (spec.omit) {
            case Omit::Never: return false;
            case Omit::WhenAbsent:
                if constexpr (is_opt) return !m.has_value();
                else return false;
            case Omit::WhenDefault:
            case Omit::WhenEmpty:
            case Omit::Custom: return spec.omit_pred && spec.omit_pred(m);
        }
        // Reached only when omit holds a value outside the listed enumerators.
        return false;
    }
    void write(Writer& w, const T& v) const override {
        // The key is written before the value, so the field writer or codec emits just the value.
        w.key(this->key);
        const M& m = v.*(spec.member);
        if constexpr (is_opt) {
            if (m) write_value(w, *m, spec.wf);
            else w.null();
        } else {
            write_value(w, m, spec.wf);
        }
    }
};

}  // namespace detail

// ---- Record -------------------------------------------------------------------------------------

template <class T>
template <class F>
void Record<T>::add(F&& f) {
    using FT = std::decay_t<F>;
    // Both checks run at compile time: the argument must come from json::field or json::optional
    // and must name a member of T itself.
    static_assert(detail::FieldSpec<FT>, "Record fields are made with json::field / json::optional");
    static_assert(std::is_same_v<typename FT::Struct, T>, "a field of another struct");
    // The field count is capped at detail::max_fields; adding past it throws instead of growing
    // fields_.
    if (fields_.size() == detail::max_fields) throw std::logic_error("json::Record: too many fields");
    // The concrete FieldImpl type comes from the spec's member type and its reader and writer
    // types, so each field keeps its own read path behind the common base.
    fields_.push_back(std::make_unique<detail::FieldImpl<T, typename FT::Member, decltype(FT::rf), decltype(FT::wf)>>(
        FT(std::forward<F>(f))));
}

// Example: keys a, b, c; after matching a at 0 the hint is 1, so key b is found on the first
// compare. A miss on the hint falls back to a full scan, and npos means the key is unknown.
template <class T>
std::size_t Record<T>::find(std::string_view key, std::size_t hint) const noexcept {
    // Keys usually arrive in declared order: try the one after the last match first.
    const std::size_t n = keys_.size();
    if (hint < n && keys_[hint] == key) return hint;
    for (std::size_t i = 0; i < n; ++i)
        if (keys_[i] == key) return i;
    return detail::npos;
}

template <class T>
std::string Record<T>::count_text() const {
    // Example: expecting_ "struct Point" with two fields gives "struct Point with 2 elements"; one
    // field gives "... with 1 element".
    std::string s = expecting_ + " with " + std::to_string(fields_.size());
    s += fields_.size() == 1 ? " element" : " elements";
    return s;
}

template <class T>
void Record<T>::unknown_field(Reader& r, std::string_view key) const {
    std::string m = "unknown field `";
    m += key;
    // The message lists every declared key through one_of, or says there are none.
    if (keys_.empty()) m += "`, there are no fields";
    else m += "`, expected " + detail::one_of(keys_);
    r.fail(std::move(m));
}

// Runs after all keys are consumed: each field not seen either fails as missing or takes its
// absent value, so defaults never overwrite a field that was read.
template <class T>
void Record<T>::finish_map(Reader& r, T& out, const detail::Seen& seen) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (seen.test(i)) continue;
        const auto& f = *fields_[i];
        if (!f.can_be_absent()) r.fail("missing field `" + f.key + "`");
        f.absent(out);
    }
}

template <class T>
void Record<T>::read(Reader& r, T& out) const {
    // Secret-flag state is held on the reader only while this read runs and is restored when the
    // scope ends, on a throw as well.
    Reader::SecretScope secret(r, (flags_ & Secret) != 0);
    const int c = r.peek_byte();
    if (c == '{') {
        r.enter();
        try {
            detail::Seen seen;
            bool first = true;
            std::string_view key;
            std::size_t hint = 0;
            // Object form: unknown keys are refused under DenyUnknownFields, otherwise their value
            // is skipped after the colon.
            while (r.map_next_key(first, key)) {
                const std::size_t i = find(key, hint);
                if (i == detail::npos) {
                    if (flags_ & DenyUnknownFields) unknown_field(r, key);
                    r.map_colon();
                    r.skip();
                    continue;
                }
                // The seen bits catch a key given twice, even when the two copies are far apart.
                if (seen.test(i)) r.fail("duplicate field `" + fields_[i]->key + "`");
                r.map_colon();
                fields_[i]->read(r, out);
                seen.set(i);
                // The next key is expected to be the next declared field.
                hint = i + 1;
            }
            finish_map(r, out, seen);
        } catch (detail::Failure& f) {
            r.settle_after_map(f);
            throw;
        }
        r.map_end();
        r.leave();
    } else if (c == '[') {
        r.enter();
        try {
            bool first = true;
            bool ended = false;
            std::size_t given = 0;  // elements read, for a length error
            const std::size_t n = fields_.size();
            // Array form maps elements to fields by position. Example: three fields and [1] read
            // field 0 with given 1; fields 1 and 2 must each be absent-capable and in_array_tail,
            // or the read fails with invalid_length(1, "... with 3 elements").
            for (std::size_t i = 0; i < n; ++i) {
                // Once seq_next has reported the end, ended stops it from being called again for
                // later fields.
                if (!ended && r.seq_next(first)) {
                    fields_[i]->read(r, out);
                    ++given;
                    continue;
                }
                ended = true;
                const auto& f = *fields_[i];
                if (f.can_be_absent() && f.in_array_tail) f.absent(out);
                else r.fail(detail::invalid_length(given, count_text()));
            }
            // Example: two fields and [1,2,3,4] skip two surplus elements, so extra is 2 and the
            // error reports 4 against "2 elements in sequence"; when neither condition holds, the
            // surplus is left to seq_end.
            if ((r.replaying() || (flags_ & CountSurplusElements)) && !ended) {
                // Replayed members, and records that ask for it, are counted whole before the surplus is refused.
                std::size_t extra = 0;
                while (r.seq_next(first)) {
                    r.skip();
                    ++extra;
                }
                if (extra) r.fail(detail::invalid_length(n + extra, detail::in_sequence(n)));
            }
        } catch (detail::Failure& f) {
            r.settle_after_seq(f);
            throw;
        }
        r.seq_end();
        r.leave();
    } else if (c < 0) {
        r.fail_syntax("EOF while parsing a value", true);
    } else {
        r.invalid_type(expecting_);
    }
}

// Used when the member values were captured earlier: each key comes with the offset of its value,
// so the reader seeks there, and an unknown key needs no skipping since nothing is consumed in
// order.
template <class T>
void Record<T>::read_members(Reader& r, T& out, const std::vector<std::pair<std::string, std::size_t>>& members) const {
    Reader::SecretScope secret(r, (flags_ & Secret) != 0);
    detail::Seen seen;
    std::size_t hint = 0;
    for (const auto& [key, offset] : members) {
        const std::size_t i = find(key, hint);
        if (i == detail::npos) {
            if (flags_ & DenyUnknownFields) unknown_field(r, key);
            continue;
        }
        if (seen.test(i)) r.fail("duplicate field `" + fields_[i]->key + "`");
        r.seek(offset);
        fields_[i]->read(r, out);
        seen.set(i);
        hint = i + 1;
    }
    finish_map(r, out, seen);
}

// Positional counterpart of read_members: element i, taken from its saved offset, goes to field i,
// and missing tail fields follow the same in_array_tail rule as read.
template <class T>
void Record<T>::read_elements(Reader& r, T& out, const std::vector<std::size_t>& elements) const {
    Reader::SecretScope secret(r, (flags_ & Secret) != 0);
    const std::size_t n = fields_.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i < elements.size()) {
            r.seek(elements[i]);
            fields_[i]->read(r, out);
            continue;
        }
        const auto& f = *fields_[i];
        if (f.can_be_absent() && f.in_array_tail) f.absent(out);
        else r.fail(detail::invalid_length(elements.size(), count_text()));
    }
    // Surplus is checked only after every field is filled, e.g. two fields and three offsets
    // report 3 against "2 elements in sequence".
    if (elements.size() > n) r.fail(detail::invalid_length(elements.size(), detail::in_sequence(n)));
}

template <class T>
void Record<T>::write_fields(Writer& w, const T& v) const {
    for (const auto& f : fields_)
        if (!f->omitted(v)) f->write(w, v);
}

template <class T>
void Record<T>::write(Writer& w, const T& v) const {
    w.begin_object();
    write_fields(w, v);
    w.end_object();
}

// ---- Enum ---------------------------------------------------------------------------------------

template <class E>
E Enum<E>::lookup(Reader& r, std::string_view s) const {
    // A name from_string does not know is reported at the current position, with the list of known
    // names or a note that there are none.
    if (auto v = from_string(s)) return *v;
    std::string m = "unknown variant `";
    m += s;
    m += names_.empty() ? "`, there are no variants" : "`, expected " + detail::one_of(names_);
    r.fail_here(std::move(m));
}

template <class E>
void Enum<E>::read(Reader& r, E& out) const {
    const int c = r.peek_byte();
    // While replaying, a bare string or a map with exactly one key is accepted, and that key's
    // value must be null or an empty object.
    if (r.replaying()) {
        // Replayed members (inside a tagged union) follow the buffered-value rules.
        if (c == '"') {
            r.bump();
            out = lookup(r, r.scan_string());
            return;
        }
        if (c != '{') r.invalid_type("string or map");
        r.enter();
        bool first = true;
        std::string_view key;
        std::size_t count = 0;
        std::string name;
        std::size_t value_at = 0;
        // The whole map is scanned to count its keys, keeping the first key and the offset of its
        // value; the value itself is skipped and revisited later.
        while (r.map_next_key(first, key)) {
            if (count++ == 0) name = std::string(key);
            r.map_colon();
            if (count == 1) value_at = r.offset();
            r.skip();
        }
        r.map_end();
        r.leave();
        if (count != 1) r.invalid_value("map", "map with a single key");
        // The variant name is resolved before its value is checked, so an unknown name is reported
        // ahead of a bad unit value.
        const E v = lookup(r, name);
        r.seek(value_at);
        const int vc = r.peek_byte();
        if (vc == 'n') {
            r.take_null();
        } else if (vc == '{') {
            // An empty object stands for the unit value here.
            const std::size_t at = r.offset();
            r.bump();
            // Only "{}" counts as unit; otherwise the reader rewinds to the brace so the type
            // error points at the start of the object.
            if (r.peek_byte() != '}') {
                r.seek(at);
                r.invalid_type("unit");
            }
        } else {
            r.invalid_type("unit");
        }
        out = v;
        return;
    }
    if (c == '"') {
        r.bump();
        out = lookup(r, r.scan_string());
        return;
    }
    // Outside replay the map form is exactly {"Name": null}: a string key, a colon, a null value
    // and a closing brace.
    if (c == '{') {
        r.enter();
        const int k = r.peek_byte();
        if (k == '"') {
            r.bump();
            out = lookup(r, r.scan_string());
        } else if (k < 0) {
            r.fail_syntax("EOF while parsing a value", true);
        } else {
            r.invalid_type("variant identifier");
        }
        r.map_colon();
        const int u = r.peek_byte();
        if (u == 'n') r.take_null();
        else if (u < 0) r.fail_syntax("EOF while parsing a value", true);
        else r.invalid_type("unit");
        const int e = r.peek_byte();
        if (e == '}') r.bump();
        else if (e < 0) r.fail_syntax("EOF while parsing an object", false);
        else r.fail_syntax("expected value", false);
        r.leave();
        return;
    }
    if (c < 0) r.fail_syntax("EOF while parsing a value", true);
    r.fail_syntax("expected value", true);
}

// ---- Tagged -------------------------------------------------------------------------------------

namespace detail {

// Case for one std::variant alternative A: its record fills a value-initialized A, which is then
// moved into the variant.
template <class T, class A>
struct AltCase final : CaseBase<T> {
    Record<A> rec;
    explicit AltCase(Record<A>&& r) : rec(std::move(r)) {}
    bool matches(const T& v) const override { return std::holds_alternative<A>(v); }
    // A case with no fields is a unit case, which Tagged::read treats specially for arrays.
    bool is_unit() const override { return rec.size() == 0; }
    // The record's name feeds error messages, e.g. enum "Shape" and variant "Circle" give "struct
    // variant Shape::Circle".
    void set_name(const std::string& u) override { rec.set_name("struct variant " + u + "::" + this->variant); }
    void read_members(Reader& r, T& out, const std::vector<std::pair<std::string, std::size_t>>& m) const override {
        A a{};
        rec.read_members(r, a, m);
        out = std::move(a);
    }
    void read_elements(Reader& r, T& out, const std::vector<std::size_t>& e) const override {
        A a{};
        rec.read_elements(r, a, e);
        out = std::move(a);
    }
    void write_fields(Writer& w, const T& v) const override { rec.write_fields(w, std::get<A>(v)); }
};

// Case selected by a discriminator member of T: matches compares kind with value, and reads set
// kind before filling the other fields, so a value read back matches the same case.
template <class T, class K>
struct WhenCase final : CaseBase<T> {
    Record<T> rec;
    K T::*kind;
    K value;
    WhenCase(Record<T>&& r, K T::*k, K v) : rec(std::move(r)), kind(k), value(v) {}
    bool matches(const T& v) const override { return v.*kind == value; }
    bool is_unit() const override { return rec.size() == 0; }
    void set_name(const std::string& u) override { rec.set_name("struct variant " + u + "::" + this->variant); }
    void read_members(Reader& r, T& out, const std::vector<std::pair<std::string, std::size_t>>& m) const override {
        T t{};
        t.*kind = value;
        rec.read_members(r, t, m);
        out = std::move(t);
    }
    void read_elements(Reader& r, T& out, const std::vector<std::size_t>& e) const override {
        T t{};
        t.*kind = value;
        rec.read_elements(r, t, e);
        out = std::move(t);
    }
    void write_fields(Writer& w, const T& v) const override { rec.write_fields(w, v); }
};

}  // namespace detail

// Cases are added in argument order and their tags collected in that same order, so an index into
// tags_ returned by read_tag also indexes cases_.
template <class T>
template <class... C>
    requires(detail::CaseSpec<C> && ...)
Tagged<T>::Tagged(std::string_view name, std::string_view tag_key, Flags flags, C&&... cases)
    : name_(name), tag_key_(tag_key), flags_(flags) {
    (add(std::forward<C>(cases)), ...);
    for (auto& c : cases_) {
        c->set_name(name_);
        tags_.push_back(c->tag);
    }
}

template <class T>
template <class A, class... F>
void Tagged<T>::add(detail::AlternativeSpec<A, F...>&& spec) {
    // std::apply unpacks the tuple of field specs into the Record constructor, giving every case
    // the Tagged's own flags.
    auto rec = std::apply(
        [&](auto&&... f) { return Record<A>(spec.variant, flags_, std::move(f)...); }, std::move(spec.fields));
    auto c = std::make_unique<detail::AltCase<T, A>>(std::move(rec));
    c->tag = spec.tag;
    c->variant = spec.variant;
    cases_.push_back(std::move(c));
}

template <class T>
template <class K, class... F>
void Tagged<T>::add(detail::WhenSpec<T, K, F...>&& spec) {
    auto rec = std::apply(
        [&](auto&&... f) { return Record<T>(spec.variant, flags_, std::move(f)...); }, std::move(spec.fields));
    auto c = std::make_unique<detail::WhenCase<T, K>>(std::move(rec), spec.kind, spec.value);
    c->tag = spec.tag;
    c->variant = spec.variant;
    cases_.push_back(std::move(c));
}

// Returns the tag of the first matching case, or an empty view when none matches.
template <class T>
std::string_view Tagged<T>::tag_of(const T& v) const noexcept {
    for (const auto& c : cases_)
        if (c->matches(v)) return c->tag;
    return {};
}

template <class T>
std::size_t Tagged<T>::read_tag(Reader& r) const {
    const int c = r.peek_byte();
    if (c == '"') {
        r.bump();
        const std::string_view s = r.scan_string();
        for (std::size_t i = 0; i < tags_.size(); ++i)
            if (tags_[i] == s) return i;
        std::string m = "unknown variant `";
        m += s;
        m += "`, expected " + detail::one_of(tags_);
        r.fail_here(std::move(m));
    }
    if (c < 0) r.fail_syntax("EOF while parsing a value", true);
    r.invalid_type("variant identifier");
}

// Two passes: first the tag is found anywhere in a map, or first in an array, while the offsets of
// all other values are captured; then, under ReplayScope, the chosen case reads from those
// offsets. Example: {"r":2,"type":"Circle"} captures r before the tag is known.
template <class T>
void Tagged<T>::read(Reader& r, T& out) const {
    Reader::SecretScope secret(r, (flags_ & Secret) != 0);
    const int c = r.peek_byte();
    std::size_t which = 0;
    std::vector<std::pair<std::string, std::size_t>> members;
    std::vector<std::size_t> elements;
    const bool from_map = c == '{';
    if (c == '{') {
        r.enter();
        try {
            bool first = true;
            bool have = false;
            std::string_view key;
            while (r.map_next_key(first, key)) {
                if (key == tag_key_) {
                    if (have) r.fail("duplicate field `" + tag_key_ + "`");
                    r.map_colon();
                    which = read_tag(r);
                    have = true;
                } else {
                    std::string k(key);
                    r.map_colon();
                    // The key is copied because the view may not outlive the next scan, and
                    // capture().first is where the value begins.
                    members.emplace_back(std::move(k), r.capture().first);
                }
            }
            if (!have) r.fail("missing field `" + tag_key_ + "`");
        } catch (detail::Failure& f) {
            r.settle_after_map(f);
            throw;
        }
        r.map_end();
        r.leave();
    } else if (c == '[') {
        r.enter();
        try {
            bool first = true;
            // An empty array has no tag element, so it is reported as the tag field missing.
            if (!r.seq_next(first)) r.fail("missing field `" + tag_key_ + "`");
            which = read_tag(r);
            while (r.seq_next(first)) elements.push_back(r.capture().first);
        } catch (detail::Failure& f) {
            r.settle_after_seq(f);
            throw;
        }
        r.seq_end();
        r.leave();
    } else if (c < 0) {
        r.fail_syntax("EOF while parsing a value", true);
    } else {
        r.invalid_type("internally tagged enum " + name_);
    }

    const auto& cs = *cases_[which];
    Reader::ReplayScope replay(r);
    if (from_map) {
        cs.read_members(r, out, members);  // a unit case drops its members unread
    } else if (cs.is_unit()) {
        // A unit case in array form accepts the tag alone; e.g. ["Unit", 5] fails with 1 against
        // "0 elements in sequence".
        if (!elements.empty()) r.fail(detail::invalid_length(elements.size(), detail::in_sequence(0)));
        cs.read_elements(r, out, elements);
    } else {
        cs.read_elements(r, out, elements);
    }
}

template <class T>
void Tagged<T>::write(Writer& w, const T& v) const {
    // The first matching case wins; the tag key and tag are written before the case's fields, and
    // a value matching no case is a logic error.
    for (const auto& c : cases_) {
        if (!c->matches(v)) continue;
        w.begin_object();
        w.key(tag_key_);
        w.string(c->tag);
        c->write_fields(w, v);
        w.end_object();
        return;
    }
    throw std::logic_error("json::Tagged " + name_ + ": value matches no case");
}

// ---- Reader / Writer templates ----------------------------------------------------------------------

template <std::integral I>
I Reader::integer(std::string_view expected) {
    // An empty expectation is filled from the type, and the bounds come from numeric_limits, e.g.
    // std::uint8_t reads through integer_u64("u8", 255).
    if (expected.empty()) expected = detail::integer_name<I>();
    if constexpr (std::is_signed_v<I>) {
        return static_cast<I>(
            integer_i64(expected, std::numeric_limits<I>::min(), std::numeric_limits<I>::max()));
    } else {
        return static_cast<I>(integer_u64(expected, std::numeric_limits<I>::max()));
    }
}

template <class T>
T Reader::read() {
    // The value is value-initialized before the codec fills it, so members the codec leaves alone
    // are zero or default.
    T v{};
    Codec<T>::read(*this, v);
    return v;
}

template <class T>
void Reader::read_into(T& out) {
    Codec<T>::read(*this, out);
}

template <class T>
void Writer::value(const T& v) {
    // Anything convertible to std::string_view, such as std::string or a C string, is written
    // directly as a JSON string without a Codec.
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        string(std::string_view(v));
    } else {
        Codec<T>::write(*this, v);
    }
}

namespace detail {

// The output is cleared only after '[' is seen, so a type error leaves it untouched; each element
// is appended value-initialized and filled in place.
template <class X, class A, class F>
void read_sequence(Reader& r, std::vector<X, A>& out, F&& element) {
    const int c = r.peek_byte();
    if (c == '[') {
        r.enter();
        out.clear();
        try {
            bool first = true;
            while (r.seq_next(first)) {
                out.emplace_back();
                element(r, out.back());
            }
        } catch (detail::Failure& f) {
            r.settle_after_seq(f);
            throw;
        }
        r.seq_end();
        r.leave();
    } else if (c < 0) {
        r.fail_syntax("EOF while parsing a value", true);
    } else {
        r.invalid_type("a sequence");
    }
}

}  // namespace detail

template <class X, class A>
void Codec<std::vector<X, A>>::read(Reader& r, std::vector<X, A>& out) {
    detail::read_sequence(r, out, [](Reader& rr, X& x) { Codec<X>::read(rr, x); });
}

template <class X, class C, class A>
void Codec<std::map<std::string, X, C, A>>::read(Reader& r, std::map<std::string, X, C, A>& out) {
    const int c = r.peek_byte();
    if (c == '{') {
        r.enter();
        out.clear();
        try {
            bool first = true;
            std::string_view key;
            while (r.map_next_key(first, key)) {
                std::string k(key);
                r.map_colon();
                X x{};
                Codec<X>::read(r, x);
                // insert_or_assign makes a repeated key keep its last value, e.g. {"a":1,"a":2}
                // yields a mapped to 2.
                out.insert_or_assign(std::move(k), std::move(x));
            }
        } catch (detail::Failure& f) {
            r.settle_after_map(f);
            throw;
        }
        r.map_end();
        r.leave();
    } else if (c < 0) {
        r.fail_syntax("EOF while parsing a value", true);
    } else {
        r.invalid_type("a map");
    }
}

// ---- entry points ---------------------------------------------------------------------------------

template <class T>
Result<T> read(std::string_view text) {
    // finish runs after the value so trailing input is also checked; any Failure is formatted
    // against the original text into a parse error.
    Reader r(text);
    try {
        T v{};
        Codec<T>::read(r, v);
        r.finish();
        return Result<T>(std::move(v));
    } catch (detail::Failure& f) {
        return Result<T>(Error::parse(detail::format_failure(text, f)));
    }
}

// Four return shapes: void and plain values are wrapped in a Result, while Result-returning
// callbacks are returned as they are, with finish run only when they report success.
template <class F>
auto read_with(std::string_view text, F&& fn) {
    using R = std::invoke_result_t<F&, Reader&>;
    Reader r(text);
    if constexpr (std::is_void_v<R>) {
        try {
            fn(r);
            r.finish();
            return Result<void>();
        } catch (detail::Failure& f) {
            return Result<void>(Error::parse(detail::format_failure(text, f)));
        }
    } else if constexpr (std::is_same_v<R, Result<void>>) {
        try {
            R res = fn(r);
            if (res.ok()) r.finish();
            return res;
        } catch (detail::Failure& f) {
            return Result<void>(Error::parse(detail::format_failure(text, f)));
        }
    } else if constexpr (detail::is_result<R>::value) {
        try {
            R res = fn(r);
            if (res.ok()) r.finish();
            return res;
        } catch (detail::Failure& f) {
            return R(Error::parse(detail::format_failure(text, f)));
        }
    } else {
        try {
            R v = fn(r);
            r.finish();
            return Result<R>(std::move(v));
        } catch (detail::Failure& f) {
            return Result<R>(Error::parse(detail::format_failure(text, f)));
        }
    }
}

template <class T>
Result<T> from_value(const Value& v) {
    // Converts by writing the value to text and parsing that text as T.
    return read<T>(write(v));
}

template <class T>
std::string write(const T& v) {
    // Compact output; write_pretty below differs only in the Pretty writer style.
    Writer w;
    w.value(v);
    return w.take();
}

template <class T>
std::string write_pretty(const T& v) {
    Writer w(Writer::Style::Pretty);
    w.value(v);
    return w.take();
}

}  // namespace qm::json
