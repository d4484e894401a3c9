// Argument matching, converters, result builders and the entry wrapper of the Python boundary.
#include "python/args.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "base/codec.hpp"

namespace qm::py {

// ---------------------------------------------------------------- errors

void raise(PyObject* exc_type, std::string_view message) {
    PyObject* msg = PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size()));
    if (msg) {
        PyErr_SetObject(exc_type, msg);
        Py_DECREF(msg);
    }
    throw Raised{};
}

void raise_value_error(std::string_view message) { raise(PyExc_ValueError, message); }
void raise_runtime_error(std::string_view message) { raise(PyExc_RuntimeError, message); }
void raise_error(const Error& e) { raise(PyExc_ValueError, e.display()); }

PyObject* internal_fault_type() {
    // Created once under the interpreter lock; deliberately not exposed as a module attribute.
    static PyObject* type = nullptr;
    if (!type) {
        type = PyErr_NewExceptionWithDoc(
            "quillmarrow_core.InternalFault",
            "An internal fault inside the native core. Derives from BaseException so that ordinary "
            "`except Exception` handlers do not swallow it.",
            PyExc_BaseException, nullptr);
    }
    return type;
}

namespace {

// Sets `type` with the message. Where memory is too short for the message, MemoryError is set instead: it needs no
// allocation, and the caller can act on it, where ending the process would take the whole host down with it.
// (Where the message is made but the exception itself cannot be, the interpreter leaves MemoryError too.)
void set_error_now(PyObject* type, const char* message) noexcept {
    // The new error replaces whatever the interpreter had pending (a MemoryError, say): building it runs
    // interpreter code, which must not start with an exception set.
    PyErr_Clear();
    PyObject* msg =
        type ? PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::strlen(message)), "replace") : nullptr;
    if (!msg) {
        PyErr_Clear();
        PyErr_NoMemory();
        return;
    }
    PyErr_SetObject(type, msg);
    Py_DECREF(msg);
}

}  // namespace

void raise_internal_fault(const char* message) noexcept {
    set_error_now(internal_fault_type(), (message && *message) ? message : "internal fault in the native core");
}

void raise_value_error_now(const char* message) noexcept { set_error_now(PyExc_ValueError, message); }

// ---------------------------------------------------------------- signature

Signature::Signature(const char* text_signature) {
    std::string_view s(text_signature);
    auto open = s.find('(');
    name_ = std::string(s.substr(0, open));
    qualified_ = name_ + "()";
    std::string_view inner = s.substr(open + 1, s.rfind(')') - open - 1);
    while (!inner.empty()) {
        auto comma = inner.find(',');
        std::string_view item = inner.substr(0, comma);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        Param p;
        auto eq = item.find('=');
        if (eq == std::string_view::npos) {
            p.name = std::string(item);
            ++required_;
        } else {
            p.name = std::string(item.substr(0, eq));
            p.default_text = std::string(item.substr(eq + 1));
            p.none_default = p.default_text == "None";
        }
        params_.push_back(std::move(p));
        if (comma == std::string_view::npos) break;
        inner.remove_prefix(comma + 1);
    }
}

PyObject* Signature::interned(std::size_t i) const {
    const Param& p = params_[i];
    if (!p.interned) {
        p.interned = PyUnicode_InternFromString(p.name.c_str());
        if (!p.interned) throw Raised{};
    }
    return p.interned;
}

// ---------------------------------------------------------------- argument matching

namespace {

std::string quoted_list(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (k > 0) {
            if (names.size() == 2) out += " and ";
            else if (k + 1 == names.size()) out += ", and ";
            else out += ", ";
        }
        out += '\'';
        out += names[k];
        out += '\'';
    }
    return out;
}

[[noreturn]] void type_error(std::string_view message) { raise(PyExc_TypeError, message); }

}  // namespace

