// The credential transforms: SHA-256-crypt against the published vectors and
// libcrypt's crypt_r, the reading of its settings, and the lower-case hex
// digests. applyExtraCrypt's choices and errors are tested with the reading
// of the camera's description (protocol_tpap_login_test).
#include "brindlecap/tpap/crypt.h"
#include "brindlecap/tpap/crypt_detail.h"
#include "tests/support/case_tables.h"
#include "tests/support/openssl_oracle.h"
#include "tests/support/vectors.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace brindlecap {
namespace {

using detail::cryptOrder;
using testing::caseText;
using testing::vectorCases;

constexpr std::string_view kAlphabet = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// libcrypt's crypt_r, loaded at run time so that only this test depends on
// the library. Its data block is large, so it lives on the heap.
class libcrypt {
 public:
  libcrypt() {
    handle_ = dlopen("libcrypt.so.1", RTLD_NOW | RTLD_LOCAL);
    if (handle_ != nullptr) cryptR_ = reinterpret_cast<cryptFn>(dlsym(handle_, "crypt_r"));
  }
  ~libcrypt() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  libcrypt(const libcrypt&) = delete;
  libcrypt& operator=(const libcrypt&) = delete;

  [[nodiscard]] bool loaded() const { return cryptR_ != nullptr; }

  // The result, or nothing when crypt_r refuses the setting.
  [[nodiscard]] std::optional<std::string> crypt(const std::string& key, const std::string& setting) {
    std::vector<char> data(kDataSize, 0);
    const char* out = cryptR_(key.c_str(), setting.c_str(), data.data());
    if (out == nullptr || out[0] == '*') return std::nullopt;
    return std::string(out);
  }

 private:
  using cryptFn = char* (*)(const char*, const char*, void*);
  static constexpr size_t kDataSize = 1 << 17;  // above sizeof(struct crypt_data)
  void* handle_ = nullptr;
  cryptFn cryptR_ = nullptr;
};

std::string sha256Text(const std::string& s) {
  unsigned char out[32];
  unsigned int len = 0;
  if (EVP_Digest(s.data(), s.size(), out, &len, EVP_sha256(), nullptr) != 1) {
    ADD_FAILURE() << "OpenSSL SHA-256 failed: " << testing::opensslErrors();
    return {};
  }
  return std::string(reinterpret_cast<char*>(out), 32);
}

// The published algorithm written out plainly, one whole digest per step
// and per round. It is checked against crypt_r below, and then stands in for
// crypt_r on settings and keys that libcrypt refuses.
std::string plainSHA256Crypt(const std::string& key, const std::string& salt, int64_t rounds, bool showRounds) {
  auto cut = [](const std::string& d, size_t n) {
    std::string out;
    while (out.size() < n) out += d;
    return out.substr(0, n);
  };
  std::string b = sha256Text(key + salt + key);
  std::string aInput = key + salt + cut(b, key.size());
  for (size_t n = key.size(); n > 0; n >>= 1) aInput += (n & 1) ? b : key;
  std::string a = sha256Text(aInput);
  std::string dpInput;
  for (size_t i = 0; i < key.size(); ++i) dpInput += key;
  std::string p = cut(sha256Text(dpInput), key.size());
  std::string dsInput;
  for (int i = 0; i < 16 + static_cast<uint8_t>(a[0]); ++i) dsInput += salt;
  std::string s = cut(sha256Text(dsInput), salt.size());
  std::string c = a;
  for (int64_t i = 0; i < rounds; ++i) {
    std::string m = (i & 1) ? p : c;
    if (i % 3 != 0) m += s;
    if (i % 7 != 0) m += p;
    m += (i & 1) ? c : p;
    c = sha256Text(m);
  }
  std::string out = "$5$";
  if (showRounds) out += "rounds=" + std::to_string(rounds) + "$";
  out += salt + "$";
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i, v >>= 6) out += kAlphabet[v & 0x3f];
  };
  const int order[10][3] = {{0, 10, 20}, {21, 1, 11}, {12, 22, 2}, {3, 13, 23}, {24, 4, 14},
                            {15, 25, 5}, {6, 16, 26}, {27, 7, 17}, {18, 28, 8}, {9, 19, 29}};
  auto u = [&](int i) { return static_cast<uint32_t>(static_cast<uint8_t>(c[i])); };
  for (const auto& g : order) put((u(g[0]) << 16) | (u(g[1]) << 8) | u(g[2]), 4);
  put((u(31) << 8) | u(30), 3);
  return out;
}

