#include "vault/protobuf.hpp"

#include <bit>
#include <cstring>
#include <stdexcept>

#include "base/clock.hpp"
#include "base/json.hpp"

namespace qm::vault {
namespace {

static_assert(std::endian::native == std::endian::little, "the 64-bit field is written as the native bytes");

constexpr std::uint8_t kWireVarint = 0;
constexpr std::uint8_t kWireFixed64 = 1;
constexpr std::uint8_t kWireLengthDelimited = 2;

constexpr std::size_t kFactReserve = 512;
constexpr std::size_t kTombstoneReserve = 128;

void put_tag(std::vector<std::uint8_t>& out, std::uint32_t field, std::uint8_t wire) {
    out.push_back(static_cast<std::uint8_t>(field << 3 | wire));
}

void put_varint(std::vector<std::uint8_t>& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_double(std::vector<std::uint8_t>& out, double v) {
    // The bits as they are: a NaN keeps its payload, -0.0 its sign.
    std::uint8_t b[8];
    std::memcpy(b, &v, 8);
    out.insert(out.end(), b, b + 8);
}

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Field 4: the blob the hex text denotes, or nothing at all when the text is not hex. Decodes straight into the
// output and takes it back on the first bad digit.
void put_hex_blob(std::vector<std::uint8_t>& out, std::string_view hex) {
    if (hex.size() % 2 != 0) return;
    const std::size_t mark = out.size();
    put_tag(out, 4, kWireLengthDelimited);
    put_varint(out, hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hex_value(hex[i]);
        const int lo = hex_value(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            out.resize(mark);
            return;
        }
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
}

std::uint32_t effective_version(std::uint32_t v) noexcept { return v == 0 ? kDefaultPayloadVersion : v; }

// The members of a fact object as the lenient reader found them; strings are owned, the payload views them.
struct LenientFact {
    bool is_object = false;
    std::string id, timestamp, owner, encrypted_blob_hex, content_fp;
    std::vector<std::string> blind_indices;
    double decay_score = 0.8;
    std::optional<std::string> encrypted_embedding;
    std::uint32_t version = kDefaultPayloadVersion;
};

// A member that is not a string reads as the empty text.
std::string string_or_empty(json::Reader& r) {
    if (r.peek() == json::Reader::Next::String) return r.string();
    r.skip();
    return {};
}

// Pulled straight from the text rather than through a generic value, which would hold "-0" as the integer 0
// and lose the sign a decay score of -0 is written with.
LenientFact read_lenient_fact(json::Reader& r) {
    LenientFact f;
    if (r.peek() != json::Reader::Next::Object) {
        r.skip();  // still read whole, so that a syntax error wins over "expected JSON object"
        return f;
    }
    f.is_object = true;
    r.begin_object();
    std::string_view key;
    // A repeated key is read again and replaces everything its earlier value set.
    while (r.next_key(key)) {
        if (key == "id") {
            f.id = string_or_empty(r);
        } else if (key == "timestamp") {
            f.timestamp = string_or_empty(r);
        } else if (key == "owner") {
            f.owner = string_or_empty(r);
        } else if (key == "encrypted_blob_hex") {
            f.encrypted_blob_hex = string_or_empty(r);
        } else if (key == "content_fp") {
            f.content_fp = string_or_empty(r);
        } else if (key == "blind_indices") {
            f.blind_indices.clear();
            if (r.peek() != json::Reader::Next::Array) {
                r.skip();
                continue;
            }
            r.begin_array();
            while (r.next_element()) {
                if (r.peek() == json::Reader::Next::String) f.blind_indices.push_back(r.string());
                else r.skip();
            }
            r.end_array();
        } else if (key == "decay_score") {
            f.decay_score = 0.8;
            if (r.peek() == json::Reader::Next::Number) f.decay_score = r.number().to_f64();
            else r.skip();
        } else if (key == "encrypted_embedding") {
            f.encrypted_embedding.reset();
            if (r.peek() == json::Reader::Next::String) f.encrypted_embedding = r.string();
            else r.skip();
        } else if (key == "version") {
            f.version = kDefaultPayloadVersion;
            if (r.peek() == json::Reader::Next::Number) {
                const json::Number n = r.number();
                // Only a plain non-negative integer token counts (4.0 and 4e0 do not); taken modulo 2^32.
                if (n.cls == json::NumberClass::U64) f.version = static_cast<std::uint32_t>(n.u);
            } else {
                r.skip();
            }
        } else {
            r.skip();
        }
    }
    r.end_object();
    return f;
}

}  // namespace

void write_string(std::vector<std::uint8_t>& out, std::uint32_t field_number, std::string_view bytes) {
    if (bytes.empty()) return;
    put_tag(out, field_number, kWireLengthDelimited);
    put_varint(out, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> encode_fact_protobuf(const FactPayload& fact) {
    // An upper bound: at most six bytes of tag and length per field, nine for the double.
    std::size_t size = fact.id.size() + fact.timestamp.size() + fact.owner.size() + fact.encrypted_blob_hex.size() / 2 +
                       fact.content_fp.size() + 64;
    for (std::string_view b : fact.blind_indices) size += b.size() + 6;
    if (fact.encrypted_embedding) size += fact.encrypted_embedding->size() + 6;
    std::vector<std::uint8_t> out;
    out.reserve(size > kFactReserve ? size : kFactReserve);

    write_string(out, 1, fact.id);
    write_string(out, 2, fact.timestamp);
    write_string(out, 3, fact.owner);
    put_hex_blob(out, fact.encrypted_blob_hex);
    for (std::string_view index : fact.blind_indices) write_string(out, 5, index);
    put_tag(out, 6, kWireFixed64);
    put_double(out, fact.decay_score);
    put_tag(out, 7, kWireVarint);
    out.push_back(1);
    put_tag(out, 8, kWireVarint);
    put_varint(out, effective_version(fact.version));
    write_string(out, 10, fact.content_fp);
    if (fact.encrypted_embedding) write_string(out, 13, *fact.encrypted_embedding);
    return out;
}

std::vector<std::uint8_t> encode_tombstone_protobuf_at(std::string_view fact_id, std::string_view owner,
                                                       std::uint32_t version, std::string_view time_text) {
    std::vector<std::uint8_t> out;
    const std::size_t size = fact_id.size() + owner.size() + time_text.size() + 32;
    out.reserve(size > kTombstoneReserve ? size : kTombstoneReserve);
    write_string(out, 1, fact_id);
    // The time is always there, even if a caller ever passed an empty one.
    put_tag(out, 2, kWireLengthDelimited);
    put_varint(out, time_text.size());
    out.insert(out.end(), time_text.begin(), time_text.end());
    write_string(out, 3, owner);
    put_tag(out, 4, kWireLengthDelimited);
    out.push_back(0);
    put_tag(out, 6, kWireFixed64);
    put_double(out, 0.0);
    put_tag(out, 7, kWireVarint);
    out.push_back(0);
    put_tag(out, 8, kWireVarint);
    put_varint(out, effective_version(version));
    return out;
}

std::vector<std::uint8_t> encode_tombstone_protobuf(std::string_view fact_id, std::string_view owner,
                                                    std::uint32_t version) {
    const UnixTime now = now_unix_time();
    const std::optional<std::string> time_text = format_rfc3339_offset(now.seconds, now.nanos);
    // Only a clock set outside the years 0000..9999 gets here.
    if (!time_text) throw std::runtime_error("system clock outside the RFC 3339 year range");
    return encode_tombstone_protobuf_at(fact_id, owner, version, *time_text);
}

Result<std::vector<std::uint8_t>> encode_fact_protobuf_json(std::string_view json_text) {
    Result<LenientFact> read = json::read_with(json_text, read_lenient_fact);
    if (!read) return std::move(read).error();
    const LenientFact& f = *read;
    if (!f.is_object) return Error::parse("expected JSON object");

    FactPayload fact;
    fact.id = f.id;
    fact.timestamp = f.timestamp;
    fact.owner = f.owner;
    fact.encrypted_blob_hex = f.encrypted_blob_hex;
    fact.blind_indices.assign(f.blind_indices.begin(), f.blind_indices.end());
    fact.decay_score = f.decay_score;
    fact.content_fp = f.content_fp;
    if (f.encrypted_embedding) fact.encrypted_embedding = *f.encrypted_embedding;
    fact.version = f.version;
    return encode_fact_protobuf(fact);
}

}  // namespace qm::vault
