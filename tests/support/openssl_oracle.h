// What the tests' and benchmarks' OpenSSL oracles share: OpenSSL's own error
// text for a call that failed, and input pointers every OpenSSL 3.0 release
// reads the same way.
#pragma once

#include <openssl/err.h>
#include <openssl/provider.h>

#include <cstdint>
#include <span>
#include <string>

namespace brindlecap::testing {

// Every entry of OpenSSL's error queue as ERR_error_string_n writes it, joined
// by "; " (the queue is emptied), or a note that nothing was queued.
inline std::string opensslErrors() {
  std::string out;
  while (unsigned long code = ERR_get_error()) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    if (!out.empty()) out += "; ";
    out += text;
  }
  return out.empty() ? std::string("OpenSSL queued no error") : out;
}

// The bytes' address, or a valid address when there are none. OpenSSL 3.0
// reads a null input unlike an empty one in places, and differently across
// releases: 3.0.19 takes a CCM update with a null input as the length-setting
// call and never computes the tag, and HKDF refuses a null salt or key. So an
// oracle never hands OpenSSL a null pointer for empty input.
inline const uint8_t* inputPointer(std::span<const uint8_t> data) {
  static const uint8_t kNothing = 0;
  return data.empty() ? &kNothing : data.data();
}

// While it lives, this thread's default library context is one whose only
// provider is OpenSSL's null provider, so that every algorithm fetch fails
// (digests, HMAC, ciphers, the random generator) while the low-level calls
// and the curve arithmetic, which fetch nothing, still work: the way to make
// a digest fail in a test without a seam in the product.
class withoutAlgorithms {
 public:
  withoutAlgorithms()
      : context_(OSSL_LIB_CTX_new()),
        provider_(OSSL_PROVIDER_load(context_, "null")),
        previous_(OSSL_LIB_CTX_set0_default(context_)) {}
  ~withoutAlgorithms() {
    OSSL_LIB_CTX_set0_default(previous_);
    OSSL_PROVIDER_unload(provider_);
    OSSL_LIB_CTX_free(context_);
    ERR_clear_error();
  }
  withoutAlgorithms(const withoutAlgorithms&) = delete;
  withoutAlgorithms& operator=(const withoutAlgorithms&) = delete;

  // Whether the switch happened; a test asserts it first.
  [[nodiscard]] bool active() const { return context_ != nullptr && provider_ != nullptr && previous_ != nullptr; }

 private:
  OSSL_LIB_CTX* context_;
  OSSL_PROVIDER* provider_;
  OSSL_LIB_CTX* previous_;
};

}  // namespace brindlecap::testing
