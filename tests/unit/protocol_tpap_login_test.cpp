// The TPAP login's reading of the camera's registration result: the members
// the key exchange needs, refused by the same rule in the order they are
// read, and the "extra_crypt" description with the transform it selects.
#include "brindlecap/protocol/tpap_login_detail.h"

#include "brindlecap/crypto/base64.h"
#include "brindlecap/json/reader.h"
#include "brindlecap/json/writer.h"
#include "brindlecap/protocol/answer.h"
#include "brindlecap/crypto/digest.h"
#include "tests/support/case_tables.h"
#include "tests/support/vectors.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace brindlecap {
namespace {

using testing::hexBytes;
using testing::patternBytes;

// The generator, uncompressed. With its last byte changed it lies off the
// curve, which only the exchange judges, after the iteration count.
const bytes kShare = hexBytes(
    "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c2964fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ece"
    "cbb6406837bf51f5");

// The starting point of the table: each value here is acceptable, so a row that changes one member
// fails because of that member alone. The test compares the salt, share and random against the
// same patterns, which therefore have to stay in step with it.
json::value goodAnswer() {
  json::object o;
  o.emplace("dev_salt", base64Encode(patternBytes(16, 1)));
  o.emplace("dev_share", base64Encode(kShare));
  o.emplace("dev_random", base64Encode(patternBytes(32, 2)));
  o.emplace("iterations", 1);
  o.emplace("extra_crypt", json::object{});  // another step's member, ignored here
  return json::value(std::move(o));
}

// Works on a copy of a freshly built answer, so rows do not affect one another. The assignment
// replaces the member if it exists and adds it otherwise.
json::value with(std::string_view key, json::value v) {
  json::object o = *goodAnswer().asObject();
  o[std::string(key)] = std::move(v);
  return json::value(std::move(o));
}

// Erasing a key that is not there changes nothing, so a misspelt key would leave a good answer,
// and the row would fail by being read successfully.
json::value without(std::string_view key) {
  json::object o = *goodAnswer().asObject();
  o.erase(std::string(key));
  return json::value(std::move(o));
}

// Serves the rows that pin the order of the checks: with two bad members, the error shows which
// one was looked at first.
json::value withBoth(std::string_view k1, json::value v1, std::string_view k2, json::value v2) {
  json::object o = *with(k1, std::move(v1)).asObject();
  o[std::string(k2)] = std::move(v2);
  return json::value(std::move(o));
}

// The tree as the camera would send it, read back as the login reads answers.
json::answer asAnswer(const json::value& v) {
  // JSON text has no infinity or NaN, so in those rows the reader sees whatever the writer puts in
  // their place; the count must be refused all the same.
  auto read = json::readAnswer(json::write(v));
  // EXPECT and not ASSERT, because the fatal form returns without a value and so cannot be used in
  // a function that returns one. On failure the caller goes on with an empty answer.
  EXPECT_TRUE(read) << read.error().message;
  return read ? *read : json::answer{};
}

struct registrationCase {
  std::string name;
  json::value answer;  // the registration result, read as the login reads it: as an object
  std::string error;   // empty: read, with the count below
  // Compared only when the error is empty.
  int64_t iterations = 0;
};

void PrintTo(const registrationCase& c, std::ostream* os) { *os << c.name; }

class readSpakeRegistrationTest : public ::testing::TestWithParam<registrationCase> {};

TEST_P(readSpakeRegistrationTest, readsOrRefusesWithTheExactText) {
  const registrationCase& c = GetParam();
  const json::answer answer = asAnswer(c.answer);
  // A result that is a list or a text reads as an object without members, so it fails on
  // "dev_salt", the first member checked, even when the list holds a good answer.
  auto read = readSpakeRegistration(objectOf(answer));
  if (c.error.empty()) {
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->devSalt, patternBytes(16, 1));
    EXPECT_EQ(read->devShare, kShare);
    EXPECT_EQ(read->devRandom, patternBytes(32, 2));
    EXPECT_EQ(read->iterations, c.iterations);
    return;
  }
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, c.error);
  // The camera sent no error code in these cases; the answer was merely unusable, so no protocol
  // part is attached.
  EXPECT_FALSE(read.error().protocol);
}

