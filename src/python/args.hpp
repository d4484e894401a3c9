// The Python boundary: one descriptor per exported function, typed argument converters, result builders
// and the entry wrapper that turns C++ exceptions into Python ones.
//
// A binding is written once:
//
//     QM_FUNCTION(encrypt, "encrypt(plaintext, encryption_key)",
//                 "Seal plaintext into a base64 envelope.") {
//         std::string_view plaintext = args.text(0);
//         auto key = args.key32(1);               // "expected 32 bytes, got N"
//         auto sealed = qm::vault::encrypt(plaintext, key);
//         return py::value_or_raise(std::move(sealed));   // ValueError with Error::display()
//     }
//
//     QM_FUNCTION0(get_search_query, "get_search_query()", "GraphQL text of the search query.") {
//         return py::str(qm::retrieval::search_query());
//     }
//
// The parameter names, the required count and the numeric defaults all come from the text signature.
// Inside a binding, any failure that has set a Python exception throws py::Raised; the entry wrapper
// returns NULL for it. Any other C++ exception is an internal fault (a BaseException subclass).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <exception>
#include <new>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/secret.hpp"

namespace qm::py {

// Thrown after a Python exception has been set; unwinds to the entry wrapper.
struct Raised {};

// A Python function's static descriptor, built from its text signature.
class Signature {
public:
    explicit Signature(const char* text_signature);
    const std::string& name() const { return name_; }
    const std::string& qualified() const { return qualified_; }  // "name()" for messages
    std::size_t size() const { return params_.size(); }
    std::size_t required() const { return required_; }
    const std::string& param(std::size_t i) const { return params_[i].name; }
    bool default_is_none(std::size_t i) const { return params_[i].none_default; }
    const std::string& default_text(std::size_t i) const { return params_[i].default_text; }
    PyObject* interned(std::size_t i) const;  // the parameter name as an interned str

private:
    struct Param {
        std::string name;
        std::string default_text;  // empty when required
        bool none_default = false;
        mutable PyObject* interned = nullptr;
    };
    std::string name_, qualified_;
    std::vector<Param> params_;
    std::size_t required_ = 0;
};

class LshHasherRef;  // defined by the LSH binding

// Arguments of one call, matched to parameters. Converters raise TypeError "argument 'x': ..." etc.
class Args {
public:
    Args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

    const Signature& signature() const { return sig_; }
    // The raw object, or nullptr when the argument was not given.
    PyObject* raw(std::size_t i) const { return slots_[i]; }
    // False when not given, or None for a parameter whose default is None.
    bool present(std::size_t i) const;

    std::string_view text(std::size_t i) const;        // str (UTF-8; may hold NUL)
    std::optional<std::string_view> opt_text(std::size_t i) const;
    std::string_view bytes(std::size_t i) const;       // bytes or subclass only
    std::array<std::uint8_t, 32> key32(std::size_t i) const;  // bytes of exactly 32 ("expected 32 bytes, got N")
    std::int64_t i64(std::size_t i) const;
    std::uint64_t u64(std::size_t i) const;
    std::uint32_t u32(std::size_t i) const;
    double f64(std::size_t i) const;                    // absent -> the signature's numeric default
    bool boolean(std::size_t i) const;
    std::vector<float> f32_list(std::size_t i) const;
    std::vector<double> f64_list(std::size_t i) const;
    std::vector<std::string> text_list(std::size_t i) const;
    std::vector<std::vector<float>> f32_list_list(std::size_t i) const;
    std::vector<std::vector<double>> f64_list_list(std::size_t i) const;
    std::vector<std::optional<double>> opt_f64_list(std::size_t i) const;
    std::vector<std::string> byte_string_list(std::size_t i) const;  // items: sequences of ints 0..255
    // Instance of the given exact type (the LSH binding wraps this).
    PyObject* instance_of(std::size_t i, PyTypeObject* type, const char* kind_name) const;

