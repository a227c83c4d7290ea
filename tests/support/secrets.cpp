// The secrets named with OpenSSL directly, then one case-blind search for each.
#include "tests/support/secrets.h"

#include "tests/support/digests.h"
#include "tests/support/documents.h"
#include "tests/support/simulator.h"
#include "tests/support/vectors.h"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

namespace brindlecap::testing {
namespace {

std::string unquoted(std::string quoted) { return quoted.substr(1, quoted.size() - 2); }

void addPasswordSecrets(std::string_view password, std::vector<std::string>& out) {
  out.emplace_back(password);
  out.push_back(unquoted(boost::json::serialize(boost::json::string(password))));
  out.push_back(unquoted(jsonText(password)));
  for (const EVP_MD* md : {EVP_md5(), EVP_sha1(), EVP_sha256()}) out.push_back(digestHex(md, password, false));
  // The TPAP candidates: lower-case MD5 and upper-case SHA-256 hex, each
  // taken through SHA-1 by the "password_shadow" transform.
  for (const std::string& candidate : {digestHex(EVP_md5(), password, false), digestHex(EVP_sha256(), password, true)})
    out.push_back(digestHex(EVP_sha1(), candidate, false));
}

}  // namespace

std::vector<std::string> secretTexts(std::initializer_list<std::string_view> passwords,
                                     const std::vector<boost::json::object>& records) {
  std::vector<std::string> secrets;
  for (std::string_view password : passwords) addPasswordSecrets(password, secrets);
  for (const auto& line : records) {
    secrets.push_back(recordText(line, "hashed_pass"));
    for (const char* key : {"key_hex", "iv_hex"}) {
      const std::string hex = recordText(line, key);
      if (hex.empty()) continue;
      secrets.push_back(hex);
      secrets.push_back(base64Of(hexBytes(hex)));
    }
  }
  std::erase_if(secrets, [](const std::string& s) { return s.empty(); });
  return secrets;
}

void expectNoSecrets(const runOutcome& outcome, std::initializer_list<std::string_view> passwords,
                     const std::vector<boost::json::object>& records) {
  std::vector<std::string> secrets = secretTexts(passwords, records);
  for (const auto& line : records) {
    // What travels only on the wire: the session token in a command's path,
    // the secure login's nonces, the TPAP login's random value, and every
    // body the driver sent (too short a text could turn up by chance).
    if (const std::string target = recordText(line, "target"); target.starts_with("/stok=") && target.ends_with("/ds"))
      secrets.push_back(target.substr(6, target.size() - 9));
    for (const char* key : {"cnonce", "nonce", "user_random", "body", "body_base64"}) {
      std::string text = recordText(line, key);
      if (text.size() >= 6) secrets.push_back(std::move(text));
    }
  }
  const std::string printed = lowered(outcome.out + outcome.err);
  for (const auto& secret : secrets) {
    if (secret.empty()) continue;
    EXPECT_EQ(printed.find(lowered(secret)), std::string::npos) << "secret in the output: " << secret;
  }
}

}  // namespace brindlecap::testing