std::string crypted(std::string_view key, std::string_view setting) {
  auto out = sha256Crypt(key, setting);
  if (!out) {
    ADD_FAILURE() << "sha256Crypt failed: " << out.error().message;
    return {};
  }
  return std::string(out->view());
}

std::string keyOf(size_t n) {
  std::string k;
  for (size_t i = 0; i < n; ++i) k += static_cast<char>('!' + (i * 7) % 90);
  return k;
}

TEST(sha256Crypt, reproducesPublishedVectors) {
  boost::json::array cases = vectorCases("sha256crypt.json");
  ASSERT_EQ(cases.size(), 7u);
  for (const boost::json::value& item : cases) {
    std::string setting = caseText(item, "setting");
    std::string key = caseText(item, "key");
    std::string expected = caseText(item, "expected");
    SCOPED_TRACE(setting);
    EXPECT_EQ(crypted(key, setting), expected);
    // Tampered: a key byte flipped, a byte added to the key or to the salt.
    std::string flipped = key;
    flipped[flipped.size() / 2] ^= 0x01;
    EXPECT_NE(crypted(flipped, setting), expected);
    EXPECT_NE(crypted(key + "x", setting), expected);
    std::string otherSalt = setting.substr(0, setting.rfind('$') + 1) + "x" + setting.substr(setting.rfind('$') + 1);
    EXPECT_NE(crypted(key, otherSalt), expected);
  }
}

TEST(sha256Crypt, theMarkerIsOptional) {
  for (std::string setting : {"saltstring", "rounds=1400$anotherlongsaltstring", "", "rounds=12345"}) {
    SCOPED_TRACE(setting);
    EXPECT_EQ(crypted("Hello world!", setting), crypted("Hello world!", "$5$" + setting));
  }
}

class sha256CryptOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lib.loaded()) GTEST_SKIP() << "libcrypt.so.1 is not installed";
  }
  libcrypt lib;
};

// Every key length around the 64-byte block edges of the round messages, and
// salts of every length, on the forms where libcrypt and this program agree
// (crypt_r takes salts from the crypt alphabet, canonical round counts from
// 1000 up and keys below 512 bytes).
TEST_F(sha256CryptOracle, agreesWithCryptR) {
  const std::string salts[] = {"", "a", "saltstring", "0123456789abcdef", "0123456789abcdefXYZ", "./Zz"};
  const size_t keyLengths[] = {0, 1, 2, 3, 7, 15, 16, 31, 32, 33, 40, 47, 48, 63, 64, 65, 100, 128, 200, 511};
  const std::string roundParts[] = {"", "rounds=1000$", "rounds=1001$", "rounds=5000$"};
  for (const std::string& rounds : roundParts) {
    for (const std::string& salt : salts) {
      for (size_t length : keyLengths) {
        std::string key = keyOf(length);
        std::string setting = "$5$" + rounds + salt;
        SCOPED_TRACE(setting + " key length " + std::to_string(length));
        std::optional<std::string> expected = lib.crypt(key, setting);
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(crypted(key, setting), *expected);
      }
    }
  }
  // A salt ends at its first "$".
  EXPECT_EQ(crypted("key", "$5$abc$def"), lib.crypt("key", "$5$abc$def"));
  EXPECT_EQ(crypted("key", "rounds=2000$abc$def"), lib.crypt("key", "$5$rounds=2000$abc$def"));
}