Args::Args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) : sig_(sig) {
    const std::size_t n = sig.size();
    if (static_cast<std::size_t>(nargs) > n) {
        std::string msg = sig.qualified() + " takes ";
        if (sig.required() == n) {
            msg += std::to_string(n);
        } else {
            msg += "from " + std::to_string(sig.required()) + " to " + std::to_string(n);
        }
        msg += " positional arguments but " + std::to_string(nargs) + (nargs == 1 ? " was" : " were") + " given";
        type_error(msg);
    }
    for (Py_ssize_t k = 0; k < nargs; ++k) slots_[static_cast<std::size_t>(k)] = args[k];

    if (kwnames) {
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            std::size_t match = n;
            for (std::size_t p = 0; p < n; ++p) {
                if (key == sig.interned(p)) {
                    match = p;
                    break;
                }
            }
            if (match == n) {
                for (std::size_t p = 0; p < n; ++p) {
                    int eq = PyUnicode_Compare(key, sig.interned(p));
                    if (eq == -1 && PyErr_Occurred()) throw Raised{};
                    if (eq == 0) {
                        match = p;
                        break;
                    }
                }
            }
            if (match == n) {
                // The name goes in as the object itself: a name with no UTF-8 form (a lone surrogate) is still
                // only an unknown keyword, never an encoding failure.
                PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%S'", sig.qualified().c_str(),
                             key);
                throw Raised{};
            }
            if (slots_[match]) {
                type_error(sig.qualified() + " got multiple values for argument '" + sig.param(match) + "'");
            }
            slots_[match] = args[nargs + k];
        }
    }

    // Required parameters lead, so enough positional arguments and no keywords leave nothing missing.
    if (!kwnames && static_cast<std::size_t>(nargs) >= sig.required()) return;
    std::vector<std::string> missing;
    for (std::size_t p = 0; p < sig.required(); ++p) {
        if (!slots_[p]) missing.push_back(sig.param(p));
    }
    if (!missing.empty()) {
        type_error(sig.qualified() + " missing " + std::to_string(missing.size()) + " required positional " +
                   (missing.size() == 1 ? "argument" : "arguments") + ": " + quoted_list(missing));
    }
}

bool Args::present(std::size_t i) const {
    PyObject* o = slots_[i];
    if (!o) return false;
    return !(o == Py_None && sig_.default_is_none(i));
}

void Args::fail_argument(std::size_t i) const {
    // Only a TypeError is rewritten to name the argument; OverflowError and encoding errors pass unchanged.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw Raised{};
    PyObject *etype = nullptr, *exc = nullptr, *tb = nullptr;
    PyErr_Fetch(&etype, &exc, &tb);
    PyErr_NormalizeException(&etype, &exc, &tb);
    Py_XDECREF(etype);
    Py_XDECREF(tb);
    PyObject* text = PyObject_Str(exc);
    if (!text) {
        Py_DECREF(exc);
        throw Raised{};
    }
    PyObject* msg = PyUnicode_FromFormat("argument '%s': %U", sig_.param(i).c_str(), text);
    Py_DECREF(text);
    if (!msg) {
        Py_DECREF(exc);
        throw Raised{};
    }
    PyObject* replacement = PyObject_CallOneArg(PyExc_TypeError, msg);
    Py_DECREF(msg);
    if (!replacement) {
        Py_DECREF(exc);
        throw Raised{};
    }
    PyObject* cause = PyException_GetCause(exc);  // new reference or NULL
    PyException_SetCause(replacement, cause);     // steals
    Py_DECREF(exc);
    PyErr_SetObject(PyExc_TypeError, replacement);
    Py_DECREF(replacement);
    throw Raised{};
}

