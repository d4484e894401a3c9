/*
 * Turns a recovery phrase into keys. The phrase is trimmed, then validated, either strictly (NFKD
 * copy, word count, list lookup and checksum) or leniently (12 or 24 list words). PBKDF2 then
 * stretches it into a 64-byte seed, and HKDF over that seed gives the auth, encryption and dedup
 * keys and, with a caller salt, the LSH seed. Both paths hash the trimmed text exactly as given,
 * so normalisation only affects validation, never the seed. derive_random_bytes is a separate HKDF
 * expander over any seed bytes. Word indices, digests and working buffers are wiped before return.
 */
#include "vault/keys.hpp"

#include <array>
#include <stdexcept>

#include "base/codec.hpp"
#include "base/hashes.hpp"
#include "base/unicode.hpp"
#include "vault/bip39_english.hpp"

namespace qm::vault {
namespace {

// The salt is the bare word "mnemonic" with no passphrase appended, so a phrase always maps to
// exactly one seed.
constexpr std::string_view kSeedSalt = "mnemonic";
constexpr std::uint32_t kSeedIterations = 2048;
// Each distinct info label gives an independent 32-byte HKDF output from the same seed, so the
// three keys and the LSH seed never coincide.
constexpr std::string_view kAuthInfo = "quillmarrow-auth-key-v1";
constexpr std::string_view kEncryptionInfo = "quillmarrow-encryption-key-v1";
constexpr std::string_view kDedupInfo = "brightwell-dedup-v1";
constexpr std::string_view kLshSeedInfo = "brightwell-lsh-seed-v1";

// Every strict-validation failure goes through here with the common prefix; callers pass only
// counts and positions, never words.
Error mnemonic_error(std::string_view failure) {
    std::string message = "invalid BIP-39 mnemonic: ";
    message += failure;
    return Error::invalid_mnemonic(std::move(message));
}

// The 11-bit indices concatenated give entropy || checksum; the checksum is the leading bits of SHA-256(entropy).
bool checksum_holds(const std::array<std::uint16_t, 24>& indices, std::size_t words) {
    // Example: 12 words give 132 bits, 4 of them checksum and 16 entropy bytes; 24 words give 264
    // bits, 8 checksum bits and 32 entropy bytes.
    const std::size_t total_bits = words * 11;
    const std::size_t checksum_bits = words / 3;
    const std::size_t entropy_bytes = (total_bits - checksum_bits) / 8;

    // 24 words * 11 bits = 264 bits = 33 bytes.
    SecretArray<33> packed;
    // Packs each index most significant bit first: bit b comes from word b / 11, bit 10 - b % 11
    // of its index, and lands in byte b / 8 at position 7 - b % 8.
    for (std::size_t bit = 0; bit < total_bits; ++bit) {
        const std::size_t word = bit / 11, within = bit % 11;
        if ((indices[word] >> (10 - within)) & 1u) packed[bit / 8] |= static_cast<std::uint8_t>(0x80u >> (bit % 8));
    }
    // Only the entropy bytes are hashed; the checksum bits follow them in the same packed buffer.
    Sha256Digest digest = sha256(Bytes(packed.data(), entropy_bytes));
    bool ok = true;
    // Every checksum bit is compared and the results are ANDed, with no early exit.
    for (std::size_t i = 0; i < checksum_bits; ++i) {
        const std::size_t bit = entropy_bytes * 8 + i;
        const bool stored = (packed[bit / 8] >> (7 - bit % 8)) & 1u;
        const bool computed = (digest[i / 8] >> (7 - i % 8)) & 1u;
        ok &= stored == computed;
    }
    wipe_object(digest);
    return ok;
}

Result<void> validate_words(std::string_view nfkd_text) {
    const std::vector<std::string_view> words = split_white_space(nfkd_text);
    const std::size_t count = words.size();
    // The count is checked before any lookup, so at most 24 indices are ever written into the
    // 24-entry array below.
    if (count != 12 && count != 15 && count != 18 && count != 21 && count != 24) {
        return mnemonic_error("mnemonic has an invalid word count: " + std::to_string(count) +
                              ". Word count must be 12, 15, 18, 21, or 24");
    }
    std::array<std::uint16_t, 24> indices{};
    for (std::size_t i = 0; i < count; ++i) {
        // A negative index means the word is not on the list; only its position goes into the
        // message.
        const int index = bip39_word_index(words[i]);
        if (index < 0) {
            // The indices of the words read so far are wiped on this error path as well.
            wipe_object(indices);
            return mnemonic_error("mnemonic contains an unknown word (word " + std::to_string(i) + ")");
        }
        indices[i] = static_cast<std::uint16_t>(index);
    }
    const bool ok = checksum_holds(indices, count);
    wipe_object(indices);
    if (!ok) return mnemonic_error("the mnemonic has an invalid checksum");
    return {};
}

// Lenient check: 12 or 24 list words as written; no normalisation, no checksum. The failing word is named by
// its position only, since hosts log these messages and a word is a piece of the phrase.
Result<void> validate_lenient(std::string_view trimmed) {
    const std::vector<std::string_view> words = split_white_space(trimmed);
    // Only 12 and 24 are accepted here, not the five strict counts.
    if (words.size() != 12 && words.size() != 24)
        return Error::invalid_mnemonic("expected 12 or 24 words, got " + std::to_string(words.size()));
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (bip39_word_index(words[i]) < 0)
            return Error::invalid_mnemonic("word " + std::to_string(i) + " not in BIP-39 English wordlist");
    }
    return {};
}

}  // namespace