TEST_F(sha256CryptOracle, plainReferenceAgreesWithCryptR) {
  for (size_t length : {0, 5, 32, 64, 100}) {
    for (const std::string& salt : {std::string(), std::string("short"), std::string("asaltof16chars..")}) {
      SCOPED_TRACE(salt + " key length " + std::to_string(length));
      std::string key = keyOf(length);
      EXPECT_EQ(plainSHA256Crypt(key, salt, 1000, true), lib.crypt(key, "$5$rounds=1000$" + salt));
      EXPECT_EQ(plainSHA256Crypt(key, salt, 5000, false), lib.crypt(key, "$5$" + salt));
    }
  }
}

// Settings and keys that libcrypt refuses, against the plain reference.
TEST(sha256Crypt, agreesWithPlainReferenceBeyondLibcrypt) {
  struct item {
    std::string key, setting, salt;
    int64_t rounds;
    bool showRounds;
  };
  const item items[] = {
      {"key", "a:b\nc d", "a:b\nc d", 5000, false},
      {"key", "$5$rounds=12345", "rounds=12345", 5000, false},
      {"key", "Rounds=2000$x", "Rounds=2000", 5000, false},
      {"k\xc3\xa9y", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 5000, false},
      {keyOf(512), "salt", "salt", 5000, false},
      {keyOf(1000), "rounds=1000$salt", "salt", 1000, true},
  };
  for (const item& it : items) {
    SCOPED_TRACE(it.setting);
    EXPECT_EQ(crypted(it.key, it.setting), plainSHA256Crypt(it.key, it.salt, it.rounds, it.showRounds));
  }
}

// The "rounds=" readings where this program and the published scheme part
// ways, and the white space and sign rules of the reading.
struct roundsCase {
  const char* name;
  std::string setting;
  std::optional<std::string> sameAs;  // the canonical setting giving the same result; none: fails
};

void PrintTo(const roundsCase& c, std::ostream* os) { *os << c.name; }

class sha256CryptRounds : public ::testing::TestWithParam<roundsCase> {};

TEST_P(sha256CryptRounds, readsTheCount) {
  const roundsCase& c = GetParam();
  auto out = sha256Crypt("the key", c.setting);
  if (!c.sameAs) {
    ASSERT_FALSE(out.has_value()) << out->view();
    EXPECT_EQ(out.error().message, "invalid password-shadow rounds");
    return;
  }
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(*out, crypted("the key", *c.sameAs));
}

const roundsCase kRoundsCases[] = {
    {"trailingTextIgnored", "$5$rounds=2000x$salt", "$5$rounds=2000$salt"},
    {"trailingSpaceIgnored", "$5$rounds=2000 7$salt", "$5$rounds=2000$salt"},
    {"empty", "$5$rounds=$salt", std::nullopt},
    {"letters", "$5$rounds=abc$salt", std::nullopt},
    {"signAlone", "$5$rounds=-$salt", std::nullopt},
    {"spaceAlone", "$5$rounds= $salt", std::nullopt},
    {"negative", "$5$rounds=-5$salt", "$5$rounds=1000$salt"},
    {"minusZero", "$5$rounds=-0$salt", "$5$rounds=1000$salt"},
    {"plus", "$5$rounds=+2000$salt", "$5$rounds=2000$salt"},
    {"leadingZeros", "$5$rounds=0002000$salt", "$5$rounds=2000$salt"},
    {"belowMinimum", "$5$rounds=10$salt", "$5$rounds=1000$salt"},
    {"zero", "$5$rounds=0$salt", "$5$rounds=1000$salt"},
    {"lowestInt64", "$5$rounds=-9223372036854775808$salt", "$5$rounds=1000$salt"},
    {"belowInt64", "$5$rounds=-9223372036854775809$salt", std::nullopt},
    {"aboveInt64", "$5$rounds=9223372036854775808$salt", std::nullopt},
    {"farAboveInt64", "$5$rounds=99999999999999999999999$salt", std::nullopt},
    {"spacesSkipped", "$5$rounds= \t\v\f\r2000$salt", "$5$rounds=2000$salt"},
    {"unicodeSpaceSkipped", "$5$rounds=\xc2\xa0\xe3\x80\x80" "2000$salt", "$5$rounds=2000$salt"},
    {"spaceBeforeSign", "$5$rounds= -7$salt", "$5$rounds=1000$salt"},
    {"lineFeedFails", "$5$rounds=\n2000$salt", std::nullopt},
    {"carriageReturnLineFeedFails", "$5$rounds=\r\n2000$salt", std::nullopt},
    {"spaceAfterSignFails", "$5$rounds=+ 2000$salt", std::nullopt},
    {"otherByteFirstFails", "$5$rounds=x2000$salt", std::nullopt},
    {"noDollarIsSalt", "$5$rounds=abc", "$5$rounds=abc"},
    {"withoutMarker", "rounds=2000x$salt", "$5$rounds=2000$salt"},
    {"onlyFirstDollarEndsHead", "$5$rounds=2000$salt$more", "$5$rounds=2000$salt"},
};

