// AES-128-CBC through OpenSSL's EVP cipher interface, with the padding done
// here so that its error texts are our own.
#include "brindlecap/crypto/cbc.h"

#include "brindlecap/crypto/cbc_detail.h"
#include "brindlecap/crypto/ssl_ptr.h"

#include <openssl/evp.h>

namespace brindlecap {
namespace {

constexpr size_t kBlock = 16;
constexpr size_t kKeyBytes = 16;

// PKCS#7 can only express pad lengths of 1 to 255.
constexpr size_t kMaxPadBlock = 255;

// Runs one whole-block CBC pass. EVP padding is switched off: the input is
// already a multiple of the block size, and an EVP padding failure would
// otherwise surface with OpenSSL's text instead of ours.
result<bytes> cbcPass(std::span<const uint8_t> in, std::span<const uint8_t> key, std::span<const uint8_t> iv,
                      bool encrypt) {
  // EVP reads the key and IV through bare pointers and would run past
  // shorter buffers, so their sizes are checked here; the texts are
  // OpenSSL's own reasons for these faults.
  if (key.size() != kKeyBytes) return failWith("invalid key length");
  if (iv.size() != kBlock) return failWith("invalid iv length");

  ERR_clear_error();
  sslPtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return failWith(sslErrorText("cipher context allocation failed"));
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1)
    return failWith(sslErrorText("cipher initialisation failed"));
  if (EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) return failWith(sslErrorText("cipher setup failed"));

  bytes out(in.size() + kBlock);
  int written = 0;
  int tail = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &written, in.data(), static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + written, &tail) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return failWith(sslErrorText("cipher operation failed"));
  }
  out.resize(static_cast<size_t>(written) + static_cast<size_t>(tail));
  return out;
}

}  // namespace

namespace detail {

bytes padPKCS7(std::span<const uint8_t> data, size_t blockSize) {
  bytes out(data.begin(), data.end());
  // A block size PKCS#7 cannot express leaves the data as it is; the cipher
  // then refuses the unaligned length rather than sending a wrong pad.
  if (blockSize == 0 || blockSize > kMaxPadBlock) return out;
  const size_t pad = blockSize - data.size() % blockSize;
  out.insert(out.end(), pad, static_cast<uint8_t>(pad));
  return out;
}

result<bytes> unpadPKCS7(std::span<const uint8_t> data, size_t blockSize) {
  if (blockSize == 0 || data.empty() || data.size() % blockSize != 0)
    return failWith("invalid encrypted response length");
  const size_t pad = data.back();
  if (pad == 0 || pad > blockSize || pad > data.size()) return failWith("invalid encrypted response padding");
  for (size_t i = data.size() - pad; i < data.size(); ++i)
    if (data[i] != pad) return failWith("invalid encrypted response padding");
  return bytes(data.begin(), data.end() - static_cast<std::ptrdiff_t>(pad));
}

}  // namespace detail

result<bytes> encryptCBC(std::span<const uint8_t> plain, std::span<const uint8_t> key,
                         std::span<const uint8_t> iv) {
  const bytes padded = detail::padPKCS7(plain, kBlock);
  return cbcPass(padded, key, iv, true);
}

result<bytes> decryptCBC(std::span<const uint8_t> cipher, std::span<const uint8_t> key,
                         std::span<const uint8_t> iv) {
  if (cipher.empty() || cipher.size() % kBlock != 0) return failWith("invalid encrypted response length");
  auto plain = cbcPass(cipher, key, iv, false);
  if (!plain) return std::unexpected(plain.error());
  return detail::unpadPKCS7(*plain, kBlock);
}

}  // namespace brindlecap
