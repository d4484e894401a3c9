#include "base/libcrypto.hpp"

#include <openssl/crypto.h>
#include <openssl/provider.h>

namespace qm {

OSSL_LIB_CTX* libcrypto_context() noexcept {
    static OSSL_LIB_CTX* const context = [] {
        OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
        // The default provider is compiled into libcrypto: loading it opens no file.
        if (ctx != nullptr && OSSL_PROVIDER_load(ctx, "default") == nullptr) {
            OSSL_LIB_CTX_free(ctx);
            ctx = nullptr;
        }
        return ctx;
    }();
    return context;
}

}  // namespace qm