namespace {

// Runs conv(obj); on failure rewrites the pending TypeError to name the argument.
template <class Conv>
auto convert(const Args& a, std::size_t i, Conv&& conv) -> decltype(conv(static_cast<PyObject*>(nullptr))) {
    try {
        return conv(a.raw(i));
    } catch (const Raised&) {
        a.fail_argument(i);
    }
}

double parse_default(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

}  // namespace

std::string_view Args::text(std::size_t i) const { return convert(*this, i, as_text); }

std::optional<std::string_view> Args::opt_text(std::size_t i) const {
    if (!present(i)) return std::nullopt;
    return text(i);
}

std::string_view Args::bytes(std::size_t i) const { return convert(*this, i, as_bytes); }

std::array<std::uint8_t, 32> Args::key32(std::size_t i) const {
    std::string_view b = bytes(i);
    if (b.size() != 32) raise_value_error("expected 32 bytes, got " + std::to_string(b.size()));
    std::array<std::uint8_t, 32> out;
    std::memcpy(out.data(), b.data(), 32);
    return out;
}

std::int64_t Args::i64(std::size_t i) const {
    if (!slots_[i]) return static_cast<std::int64_t>(parse_default(sig_.default_text(i)));
    return convert(*this, i, as_i64);
}

std::uint64_t Args::u64(std::size_t i) const {
    if (!slots_[i]) return static_cast<std::uint64_t>(parse_default(sig_.default_text(i)));
    return convert(*this, i, as_u64);
}

std::uint32_t Args::u32(std::size_t i) const {
    if (!slots_[i]) return static_cast<std::uint32_t>(parse_default(sig_.default_text(i)));
    return convert(*this, i, [](PyObject* o) -> std::uint32_t {
        std::int64_t v = as_i64(o);
        if (v < 0 || v > 0xFFFFFFFFLL) raise(PyExc_OverflowError, "out of range integral type conversion attempted");
        return static_cast<std::uint32_t>(v);
    });
}

double Args::f64(std::size_t i) const {
    if (!slots_[i]) return parse_default(sig_.default_text(i));
    return convert(*this, i, as_f64);
}

bool Args::boolean(std::size_t i) const { return convert(*this, i, as_bool); }

namespace {

// Fast path for float arrays (numpy and the like): a C-contiguous buffer of binary64 or binary32 values gives
// exactly what element-by-element conversion would, without a Python object per element. Anything else (other
// element types, strides, ranks) takes the generic sequence path. Only objects that already passed the sequence
// check get here: exposing a buffer does not make an object a list.
class FloatBuffer {
public:
    explicit FloatBuffer(PyObject* o) {
        if (PyUnicode_Check(o) || PyBytes_Check(o) || !PyObject_CheckBuffer(o)) return;
        if (PyObject_GetBuffer(o, &view_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | PyBUF_ND) < 0) {
            PyErr_Clear();
            return;
        }
        held_ = true;
        const char* f = view_.format ? view_.format : "B";
        if (*f == '<' || *f == '=' || *f == '@') ++f;
        if (std::strcmp(f, "d") == 0 && view_.itemsize == 8) kind_ = 'd';
        else if (std::strcmp(f, "f") == 0 && view_.itemsize == 4) kind_ = 'f';
    }
    ~FloatBuffer() {
        if (held_) PyBuffer_Release(&view_);
    }
    FloatBuffer(const FloatBuffer&) = delete;
    FloatBuffer& operator=(const FloatBuffer&) = delete;

