// Python binding of the Gemini history import (src/digest/import_parsers). parse_gemini registers itself through
// qm::import_parsers::register_python_functions, which the module initialiser calls after the smart-import
// functions.
#include "digest/import_parsers.hpp"
#include "python/args.hpp"

namespace py = qm::py;
namespace digest = qm::digest;

QM_FUNCTION(parse_gemini, "parse_gemini(input)",
            "Read a Gemini chat history export, in the form that its start shows after a byte-order mark and\n"
            "white space: '<' the Takeout HTML page; '[' or '{' the My Activity JSON (an array of activity\n"
            "records, an object whose items member is one, or one record alone); any other text pasted\n"
            "saved-info lines, unless it holds the HTML page's outer-cell blocks.\n\n"
            "Returns a JSON object {chunks, turns, total_messages, warnings, errors, format, records_count,\n"
            "skipped}: chunks of at most 20 messages (the exchanges grouped into sessions, or the saved-info\n"
            "items in order), and one turn per exchange. Never raises on content: problems land in warnings or\n"
            "errors, and the result may hold no chunk.") {
    const std::string_view input = args.text(0);
    // Content problems are recorded inside the parse result, so only writing that result as JSON
    // can fail.
    auto text = digest::write_parse_result(digest::parse_gemini(input));
    // That write failure is raised as RuntimeError, unlike the ValueError of the other bindings,
    // because it is not the caller's input that is at fault.
    if (!text) py::raise_runtime_error(text.error().display());
    return py::str(*text);
}

namespace qm::import_parsers {

// The only function in this table. register_function's status is returned unchanged, so a negative
// value fails the module's import.
int register_python_functions(PyObject* module) { return py::register_function(module, py::fn_parse_gemini); }

}  // namespace qm::import_parsers
