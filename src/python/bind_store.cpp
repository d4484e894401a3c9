// Bindings of fact preparation and the calldata builders that take prepared facts (src/vault/store).
#include "python/args.hpp"

#include <stdexcept>

#include "base/secret.hpp"
#include "python/bind_lsh.hpp"
#include "vault/store.hpp"

namespace {

using qm::Key32;
namespace py = qm::py;
namespace vault = qm::vault;

// Wraps the vector's bytes as a char view of the same length and hands it to py::bytes, so an
// empty vector gives an empty bytes object.
PyObject* bytes_result(const std::vector<std::uint8_t>& b) {
    return py::bytes(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

using PrepareFn = qm::Result<vault::PreparedFact> (*)(std::string_view, vault::KeyRef, vault::KeyRef,
                                                      const vault::LshHasher&, std::span<const float>, double,
                                                      std::string_view, std::string_view, std::string_view);

// Both variants: every argument converted in signature order, then the two key lengths, then the work.
PyObject* prepare(py::Args& args, PrepareFn fn) {
    // The text view and the other views read below are taken from the call's arguments, and fn
    // runs before this function returns.
    const std::string_view text = args.text(0);
    (void)args.bytes(1);
    (void)args.bytes(2);
    // Argument 3 is checked and resolved by lsh_hasher_arg, and fn gets the hasher by reference.
    const vault::LshHasher& hasher = py::lsh_hasher_arg(args, 3);
    // The float list is converted into an owned vector, and fn receives it as a span.
    const std::vector<float> embedding = args.f32_list(4);
    // The score goes to fn unchanged: prepare_fact's docstring gives it a 1-10 importance, and the
    // decay variant gives it a 0.0-1.0 decay score.
    const double score = args.f64(5);
    const std::string_view source = args.text(6);
    const std::string_view owner = args.text(7);
    const std::string_view agent_id = args.text(8);

    // key32 enforces the 32-byte length. The converted buffer is handed to Key32::adopt, and only
    // the Key32's span reaches fn.
    auto plain_enc = args.key32(1);  // "expected 32 bytes, got N"
    const Key32 encryption_key = Key32::adopt(plain_enc);
    auto plain_dedup = args.key32(2);
    const Key32 dedup_key = Key32::adopt(plain_dedup);

    // The caller chooses fn. A failed Result is turned into a Python error by value_or_raise, and
    // a good one is serialised by write_prepared_fact and returned as str.
    const vault::PreparedFact fact = py::value_or_raise(
        fn(text, encryption_key.span(), dedup_key.span(), hasher, embedding, score, source, owner, agent_id));
    return py::str(vault::write_prepared_fact(fact));
}

}  // namespace

// Runs the shared prepare path with the importance-based preparer.
QM_FUNCTION(prepare_fact,
            "prepare_fact(text, encryption_key, dedup_key, lsh_hasher, embedding, importance, source, owner, agent_id)",
            "Prepare a fact for on-chain storage: pure computation (encryption, indices, protobuf).\n\n"
            "Nothing is submitted; the host handles all I/O.\n\n"
            "Args:\n"
            "    text: plaintext fact content\n"
            "    encryption_key: 32-byte encryption key\n"
            "    dedup_key: 32-byte deduplication key\n"
            "    lsh_hasher: an LshHasher instance\n"
            "    embedding: pre-computed embedding vector\n"
            "    importance: importance on a 1-10 scale\n"
            "    source: source tag (e.g. auto_extraction)\n"
            "    owner: the owner's smart-account address\n"
            "    agent_id: agent identifier\n\n"
            "Returns the JSON text of a PreparedFact.") {
    return prepare(args, &vault::prepare_fact);
}

// Runs the same path and argument order as prepare_fact with a different preparer, so both
// preparers must keep the PrepareFn signature.
QM_FUNCTION(prepare_fact_with_decay_score,
            "prepare_fact_with_decay_score(text, encryption_key, dedup_key, lsh_hasher, embedding, decay_score, source, "
            "owner, agent_id)",
            "Prepare a fact for on-chain storage, like prepare_fact, but with a decay score already normalised\n"
            "to 0.0-1.0 in place of the importance.\n\n"
            "Returns the JSON text of a PreparedFact.") {
    return prepare(args, &vault::prepare_fact_with_decay_score);
}

QM_FUNCTION(build_single_calldata_from_prepared, "build_single_calldata_from_prepared(prepared_json)",
            "Build ABI-encoded calldata for a single prepared fact.\n\n"
            "Takes the JSON of a PreparedFact; returns the execute() calldata as bytes.") {
    // The JSON text is taken exactly as produced by prepare_fact or its decay variant.
    const std::string_view json = args.text(0);
    qm::Result<vault::PreparedFact> fact = vault::read_prepared_fact(json);
    // Bad JSON is raised as ValueError, with the reader's message after a fixed prefix.
    if (!fact) py::raise_value_error("Invalid PreparedFact JSON: " + fact.error().message());
    // A build failure is treated as an internal logic error rather than as bad input, so it raises
    // a C++ exception, not a ValueError.
    auto calldata = vault::build_single_calldata(*fact);
    // Only a malformed build setting could fail here, and the build refuses one.
    if (!calldata) throw std::logic_error(calldata.error().display());
    // The calldata vector is returned as Python bytes.
    return bytes_result(*calldata);
}

QM_FUNCTION(build_batch_calldata_from_prepared, "build_batch_calldata_from_prepared(prepared_array_json)",
            "Build ABI-encoded calldata for a batch of prepared facts.\n\n"
            "Takes a JSON array of PreparedFact records; returns the calldata as bytes.") {
    const std::string_view json = args.text(0);
    // The input must be a JSON array of PreparedFact records; any malformed element fails the
    // whole read.
    qm::Result<std::vector<vault::PreparedFact>> facts = vault::read_prepared_facts(json);
    if (!facts) py::raise_value_error("Invalid PreparedFact array JSON: " + facts.error().message());
    // Unlike the single builder, a batch build failure goes through value_or_raise as an ordinary
    // Python error.
    return bytes_result(py::value_or_raise(vault::build_batch_calldata(*facts)));
}