    int rank() const { return kind_ ? view_.ndim : -1; }
    Py_ssize_t dim(int k) const { return view_.shape[k]; }
    // Element k of the flattened buffer, widened to binary64.
    double at(Py_ssize_t k) const {
        if (kind_ == 'd') {
            double v;
            std::memcpy(&v, static_cast<const char*>(view_.buf) + k * 8, 8);
            return v;
        }
        float v;
        std::memcpy(&v, static_cast<const char*>(view_.buf) + k * 4, 4);
        return static_cast<double>(v);
    }

private:
    Py_buffer view_{};
    bool held_ = false;
    char kind_ = 0;
};

// Narrowing a finite double beyond binary32's range is undefined in C++: saturate to +-inf explicitly, which is
// what round-to-nearest gives for values at or past the largest float plus half an ulp.
float narrow_f32(double d) {
    constexpr double limit = 3.4028235677973366e+38;
    if (std::isfinite(d) && std::fabs(d) >= limit) {
        return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(d);
}

template <class T>
bool read_buffer_1d(PyObject* o, std::vector<T>& out) {
    FloatBuffer b(o);
    if (b.rank() != 1) return false;
    out.resize(static_cast<std::size_t>(b.dim(0)));
    for (Py_ssize_t k = 0; k < b.dim(0); ++k) {
        if constexpr (std::is_same_v<T, float>) out[static_cast<std::size_t>(k)] = narrow_f32(b.at(k));
        else out[static_cast<std::size_t>(k)] = b.at(k);
    }
    return true;
}

template <class T>
bool read_buffer_2d(PyObject* o, std::vector<std::vector<T>>& out) {
    FloatBuffer b(o);
    if (b.rank() != 2) return false;
    const Py_ssize_t rows = b.dim(0), cols = b.dim(1);
    out.assign(static_cast<std::size_t>(rows), std::vector<T>(static_cast<std::size_t>(cols)));
    for (Py_ssize_t r = 0; r < rows; ++r) {
        for (Py_ssize_t c = 0; c < cols; ++c) {
            const double v = b.at(r * cols + c);
            if constexpr (std::is_same_v<T, float>) out[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = narrow_f32(v);
            else out[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = v;
        }
    }
    return true;
}

}  // namespace

std::vector<float> Args::f32_list(std::size_t i) const {
    return convert(*this, i, [](PyObject* o) {
        std::vector<float> out;
        const Py_ssize_t n = sequence_length(o);  // a buffer alone does not make an object a list
        if (read_buffer_1d(o, out)) return out;
        out.reserve(static_cast<std::size_t>(n));
        for_each_item(o, [&](PyObject* item) { out.push_back(as_f32(item)); });
        return out;
    });
}

std::vector<double> Args::f64_list(std::size_t i) const {
    return convert(*this, i, [](PyObject* o) {
        std::vector<double> out;
        const Py_ssize_t n = sequence_length(o);  // a buffer alone does not make an object a list
        if (read_buffer_1d(o, out)) return out;
        out.reserve(static_cast<std::size_t>(n));
        for_each_item(o, [&](PyObject* item) { out.push_back(as_f64(item)); });
        return out;
    });
}

std::vector<std::string> Args::text_list(std::size_t i) const {
    return convert(*this, i, [](PyObject* o) {
        std::vector<std::string> out;
        out.reserve(static_cast<std::size_t>(sequence_length(o)));
        for_each_item(o, [&](PyObject* item) { out.emplace_back(as_text(item)); });
        return out;
    });
}

std::vector<std::vector<float>> Args::f32_list_list(std::size_t i) const {
    return convert(*this, i, [](PyObject* o) {
        std::vector<std::vector<float>> out;
        const Py_ssize_t n = sequence_length(o);  // a buffer alone does not make an object a list
        if (read_buffer_2d(o, out)) return out;
        out.reserve(static_cast<std::size_t>(n));
        for_each_item(o, [&](PyObject* row) {
            std::vector<float> v;
            v.reserve(static_cast<std::size_t>(sequence_length(row)));
            for_each_item(row, [&](PyObject* item) { v.push_back(as_f32(item)); });
            out.push_back(std::move(v));
        });
        return out;
    });
}

std::vector<std::vector<double>> Args::f64_list_list(std::size_t i) const {
    return convert(*this, i, [](PyObject* o) {
        std::vector<std::vector<double>> out;
        const Py_ssize_t n = sequence_length(o);  // a buffer alone does not make an object a list
        if (read_buffer_2d(o, out)) return out;
        out.reserve(static_cast<std::size_t>(n));
        for_each_item(o, [&](PyObject* row) {
            std::vector<double> v;
            v.reserve(static_cast<std::size_t>(sequence_length(row)));
            for_each_item(row, [&](PyObject* item) { v.push_back(as_f64(item)); });
            out.push_back(std::move(v));
        });
        return out;
    });
}

std::vector<std::optional<double>> Args::opt_f64_list(std::size_t i) const {
    return convert(*this, i, [](PyObject* o) {
        std::vector<std::optional<double>> out;
        out.reserve(static_cast<std::size_t>(sequence_length(o)));
        for_each_item(o, [&](PyObject* item) {
            if (item == Py_None) out.emplace_back(std::nullopt);
            else out.emplace_back(as_f64(item));
        });
        return out;
    });
}

std::vector<std::string> Args::byte_string_list(std::size_t i) const {
    return convert(*this, i, [](PyObject* o) {
        std::vector<std::string> out;
        out.reserve(static_cast<std::size_t>(sequence_length(o)));
        for_each_item(o, [&](PyObject* item) {
            std::string b;
            if (PyBytes_Check(item)) {
                // Fast path for the common case; same result as reading it as a sequence of ints.
                b.assign(PyBytes_AS_STRING(item), static_cast<std::size_t>(PyBytes_GET_SIZE(item)));
            } else {
                b.reserve(static_cast<std::size_t>(sequence_length(item)));
                for_each_item(item, [&](PyObject* x) {
                    std::int64_t v = as_i64(x);
                    if (v < 0 || v > 255) raise(PyExc_OverflowError, "out of range integral type conversion attempted");
                    b.push_back(static_cast<char>(v));
                });
            }
            out.push_back(std::move(b));
        });
        return out;
    });
}

PyObject* Args::instance_of(std::size_t i, PyTypeObject* type, const char* kind_name) const {
    return convert(*this, i, [&](PyObject* o) {
        if (!PyObject_TypeCheck(o, type)) raise_type_error_for(o, kind_name);
        return o;
    });
}

// ---------------------------------------------------------------- element converters

void raise_type_error_for(PyObject* o, const char* kind_name) {
    PyObject* qual = PyType_GetQualName(Py_TYPE(o));
    if (!qual) throw Raised{};
    PyErr_Format(PyExc_TypeError, "'%U' object cannot be converted to '%s'", qual, kind_name);
    Py_DECREF(qual);
    throw Raised{};
}

std::string_view as_text(PyObject* o) {
    if (!PyUnicode_Check(o)) raise_type_error_for(o, "str");
    Py_ssize_t len = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(o, &len);
    if (!utf8) throw Raised{};
    return {utf8, static_cast<std::size_t>(len)};
}

std::string_view as_bytes(PyObject* o) {
    if (!PyBytes_Check(o)) raise_type_error_for(o, "bytes");
    return {PyBytes_AS_STRING(o), static_cast<std::size_t>(PyBytes_GET_SIZE(o))};
}

std::int64_t as_i64(PyObject* o) {
    long long v = PyLong_AsLongLong(o);  // ints and objects with __index__; floats refused
    if (v == -1 && PyErr_Occurred()) throw Raised{};
    return v;
}

std::uint64_t as_u64(PyObject* o) {
    PyObject* idx = PyNumber_Index(o);
    if (!idx) throw Raised{};
    unsigned long long v = PyLong_AsUnsignedLongLong(idx);
    Py_DECREF(idx);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw Raised{};
    return v;
}

double as_f64(PyObject* o) {
    if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
    double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) throw Raised{};
    return v;
}

float as_f32(PyObject* o) {
    return narrow_f32(as_f64(o));
}

bool as_bool(PyObject* o) {
    if (o == Py_True) return true;
    if (o == Py_False) return false;
    // numpy's boolean scalar, taken through its truth value.
    const char* tp = Py_TYPE(o)->tp_name;
    if (std::strcmp(tp, "numpy.bool_") == 0 || std::strcmp(tp, "numpy.bool") == 0) {
        int t = PyObject_IsTrue(o);
        if (t < 0) throw Raised{};
        return t != 0;
    }
    raise_type_error_for(o, "bool");
}

Py_ssize_t sequence_length(PyObject* o) {
    if (PyUnicode_Check(o)) raise(PyExc_TypeError, "a str cannot be converted to a list");
    if (!PySequence_Check(o)) raise_type_error_for(o, "Sequence");
    Py_ssize_t n = PySequence_Size(o);
    if (n < 0) throw Raised{};
    return n;
}

// ---------------------------------------------------------------- results

namespace {

// The interpreter failed to build (part of) a result. Running out of memory there is a fault of this call rather
// than an error its caller could act on, so it leaves as the internal fault the trap reports for exhausted memory;
// anything else the interpreter raised passes on as it is.
[[noreturn]] void result_failed() {
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) {
        PyErr_Clear();
        throw std::bad_alloc();
    }
    throw Raised{};
}

}  // namespace

PyObject* check(PyObject* o) {
    if (!o) result_failed();
    return o;
}
PyObject* str(std::string_view utf8) {
    // On a short ASCII result the decoder's fixed cost is most of the call; ASCII needs only a copy. A result of
    // one character or none goes through the decoder, which hands out its shared objects for them.
    if (utf8.size() >= 2 && utf8.size() <= 64 && is_ascii(utf8))
        return ascii_str(utf8.size(), [utf8](char* out) { std::memcpy(out, utf8.data(), utf8.size()); });
    return check(PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size())));
}
namespace {

// Decodes valid UTF-8 into code units of one width. The text has been checked, so unlike utf8_next this reads no
// byte twice; calling utf8_next here made a 1 MB text take a third longer than CPython's own decoder.
template <class Unit>
void decode_valid_utf8(const unsigned char* p, std::size_t n, Unit* out) noexcept {
    for (std::size_t i = 0; i < n;) {
        // Most text is runs of ASCII: eight bytes at a time while they last.
        std::uint64_t word;
        if (n - i >= 8 && (std::memcpy(&word, p + i, 8), (word & 0x8080808080808080u) == 0)) {
            for (std::size_t k = 0; k < 8; ++k) out[k] = p[i + k];
            out += 8;
            i += 8;
            continue;
        }
        const unsigned char b = p[i];
        char32_t c;
        if (b < 0x80) {
            c = b;
            i += 1;
        } else if (b < 0xE0) {
            c = (char32_t{b} & 0x1F) << 6 | (p[i + 1] & 0x3F);
            i += 2;
        } else if (b < 0xF0) {
            c = (char32_t{b} & 0x0F) << 12 | (char32_t{p[i + 1]} & 0x3F) << 6 | (p[i + 2] & 0x3F);
            i += 3;
        } else {
            c = (char32_t{b} & 0x07) << 18 | (char32_t{p[i + 1]} & 0x3F) << 12 | (char32_t{p[i + 2]} & 0x3F) << 6 |
                (p[i + 3] & 0x3F);
            i += 4;
        }
        *out++ = static_cast<Unit>(c);
    }
}

}  // namespace

