// Digests and encodings as the tests compute them, with OpenSSL directly, to
// name the secrets that must never appear in what the driver prints.
#pragma once

#include "tests/support/openssl_oracle.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecap::testing {

// Two hexadecimal digits per byte, in upper or lower case.
inline std::string hexOf(const unsigned char* data, size_t size, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

// The digest of the text's bytes in hexadecimal; "", after a test failure
// with OpenSSL's error text, when OpenSSL fails.
inline std::string digestHex(const EVP_MD* md, std::string_view text, bool upper) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), out, &size, md, nullptr) != 1) {
    ADD_FAILURE() << "OpenSSL digest failed: " << opensslErrors();
    return {};
  }
  return hexOf(out, size, upper);
}

// The text with ASCII letters in lower case.
inline std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The bytes in standard base64.
inline std::string base64Of(const std::vector<unsigned char>& data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// The bytes of a standard base64 text; empty when OpenSSL refuses it.
inline std::vector<unsigned char> bytesOfBase64(std::string_view text) {
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return {};
  size_t size = static_cast<size_t>(n);
  // EVP_DecodeBlock counts the padding as bytes.
  if (text.ends_with("==")) size -= 2;
  else if (text.ends_with("=")) size -= 1;
  out.resize(size);
  return out;
}

}  // namespace brindlecap::testing