    // Runs a converter on one argument, rewriting a TypeError as "argument 'x': ..." (keeps its cause).
    [[noreturn]] void fail_argument(std::size_t i) const;

private:
    const Signature& sig_;
    std::array<PyObject*, 16> slots_{};
};

// ---- element converters usable on any object (throw Raised with a plain TypeError/OverflowError set) ----
std::string_view as_text(PyObject* o);
std::string_view as_bytes(PyObject* o);
std::int64_t as_i64(PyObject* o);
std::uint64_t as_u64(PyObject* o);
double as_f64(PyObject* o);
float as_f32(PyObject* o);  // f64 then nearest binary32, +-inf beyond its range
bool as_bool(PyObject* o);
// Calls fn(item) for each element of a list argument (any sequence but str).
template <class Fn>
void for_each_item(PyObject* seq, Fn&& fn);
Py_ssize_t sequence_length(PyObject* o);  // refuses str and non-sequences with TypeError

[[noreturn]] void raise_type_error_for(PyObject* o, const char* kind_name);

// ---- results ----
PyObject* str(std::string_view utf8);
PyObject* bytes(std::string_view data);
template <std::size_t N>
PyObject* bytes(const std::array<std::uint8_t, N>& data) {
    return bytes(std::string_view(reinterpret_cast<const char*>(data.data()), N));
}
PyObject* f64(double v);
PyObject* i64(std::int64_t v);
PyObject* u64(std::uint64_t v);
PyObject* boolean(bool v);
PyObject* none();
PyObject* str_list(const std::vector<std::string>& items);
PyObject* f32_list(const std::vector<float>& items);
PyObject* f64_list(const std::vector<double>& items);
// A new reference, or throws when the interpreter failed to build it: Raised with its exception left set, or
// std::bad_alloc (the "memory exhausted" internal fault) when it ran out of memory. Dict and List fail the same way.
PyObject* check(PyObject* o);
// A str of `len` ASCII characters written in place by fill(char*), which must write exactly `len` bytes below
// 0x80: a long result (a base64 text) is built without a copy. An exception from fill releases the str.
template <class Fill>
PyObject* ascii_str(std::size_t len, Fill&& fill) {
    PyObject* s = check(PyUnicode_New(static_cast<Py_ssize_t>(len), 127));
    try {
        fill(reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(s)));
    } catch (...) {
        Py_DECREF(s);
        throw;
    }
    return s;
}

// A str of valid UTF-8 text (the caller has checked it), built in one allocation of its final width. CPython's own
// decoder starts narrow and moves to a wider buffer at the first wider character, freeing the narrower one with
// the text decoded so far still in it: for a secret text, that is plaintext left in freed memory.
PyObject* str_of_valid_utf8(std::string_view utf8);

// A str of secret UTF-8 text that write(storage) puts straight into storage it asks for: storage(n) hands out n
// writable bytes, once, and write returns whether they are all below 0x80, having checked that they are UTF-8.
// The storage is a new str of 1-byte characters below 0x80: ASCII text is the result as it stands, without a
// copy; other text is decoded from there into a str of the width it needs. The storage is wiped before it is
// released, however this is left: an exception from write or from the decoding included.
template <class Write>
PyObject* utf8_str_in_place(Write&& write) {
    struct Scratch {
        PyObject* s = nullptr;
        ~Scratch() {
            if (s == nullptr) return;
            wipe(PyUnicode_1BYTE_DATA(s), static_cast<std::size_t>(PyUnicode_GET_LENGTH(s)));
            Py_DECREF(s);
        }
    } scratch;
    const auto storage = [&scratch](std::size_t n) {
        scratch.s = check(PyUnicode_New(static_cast<Py_ssize_t>(n), 127));
        return static_cast<std::uint8_t*>(PyUnicode_1BYTE_DATA(scratch.s));
    };
    const bool ascii = write(storage);
    if (scratch.s == nullptr) throw std::logic_error("utf8_str_in_place: no storage was asked for");
    if (ascii) return std::exchange(scratch.s, nullptr);
    return str_of_valid_utf8(std::string_view(reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(scratch.s)),
                                              static_cast<std::size_t>(PyUnicode_GET_LENGTH(scratch.s))));
}

// A dict built in insertion order; values are new references that set() steals.
class Dict {
public:
    Dict();
    ~Dict();
    Dict& set(const char* key, PyObject* value);
    PyObject* release();

private:
    PyObject* d_;
};

// A list built by appending new references.
class List {
public:
    List();
    ~List();
    List& append(PyObject* value);
    PyObject* release();

private:
    PyObject* l_;
};

// ---- errors ----
[[noreturn]] void raise(PyObject* exc_type, std::string_view message);
[[noreturn]] void raise_value_error(std::string_view message);
[[noreturn]] void raise_runtime_error(std::string_view message);
[[noreturn]] void raise_error(const Error& e);  // ValueError with the display text (to_pyerr)
inline PyObject* to_pyerr(const Error& e) { raise_error(e); }

// Unwraps a core Result or raises ValueError with its display text.
template <class T>
T value_or_raise(Result<T>&& r) {
    if (!r) raise_error(r.error());
    return std::move(r).value();
}
inline void value_or_raise(Result<void>&& r) {
    if (!r) raise_error(r.error());
}

