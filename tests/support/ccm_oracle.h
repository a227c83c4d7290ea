// OpenSSL's AES-CCM as the tests' oracle, with the channel's parameters: a
// 12-byte nonce, a 16-byte tag and no associated data.
#pragma once

#include "brindlecap/bytes.h"
#include "brindlecap/crypto/ssl_ptr.h"
#include "tests/support/openssl_oracle.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <span>

namespace brindlecap::testing {

// AES-128, -192 or -256 in CCM mode, by the key's size.
inline const EVP_CIPHER* opensslCCMCipher(size_t keySize) {
  if (keySize == 24) return EVP_aes_192_ccm();
  if (keySize == 32) return EVP_aes_256_ccm();
  return EVP_aes_128_ccm();
}

// The ciphertext followed by the tag; nothing, after a test failure with
// OpenSSL's error text, when a call fails.
inline bytes opensslCCMSeal(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                            std::span<const uint8_t> plain) {
  sslPtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bytes out(plain.size() + 16);
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), opensslCCMCipher(key.size()), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, nullptr, static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, inputPointer(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, out.data() + plain.size()) != 1) {
    ADD_FAILURE() << "OpenSSL CCM encryption failed: " << opensslErrors();
    return {};
  }
  return out;
}

// The plaintext when the tag verifies, nothing when it does not; a failure to
// set OpenSSL up fails the test with its error text.
inline std::optional<bytes> opensslCCMOpen(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                           std::span<const uint8_t> ciphertext, std::span<const uint8_t> tag) {
  sslPtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  bytes out(ciphertext.size() + 1);  // one spare byte: never a null output for an empty message
  bytes expectedTag(tag.begin(), tag.end());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), opensslCCMCipher(key.size()), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(expectedTag.size()),
                          expectedTag.data()) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, nullptr, static_cast<int>(ciphertext.size())) != 1) {
    ADD_FAILURE() << "OpenSSL CCM decryption setup failed: " << opensslErrors();
    return std::nullopt;
  }
  if (EVP_DecryptUpdate(ctx.get(), out.data(), &len, inputPointer(ciphertext), static_cast<int>(ciphertext.size())) <=
      0)
    return std::nullopt;
  out.resize(ciphertext.size());
  return out;
}

}  // namespace brindlecap::testing
