// The generic value's accessors.
#include <limits>

#include "base/json.hpp"

namespace qm::json {

// Each number class lands in its own variant alternative, except that an I64 zero is stored as U64
// zero; get_u64 and get_i64 below then accept it like any other unsigned value.
Value::Value(const Number& n) {
    switch (n.cls) {
        case NumberClass::U64: v_.emplace<std::uint64_t>(n.u); break;
        case NumberClass::I64:
            // "-0" holds as the plain integer 0, so that a value written and read again compares equal.
            if (n.i == 0) v_.emplace<std::uint64_t>(0);
            else v_.emplace<std::int64_t>(n.i);
            break;
        case NumberClass::F64: v_.emplace<double>(n.f); break;
    }
}

std::optional<bool> Value::get_bool() const noexcept {
    if (const bool* b = std::get_if<bool>(&v_)) return *b;
    return std::nullopt;
}

std::optional<std::uint64_t> Value::get_u64() const noexcept {
    if (const auto* u = std::get_if<std::uint64_t>(&v_)) return *u;
    if (const auto* i = std::get_if<std::int64_t>(&v_)) {
        // An int64 alternative gives an unsigned result only when it is zero, so a negative
        // integer never converts.
        if (*i == 0) return 0;  // "-0"
    }
    return std::nullopt;
}

std::optional<std::int64_t> Value::get_i64() const noexcept {
    if (const auto* u = std::get_if<std::uint64_t>(&v_)) {
        // Unsigned values above the int64 maximum give nullopt; for example, 9223372036854775808
        // cannot be returned. Doubles never convert here, even when they hold whole values.
        if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(*u);
        return std::nullopt;
    }
    if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
    return std::nullopt;
}

std::optional<Number> Value::get_number() const noexcept {
    if (const auto* u = std::get_if<std::uint64_t>(&v_)) return Number::from_u64(*u);
    if (const auto* i = std::get_if<std::int64_t>(&v_)) return Number::from_i64(*i);
    if (const auto* d = std::get_if<double>(&v_)) return Number::from_f64(*d);
    return std::nullopt;
}

std::optional<double> Value::get_f64() const noexcept {
    // Integer values convert too, by way of the Number; a u64 above 2^53 may round, for example
    // 2^53+1 becomes 2^53.
    if (auto n = get_number()) return n->to_f64();
    return std::nullopt;
}

const Value* Value::find(std::string_view key) const noexcept {
    const auto* o = std::get_if<json::Object>(&v_);
    if (!o) return nullptr;
    // Returns nullptr both for a value that is not an object and for a missing key; otherwise it
    // points into this value's own object.
    const auto it = o->find(key);
    return it == o->end() ? nullptr : &it->second;
}

}  // namespace qm::json
