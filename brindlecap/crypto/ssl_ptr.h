// Owning pointers for OpenSSL objects, one deleter per type.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>

namespace brindlecap {

template <typename T>
struct sslDeleter;

template <> struct sslDeleter<EVP_MD_CTX> { void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); } };
template <> struct sslDeleter<EVP_CIPHER_CTX> { void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); } };
template <> struct sslDeleter<EVP_MAC> { void operator()(EVP_MAC* p) const { EVP_MAC_free(p); } };
template <> struct sslDeleter<EVP_MAC_CTX> { void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); } };
template <> struct sslDeleter<EVP_KDF> { void operator()(EVP_KDF* p) const { EVP_KDF_free(p); } };
template <> struct sslDeleter<EVP_KDF_CTX> { void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); } };
template <> struct sslDeleter<EVP_PKEY> { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
template <> struct sslDeleter<EVP_PKEY_CTX> { void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); } };
template <> struct sslDeleter<BIGNUM> { void operator()(BIGNUM* p) const { BN_clear_free(p); } };
template <> struct sslDeleter<BN_CTX> { void operator()(BN_CTX* p) const { BN_CTX_free(p); } };
template <> struct sslDeleter<EC_GROUP> { void operator()(EC_GROUP* p) const { EC_GROUP_free(p); } };
template <> struct sslDeleter<EC_POINT> { void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); } };
template <> struct sslDeleter<SSL_CTX> { void operator()(SSL_CTX* p) const { SSL_CTX_free(p); } };
template <> struct sslDeleter<SSL> { void operator()(SSL* p) const { SSL_free(p); } };

template <typename T>
using sslPtr = std::unique_ptr<T, sslDeleter<T>>;

// The reason text of the earliest entry of OpenSSL's error queue, the first
// one the failing call recorded (ERR_get_error takes entries oldest first);
// the queue is then cleared. The fallback when the queue is empty or the
// entry has no reason text.
[[nodiscard]] inline std::string sslErrorText(const char* fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? std::string(reason) : std::string(fallback);
}

}  // namespace brindlecap
