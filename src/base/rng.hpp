// Random bytes straight from the operating system.
//
// No user-space state at all: every call asks the kernel (getrandom(2)), so a forked child can never replay its
// parent's stream and there is nothing to seed or reseed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qm {

// Fills buf[0..len) with cryptographically secure random bytes. Loops over short reads and EINTR, and blocks
// only until the kernel's pool is first initialised at boot. Any other failure is an internal fault and throws
// std::runtime_error: there is no sound way to go on without randomness.
void os_random_bytes(void* buf, std::size_t len);
inline void os_random_bytes(std::span<std::uint8_t> out) { os_random_bytes(out.data(), out.size()); }

}  // namespace qm