PyObject* str_of_valid_utf8(std::string_view utf8) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    // Every byte but a continuation byte starts a character, and the largest lead byte tells the width exactly:
    // C2..C3 lead U+0080..U+00FF, C4..EF the rest of the first plane, F0..F4 the planes beyond.
    std::size_t count = 0;
    unsigned char lead = 0;
    for (std::size_t i = 0; i < n; ++i) {
        count += (p[i] & 0xC0) != 0x80;
        lead = std::max(lead, p[i]);
    }
    const Py_UCS4 max_char = lead < 0x80 ? 0x7F : lead < 0xC4 ? 0xFF : lead < 0xF0 ? 0xFFFF : 0x10FFFF;
    PyObject* s = check(PyUnicode_New(static_cast<Py_ssize_t>(count), max_char));
    switch (PyUnicode_KIND(s)) {
        case PyUnicode_1BYTE_KIND: decode_valid_utf8(p, n, PyUnicode_1BYTE_DATA(s)); break;
        case PyUnicode_2BYTE_KIND: decode_valid_utf8(p, n, PyUnicode_2BYTE_DATA(s)); break;
        default: decode_valid_utf8(p, n, PyUnicode_4BYTE_DATA(s)); break;
    }
    return s;
}

PyObject* bytes(std::string_view data) {
    return check(PyBytes_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size())));
}
PyObject* f64(double v) { return check(PyFloat_FromDouble(v)); }
PyObject* i64(std::int64_t v) { return check(PyLong_FromLongLong(v)); }
PyObject* u64(std::uint64_t v) { return check(PyLong_FromUnsignedLongLong(v)); }
PyObject* boolean(bool v) { return Py_NewRef(v ? Py_True : Py_False); }
PyObject* none() { return Py_NewRef(Py_None); }