const std::string kSalt = "camera returned invalid dev_salt";
const std::string kShareText = "camera returned invalid dev_share";
const std::string kRandom = "camera returned invalid dev_random";
const std::string kCount = "camera returned invalid SPAKE2+ iteration count";
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<registrationCase> registrationCases() {
  bytes offCurve = kShare;
  // Flipping one bit keeps the length and the base64 form intact, so the share still reads as a
  // member and only the curve check could object to it.
  offCurve.back() ^= 0x01;
  // The base64 members must be text, properly padded and not empty: "c2FsdA" fails for want of its
  // "==". The count loses its fraction and must then lie between 1 and 10,000,000, so 0.99 becomes
  // 0 and is refused, 1.999 becomes 1 and 2048.9 becomes 2048. The last rows fix the order: salt
  // before count, share before random, and the count before the share's point is put to use.
  return {
      // The result object itself.
      {"resultAbsent", json::value{}, kSalt},
      {"resultAList", json::value(json::list{goodAnswer()}), kSalt},
      {"resultAText", json::value("dev_salt"), kSalt},
      // The three base64 members, each by the same rule.
      {"saltAbsent", without("dev_salt"), kSalt},
      {"saltANumber", with("dev_salt", 12), kSalt},
      {"saltNotBase64", with("dev_salt", "c2Fsd*=="), kSalt},
      {"saltUnpadded", with("dev_salt", "c2FsdA"), kSalt},
      {"saltEmpty", with("dev_salt", ""), kSalt},
      {"shareAbsent", without("dev_share"), kShareText},
      {"shareABoolean", with("dev_share", true), kShareText},
      {"shareNotBase64", with("dev_share", "%%%%"), kShareText},
      {"shareEmpty", with("dev_share", ""), kShareText},
      {"randomAbsent", without("dev_random"), kRandom},
      {"randomNull", with("dev_random", json::null{}), kRandom},
      {"randomNotBase64", with("dev_random", "ab$="), kRandom},
      {"randomEmpty", with("dev_random", ""), kRandom},
      // The iteration count.
      {"countAbsent", without("iterations"), kCount},
      {"countAsText", with("iterations", "2048"), kCount},
      {"countZero", with("iterations", 0), kCount},
      {"countBelowOne", with("iterations", 0.99), kCount},
      {"countNegative", with("iterations", -5), kCount},
      {"countAboveLimit", with("iterations", 10'000'001), kCount},
      {"countAboveLimitFraction", with("iterations", 10'000'001.5), kCount},
      {"countHuge", with("iterations", 1e300), kCount},
      {"countHugeNegative", with("iterations", -1e300), kCount},
      {"countInfinite", with("iterations", kInf), kCount},
      {"countNegativeInfinite", with("iterations", -kInf), kCount},
      {"countNan", with("iterations", kNaN), kCount},
      {"countOne", with("iterations", 1), "", 1},
      {"countFractionAboveOne", with("iterations", 1.999), "", 1},
      {"countFractionDropped", with("iterations", 2048.9), "", 2048},
      {"countTenMillion", with("iterations", 10'000'000), "", 10'000'000},
      // Two faults at once: the earlier member names its own.
      {"saltBeforeCount", withBoth("dev_salt", "", "iterations", 0), kSalt},
      {"shareMemberBeforeRandom", withBoth("dev_share", 1, "dev_random", 2), kShareText},
      {"countBeforePoint", withBoth("iterations", -5, "dev_share", base64Encode(offCurve)), kCount},
  };
}

INSTANTIATE_TEST_SUITE_P(table, readSpakeRegistrationTest, ::testing::ValuesIn(registrationCases()),
                         testing::caseName);

// Builds a complete "extra_crypt" object. Without a prefix the member is left out altogether,
// which is a different input from a prefix of the wrong type; the table has a row for each.
json::value shadow(json::value id, std::optional<json::value> prefix = std::nullopt,
                   json::value type = "password_shadow") {
  json::object params{{"passwd_id", std::move(id)}};
  if (prefix) params["passwd_prefix"] = *prefix;
  return json::object{{"type", std::move(type)}, {"params", std::move(params)}};
}

struct extraCase {
  const char* name;
  json::value extra;
  // A separate flag is needed because a credential and an error text are both plain strings.
  std::string expected;  // the credential, or the error text when failing
  bool fails;
};

void PrintTo(const extraCase& c, std::ostream* os) { *os << c.name; }

class applyExtraCryptTest : public ::testing::TestWithParam<extraCase> {};

constexpr std::string_view kPasscode = "5f4dcc3b5aa765d61d8327deb882cf99";

