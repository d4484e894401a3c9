// The LshHasher class and the embedding payload codec.
//
// The class's type object is built once, from a spec, and is not subclassable: fact preparation and the
// search trapdoors take the hasher through lsh_hasher_arg and rely on the object holding exactly our C++
// hasher. Its constructor and method parse their arguments with the same descriptors, rules and messages as
// the module's functions.
#include "python/bind_lsh.hpp"

#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <vector>

#include "python/module.hpp"
#include "vault/embedding_codec.hpp"
#include "vault/lsh.hpp"

namespace qm::py {

namespace {

using qm::vault::LshHasher;

struct LshHasherObject {
    PyObject_HEAD
    LshHasher* hasher;  // owned; set before the object is visible to Python
};

LshHasher& hasher_of(PyObject* self) { return *reinterpret_cast<LshHasherObject*>(self)->hasher; }

// ---- constructor

const Signature kNewSignature{"LshHasher.__new__(seed, dims, n_tables=20, n_bits=32)"};

PyObject* construct(Args& args) {
    // Conversion errors come in argument order, before any parameter check.
    std::string_view seed = args.bytes(0);
    const std::uint64_t dims = args.u64(1);
    const std::uint64_t n_tables = args.u64(2);
    const std::uint64_t n_bits = args.u64(3);
    auto hasher = std::make_unique<LshHasher>(value_or_raise(LshHasher::with_params(seed, dims, n_tables, n_bits)));
    PyTypeObject* type = lsh_hasher_type();
    PyObject* self = check(type->tp_alloc(type, 0));
    reinterpret_cast<LshHasherObject*>(self)->hasher = hasher.release();
    return self;
}

PyObject* lsh_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        // Lay the call out as a vector call (positional values, then keyword values named by a tuple) so that
        // one argument matcher serves functions and the constructor alike.
        const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
        const Py_ssize_t nkw = kwargs ? PyDict_GET_SIZE(kwargs) : 0;
        std::vector<PyObject*> stack;
        stack.reserve(static_cast<std::size_t>(nargs + nkw));
        for (Py_ssize_t k = 0; k < nargs; ++k) stack.push_back(PyTuple_GET_ITEM(args, k));
        struct Owned {
            PyObject* o = nullptr;
            ~Owned() { Py_XDECREF(o); }
        } kwnames;
        if (nkw > 0) {
            kwnames.o = check(PyTuple_New(nkw));
            Py_ssize_t pos = 0, k = 0;
            PyObject *key = nullptr, *value = nullptr;
            while (PyDict_Next(kwargs, &pos, &key, &value)) {
                PyTuple_SET_ITEM(kwnames.o, k++, Py_NewRef(key));
                stack.push_back(value);
            }
        }
        Args a(kNewSignature, stack.data(), nargs, kwnames.o);
        return construct(a);
    });
}

void lsh_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    delete reinterpret_cast<LshHasherObject*>(self)->hasher;
    type->tp_free(self);
    Py_DECREF(type);  // instances of a heap type hold a reference to it
}

// ---- hash

const Signature kHashSignature{"LshHasher.hash(embedding)"};

PyObject* lsh_hash(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a(kHashSignature, args, nargs, kwnames);
        std::vector<double> embedding = a.f64_list(0);
        return str_list(value_or_raise(hasher_of(self).hash(std::span<const double>(embedding))));
    });
}

PyMethodDef kMethods[] = {
    {"hash", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&lsh_hash)), METH_FASTCALL | METH_KEYWORDS,
     "hash($self, embedding)\n--\n\n"
     "Hash an embedding vector to blind-hashed bucket ids.\n\n"
     "`embedding` is a list of floats with `dimensions` elements. Returns a list of hex strings, one per table."},
    {nullptr, nullptr, 0, nullptr},
};

// ---- properties

PyObject* get_tables(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(hasher_of(self).n_tables()); }
PyObject* get_bits(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(hasher_of(self).n_bits()); }
PyObject* get_dimensions(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(hasher_of(self).dims()); }

PyGetSetDef kGetSet[] = {
    {"tables", &get_tables, nullptr, "Number of hash tables.", nullptr},
    {"bits", &get_bits, nullptr, "Number of bits per table.", nullptr},
    {"dimensions", &get_dimensions, nullptr, "Embedding dimensionality.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char kClassDoc[] =
    "LshHasher(seed, dims, n_tables=20, n_bits=32)\n--\n\n"
    "Locality-sensitive hash (random hyperplane LSH).\n\n"
    "Constructed with a seed (bytes, at least 16) and the embedding dimensionality; `hash()` turns an\n"
    "embedding into blind-hashed bucket ids, one per table.";

PyType_Slot kSlots[] = {
    {Py_tp_doc, const_cast<char*>(kClassDoc)},
    {Py_tp_new, reinterpret_cast<void*>(&lsh_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&lsh_dealloc)},
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kGetSet},
    {0, nullptr},
};

// No Py_TPFLAGS_BASETYPE: the class cannot be subclassed. Immutable: its attributes cannot be replaced.
PyType_Spec kSpec = {
    "quillmarrow_core.LshHasher",
    static_cast<int>(sizeof(LshHasherObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    kSlots,
};

}  // namespace

PyTypeObject* lsh_hasher_type() {
    // Built once under the interpreter lock and kept for the life of the process.
    static PyTypeObject* type = nullptr;
    if (!type) type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&kSpec));
    return type;
}

const LshHasher& lsh_hasher_arg(const Args& args, std::size_t i) {
    PyTypeObject* type = lsh_hasher_type();
    if (!type) throw Raised{};
    return hasher_of(args.instance_of(i, type, "LshHasher"));
}

}  // namespace qm::py

// ---- embedding payload codec

namespace py = qm::py;

QM_FUNCTION(encode_embedding_canonical, "encode_embedding_canonical(embedding)",
            "Pack an embedding into the canonical pre-encryption payload string.\n\n"
            "`embedding` is a list of floats (in production, the 640-dimension output of the embedding model).\n"
            "A 640-value vector is packed as little-endian binary16, any other length as little-endian binary32.\n"
            "Returns the base64 ASCII text that the client encrypts before storage.") {
    std::vector<float> embedding = args.f32_list(0);
    return py::str(py::value_or_raise(qm::vault::encode_embedding_canonical(embedding)));
}

QM_FUNCTION(decode_embedding_universal, "decode_embedding_universal(payload)",
            "Decode any embedding payload into a list of floats.\n\n"
            "A payload beginning with \"[\" is read as a JSON number array; anything else is base64-decoded and\n"
            "its width inferred from the byte count: 1280 bytes are 640 binary16 values (widened to binary32),\n"
            "otherwise a multiple of 4 bytes is read as binary32. Bad input raises ValueError.") {
    std::string_view payload = args.text(0);
    return py::f32_list(py::value_or_raise(qm::vault::decode_embedding_universal(payload)));
}
