// The externally owned account derived from a recovery phrase.
#include "python/args.hpp"
#include "vault/wallet.hpp"

namespace py = qm::py;
namespace vault = qm::vault;

QM_FUNCTION(derive_eoa, "derive_eoa(mnemonic)",
            "Derive an Ethereum EOA wallet from a BIP-39 mnemonic via BIP-44 path m/44'/60'/0'/0/0 (the standard\n"
            "Ethereum path).\n\n"
            "Returns a JSON string with `private_key` (64 lower-case hex digits, no 0x) and `address`.") {
    // The mnemonic text goes straight to derive_eoa; an invalid phrase surfaces as a Python error
    // through value_or_raise.
    std::string_view mnemonic = args.text(0);
    vault::EthWallet wallet = py::value_or_raise(vault::derive_eoa(mnemonic));
    // The JSON carrying the private key is built into a SecretBuffer, and only its view is copied
    // out into the Python string.
    qm::SecretBuffer json = vault::eth_wallet_to_json(wallet);
    return py::str(json.view());
}

QM_FUNCTION(derive_eoa_address, "derive_eoa_address(mnemonic)",
            "Derive only the Ethereum address of the EOA at m/44'/60'/0'/0/0 from a BIP-39 mnemonic.\n\n"
            "Returns \"0x\" followed by 40 lower-case hex digits.") {
    std::string_view mnemonic = args.text(0);
    // The full derivation runs, including the private key, but only the address field is returned.
    vault::EthWallet wallet = py::value_or_raise(vault::derive_eoa(mnemonic));
    return py::str(wallet.address);
}
