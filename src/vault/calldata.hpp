// SimpleAccount calldata that makes the user's smart account call the DaviDiri contract with a fact payload:
// execute(address,uint256,bytes) for one payload, executeBatch(address[],uint256[],bytes[]) for 2 to 30.
//
// The encoding is the contract ABI's head/tail layout, written straight into one buffer of the exact final size.
// Every value sent is 0 and every target is the same contract address; the payloads go in unchanged (nothing
// checks that they are protobuf).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace qm::vault {

// The DaviDiri contract the builders target when no address is given: the DATA_EDGE_ADDRESS build setting
// (a CMake cache variable, checked when the project is configured and again below at compile time).
#ifndef QM_DATA_EDGE_ADDRESS
#error "QM_DATA_EDGE_ADDRESS must be defined by the build (CMake cache variable DATA_EDGE_ADDRESS)"
#endif
inline constexpr std::string_view kDataEdgeAddress = QM_DATA_EDGE_ADDRESS;

inline constexpr std::size_t kMaxBatchPayloads = 30;
inline constexpr std::array<std::uint8_t, 4> kExecuteSelector{0xb6, 0x1d, 0x27, 0xf6};
inline constexpr std::array<std::uint8_t, 4> kExecuteBatchSelector{0x47, 0xe1, 0xda, 0x2a};

using Address20 = std::array<std::uint8_t, 20>;
using Payload = std::span<const std::uint8_t>;

// Exactly 40 hex digits of any case, optionally after "0x" (lower-case x); the EIP-55 case is not checked.
// nullopt for anything else (no "0X", no whitespace, no other length).
std::optional<Address20> parse_data_edge_address(std::string_view text) noexcept;

// execute(address, 0, payload). InvalidInput "invalid DaviDiri address: {text as given}".
Result<std::vector<std::uint8_t>> encode_single_call_to(Payload payload, std::string_view data_edge_address);

// One payload: exactly encode_single_call_to. 2 to 30: executeBatch([address]*n, [0]*n, payloads).
// InvalidInput, checked in this order: "Batch must contain at least 1 payload",
// "Batch size {n} exceeds maximum of 30" (before the address is looked at), then the address message.
Result<std::vector<std::uint8_t>> encode_batch_call_to(std::span<const Payload> payloads,
                                                        std::string_view data_edge_address);

}  // namespace qm::vault
