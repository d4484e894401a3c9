// Bindings of the fact and tombstone protobuf encoders (src/vault/protobuf).
#include "python/args.hpp"

#include "vault/protobuf.hpp"

namespace {

namespace py = qm::py;
namespace vault = qm::vault;

// Reinterprets the vector's uint8_t storage as chars so py::bytes can take it as a string_view; an
// empty vector gives empty bytes.
PyObject* bytes_result(const std::vector<std::uint8_t>& b) {
    return py::bytes(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

}  // namespace

QM_FUNCTION(encode_fact_protobuf, "encode_fact_protobuf(json_str)",
            "Encode a fact payload as minimal protobuf wire format.\n\n"
            "Takes a JSON object with the keys id, timestamp, owner, encrypted_blob_hex, blind_indices,\n"
            "decay_score, source, content_fp, agent_id and an optional encrypted_embedding; returns the wire\n"
            "bytes.") {
    const std::string_view json = args.text(0);
    // Malformed JSON or a bad field comes back as a Result error, which value_or_raise turns into
    // a Python exception.
    return bytes_result(py::value_or_raise(vault::encode_fact_protobuf_json(json)));
}

QM_FUNCTION(encode_tombstone_protobuf, "encode_tombstone_protobuf(fact_id, owner, version=None)",
            "Encode a tombstone protobuf for soft-deleting a fact.\n\n"
            "version is the outer protobuf schema version (default 3); pass 4 for tombstones of\n"
            "Memory Taxonomy v1 facts.") {
    const std::string_view fact_id = args.text(0);
    const std::string_view owner = args.text(1);
    // u32 conversion runs only when the third argument is present, so an omitted version falls
    // back to kDefaultPayloadVersion.
    const std::uint32_t version = args.present(2) ? args.u32(2) : vault::kDefaultPayloadVersion;
    // The tombstone encoder returns bytes directly, so there is no error to unwrap.
    return bytes_result(vault::encode_tombstone_protobuf(fact_id, owner, version));
}

QM_FUNCTION(prepare_tombstone, "prepare_tombstone(fact_id, owner)",
            "Prepare a tombstone (soft-delete) protobuf for a fact id and owner address.") {
    const std::string_view fact_id = args.text(0);
    const std::string_view owner = args.text(1);
    // Gives the same bytes as encode_tombstone_protobuf called without a version.
    return bytes_result(vault::encode_tombstone_protobuf(fact_id, owner, vault::kDefaultPayloadVersion));
}
