// Bindings of the SimpleAccount calldata encoders (src/vault/calldata).
#include "python/args.hpp"

#include <stdexcept>

#include "vault/calldata.hpp"

namespace {

namespace py = qm::py;
namespace vault = qm::vault;

// Wraps the encoder's output as a Python bytes object. The cast only lets the uint8_t buffer be
// read as chars, and the length comes from b.size(), so no terminator is needed.
PyObject* bytes_result(const std::vector<std::uint8_t>& b) {
    return py::bytes(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

}  // namespace

QM_FUNCTION(encode_single_call, "encode_single_call(protobuf_payload, data_edge_address=None)",
            "Encode a single fact submission as SimpleAccount execute() calldata from raw protobuf bytes.\n\n"
            "When data_edge_address is omitted or None, the default DaviDiri contract is used; chain- or\n"
            "environment-aware clients can pass the authoritative address their relay reports.\n"
            "Raises ValueError on an unparseable address. Returns the ABI-encoded calldata as bytes.") {
    const std::string_view payload = args.bytes(0);
    // The bytes argument is read as unsigned bytes with the same pointer and length, which is the
    // form the encoder takes.
    const vault::Payload bytes(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
    // A caller-supplied address is the only input here that can be wrong. Its encoding error
    // therefore goes through value_or_raise, which the docstring reports as ValueError. The
    // default address takes the separate path below.
    if (args.present(1)) {
        const std::string_view address = args.text(1);
        return bytes_result(py::value_or_raise(vault::encode_single_call_to(bytes, address)));
    }
    auto calldata = vault::encode_single_call_to(bytes, vault::kDataEdgeAddress);
    // The setting is checked at build time; a failure here is a fault, not the caller's error.
    if (!calldata) throw std::logic_error(calldata.error().display());
    return bytes_result(*calldata);
}

QM_FUNCTION(encode_batch_call, "encode_batch_call(payloads, data_edge_address=None)",
            "Encode multiple fact submissions as SimpleAccount executeBatch() calldata from a list of raw\n"
            "protobuf payloads.\n\n"
            "When data_edge_address is omitted or None, the default DaviDiri contract is used; chain- or\n"
            "environment-aware clients can pass the authoritative address their relay reports.\n"
            "Raises ValueError on an unparseable address. Returns the ABI-encoded calldata as bytes.") {
    const std::vector<std::string> items = args.byte_string_list(0);
    // Unlike encode_single_call, the supplied and default addresses share one value_or_raise path.
    // An encoding failure with the default address therefore reaches Python the same way as a bad
    // caller address.
    const std::string_view address = args.present(1) ? args.text(1) : vault::kDataEdgeAddress;
    std::vector<vault::Payload> payloads;
    payloads.reserve(items.size());
    // items is declared before payloads, so it is destroyed after payloads. Each Payload is built
    // from its string's pointer and length.
    for (const std::string& s : items) payloads.emplace_back(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    return bytes_result(py::value_or_raise(vault::encode_batch_call_to(payloads, address)));
}
