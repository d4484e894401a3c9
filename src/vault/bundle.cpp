/*
 * Reads, writes, derives and validates derived-bundle-v1 key bundles. The json_schema descriptors
 * let the json engine read BundleWire strictly and write bundles in declared member order. Key
 * members pass through read_key and write_key as 64 lowercase hex characters. parse_bundle_v1
 * reads the wire form, checks version and schema, moves the fields into a DerivedBundleV1 and runs
 * validate_bundle_v1. derive_bundle_from_mnemonic builds a bundle from a phrase through the seed,
 * key and wallet helpers, normalises the addresses to EIP-55 case and stamps the current time.
 */
#include "vault/bundle.hpp"

#include <array>
#include <cstdio>
#include <stdexcept>

#include "base/clock.hpp"
#include "vault/keys.hpp"
#include "vault/wallet.hpp"

namespace qm::vault {

namespace {

// Indexed by a nibble value from 0 to 15, giving the lowercase digit that parse_hex32 accepts
// back.
constexpr char kHexDigits[] = "0123456789abcdef";

// Reads a key member; parse_hex32's bare message becomes the reader's error at the reader's position.
Result<Key32> read_key(json::Reader& r) { return parse_hex32(r.string_ref()); }

void write_key(json::Writer& w, const Key32& key) {
    std::array<char, 64> text{};
    // Declared after `text`, so it runs before `text` goes away and the stack copy of the hex key
    // does not outlive the call.
    const WipeOnExit wipe_text(text.data(), text.size());
    for (std::size_t i = 0; i < 32; ++i) {
        // High nibble first: the byte 0xA5 becomes "a5".
        text[2 * i] = kHexDigits[key[i] >> 4];
        text[2 * i + 1] = kHexDigits[key[i] & 0x0F];
    }
    w.string(std::string_view(text.data(), text.size()));
}

template <class T>
auto key_field(std::string_view name, Key32 T::*member) {
    // Attaches the hex reader and writer, so every Key32 member uses exactly the form parse_hex32
    // accepts.
    return json::field(name, member).read_with(read_key).write_with(write_key);
}

}  // namespace

// ---- descriptors (found by argument-dependent lookup from the json engine) ----

inline const json::Record<VaultKeys>& json_schema(json::For<VaultKeys>) {
    // Built once on first use. DenyUnknownFields refuses stray keys, and the Secret flag marks a
    // record that holds key material.
    static const json::Record<VaultKeys> r{"VaultKeys", json::DenyUnknownFields | json::Secret,
                                           key_field("encryption_key", &VaultKeys::encryption_key),
                                           key_field("dedup_key", &VaultKeys::dedup_key),
                                           key_field("auth_key", &VaultKeys::auth_key),
                                           key_field("lsh_seed", &VaultKeys::lsh_seed)};
    return r;
}

inline const json::Tagged<SigningMaterial>& json_schema(json::For<SigningMaterial>) {
    // The "kind" member selects the alternative, and each alternative refuses unknown keys.
    static const json::Tagged<SigningMaterial> t{
        "SigningMaterial", "kind", json::DenyUnknownFields | json::Secret,
        json::alternative<OwnerEoa>("owner-eoa", key_field("private_key", &OwnerEoa::private_key),
                                    json::field("address", &OwnerEoa::address)),
        json::alternative<SessionKey>("session-key", key_field("private_key", &SessionKey::private_key),
                                      json::field("address", &SessionKey::address),
                                      json::field("grant", &SessionKey::grant))};
    return t;
}

inline const json::Record<AccountRef>& json_schema(json::For<AccountRef>) {
    static const json::Record<AccountRef> r{"AccountRef", json::DenyUnknownFields,
                                            json::field("smart_account", &AccountRef::smart_account),
                                            json::field("chain_id", &AccountRef::chain_id)};
    return r;
}

inline const json::Record<BundleWire>& json_schema(json::For<BundleWire>) {
    static const json::Record<BundleWire> r{"BundleWire", json::DenyUnknownFields,
                                            json::field("version", &BundleWire::version),
                                            json::field("schema", &BundleWire::schema),
                                            json::field("vault", &BundleWire::vault),
                                            json::field("signing", &BundleWire::signing),
                                            json::field("account", &BundleWire::account),
                                            json::field("provisioned_at", &BundleWire::provisioned_at),
                                            json::field("provisioned_by", &BundleWire::provisioned_by)};
    return r;
}

// ---- the format ----

Result<Key32> parse_hex32(std::string_view text) {
    // Length is checked before content, so a "0x"-prefixed 66-character key reports the length
    // message.
    if (text.size() != 64)
        return Error::parse("expected exactly 64 lowercase hex chars, got " + std::to_string(text.size()) +
                            " chars");
    Key32 out;
    for (std::size_t i = 0; i < 64; ++i) {
        const char c = text[i];
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else return Error::parse("key material must be lowercase hex with no 0x prefix");
        // An even index stores the high nibble and an odd index ORs in the low one. For "a5", i=0
        // gives 0xA0 and i=1 gives 0xA5.
        out[i / 2] = static_cast<std::uint8_t>(i % 2 == 0 ? v << 4 : out[i / 2] | v);
    }
    return out;
}

Result<BundleWire> read_bundle_wire(std::string_view json) { return json::read<BundleWire>(json); }

Result<SecretBuffer> bundle_to_json(const DerivedBundleV1& bundle) {
    // Sized up front so that the text never moves while it holds key material: a growing string would leave
    // copies of the keys behind in the blocks it frees. Fixed members take under 640 bytes; a string may grow
    // sixfold when escaped.
    std::size_t size = 768 + 6 * (bundle.account.smart_account.size() + bundle.provisioned_at.size() +
                                  bundle.provisioned_by.size() +
                                  std::visit([](const auto& m) { return m.address.size(); }, bundle.signing));
    // The grant is written once here only to learn its exact size, which is added to the reserve.
    if (const auto* session = std::get_if<SessionKey>(&bundle.signing)) size += json::write(session->grant).size();
    json::Writer w;
    w.reserve(size);
    // From the vault member on the text holds keys: it is wiped however this is left, an exception included.
    const struct WipeText {
        const json::Writer& w;
        // Locals are destroyed after the return value is built from the text, so the wipe happens
        // after the SecretBuffer has its copy.
        ~WipeText() { wipe(const_cast<char*>(w.str().data()), w.str().size()); }
    } wipe_text{w};
    w.begin_object();
    // Version and schema are written ahead of every other member, giving the canonical order
    // readers expect.
    w.member("version", kBundleVersion);
    w.member("schema", kBundleSchema);
    w.member("vault", bundle.vault);
    w.member("signing", bundle.signing);
    w.member("account", bundle.account);
    w.member("provisioned_at", bundle.provisioned_at);
    w.member("provisioned_by", bundle.provisioned_by);
    w.end_object();
    return SecretBuffer(w.str());
}

// ---- checks ----

std::string quoted_form(std::string_view text) {
    std::string out;
    // Exact for text with nothing to escape; escapes grow the string as needed.
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\0': out += "\\0"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
                    out += buf;
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
    return out;
}

namespace {

bool is_hex_digit(char c) noexcept {
    // Accepts upper case, unlike parse_hex32, because EIP-55 addresses are mixed-case.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Addresses are compared this way so that one differing only in checksum case still counts as the
// same account.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

const Key32& private_key_of(const SigningMaterial& s) {
    // Both alternatives carry private_key, and the returned reference points into the variant
    // itself.
    return std::visit([](const auto& m) -> const Key32& { return m.private_key; }, s);
}
const std::string& address_of(const SigningMaterial& s) {
    return std::visit([](const auto& m) -> const std::string& { return m.address; }, s);
}

Error grant_missing(std::string_view field) {
    return Error::invalid_input("session-key grant is missing required field \"" + std::string(field) + "\"");
}

Result<void> check_grant(const json::Value& grant, const std::string& smart_account, const std::string& signer,
                         std::uint64_t chain_id) {
    const json::Value* account = grant.find("account");
    // A missing account and a non-string account are both reported as missing.
    if (!account || !account->is_string()) return grant_missing("account");
    // Case is ignored here. Only account.smart_account itself is held to EIP-55 case, by the
    // earlier checks.
    if (!equal_ignoring_ascii_case(account->as_string(), smart_account))
        return Error::invalid_input("session-key grant.account (" + account->as_string() +
                                    ") does not match account.smart_account (" + smart_account + ")");
    const json::Value* grant_signer = grant.find("signer");
    if (!grant_signer || !grant_signer->is_string()) return grant_missing("signer");
    if (!equal_ignoring_ascii_case(grant_signer->as_string(), signer))
        return Error::invalid_input("session-key grant.signer (" + grant_signer->as_string() +
                                    ") does not match signing.address (" + signer + ")");
    const json::Value* domain = grant.find("domain");
    // Without a domain object the chain id is treated as absent.
    const json::Value* grant_chain = domain ? domain->find("chainId") : nullptr;
    // Only an integer token counts: "8453", -1 and 8453.0 are all treated as absent.
    const std::optional<std::uint64_t> id =
        grant_chain && grant_chain->is_integer() ? grant_chain->get_u64() : std::nullopt;
    if (!id) return grant_missing("domain.chainId");
    // Only an exact numeric match passes; any other value is reported with both numbers.
    if (*id != chain_id)
        return Error::invalid_input("session-key grant.domain.chainId (" + std::to_string(*id) +
                                    ") does not match account.chain_id (" + std::to_string(chain_id) + ")");
    return {};
}

}  // namespace

Result<void> require_valid_address(std::string_view value, std::string_view label) {
    // Also catches "0X": only a lowercase x counts as the prefix.
    if (value.size() < 2 || value[0] != '0' || value[1] != 'x')
        return Error::invalid_input(std::string(label) + " must be 0x-prefixed, got " + quoted_form(value));
    // 42 is "0x" plus 40 hex digits, 20 bytes. The loop stops at the first bad character.
    bool ok = value.size() == 42;
    for (std::size_t i = 2; ok && i < value.size(); ++i) ok = is_hex_digit(value[i]);
    if (!ok)
        return Error::invalid_input(std::string(label) + " is not a valid 20-byte hex address: " +
                                    quoted_form(value));
    return {};
}

Result<void> require_eip55_checksum(std::string_view value, std::string_view label) {
    Result<std::string> expected = to_eip55_checksum(value);
    // A value to_eip55_checksum cannot handle is reported with that function's own error, not with
    // this label.
    if (!expected) return std::move(expected).error();
    // Byte comparison, so an all-lowercase address fails whenever its checksum form has upper-case
    // letters.
    if (*expected != value)
        return Error::invalid_input(std::string(label) + " is not EIP-55 checksummed (expected " + *expected +
                                    ", got " + std::string(value) +
                                    ") \xE2\x80\x94 load-bearing for cross-client byte-equality parity, see "
                                    "derived-bundle-v1.md \xC2\xA7" "4.1");
    return {};
}

Result<void> require_bounded_provisioned_by(std::string_view slug) {
    // Empty or over-long slugs fail before any character is looked at.
    bool ok = !slug.empty() && slug.size() <= 32;
    for (std::size_t i = 0; ok && i < slug.size(); ++i) {
        const char c = slug[i];
        ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    }
    if (!ok)
        return Error::invalid_input(
            "provisioned_by must match ^[a-z0-9-]{1,32}$ (a short lowercase slug \xE2\x80\x94 \"spa\" | "
            "\"local-migration\" | \"external\" today, others may be added later), got " +
            quoted_form(slug));
    return {};
}

Result<void> validate_bundle_v1(const DerivedBundleV1& bundle) {
    const Key32& key = private_key_of(bundle.signing);
    const std::string& address = address_of(bundle.signing);

    // Any failure in deriving the address from the key is passed through unchanged.
    Result<std::array<std::uint8_t, 20>> derived = address_bytes_of_private_key(key.span());
    if (!derived) return std::move(derived).error();
    const std::string derived_address = to_checksum_address(*derived);
    // The key/address match comes before the format checks: a bundle whose address belongs to another key is
    // reported as tampered, whatever else is wrong with it.
    if (!equal_ignoring_ascii_case(address, derived_address))
        return Error::invalid_input("signing.address " + address +
                                    " does not match the address derived from signing.private_key (" +
                                    derived_address +
                                    ") \xE2\x80\x94 corrupt or tampered provisioning payload");

    // These run in a fixed order; the first failure is the one reported.
    if (auto r = require_valid_address(bundle.account.smart_account, "account.smart_account"); !r) return r;
    if (auto r = require_valid_address(address, "signing.address"); !r) return r;
    if (auto r = require_eip55_checksum(bundle.account.smart_account, "account.smart_account"); !r) return r;
    if (auto r = require_eip55_checksum(address, "signing.address"); !r) return r;
    if (auto r = require_bounded_provisioned_by(bundle.provisioned_by); !r) return r;

    // An owner-eoa signer has no grant, so it is done once the slug passes.
    if (const auto* session = std::get_if<SessionKey>(&bundle.signing))
        return check_grant(session->grant, bundle.account.smart_account, address, bundle.account.chain_id);
    return {};
}

Result<DerivedBundleV1> parse_bundle_v1(std::string_view json) {
    Result<BundleWire> wire = read_bundle_wire(json);
    // Every reader failure is wrapped with the same prefix, keeping the reader's own text after
    // it.
    if (!wire) return Error::parse("malformed bundle JSON: " + wire.error().message());
    // Version is tested before schema, so a bundle wrong in both reports its version.
    if (wire->version != kBundleVersion)
        return Error::parse("unsupported bundle version " + std::to_string(wire->version) + " (expected " +
                            std::to_string(kBundleVersion) +
                            ") \xE2\x80\x94 refusing to guess, never a silent downgrade");
    if (wire->schema != kBundleSchema)
        return Error::parse("unsupported bundle schema " + quoted_form(wire->schema) + " (expected " +
                            quoted_form(kBundleSchema) + ")");
    // The wire form is not used after this, so its strings and keys are moved rather than copied.
    DerivedBundleV1 bundle{std::move(wire->vault), std::move(wire->signing), std::move(wire->account),
                           std::move(wire->provisioned_at), std::move(wire->provisioned_by)};
    if (auto r = validate_bundle_v1(bundle); !r) return std::move(r).error();
    return bundle;
}

Result<DerivedBundleV1> derive_bundle_from_mnemonic(std::string_view mnemonic, std::uint64_t chain_id,
                                                    std::string_view provisioned_by, std::string_view smart_account) {
    // The slug is checked before the phrase is looked at.
    if (auto r = require_bounded_provisioned_by(provisioned_by); !r) return std::move(r).error();

    // One seed serves the vault keys and the account; the LSH seed derivation validates and stretches the phrase
    // again on its own.
    Result<Seed64> seed = seed_from_mnemonic(mnemonic);
    if (!seed) return std::move(seed).error();
    DerivedKeys keys = derive_keys_from_seed(*seed);
    Result<Key32> lsh_seed = derive_lsh_seed(mnemonic, keys.salt.span());
    if (!lsh_seed) return std::move(lsh_seed).error();
    Result<EthWallet> owner = derive_eoa_from_seed(seed->span());
    // Cleared before the owner result is checked, so the failing path clears the seed too.
    seed->clear();
    if (!owner) return std::move(owner).error();

    // Both addresses are put into checksum case, so a derived bundle passes validate_bundle_v1's
    // exact-case checks.
    Result<std::string> owner_address = to_eip55_checksum(owner->address);
    if (!owner_address) return std::move(owner_address).error();
    Result<std::string> account = to_eip55_checksum(smart_account);
    if (!account) return std::move(account).error();

    std::optional<std::string> now = format_rfc3339_seconds_z(now_unix_seconds());
    // A clock outside the years 0000 to 9999 is thrown, not returned as a Result error.
    if (!now) throw std::runtime_error("the system clock is outside the years 0000 to 9999");

    return DerivedBundleV1{
        VaultKeys{std::move(keys.encryption_key), std::move(keys.dedup_key), std::move(keys.auth_key),
                  std::move(*lsh_seed)},
        OwnerEoa{std::move(owner->private_key), std::move(*owner_address)},
        AccountRef{std::move(*account), chain_id},
        std::move(*now),
        std::string(provisioned_by),
    };
}

}  // namespace qm::vault
