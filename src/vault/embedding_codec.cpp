/*
 * Converts embeddings between float vectors and base64 text, and formats floats for the error
 * messages. Encoding picks the binary form by component count: exactly 640 finite values within
 * the half range become little-endian binary16, and any other count of finite values becomes
 * little-endian binary32. Decoding first trims white space and reads a JSON array when the text
 * starts with '['. Otherwise it decodes base64 and tells the two binary forms apart by byte count
 * alone.
 */
#include "vault/embedding_codec.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/codec.hpp"
#include "base/json.hpp"
#include "base/unicode.hpp"
#include "vault/float16.hpp"

namespace qm::vault {

namespace {

constexpr std::size_t kHalfCount = 640;                 // the production model's dimension
constexpr std::size_t kHalfBytes = kHalfCount * 2;      // 1280: the byte count that marks a binary16 payload

Error non_finite(std::size_t index, float value) {
    return Error::invalid_input("embedding[" + std::to_string(index) + "] is " + format_f32_plain(value) +
                                " \u2014 non-finite components are not encodable (they would permanently poison "
                                "cosine similarity on-chain)");
}

Error out_of_half_range(std::size_t index, float value) {
    return Error::invalid_input("embedding[" + std::to_string(index) + "] = " + format_f32_plain(value) +
                                " exceeds the f16 range (|x| <= " + format_f32_plain(kHalfMax) +
                                "); refusing to silently saturate to \u00b1inf");
}

Result<std::vector<float>> decode_json_array(std::string_view text);

}  // namespace

std::string format_f32_plain(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // The shortest round-trip digits, then laid out positionally.
    char buf[48];
    // Scientific format without a precision gives the shortest digits that round-trip, so the
    // plain layout below never invents or drops a digit.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const auto e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits += c;
    }
    int exp = 0;
    std::string_view exp_text = sci.substr(e_pos + 1);
    // from_chars does not accept a leading '+', so it is stripped before the exponent is parsed.
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
    // digits d0 d1 d2 ... stand for d0.d1d2... x 10^exp
    if (exp >= 0) {
        const auto int_len = static_cast<std::size_t>(exp) + 1;
        // Example: 1e10f gives "1e+10", so digits "1" and int_len 11, which pads to "10000000000".
        // 12.5f gives "1.25e+01", so int_len 2, which splits into "12" and ".5".
        if (digits.size() <= int_len) {
            out += digits;
            out.append(int_len - digits.size(), '0');
        } else {
            out.append(digits, 0, int_len);
            out += '.';
            out.append(digits, int_len, std::string::npos);
        }
    } else {
        // Example: 0.0015f gives "1.5e-03", so exp -3. That puts two zeros after "0." and then the
        // digits, giving "0.0015".
        out += "0.";
        out.append(static_cast<std::size_t>(-exp - 1), '0');
        out += digits;
    }
    return out;
}

Result<std::string> encode_embedding_canonical(std::span<const float> embedding) {
    const std::size_t n = embedding.size();
    // An empty vector encodes to an empty string with no checks.
    if (n == 0) return std::string();
    std::vector<std::uint8_t> bytes;
    // Every component is checked before any byte is written, so an error always names the first
    // offending index.
    if (n == kHalfCount) {
        for (std::size_t i = 0; i < n; ++i) {
            const float v = embedding[i];
            if (!std::isfinite(v)) return non_finite(i, v);
            // Beyond kHalfMax, the conversion to binary16 would round to an infinity, so such
            // values are rejected instead.
            if (std::fabs(v) > kHalfMax) return out_of_half_range(i, v);
        }
        bytes.resize(kHalfBytes);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint16_t h = float_to_half(embedding[i]);
            // Low byte first, matching the decoder's bytes[2 * i] | bytes[2 * i + 1] << 8.
            bytes[2 * i] = static_cast<std::uint8_t>(h);
            bytes[2 * i + 1] = static_cast<std::uint8_t>(h >> 8);
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            if (!std::isfinite(embedding[i])) return non_finite(i, embedding[i]);
        }
        bytes.resize(4 * n);
        for (std::size_t i = 0; i < n; ++i) {
            // bit_cast keeps the exact binary32 pattern, sign of zero included. Bytes are stored
            // low first, as the decoder reassembles them.
            const auto b = std::bit_cast<std::uint32_t>(embedding[i]);
            bytes[4 * i] = static_cast<std::uint8_t>(b);
            bytes[4 * i + 1] = static_cast<std::uint8_t>(b >> 8);
            bytes[4 * i + 2] = static_cast<std::uint8_t>(b >> 16);
            bytes[4 * i + 3] = static_cast<std::uint8_t>(b >> 24);
        }
    }
    return base64_encode(bytes);
}

Result<std::vector<float>> decode_embedding_universal(std::string_view payload) {
    const std::string_view text = trim_white_space(payload);
    if (!text.empty() && text.front() == '[') return decode_json_array(text);

    auto decoded = base64_decode(text);
    if (!decoded) return Error::parse("base64 decode failed: " + decoded.error().message());
    const std::vector<std::uint8_t>& bytes = *decoded;
    std::vector<float> out;
    // Exactly 1280 decoded bytes are always read as 640 halves.
    if (bytes.size() == kHalfBytes) {
        out.reserve(kHalfCount);
        for (std::size_t i = 0; i < kHalfCount; ++i) {
            out.push_back(half_to_float(static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8)));
        }
        return out;
    }
    // Any remaining length that is a multiple of 4 is read as binary32, and zero bytes yield an
    // empty vector.
    if (bytes.size() % 4 != 0) {
        return Error::invalid_input("decoded embedding buffer has length " + std::to_string(bytes.size()) +
                                    " (expected " + std::to_string(kHalfBytes) +
                                    " for f16, or a multiple of 4 for f32)");
    }
    out.reserve(bytes.size() / 4);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint32_t b = static_cast<std::uint32_t>(bytes[i]) | static_cast<std::uint32_t>(bytes[i + 1]) << 8 |
                                static_cast<std::uint32_t>(bytes[i + 2]) << 16 |
                                static_cast<std::uint32_t>(bytes[i + 3]) << 24;
        out.push_back(std::bit_cast<float>(b));
    }
    return out;
}

namespace {

// The form older clients stored: a JSON array of numbers, each narrowed to the nearest binary32 (an
// infinity beyond its range).
Result<std::vector<float>> decode_json_array(std::string_view text) {
    // A number outside binary32's range becomes an infinity here rather than an error. Unlike the
    // encoder, this path does not reject non-finite components.
    auto values = json::read<std::vector<float>>(text);
    if (!values) return Error::parse("invalid JSON embedding array: " + values.error().message());
    return std::move(values).value();
}

}  // namespace

}  // namespace qm::vault
