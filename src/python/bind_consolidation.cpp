// Python bindings of near-duplicate consolidation. These four register themselves through
// qm::consolidation::register_python_functions, which the module initialiser calls after its own table.
#include "kg/consolidation.hpp"
#include "python/args.hpp"

namespace py = qm::py;

QM_FUNCTION(find_near_duplicate, "find_near_duplicate(new_embedding, existing_json, threshold)",
            "Deprecated: id of the first stored fact whose similarity to new_embedding reaches threshold, or None.\n\n"
            "Prefer find_best_near_duplicate, which returns the closest match instead of the first.") {
    // This deprecated entry takes the embedding as a Python list of float32 values.
    // find_best_near_duplicate takes JSON text instead.
    std::vector<float> embedding = args.f32_list(0);
    std::string_view existing = args.text(1);
    double threshold = args.f64(2);
    // value_or_raise raises on an error. What remains is an optional id, empty when no stored fact
    // reaches the threshold.
    auto found = py::value_or_raise(qm::kg::find_near_duplicate(embedding, existing, threshold));
    // An empty result becomes None rather than an empty string.
    return found ? py::str(*found) : py::none();
}

QM_FUNCTION(find_best_near_duplicate, "find_best_near_duplicate(new_embedding_json, existing_json, threshold)",
            "The stored fact most similar to the new embedding, at or above threshold, as the JSON object\n"
            "{\"fact_id\": ..., \"similarity\": ...}; None when no fact reaches the threshold. Ties keep the\n"
            "earlier fact.") {
    // The embedding arrives here as JSON text, not as a list. The result is a JSON object string
    // rather than a bare id.
    std::string_view embedding = args.text(0);
    std::string_view existing = args.text(1);
    double threshold = args.f64(2);
    auto found = py::value_or_raise(qm::kg::find_best_near_duplicate(embedding, existing, threshold));
    // When two facts have equal similarity, the earlier one is kept, per the docstring.
    return found ? py::str(*found) : py::none();
}

QM_FUNCTION(cluster_facts, "cluster_facts(candidates_json, threshold)",
            "Group facts whose embeddings are at least threshold-similar to a group's first fact, and name in\n"
            "each group the fact to keep (highest decay score, then newest, then longest text) and the\n"
            "duplicates to retire. Returns a JSON array of {\"representative\", \"duplicates\"} objects.") {
    std::string_view candidates = args.text(0);
    double threshold = args.f64(1);
    // The threshold is compared with each group's first fact, not with every member. A fact can
    // therefore join a group while being below threshold to another member.
    return py::str(py::value_or_raise(qm::kg::cluster_facts(candidates, threshold)));
}

QM_FUNCTION(should_supersede, "should_supersede(new_importance, existing_importance)",
            "True when the new fact's importance is at least the existing fact's (False if either is NaN).") {
    double new_importance = args.f64(0);
    double existing_importance = args.f64(1);
    // Equality counts as superseding: 0.7 against 0.7 gives True, and 0.6 against 0.7 gives False.
    return py::boolean(qm::kg::should_supersede(new_importance, existing_importance));
}

namespace qm::consolidation {

// Adds the four functions in their fixed order; the first failure stops the sequence and fails the import.
int register_python_functions(PyObject* module) {
    // Each fn_ object is the Function record that QM_FUNCTION defines for the name above.
    for (const py::Function* fn : {&py::fn_find_near_duplicate, &py::fn_find_best_near_duplicate,
                                   &py::fn_cluster_facts, &py::fn_should_supersede}) {
        if (py::register_function(module, *fn) < 0) return -1;
    }
    // Returns 0 only once all four have registered.
    return 0;
}

}  // namespace qm::consolidation
