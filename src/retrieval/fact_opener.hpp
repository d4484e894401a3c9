// Opening the envelopes of many fact rows under one key, for the read path.
//
// The answers are exactly those of vault::open_envelope / vault::decrypt followed by the embedding's base64
// step (a fact that does not open is simply reported as such), but the work is arranged for hundreds of facts
// per call: envelopes are decoded and opened in buffers reused from fact to fact, and the large embedding
// envelopes go through OpenSSL's ChaCha20-Poly1305, which is markedly faster on them than libsodium's, under
// the subkey that libsodium's HChaCha20 derives, exactly as XChaCha20-Poly1305 is defined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vault/keys.hpp"
#include "vault/openssl_xchacha.hpp"

namespace qm::retrieval {

class FactOpener {
public:
    explicit FactOpener(vault::KeyRef key);
    ~FactOpener();  // wipes the buffers that held plaintext
    FactOpener(const FactOpener&) = delete;
    FactOpener& operator=(const FactOpener&) = delete;

    // A hex envelope ("0x" already stripped) opened to UTF-8 text; nullopt when the hex, the envelope or the
    // text is bad. The text lives in the opener and is valid until its next call.
    std::optional<std::string_view> open_hex(std::string_view hex);

    // A base64 envelope whose plaintext is base64 text, read as little-endian 32-bit floats (a remainder of
    // 1-3 bytes ignored); false, with `out` emptied, when either layer is bad.
    bool open_embedding(std::string_view encrypted_base64, std::vector<float>& out);

    // The envelope bytes opened; nullopt when too short or the tag does not match. Valid until the next call.
    std::optional<std::span<const std::uint8_t>> open(std::span<const std::uint8_t> envelope);

private:
    vault::KeyRef key_;
    vault::OpenSslXChaCha cipher_;  // one context for every envelope of the batch
    std::vector<std::uint8_t> envelope_;
    std::vector<std::uint8_t> plaintext_;
};

}  // namespace qm::retrieval