INSTANTIATE_TEST_SUITE_P(table, sha256CryptRounds, ::testing::ValuesIn(kRoundsCases),
                         testing::caseName);

TEST(sha256Crypt, resultShape) {
  // A given count is printed as clamped, even when it is the default.
  EXPECT_TRUE(crypted("k", "$5$rounds=10$roundstoolow").starts_with("$5$rounds=1000$roundstoolow$"));
  EXPECT_TRUE(crypted("k", "$5$rounds=5000$salt").starts_with("$5$rounds=5000$salt$"));
  EXPECT_TRUE(crypted("k", "$5$rounds=-5$salt").starts_with("$5$rounds=1000$salt$"));
  EXPECT_NE(crypted("k", "$5$rounds=5000$salt"), crypted("k", "$5$salt"));
  EXPECT_EQ(crypted("k", "$5$rounds=5000$salt").substr(20), crypted("k", "$5$salt").substr(8));

  std::string noCount = crypted("k", "$5$rounds=12345");
  EXPECT_TRUE(noCount.starts_with("$5$rounds=12345$"));
  EXPECT_EQ(noCount.size(), 3 + 12 + 1 + 43u);

  std::string empty = crypted("k", "");
  EXPECT_TRUE(empty.starts_with("$5$$"));
  ASSERT_EQ(empty.size(), 4 + 43u);
  for (char ch : empty.substr(4)) EXPECT_NE(kAlphabet.find(ch), std::string_view::npos) << ch;

  // The salt is cut to 16 bytes, in the computation and the result.
  EXPECT_EQ(crypted("k", "0123456789abcdefGHIJ"), crypted("k", "0123456789abcdef"));
  EXPECT_TRUE(crypted("k", "0123456789abcdefGHIJ").starts_with("$5$0123456789abcdef$"));
}

TEST(cryptOrder, isTheDigestByteOrderOfTheScheme) {
  bool seen[30] = {};
  for (const auto& group : cryptOrder) {
    for (int at : group) {
      ASSERT_GE(at, 0);
      ASSERT_LT(at, 30);
      EXPECT_FALSE(seen[at]) << at;
      seen[at] = true;
    }
  }
  EXPECT_EQ(cryptOrder[0], (std::array<int, 3>{0, 10, 20}));
  EXPECT_EQ(cryptOrder[9], (std::array<int, 3>{9, 19, 29}));
}

// A transform whose digest fails ends the login with the digest's error; the
// SHA-256-crypt transform runs on the low-level block helpers, which fetch
// nothing and cannot fail.
TEST(applyExtraCrypt, passesOnTheDigestsError) {
  testing::withoutAlgorithms none;
  ASSERT_TRUE(none.active()) << testing::opensslErrors();
  auto sha1 = applyExtraCrypt("passcode", extraCrypt{true, "password_shadow", 2, ""});
  ASSERT_FALSE(sha1);
  EXPECT_EQ(sha1.error().message, "unsupported");
  auto crypt = applyExtraCrypt("passcode", extraCrypt{true, "password_shadow", 5, "$5$saltstring"});
  ASSERT_TRUE(crypt) << crypt.error().message;
}

}  // namespace
}  // namespace brindlecap
