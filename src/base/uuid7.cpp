#include "base/uuid7.hpp"

#include <cstring>
#include <mutex>
#include <stdexcept>

#include "base/clock.hpp"
#include "base/rng.hpp"

namespace qm {

Uuid Uuid7Sequence::next(std::uint64_t now_ms, std::uint64_t counter_seed, std::uint32_t random_tail) {
    const std::uint64_t fresh = counter_seed & (kCounterSeedLimit - 1);
    if (!started_ || now_ms > last_ms_) {
        last_ms_ = now_ms;
        counter_ = fresh;
        started_ = true;
    } else if (++counter_ >= kCounterLimit) {
        // Same millisecond (or the clock went back) and the counter is spent: borrow the next millisecond.
        ++last_ms_;
        counter_ = fresh;
    }
    if (last_ms_ > kMaxMillis) throw std::runtime_error("UUIDv7 timestamp exceeds 48 bits");

    Uuid id{};
    for (int i = 0; i < 6; ++i) id[i] = static_cast<std::uint8_t>(last_ms_ >> (8 * (5 - i)));
    const std::uint64_t hi12 = counter_ >> 30;
    const std::uint64_t lo30 = counter_ & ((std::uint64_t{1} << 30) - 1);
    id[6] = static_cast<std::uint8_t>(0x70 | (hi12 >> 8));
    id[7] = static_cast<std::uint8_t>(hi12);
    id[8] = static_cast<std::uint8_t>(0x80 | (lo30 >> 24));
    id[9] = static_cast<std::uint8_t>(lo30 >> 16);
    id[10] = static_cast<std::uint8_t>(lo30 >> 8);
    id[11] = static_cast<std::uint8_t>(lo30);
    for (int i = 0; i < 4; ++i) id[12 + i] = static_cast<std::uint8_t>(random_tail >> (8 * (3 - i)));
    return id;
}

Uuid new_uuid7() {
    // Drawn before the lock is taken: the kernel call need not be serialised.
    std::uint8_t random[12];
    os_random_bytes(random, sizeof random);
    std::uint64_t seed;
    std::uint32_t tail;
    std::memcpy(&seed, random, 8);
    std::memcpy(&tail, random + 8, 4);

    static std::mutex mutex;
    static Uuid7Sequence sequence;
    std::lock_guard<std::mutex> lock(mutex);
    // Read under the lock, so that a thread holding an older reading cannot come second with it.
    const std::int64_t now = now_unix_millis();
    if (now < 0) throw std::runtime_error("system clock is before the Unix epoch");
    return sequence.next(static_cast<std::uint64_t>(now), seed, tail);
}

std::string uuid_to_string(const Uuid& id) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    s.reserve(36);
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        s.push_back(kDigits[id[i] >> 4]);
        s.push_back(kDigits[id[i] & 0x0f]);
    }
    return s;
}

}  // namespace qm
