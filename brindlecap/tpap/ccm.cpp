// CCM around AES block encryption, with the channel's fixed parameters.
#include "brindlecap/tpap/ccm.h"

#include "brindlecap/crypto/ssl_ptr.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace brindlecap {
namespace {

constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// The 3-byte length field caps a message below 2^24 bytes.
constexpr size_t kMaxMessage = size_t{1} << 24;

// AES through an EVP ECB context with padding off, one block per call. This
// measures about six times faster per block than OpenSSL's AES_encrypt,
// which does not use the CPU's AES instructions, and is free of its
// table-lookup timing.
class aesBlock final : public cipherBlock {
 public:
  explicit aesBlock(sslPtr<EVP_CIPHER_CTX> ctx) : ctx_(std::move(ctx)) {}

  void Encrypt(uint8_t* dst, const uint8_t* src) const override {
    int written = 0;
    // An ECB context that accepted its key encrypts whole blocks without
    // failing; there is nothing the mode could do with a failure here.
    EVP_EncryptUpdate(ctx_.get(), dst, &written, src, 16);
  }

 private:
  // The context holds the key schedule; EVP_CIPHER_CTX_free cleanses it.
  sslPtr<EVP_CIPHER_CTX> ctx_;
};

// The nonce into bytes 1 to 12 of a B0 or counter block. The public helpers
// take any span, so a short nonce is zero-filled rather than over-read.
void placeNonce(block16& block, std::span<const uint8_t> nonce) {
  std::memcpy(block.data() + 1, nonce.data(), std::min(nonce.size(), kNonceSize));
}

void placeLow24(block16& block, uint32_t value) {
  block[13] = static_cast<uint8_t>(value >> 16);
  block[14] = static_cast<uint8_t>(value >> 8);
  block[15] = static_cast<uint8_t>(value);
}

// in XOR the counter-mode key stream (counters 1, 2, 3 ...) into out.
void applyKeyStream(const cipherBlock& block, std::span<const uint8_t> nonce, std::span<const uint8_t> in,
                    uint8_t* out) {
  uint32_t counter = 1;
  block16 stream{};
  for (size_t offset = 0; offset < in.size(); offset += 16, ++counter) {
    stream = ccmCounterBlock(block, nonce, counter);
    size_t n = std::min<size_t>(16, in.size() - offset);
    for (size_t i = 0; i < n; ++i) out[offset + i] = in[offset + i] ^ stream[i];
  }
  OPENSSL_cleanse(stream.data(), stream.size());
}

block16 maskedTag(const cipherBlock& block, std::span<const uint8_t> nonce, std::span<const uint8_t> plain) {
  block16 tag = ccmMAC(block, nonce, plain);
  block16 s0 = ccmCounterBlock(block, nonce, 0);
  for (size_t i = 0; i < tag.size(); ++i) tag[i] ^= s0[i];
  return tag;
}

}  // namespace

result<std::unique_ptr<cipherBlock>> newAESCipher(std::span<const uint8_t> key) {
  const EVP_CIPHER* cipher = nullptr;
  if (key.size() == 16) cipher = EVP_aes_128_ecb();
  if (key.size() == 24) cipher = EVP_aes_192_ecb();
  if (key.size() == 32) cipher = EVP_aes_256_ecb();
  if (cipher == nullptr) return failWith("invalid AES key size " + std::to_string(key.size()));
  ERR_clear_error();
  sslPtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return failWith(sslErrorText("cannot make the AES cipher"));
  if (EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return failWith(sslErrorText("cannot make the AES cipher"));
  }
  return std::make_unique<aesBlock>(std::move(ctx));
}

result<ccmSealed> ccmEncrypt(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                             std::span<const uint8_t> plain) {
  auto block = newAESCipher(key);
  if (!block) return std::unexpected(block.error());
  if (nonce.size() != kNonceSize || plain.size() >= kMaxMessage) return failWith("invalid CCM input");

  ccmSealed sealed;
  sealed.tag = maskedTag(**block, nonce, plain);
  sealed.ciphertext.resize(plain.size());
  applyKeyStream(**block, nonce, plain, sealed.ciphertext.data());
  return sealed;
}

result<bytes> ccmDecrypt(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                         std::span<const uint8_t> ciphertext, std::span<const uint8_t> tag) {
  auto block = newAESCipher(key);
  if (!block) return std::unexpected(block.error());
  // No genuine message reaches 2^24 bytes; a longer one would run the 24-bit
  // counter into the tag mask's counter 0 and a truncated length into B0.
  if (nonce.size() != kNonceSize || tag.size() != kTagSize || ciphertext.size() >= kMaxMessage) {
    return failWith("invalid CCM response");
  }

  bytes plain(ciphertext.size());
  applyKeyStream(**block, nonce, ciphertext, plain.data());
  block16 expected = maskedTag(**block, nonce, plain);
  bool authentic = CRYPTO_memcmp(expected.data(), tag.data(), kTagSize) == 0;
  OPENSSL_cleanse(expected.data(), expected.size());
  if (!authentic) {
    if (!plain.empty()) OPENSSL_cleanse(plain.data(), plain.size());
    return failWith("camera response failed CCM authentication");
  }
  return plain;
}

block16 ccmMAC(const cipherBlock& block, std::span<const uint8_t> nonce, std::span<const uint8_t> plain) {
  block16 first{};
  first[0] = 0x3A;
  placeNonce(first, nonce);
  placeLow24(first, static_cast<uint32_t>(plain.size()));
  block16 state{};
  ccmMACBlock(block, state, first);
  size_t whole = plain.size() / 16 * 16;
  block16 piece;
  for (size_t offset = 0; offset < whole; offset += 16) {
    std::memcpy(piece.data(), plain.data() + offset, 16);
    ccmMACBlock(block, state, piece);
  }
  if (whole < plain.size()) {
    piece.fill(0);
    std::memcpy(piece.data(), plain.data() + whole, plain.size() - whole);
    ccmMACBlock(block, state, piece);
  }
  OPENSSL_cleanse(piece.data(), piece.size());
  return state;
}

void ccmMACBlock(const cipherBlock& block, block16& state, const block16& value) {
  for (size_t i = 0; i < state.size(); ++i) state[i] ^= value[i];
  block.Encrypt(state.data(), state.data());
}

block16 ccmCounterBlock(const cipherBlock& block, std::span<const uint8_t> nonce, uint32_t counter) {
  block16 a{};
  a[0] = 0x02;
  placeNonce(a, nonce);
  placeLow24(a, counter);
  block.Encrypt(a.data(), a.data());
  return a;
}

}  // namespace brindlecap