PyObject* str_list(const std::vector<std::string>& items) {
    List l;
    for (const auto& s : items) l.append(str(s));
    return l.release();
}
PyObject* f32_list(const std::vector<float>& items) {
    List l;
    for (float f : items) l.append(f64(static_cast<double>(f)));
    return l.release();
}
PyObject* f64_list(const std::vector<double>& items) {
    List l;
    for (double f : items) l.append(f64(f));
    return l.release();
}

Dict::Dict() : d_(check(PyDict_New())) {}
Dict::~Dict() { Py_XDECREF(d_); }
Dict& Dict::set(const char* key, PyObject* value) {
    int rc = PyDict_SetItemString(d_, key, value);
    Py_DECREF(value);
    if (rc < 0) result_failed();
    return *this;
}
PyObject* Dict::release() {
    PyObject* d = d_;
    d_ = nullptr;
    return d;
}

List::List() : l_(check(PyList_New(0))) {}
List::~List() { Py_XDECREF(l_); }
List& List::append(PyObject* value) {
    int rc = PyList_Append(l_, value);
    Py_DECREF(value);
    if (rc < 0) result_failed();
    return *this;
}
PyObject* List::release() {
    PyObject* l = l_;
    l_ = nullptr;
    return l;
}

// ---------------------------------------------------------------- registration

