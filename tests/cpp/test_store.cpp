// Fact ids, tombstones at a fixed time and the compiled-in contract address: the parts of fact storage that
// Python cannot reach with a controlled clock or generator state.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "base/codec.hpp"
#include "base/hashes.hpp"
#include "base/uuid7.hpp"
#include "vault/calldata.hpp"
#include "vault/protobuf.hpp"

namespace {

using qm::Uuid;
using qm::Uuid7Sequence;

std::uint64_t millis_of(const Uuid& id) {
    std::uint64_t ms = 0;
    for (int i = 0; i < 6; ++i) ms = ms << 8 | id[i];
    return ms;
}

std::uint64_t counter_of(const Uuid& id) {
    const std::uint64_t hi12 = (std::uint64_t{id[6]} & 0x0f) << 8 | id[7];
    const std::uint64_t lo30 = (std::uint64_t{id[8]} & 0x3f) << 24 | std::uint64_t{id[9]} << 16 |
                               std::uint64_t{id[10]} << 8 | id[11];
    return hi12 << 30 | lo30;
}

TEST(Uuid7, LayoutAndText) {
    Uuid7Sequence seq;
    // Counter seed with bits above 2^41 set: only the low 41 bits may be used.
    const Uuid id = seq.next(0x0123456789ab, 0xffff'fe00'0000'0abcULL, 0xdeadbeef);
    EXPECT_EQ(millis_of(id), 0x0123456789abULL);
    EXPECT_EQ(id[6] >> 4, 7);
    EXPECT_EQ(id[8] >> 6, 0b10);
    EXPECT_EQ(counter_of(id), 0x0abcULL);
    EXPECT_EQ(qm::uuid_to_string(id), "01234567-89ab-7000-8000-0abcdeadbeef");
}

TEST(Uuid7, CounterSplitsAroundTheVariantBits) {
    Uuid7Sequence seq;
    const std::uint64_t counter = (std::uint64_t{1} << 41) - 1;  // the largest fresh seed
    const Uuid id = seq.next(5, counter, 0);
    EXPECT_EQ(counter_of(id), counter);
    EXPECT_EQ(qm::uuid_to_string(id), "00000000-0005-77ff-bfff-ffff00000000");
}

TEST(Uuid7, SameMillisecondAndClockGoingBackIncrementTheCounter) {
    Uuid7Sequence seq;
    const Uuid a = seq.next(1000, 41, 1);
    const Uuid b = seq.next(1000, 999, 2);  // same millisecond: the new seed is ignored
    const Uuid c = seq.next(990, 999, 3);   // clock went back: the last millisecond is kept
    EXPECT_EQ(millis_of(b), 1000u);
    EXPECT_EQ(counter_of(b), 42u);
    EXPECT_EQ(millis_of(c), 1000u);
    EXPECT_EQ(counter_of(c), 43u);
    EXPECT_LT(qm::uuid_to_string(a), qm::uuid_to_string(b));
    EXPECT_LT(qm::uuid_to_string(b), qm::uuid_to_string(c));

    const Uuid d = seq.next(1001, 7, 4);  // a later millisecond restarts at the seed
    EXPECT_EQ(millis_of(d), 1001u);
    EXPECT_EQ(counter_of(d), 7u);
}

TEST(Uuid7, SpentCounterMovesToTheNextMillisecond) {
    Uuid7Sequence seq;
    seq.restore(1000, Uuid7Sequence::kCounterLimit - 2);
    const Uuid a = seq.next(1000, 5, 0);
    EXPECT_EQ(millis_of(a), 1000u);
    EXPECT_EQ(counter_of(a), Uuid7Sequence::kCounterLimit - 1);
    const Uuid b = seq.next(1000, 5, 0);
    EXPECT_EQ(millis_of(b), 1001u);
    EXPECT_EQ(counter_of(b), 5u);
    EXPECT_LT(qm::uuid_to_string(a), qm::uuid_to_string(b));
    // The borrowed millisecond now counts as used: the real clock reaching it increments.
    const Uuid c = seq.next(1001, 9, 0);
    EXPECT_EQ(millis_of(c), 1001u);
    EXPECT_EQ(counter_of(c), 6u);
}

TEST(Uuid7, MillisecondsBeyond48BitsAreAFault) {
    Uuid7Sequence seq;
    seq.restore(Uuid7Sequence::kMaxMillis, Uuid7Sequence::kCounterLimit - 1);
    EXPECT_THROW(seq.next(Uuid7Sequence::kMaxMillis, 0, 0), std::runtime_error);
}

TEST(Uuid7, ProcessIdsStrictlyIncrease) {
    std::string last = qm::uuid_to_string(qm::new_uuid7());
    for (int i = 0; i < 20000; ++i) {
        std::string next = qm::uuid_to_string(qm::new_uuid7());
        ASSERT_LT(last, next);
        last = std::move(next);
    }
}

TEST(Tombstone, BytesAtAGivenTime) {
    const std::string time = "2024-05-01T12:00:00.5+00:00";
    const auto out = qm::vault::encode_tombstone_protobuf_at("f1", "o", 0, time);
    std::string expected = "\x0a\x02" "f1" "\x12";
    expected += static_cast<char>(time.size());
    expected += time;
    expected += std::string("\x1a\x01o\x22\x00\x31", 6) + std::string(8, '\0') + std::string("\x38\x00\x40\x03", 4);
    EXPECT_EQ(std::string(out.begin(), out.end()), expected);

    // An empty id and owner leave fields 1 and 3 out; the time field stays even when empty.
    const auto bare = qm::vault::encode_tombstone_protobuf_at("", "", 300, "");
    EXPECT_EQ(qm::hex_encode(bare), "1200220031000000000000000038004" "0ac02");
}

TEST(DataEdgeAddress, DefaultIsEip55) {
    const std::string_view addr = qm::vault::kDataEdgeAddress;
    ASSERT_EQ(addr.size(), 42u);
    ASSERT_EQ(addr.substr(0, 2), "0x");
    std::string lower;
    for (char c : addr.substr(2)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto digest = qm::keccak256(lower);
    for (std::size_t i = 0; i < 40; ++i) {
        const char c = addr[2 + i];
        if (!std::isalpha(static_cast<unsigned char>(c))) continue;
        const int nibble = (i % 2 == 0) ? digest[i / 2] >> 4 : digest[i / 2] & 0x0f;
        EXPECT_EQ(std::isupper(static_cast<unsigned char>(c)) != 0, nibble >= 8) << "digit " << i;
    }
    EXPECT_TRUE(qm::vault::parse_data_edge_address(addr).has_value());
}

}  // namespace