std::string_view trim_mnemonic(std::string_view mnemonic) noexcept { return trim_white_space(mnemonic); }

Result<void> validate_mnemonic_strict(std::string_view trimmed) {
    // ASCII text is already in NFKD; only other text needs the (wiped) normalised working copy.
    if (is_ascii(trimmed)) return validate_words(trimmed);
    const SecretBuffer normalised = nfkd_secret(trimmed);
    return validate_words(normalised.view());
}

// The password bytes go in unchanged, so any normalisation or trimming must happen before this
// call.
Seed64 pbkdf2_seed(std::string_view password) {
    return pbkdf2_hmac_sha512_64(as_bytes(password), as_bytes(kSeedSalt), kSeedIterations);
}

Result<Seed64> seed_from_mnemonic(std::string_view mnemonic) {
    const std::string_view trimmed = trim_mnemonic(mnemonic);
    // Validation may work on an NFKD copy, but the seed below is computed from the trimmed text
    // itself.
    if (auto valid = validate_mnemonic_strict(trimmed); !valid) return std::move(valid).error();
    return pbkdf2_seed(trimmed);
}

DerivedKeys derive_keys_from_seed(const Seed64& seed) {
    // The salt is the seed's first 32 bytes and the input key material the whole 64-byte seed; the
    // fourth field repeats those same 32 bytes for hosts to pass back to derive_lsh_seed.
    const Bytes salt(seed.data(), 32);
    const HkdfSha256 hkdf(salt, seed.span());
    return DerivedKeys{
        hkdf.expand32(as_bytes(kAuthInfo)),
        hkdf.expand32(as_bytes(kEncryptionInfo)),
        hkdf.expand32(as_bytes(kDedupInfo)),
        Key32(seed.data()),
    };
}

Result<DerivedKeys> derive_keys_from_mnemonic(std::string_view mnemonic) {
    Result<Seed64> seed = seed_from_mnemonic(mnemonic);
    if (!seed) return std::move(seed).error();
    return derive_keys_from_seed(*seed);
}

Result<DerivedKeys> derive_keys_from_mnemonic_lenient(std::string_view mnemonic) {
    const std::string_view trimmed = trim_mnemonic(mnemonic);
    // Lenient validation never normalises, so the seed comes from the trimmed bytes exactly as
    // typed, as on the strict path.
    if (auto valid = validate_lenient(trimmed); !valid) return std::move(valid).error();
    const Seed64 seed = pbkdf2_seed(trimmed);
    return derive_keys_from_seed(seed);
}

Result<Key32> derive_lsh_seed(std::string_view mnemonic, KeyRef salt) {
    Result<Seed64> seed = seed_from_mnemonic(mnemonic);
    if (!seed) return std::move(seed).error();
    // The caller's bytes are the HKDF salt; passing back DerivedKeys::salt reproduces the value
    // for the same phrase.
    return hkdf_sha256_32(salt, seed->span(), as_bytes(kLshSeedInfo));
}

std::vector<std::uint8_t> derive_random_bytes(std::span<const std::uint8_t> seed, std::string_view label,
                                              std::size_t length) {
    std::vector<std::uint8_t> out;
    // A zero length returns an empty vector without running HKDF.
    if (length == 0) return out;
    out.resize(length);
    // Wiped if a failed allocation below ends the derivation halfway.
    WipeOnExit wipe_out(out.data(), out.size());

    // With an empty salt, the extract step depends only on the seed bytes, which may be of any
    // length.
    const HkdfSha256 hkdf(Bytes{}, seed);
    std::string info(label);
    info += "_block_";
    const std::size_t label_len = info.size();
    std::size_t offset = 0;
    // Example: length 10000 takes two blocks, 8160 bytes under label_block_0 and 1840 under
    // label_block_1; a length of 5000 yields the first 5000 of those same bytes.
    for (std::uint64_t k = 0; offset < length; ++k) {
        // Each block comes from its own info string, capped at the single-expansion limit.
        const std::size_t n = std::min(kHkdfSha256MaxOutput, length - offset);
        // Cutting back to label_len keeps the shared prefix and replaces only the previous block
        // number.
        info.resize(label_len);
        info += std::to_string(k);
        if (!hkdf.expand_into(as_bytes(info), std::span<std::uint8_t>(out.data() + offset, n)))
            throw std::logic_error("HKDF expansion within its output limit failed");
        offset += n;
    }
    // On success, the bytes go to the caller instead of being wiped.
    wipe_out.release();
    return out;
}

// The raw 32 key bytes are hashed with no label or salt.
std::string compute_auth_key_hash(KeyRef auth_key) { return hex_encode(sha256(Bytes(auth_key))); }

}  // namespace qm::vault