namespace {

int append_to_all(PyObject* module, PyObject* name) {
    PyObject* all = PyObject_GetAttrString(module, "__all__");
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyErr_Clear();
        all = PyList_New(0);
        if (!all) return -1;
        if (PyObject_SetAttrString(module, "__all__", all) < 0) {
            Py_DECREF(all);
            return -1;
        }
    }
    if (!PyList_Check(all)) {
        Py_DECREF(all);
        PyErr_SetString(PyExc_TypeError, "`__all__` must be a list");
        return -1;
    }
    int rc = PyList_Append(all, name);
    Py_DECREF(all);
    return rc;
}

}  // namespace

int register_function(PyObject* module, const Function& fn) {
    PyObject* modname = PyModule_GetNameObject(module);
    if (!modname) return -1;
    PyObject* func = PyCFunction_NewEx(const_cast<PyMethodDef*>(&fn.def), nullptr, modname);
    Py_DECREF(modname);
    if (!func) return -1;
    PyObject* name = PyObject_GetAttrString(func, "__name__");
    if (!name || !PyUnicode_Check(name)) {
        if (name) PyErr_SetString(PyExc_TypeError, "function __name__ must be a str");
        Py_XDECREF(name);
        Py_DECREF(func);
        return -1;
    }
    int rc = append_to_all(module, name);
    if (rc == 0) rc = PyObject_SetAttr(module, name, func);
    Py_DECREF(name);
    Py_DECREF(func);
    return rc;
}

int register_type(PyObject* module, PyTypeObject* type, const char* name) {
    PyObject* n = PyUnicode_FromString(name);
    if (!n) return -1;
    int rc = append_to_all(module, n);
    if (rc == 0) rc = PyObject_SetAttr(module, n, reinterpret_cast<PyObject*>(type));
    Py_DECREF(n);
    return rc;
}

}  // namespace qm::py
