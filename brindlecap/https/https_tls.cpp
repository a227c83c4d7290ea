// The TLS settings of every connection to the camera.
#include "brindlecap/https/https_parts.h"

#include <openssl/err.h>

namespace brindlecap {

namespace {

// OpenSSL's own default list with the SHA-1 schemes kept usable: older
// cameras sign their TLS 1.2 key exchange with nothing better.
constexpr const char* kSignatureAlgorithms =
    "ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512:ed25519:ed448:"
    "rsa_pss_pss_sha256:rsa_pss_pss_sha384:rsa_pss_pss_sha512:"
    "rsa_pss_rsae_sha256:rsa_pss_rsae_sha384:rsa_pss_rsae_sha512:"
    "RSA+SHA256:RSA+SHA384:RSA+SHA512:ECDSA+SHA224:RSA+SHA224:"
    "ECDSA+SHA1:RSA+SHA1";

std::unexpected<failure> setupFailure() {
  return stepFailure(kTLSSetupStep, sslErrorText("unknown error"));
}

}  // namespace

result<sslPtr<SSL_CTX>> newTLSContext() {
  // The system's OpenSSL configuration would change protocol floors and
  // cipher lists behind our back; the program never reads it.
  OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  ERR_clear_error();
  sslPtr<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return setupFailure();
  // Cameras in the field still speak TLS 1.0 and 1.1 with SHA-1 and small
  // keys, which only security level 0 lets through.
  if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_VERSION) != 1) return setupFailure();
  if (SSL_CTX_set_max_proto_version(ctx.get(), 0) != 1) return setupFailure();
  if (SSL_CTX_set_cipher_list(ctx.get(), "DEFAULT:@SECLEVEL=0") != 1) return setupFailure();
  if (SSL_CTX_set1_sigalgs_list(ctx.get(), kSignatureAlgorithms) != 1) return setupFailure();
  // The camera's certificate is self-signed and names no host we could
  // check; accepting it unverified is deliberate.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  // Old firmware lacks secure renegotiation, so such servers are accepted;
  // renegotiation itself is refused, and no session outlives its request.
  SSL_CTX_set_options(ctx.get(), SSL_OP_LEGACY_SERVER_CONNECT | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET |
                                     SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
  return ctx;
}

}  // namespace brindlecap
