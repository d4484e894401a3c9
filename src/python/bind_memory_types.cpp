// The memory-type registry's four functions and the registration function that adds them in their fixed order.
#include "claims/memory_types.hpp"
#include "python/args.hpp"

namespace py = qm::py;
namespace mt = qm::memory_types;

// A fresh list is built on every call by walking kValidMemoryTypes in its stored order, so a
// caller that edits the returned list leaves later calls unaffected.
QM_FUNCTION0(get_valid_memory_types, "get_valid_memory_types()",
             "Get the canonical list of Memory Taxonomy v1 memory types.\n\n"
             "Returns a new list of six strings: claim, preference, directive, commitment, episode, summary.") {
    py::List list;
    for (std::string_view t : mt::kValidMemoryTypes) list.append(py::str(t));
    // release() hands the list out of the local wrapper so it becomes the function's return value.
    return list.release();
}

QM_FUNCTION0(get_type_to_category, "get_type_to_category()",
             "Get the v1 memory type to short-form category mapping.\n\n"
             "Returns a new dict of the six v1 types to their compact-claim category keys, in type order.") {
    // Insertion follows kTypeToCategory's order, which is why the returned dict iterates in type
    // order.
    py::Dict dict;
    // The keys are string literals, so their data is NUL-terminated.
    for (const auto& [type, category] : mt::kTypeToCategory) dict.set(type.data(), py::str(category));
    return dict.release();
}

QM_FUNCTION(py_map_type_to_category, "py_map_type_to_category(value)",
            "Map a v1 memory type to its short-form category key.\n\n"
            "Returns None when the value is not one of the six v1 types (exact, case-sensitive).") {
    // A non-text argument raises here, before any lookup runs.
    std::string_view value = args.text(0);
    std::optional<std::string_view> category = mt::map_type_to_category(value);
    // An empty optional means the value matched none of the v1 types, so the function returns None
    // rather than raising.
    return category ? py::str(*category) : py::none();
}

QM_FUNCTION(py_is_valid_memory_type, "py_is_valid_memory_type(value)",
            "Runtime guard: whether the value is a valid v1 memory type (exact, case-sensitive).") {
    return py::boolean(mt::is_valid_memory_type(args.text(0)));
}

namespace qm::memory_types {

// Registers the four bindings in array order. The first negative result stops the loop and is
// returned as -1, and functions already added are left on the module.
int register_python_functions(PyObject* module) {
    const py::Function* const functions[] = {&py::fn_get_valid_memory_types, &py::fn_get_type_to_category,
                                             &py::fn_py_map_type_to_category, &py::fn_py_is_valid_memory_type};
    for (const py::Function* fn : functions) {
        if (py::register_function(module, *fn) < 0) return -1;
    }
    return 0;
}

}  // namespace qm::memory_types
