/* The floor under decrypt_and_rerank: opening each fact's two envelopes (its text and its embedding) exactly as
 * the function does, and nothing else. Envelopes of 1 KiB of ciphertext and more are opened with OpenSSL's
 * ChaCha20-Poly1305 under libsodium's HChaCha20 subkey of the nonce's first 16 bytes (one cipher context reused
 * for every message), smaller ones with libsodium's XChaCha20-Poly1305. The envelopes come already decoded from
 * hex and base64, and no UTF-8 check follows, so the floor is the cipher work alone.
 * bench_retrieval.py builds this as a shared library and calls open_envelopes() once per timed run. */
#include <openssl/evp.h>
#include <sodium.h>

#include <limits.h>
#include <stddef.h>
#include <string.h>

enum { NONCE_BYTES = 24, TAG_BYTES = 16, OVERHEAD = NONCE_BYTES + TAG_BYTES, OPENSSL_FROM = 1024 };

static EVP_CIPHER_CTX *ctx;

/* 0 when ready; -1 when libsodium or OpenSSL's ChaCha20-Poly1305 is missing. */
int floor_init(void) {
    if (sodium_init() < 0) return -1;
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(NULL, "ChaCha20-Poly1305", NULL);
    ctx = EVP_CIPHER_CTX_new();
    if (cipher == NULL || ctx == NULL || EVP_DecryptInit_ex2(ctx, cipher, NULL, NULL, NULL) != 1) return -1;
    EVP_CIPHER_free(cipher); /* the context keeps its own reference */
    return 0;
}

static int open_one(const unsigned char *env, size_t len, const unsigned char *key, unsigned char *out) {
    if (len < OVERHEAD || len - OVERHEAD > INT_MAX) return -1;
    const size_t n = len - OVERHEAD;
    const unsigned char *nonce = env, *tag = env + NONCE_BYTES, *ct = env + OVERHEAD;
    if (n >= OPENSSL_FROM) {
        unsigned char subkey[32], iv[12] = {0};
        int got = 0, tail = 0;
        crypto_core_hchacha20(subkey, nonce, key, NULL);
        memcpy(iv + 4, nonce + 16, 8);
        const int keyed = EVP_DecryptInit_ex2(ctx, NULL, subkey, iv, NULL);
        sodium_memzero(subkey, sizeof subkey);
        if (keyed != 1 || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, TAG_BYTES, (void *)tag) != 1 ||
            EVP_DecryptUpdate(ctx, out, &got, ct, (int)n) != 1)
            return -1;
        return EVP_DecryptFinal_ex(ctx, out + got, &tail) == 1 ? 0 : -1;
    }
    return crypto_aead_xchacha20poly1305_ietf_decrypt_detached(out, NULL, ct, n, tag, NULL, 0, nonce, key);
}

/* Opens count envelopes (envelopes[i], lens[i] bytes) into out, which holds the largest; returns how many opened. */
size_t open_envelopes(const unsigned char *const *envelopes, const size_t *lens, size_t count,
                      const unsigned char *key, unsigned char *out) {
    size_t opened = 0;
    for (size_t i = 0; i < count; ++i) opened += open_one(envelopes[i], lens[i], key, out) == 0;
    return opened;
}
