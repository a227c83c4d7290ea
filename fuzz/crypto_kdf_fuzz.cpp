// PBKDF2 on any password, salt, small count and length: the path the driver
// takes, the one-chain path and, where the CPU has SHA-256 instructions, the
// interleaved path must give the same bytes as OpenSSL's PKCS5_PBKDF2_HMAC.
#include "brindlecap/bytes.h"
#include "brindlecap/crypto/kdf.h"
#include "brindlecap/crypto/kdf_detail.h"
#include "fuzz/check.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace {

using namespace brindlecap;
using fuzzing::check;

bool same(const secretBytes& a, const secretBytes& b) {
  return std::equal(a.view().begin(), a.view().end(), b.view().begin(), b.view().end());
}

}  // namespace

// Input: the count as a signed byte (0 and below act as 1), the length in
// bytes (0 to 255, up to eight blocks), where the password ends, then the
// password and the salt.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return -1;
  const int64_t iterations = static_cast<int8_t>(data[0]);
  const int64_t length = data[1];
  std::span<const uint8_t> rest(data + 3, size - 3);
  const size_t split = data[2] % (rest.size() + 1);
  std::span<const uint8_t> password = rest.first(split);
  std::span<const uint8_t> salt = rest.subspan(split);

  secretBytes oneChain = detail::pbkdf2SHA256OneChain(password, salt, iterations, length);
  check(oneChain.size() == static_cast<size_t>(length), "one-chain length");
  check(same(pbkdf2SHA256(password, salt, iterations, length), oneChain), "driver path differs from one chain");
  if (detail::pbkdf2InterleavedAvailable()) {
    check(same(detail::pbkdf2SHA256Interleaved(password, salt, iterations, length), oneChain),
          "interleaved path differs from one chain");
  }
  if (length > 0) {
    secretBytes expected;
    expected.resize(static_cast<size_t>(length));
    const int count = static_cast<int>(std::max<int64_t>(iterations, 1));
    check(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(rest.data()), static_cast<int>(password.size()),
                            salt.data(), static_cast<int>(salt.size()), count, EVP_sha256(),
                            static_cast<int>(length), expected.data()) == 1,
          "openssl pbkdf2 failed");
    check(same(oneChain, expected), "one chain differs from openssl");
  }
  return 0;
}
