// Random bytes from OpenSSL's DRBG, which the kernel seeds.
#include "brindlecap/crypto/random.h"

#include "brindlecap/crypto/hex.h"
#include "brindlecap/crypto/ssl_ptr.h"

#include <openssl/rand.h>

namespace brindlecap {

// Draws bytes through RAND_bytes and hands them out raw or as hexadecimal text; a failed draw
// returns an error, never the buffer.
result<bytes> randomBytes(size_t n) {
  bytes out(n);
  // Drops errors that earlier OpenSSL calls left on this thread's queue, so they cannot pass for
  // this draw's.
  ERR_clear_error();
  if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1)
    return failWith(sslErrorText("random source failed"));
  return out;
}

result<std::string> randomHex(size_t n) {
  auto raw = randomBytes(n);
  if (!raw) return std::unexpected(raw.error());
  return hexText(*raw, hexCase::upper);
}

}  // namespace brindlecap