TEST_P(applyExtraCryptTest, transforms) {
  const extraCase& c = GetParam();
  const json::answer answer = asAnswer(c.extra);
  // Reading and applying are tested together: a description that is no object, or an empty one,
  // reads as no transform, and the passcode comes back unchanged.
  auto out = applyExtraCrypt(kPasscode, readExtraCrypt(answer));
  if (c.fails) {
    // Prints the credential that was produced when a row expected an error, which shows which
    // transform was wrongly chosen.
    ASSERT_FALSE(out.has_value()) << out->view();
    EXPECT_EQ(out.error().message, c.expected);
    EXPECT_FALSE(out.error().protocol.has_value());
  } else {
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_EQ(*out, c.expected);
  }
}

// The expected values come from the same digest functions that the login can use, so the table
// checks which transform is picked and with which input, not the digests themselves. They have to
// be defined above kExtraCases, which copies them at start-up.
const std::string kSHA1(lowerSHA1(kPasscode).value().view());
// If the function failed, the expected text would be empty and the "crypt" row would show the
// mismatch. The string copies the text before the temporary holding it is destroyed at the end of
// the statement.
const std::string kCrypt(sha256Crypt(kPasscode, "$5$rounds=1000$camerasalt").value_or(secretText()).view());
// The result for an empty prefix, which is what both a missing prefix and one that is not text,
// such as 7, are read as.
const std::string kCryptNoSalt(sha256Crypt(kPasscode, "").value_or(secretText()).view());

const extraCase kExtraCases[] = {
    {"absent", json::value(), std::string(kPasscode), false},
    {"null", json::null{}, std::string(kPasscode), false},
    {"emptyObject", json::object{}, std::string(kPasscode), false},
    {"list", json::list{json::value("password_shadow")}, std::string(kPasscode), false},
    {"text", "password_shadow", std::string(kPasscode), false},
    {"number", 5, std::string(kPasscode), false},
    {"sha1", shadow(2), kSHA1, false},
    {"sha1UpperCase", shadow(2, std::nullopt, "PASSWORD_SHADOW"), kSHA1, false},
    {"sha1MixedCase", shadow(2, std::nullopt, "Password_Shadow"), kSHA1, false},
    {"fractionDropped", shadow(2.7), kSHA1, false},
    {"sha1IgnoresPrefix", shadow(2, json::value("$5$x")), kSHA1, false},
    {"crypt", shadow(5, json::value("$5$rounds=1000$camerasalt")), kCrypt, false},
    {"cryptNoPrefix", shadow(5), kCryptNoSalt, false},
    {"cryptPrefixNotText", shadow(5, json::value(7)), kCryptNoSalt, false},
    {"cryptBadRounds", shadow(5, json::value("$5$rounds=x$salt")), "invalid password-shadow rounds", true},
    {"idAsText", shadow("2"), "unsupported password-shadow id 0", true},
    {"idAbsent", json::object{{"type", "password_shadow"}, {"params", json::object{}}},
     "unsupported password-shadow id 0", true},
    {"paramsAbsent", json::object{{"type", "password_shadow"}}, "unsupported password-shadow id 0", true},
    {"paramsNotObject", json::object{{"type", "password_shadow"}, {"params", json::list{}}},
     "unsupported password-shadow id 0", true},
    {"otherId", shadow(3), "unsupported password-shadow id 3", true},
    {"negativeFraction", shadow(-2.5), "unsupported password-shadow id -2", true},
    {"fractionBelowFive", shadow(4.99), "unsupported password-shadow id 4", true},
    {"hugeId", shadow(1e20), "unsupported password-shadow id 100000000000000000000", true},
    {"typeAbsent", json::object{{"params", json::object{{"passwd_id", 2}}}},
     "unsupported TPAP credential transform \"\"", true},
    {"typeNotText", shadow(2, std::nullopt, json::value(1)), "unsupported TPAP credential transform \"\"", true},
    {"otherType", shadow(2, std::nullopt, "md5_digest"), "unsupported TPAP credential transform \"md5_digest\"",
     true},
    {"kindJudgedBeforeId", shadow(3, std::nullopt, "other"), "unsupported TPAP credential transform \"other\"",
     true},
    {"typeShownAsReceived", shadow(2, std::nullopt, "Password_Shadow "),
     "unsupported TPAP credential transform \"Password_Shadow \"", true},
    {"typeQuoted", shadow(2, std::nullopt, "a\"b\\c\n"), "unsupported TPAP credential transform \"a\\\"b\\\\c\\n\"",
     true},
};

INSTANTIATE_TEST_SUITE_P(table, applyExtraCryptTest, ::testing::ValuesIn(kExtraCases),
                         testing::caseName);

}  // namespace
}  // namespace brindlecap
