#include "vault/calldata.hpp"

#include <cstring>
#include <string>

#include "base/codec.hpp"

namespace qm::vault {
namespace {

constexpr std::size_t kWord = 32;

constexpr bool is_hex_digit(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr bool follows_address_rule(std::string_view text) noexcept {
    if (text.size() == 42 && text[0] == '0' && text[1] == 'x') text.remove_prefix(2);
    if (text.size() != 40) return false;
    for (char c : text)
        if (!is_hex_digit(c)) return false;
    return true;
}

// CMake checks the setting when the project is configured; this keeps a hand-set -D from slipping through.
static_assert(kDataEdgeAddress.size() == 42 && kDataEdgeAddress.substr(0, 2) == "0x" &&
                  follows_address_rule(kDataEdgeAddress),
              "DATA_EDGE_ADDRESS must be 0x followed by 40 hex digits");

constexpr std::size_t padded_len(std::size_t n) noexcept { return (n + kWord - 1) / kWord * kWord; }

// The word at `w` is already zero; only the low eight bytes can be non-zero for any length or offset here.
void put_uint(std::uint8_t* w, std::uint64_t v) noexcept {
    for (int i = 0; i < 8; ++i) w[kWord - 1 - i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_address(std::uint8_t* w, const Address20& a) noexcept { std::memcpy(w + 12, a.data(), a.size()); }

// Length word, then the bytes; the zero padding is already there.
std::uint8_t* put_bytes(std::uint8_t* w, Payload payload) noexcept {
    put_uint(w, payload.size());
    if (!payload.empty()) std::memcpy(w + kWord, payload.data(), payload.size());
    return w + kWord + padded_len(payload.size());
}

Error bad_address(std::string_view text) {
    return Error::invalid_input("invalid DaviDiri address: " + std::string(text));
}

}  // namespace

std::optional<Address20> parse_data_edge_address(std::string_view text) noexcept {
    if (!follows_address_rule(text)) return std::nullopt;
    if (text.size() == 42) text.remove_prefix(2);
    Address20 out{};
    if (!hex_decode_exact(text, out)) return std::nullopt;
    return out;
}

Result<std::vector<std::uint8_t>> encode_single_call_to(Payload payload, std::string_view data_edge_address) {
    const std::optional<Address20> target = parse_data_edge_address(data_edge_address);
    if (!target) return bad_address(data_edge_address);

    std::vector<std::uint8_t> out(4 + 4 * kWord + padded_len(payload.size()), 0);
    std::uint8_t* p = out.data();
    std::memcpy(p, kExecuteSelector.data(), 4);
    std::uint8_t* head = p + 4;
    put_address(head, *target);
    // head + 32: the value, 0
    put_uint(head + 2 * kWord, 3 * kWord);  // the bytes argument starts right after the three head words
    put_bytes(head + 3 * kWord, payload);
    return out;
}

Result<std::vector<std::uint8_t>> encode_batch_call_to(std::span<const Payload> payloads,
                                                        std::string_view data_edge_address) {
    const std::size_t n = payloads.size();
    if (n == 0) return Error::invalid_input("Batch must contain at least 1 payload");
    if (n > kMaxBatchPayloads)
        return Error::invalid_input("Batch size " + std::to_string(n) + " exceeds maximum of " +
                                    std::to_string(kMaxBatchPayloads));
    if (n == 1) return encode_single_call_to(payloads[0], data_edge_address);

    const std::optional<Address20> target = parse_data_edge_address(data_edge_address);
    if (!target) return bad_address(data_edge_address);

    std::size_t tail = 0;
    for (const Payload& pl : payloads) tail += kWord + padded_len(pl.size());
    std::vector<std::uint8_t> out(4 + 6 * kWord + 3 * kWord * n + tail, 0);
    std::memcpy(out.data(), kExecuteBatchSelector.data(), 4);

    // Offsets count from the first byte after the selector.
    std::uint8_t* base = out.data() + 4;
    const std::size_t targets_at = 3 * kWord;
    const std::size_t values_at = targets_at + kWord + kWord * n;
    const std::size_t data_at = values_at + kWord + kWord * n;
    put_uint(base, targets_at);
    put_uint(base + kWord, values_at);
    put_uint(base + 2 * kWord, data_at);

    put_uint(base + targets_at, n);
    for (std::size_t k = 0; k < n; ++k) put_address(base + targets_at + kWord * (k + 1), *target);

    put_uint(base + values_at, n);  // n zero words follow, already in place

    put_uint(base + data_at, n);
    // Element offsets count from the word after the array length.
    std::uint8_t* elements = base + data_at + kWord;
    std::size_t element_offset = kWord * n;
    std::uint8_t* w = elements + kWord * n;
    for (std::size_t k = 0; k < n; ++k) {
        put_uint(elements + kWord * k, element_offset);
        element_offset += kWord + padded_len(payloads[k].size());
        w = put_bytes(w, payloads[k]);
    }
    return out;
}

}  // namespace qm::vault
