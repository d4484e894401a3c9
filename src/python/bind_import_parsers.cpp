// Python binding of the Gemini history import (src/digest/import_parsers). parse_gemini registers itself through
// qm::import_parsers::register_python_functions, which the module initialiser calls after the smart-import
// functions.
#include "digest/import_parsers.hpp"
#include "python/args.hpp"

namespace py = qm::py;
namespace digest = qm::digest;

QM_FUNCTION(parse_gemini, "parse_gemini(input)", "") {
    const std::string_view input = args.text(0);
    auto text = digest::write_parse_result(digest::parse_gemini(input));
    if (!text) py::raise_runtime_error(text.error().display());
    return py::str(*text);
}

namespace qm::import_parsers {

int register_python_functions(PyObject* module) { return py::register_function(module, py::fn_parse_gemini); }

}  // namespace qm::import_parsers