// ---- registration (used by the module body and by the source modules' register_python_functions) ----
struct Function {
    PyMethodDef def;
};
// Builds the function object, appends its __name__ to __all__ and sets the attribute. -1 with an exception.
int register_function(PyObject* module, const Function& fn);
int register_type(PyObject* module, PyTypeObject* type, const char* name);

// The internal-fault exception type (a BaseException subclass, created once; not a module attribute).
PyObject* internal_fault_type();
// Raises the internal fault carrying message (or the generic text when empty); MemoryError when even that
// cannot be allocated.
void raise_internal_fault(const char* message) noexcept;
// Raises ValueError carrying message; MemoryError when that cannot be allocated.
void raise_value_error_now(const char* message) noexcept;

// ---- entry wrappers ----
using Binding = PyObject* (*)(Args&);
using Binding0 = PyObject* (*)();

// libstdc++ keeps its exception state in thread-local storage that glibc allocates when a thread first touches it,
// and glibc ends the process when that allocation fails. A thread's first throw must therefore not be the one for
// a failed allocation: each thread touches the state on its first call, while memory is likely still there.
inline void ready_to_throw() noexcept {
    static std::uint64_t ready_thread = 0;  // guarded by the interpreter lock
    const std::uint64_t thread = PyThreadState_GetID(PyThreadState_Get());
    if (thread != ready_thread) {
        // Declared pure: only a use of its result keeps the call.
        [[maybe_unused]] volatile int touched = std::uncaught_exceptions();
        ready_thread = thread;
    }
}

// The fault trap every entry point runs its body in: a pending Python error unwinds as Raised and returns NULL;
// a text too long to process is the caller's ValueError; any other C++ exception becomes the internal fault.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
    ready_to_throw();
    try {
        return body();
    } catch (const Raised&) {
        return nullptr;
    } catch (const TextTooLong& e) {
        raise_value_error_now(e.what());
    } catch (const std::bad_alloc&) {
        raise_internal_fault("memory exhausted");
    } catch (const std::exception& e) {
        raise_internal_fault(e.what());
    } catch (...) {
        raise_internal_fault(nullptr);
    }
    return nullptr;
}

// The entry points are instantiated per binding so that the binding inlines into its own fault trap.
template <const Signature* S, Binding F>
PyObject* fastcall_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a(*S, args, nargs, kwnames);
        return F(a);
    });
}
template <Binding0 F>
PyObject* noargs_entry(PyObject*, PyObject*) {
    return guarded([]() -> PyObject* { return F(); });
}

// ---- template definitions ----
template <class Fn>
void for_each_item(PyObject* seq, Fn&& fn) {
    Py_ssize_t n = sequence_length(seq);
    for (Py_ssize_t k = 0; k < n; ++k) {
        PyObject* item = PySequence_GetItem(seq, k);
        if (!item) throw Raised{};
        struct Ref {
            PyObject* o;
            ~Ref() { Py_DECREF(o); }
        } ref{item};
        fn(item);
    }
}

}  // namespace qm::py

// Defines the binding `py_<name>` and its registration record `qm::py::fn_<name>`.
#define QM_FUNCTION(pyname, text_signature, doc_body)                                                 \
    static PyObject* py_##pyname(::qm::py::Args& args);                                                \
    static const ::qm::py::Signature sig_##pyname{text_signature};                                     \
    namespace qm::py {                                                                                 \
    extern const Function fn_##pyname;                                                                 \
    const Function fn_##pyname{{#pyname,                                                               \
                                reinterpret_cast<PyCFunction>(                                         \
                                    reinterpret_cast<void (*)()>(&fastcall_entry<&sig_##pyname, &py_##pyname>)), \
                                METH_FASTCALL | METH_KEYWORDS, text_signature "\n--\n\n" doc_body}}; \
    }                                                                                                  \
    static PyObject* py_##pyname([[maybe_unused]] ::qm::py::Args& args)

#define QM_FUNCTION0(pyname, text_signature, doc_body)                                                \
    static PyObject* py_##pyname();                                                                    \
    namespace qm::py {                                                                                 \
    extern const Function fn_##pyname;                                                                 \
    const Function fn_##pyname{                                                                        \
        {#pyname, &noargs_entry<&py_##pyname>, METH_NOARGS, text_signature "\n--\n\n" doc_body}};      \
    }                                                                                                  \
    static PyObject* py_##pyname()
