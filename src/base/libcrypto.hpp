// The library context from which every libcrypto algorithm of this module is fetched.
//
// libcrypto's default context reads the system configuration file (openssl.cnf, or the file that OPENSSL_CONF
// names) on first use, and that file can swap or restrict providers. This module fetches from a context of its
// own instead, holding only the built-in default provider: it never causes the file to be read, and whatever the
// file says does not change what the module computes. The process's default context, which the host's own OpenSSL
// users share, is left untouched.
#pragma once

#include <openssl/types.h>

namespace qm {

// Created on first use, thread-safely, and kept for the life of the process. Null only when libcrypto could not
// create it (out of memory); fetching from null would fall back to the default context, so callers treat null as
// "algorithm unavailable".
OSSL_LIB_CTX* libcrypto_context() noexcept;

}  // namespace qm
