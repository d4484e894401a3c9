// Time-ordered UUIDs, version 7 (RFC 9562), that strictly increase within one process.
//
// Layout: 48 bits of Unix milliseconds, the version 7, the upper 12 bits of a 42-bit counter, the variant 10,
// the lower 30 counter bits, then 32 random bits. The counter is what keeps the order strict when the clock does
// not move (or moves back): such an id reuses the last millisecond with the counter one higher, and a counter
// that would pass 42 bits moves on to the next millisecond. A millisecond later than the last one used restarts
// the counter at a random value below 2^41, which leaves room for 2^41 more ids in that millisecond.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qm {

using Uuid = std::array<std::uint8_t, 16>;

// The state of one generator and its step, kept apart from the clock and the random source so that the
// counter rules can be exercised directly.
class Uuid7Sequence {
public:
    static constexpr std::uint64_t kCounterLimit = std::uint64_t{1} << 42;
    static constexpr std::uint64_t kCounterSeedLimit = std::uint64_t{1} << 41;
    static constexpr std::uint64_t kMaxMillis = (std::uint64_t{1} << 48) - 1;

    // The next id for clock reading now_ms (>= 0), with a fresh counter seed (only its low 41 bits are used) and
    // 32 fresh random bits. Throws std::runtime_error when the millisecond field would pass 48 bits
    // (the year 10889).
    Uuid next(std::uint64_t now_ms, std::uint64_t counter_seed, std::uint32_t random_tail);

    std::uint64_t last_millis() const noexcept { return last_ms_; }
    std::uint64_t counter() const noexcept { return counter_; }
    // For tests: start from a given state.
    void restore(std::uint64_t last_ms, std::uint64_t counter) noexcept {
        last_ms_ = last_ms;
        counter_ = counter;
        started_ = true;
    }

private:
    std::uint64_t last_ms_ = 0;
    std::uint64_t counter_ = 0;
    bool started_ = false;
};

// An id from the process-wide sequence (guarded by a lock), the UTC clock and the operating system's random
// source. Throws std::runtime_error when the clock reads before 1970 or the random source fails.
Uuid new_uuid7();

// 36 characters: lower-case hex in groups of 8, 4, 4, 4 and 12 joined by hyphens.
std::string uuid_to_string(const Uuid& id);

}  // namespace qm
