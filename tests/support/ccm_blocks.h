// AES-CCM computed block by block, one AES call per 16 bytes, with the
// channel's parameters (12-byte nonce, 16-byte tag, no associated data): the
// mode's definition, which the product's bulk paths are held to by the
// tests, the fuzz target and the benchmark. It needs nothing of the driver
// but its types and OpenSSL's AES block, so each of them can include it.
#pragma once

#include "brindlecap/bytes.h"
#include "brindlecap/crypto/ccm.h"
#include "brindlecap/crypto/ssl_ptr.h"
#include "brindlecap/failure.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>

namespace brindlecap::testing {

inline constexpr size_t kCCMNonceSize = 12;
inline constexpr size_t kCCMTagSize = 16;
inline constexpr size_t kCCMMaxMessage = size_t{1} << 24;

// AES as the mode uses it, through an EVP ECB context: encrypt 16 bytes of
// src into dst (which may be the same buffer).
class cipherBlock {
 public:
  explicit cipherBlock(sslPtr<EVP_CIPHER_CTX> ctx) : ctx_(std::move(ctx)) {}
  void Encrypt(uint8_t* dst, const uint8_t* src) const {
    int written = 0;
    EVP_EncryptUpdate(ctx_.get(), dst, &written, src, 16);
  }

 private:
  sslPtr<EVP_CIPHER_CTX> ctx_;
};

// AES made from the key; fails as the product's CCM does: "invalid AES key
// size N" unless the key has 16, 24 or 32 bytes, or OpenSSL's error.
inline result<std::unique_ptr<cipherBlock>> newAESCipher(std::span<const uint8_t> key) {
  const EVP_CIPHER* ecb = key.size() == 16   ? EVP_aes_128_ecb()
                          : key.size() == 24 ? EVP_aes_192_ecb()
                          : key.size() == 32 ? EVP_aes_256_ecb()
                                             : nullptr;
  if (ecb == nullptr) return failWith("invalid AES key size " + std::to_string(key.size()));
  ERR_clear_error();
  sslPtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), ecb, nullptr, key.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return failWith(sslErrorText("cannot make the AES cipher"));
  }
  return std::make_unique<cipherBlock>(std::move(ctx));
}

// The flags byte, the nonce (zero-filled when short) and the low 24 bits of
// value in the last three bytes: B0 with the length, or a counter block.
inline block16 ccmFormatBlock(uint8_t flags, std::span<const uint8_t> nonce, uint32_t value) {
  block16 out{};
  out[0] = flags;
  std::memcpy(out.data() + 1, nonce.data(), std::min(nonce.size(), kCCMNonceSize));
  out[13] = static_cast<uint8_t>(value >> 16);
  out[14] = static_cast<uint8_t>(value >> 8);
  out[15] = static_cast<uint8_t>(value);
  return out;
}

// One CBC-MAC step: state = E(state XOR value).
inline void ccmMACBlock(const cipherBlock& block, block16& state, const block16& value) {
  for (size_t i = 0; i < state.size(); ++i) state[i] ^= value[i];
  block.Encrypt(state.data(), state.data());
}

// The CBC-MAC value of plain before masking: B0 (flags 0x3A, the nonce, the
// length), then the plaintext in zero-filled 16-byte pieces.
inline block16 ccmMAC(const cipherBlock& block, std::span<const uint8_t> nonce, std::span<const uint8_t> plain) {
  block16 state{};
  ccmMACBlock(block, state, ccmFormatBlock(0x3A, nonce, static_cast<uint32_t>(plain.size())));
  for (size_t offset = 0; offset < plain.size(); offset += 16) {
    block16 piece{};
    std::memcpy(piece.data(), plain.data() + offset, std::min<size_t>(16, plain.size() - offset));
    ccmMACBlock(block, state, piece);
  }
  return state;
}

// E(A_counter), the counter block with flags 0x02, the nonce and the low 24
// bits of the counter.
inline block16 ccmCounterBlock(const cipherBlock& block, std::span<const uint8_t> nonce, uint32_t counter) {
  block16 a = ccmFormatBlock(0x02, nonce, counter);
  block.Encrypt(a.data(), a.data());
  return a;
}

// in XOR the key stream of counters 1, 2, 3 ... into out.
inline void ccmApplyKeyStream(const cipherBlock& block, std::span<const uint8_t> nonce, std::span<const uint8_t> in,
                              uint8_t* out) {
  uint32_t counter = 1;
  for (size_t offset = 0; offset < in.size(); offset += 16, ++counter) {
    const block16 stream = ccmCounterBlock(block, nonce, counter);
    const size_t n = std::min<size_t>(16, in.size() - offset);
    for (size_t i = 0; i < n; ++i) out[offset + i] = in[offset + i] ^ stream[i];
  }
}

inline block16 ccmMaskedTag(const cipherBlock& block, std::span<const uint8_t> nonce,
                            std::span<const uint8_t> plain) {
  block16 tag = ccmMAC(block, nonce, plain);
  const block16 s0 = ccmCounterBlock(block, nonce, 0);
  for (size_t i = 0; i < tag.size(); ++i) tag[i] ^= s0[i];
  return tag;
}

// ccmEncrypt by the definition, with its errors in its order.
inline result<ccmSealed> ccmEncryptByBlocks(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                            std::span<const uint8_t> plain) {
  auto block = newAESCipher(key);
  if (!block) return std::unexpected(block.error());
  if (nonce.size() != kCCMNonceSize || plain.size() >= kCCMMaxMessage) return failWith("invalid CCM input");
  ccmSealed sealed;
  sealed.tag = ccmMaskedTag(**block, nonce, plain);
  sealed.ciphertext.resize(plain.size());
  ccmApplyKeyStream(**block, nonce, plain, sealed.ciphertext.data());
  return sealed;
}

// ccmDecrypt by the definition, with its errors in its order.
inline result<bytes> ccmDecryptByBlocks(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                        std::span<const uint8_t> ciphertext, std::span<const uint8_t> tag) {
  auto block = newAESCipher(key);
  if (!block) return std::unexpected(block.error());
  if (nonce.size() != kCCMNonceSize || tag.size() != kCCMTagSize || ciphertext.size() >= kCCMMaxMessage) {
    return failWith("invalid CCM response");
  }
  bytes plain(ciphertext.size());
  ccmApplyKeyStream(**block, nonce, ciphertext, plain.data());
  const block16 expected = ccmMaskedTag(**block, nonce, plain);
  if (CRYPTO_memcmp(expected.data(), tag.data(), kCCMTagSize) != 0) {
    return failWith("camera response failed CCM authentication");
  }
  return plain;
}

}  // namespace brindlecap::testing
