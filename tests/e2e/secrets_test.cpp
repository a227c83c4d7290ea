// No secret in the output: every login failure of the three generations
// (and one success of each) through the real binary, with the printed
// document and standard error searched for the password, every digest of
// it that a login computes or sends, and the keys and IVs that the simulated
// camera derived (the search of tests/support/secrets.h); and the same with
// the wire trace asked for.
#include "tests/support/camera_fixture.h"
#include "tests/support/case_tables.h"
#include "tests/support/trace_check.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace brindlecap::testing {
namespace {

// Long enough that no accidental match is likely, with characters that a
// JSON writer escapes, so that an escaped copy would be searched too.
constexpr std::string_view kPassword = "Quartz<Heron>&7319";

struct secretCase {
  const char* name;
  const char* scenario;       // JSON text; the camera's password is always kPassword unless it says otherwise
  const char* driverPassword; // "" for kPassword
  const char* out;            // the whole document printed, without its line end
};

void PrintTo(const secretCase& c, std::ostream* os) { *os << c.name; }

const secretCase kCases[] = {
    // Legacy.
    {"legacyWrongPassword", R"({"generation":"legacy"})", "Quartz<Heron>&7318",
     R"({"error":"camera returned error -40401: authentication failed","ok":false})"},
    {"legacyLoginRefused", R"({"generation":"legacy","legacy_login":{"error_code":-40404}})", "",
     R"({"error":"camera returned error -40404: authentication failed","ok":false})"},
    {"legacyNoToken", R"({"generation":"legacy","legacy_login":{"omit_stok":true}})", "",
     R"({"error":"camera login response did not include a session token","ok":false})"},
    {"legacyProbe", R"({"generation":"legacy","default":{"error_code":-40210}})", "", nullptr},
    // Secure.
    {"secureWrongPassword", R"({"generation":"secure"})", "Quartz<Heron>&7318",
     R"({"error":"camera rejected the local password","ok":false})"},
    {"secureMD5Confirmed", R"({"generation":"secure","secure_digest":"md5","secure_login":{"error_code":-40401}})", "",
     R"({"error":"camera returned error -40401: secure authentication failed","ok":false})"},
    {"secureLowerCaseProof", R"({"generation":"secure","secure_proof":"lowercase"})", "",
     R"({"error":"camera rejected the local password","ok":false})"},
    {"secureNoData", R"({"generation":"secure","secure_proof":"omit_data"})", "",
     R"({"error":"camera rejected the local password","ok":false})"},
    {"secureChallengeRefused", R"({"generation":"secure","secure_challenge":{"error_code":-40413}})", "",
     R"({"error":"camera returned error -40413: secure authentication challenge failed","ok":false})"},
    {"secureSecondLoginRefused", R"({"generation":"secure","secure_login":{"error_code":-40401}})", "",
     R"({"error":"camera returned error -40401: secure authentication failed","ok":false})"},
    {"secureNoToken", R"({"generation":"secure","secure_login":{"omit_stok":true}})", "",
     R"({"error":"camera login response did not include a session token","ok":false})"},
    {"secureProbe", R"({"generation":"secure","default":{"error_code":-40210}})", "", nullptr},
    // TPAP.
    {"tpapBothCandidatesRejected", R"({"generation":"tpap","tpap":{"password_form":"none"}})", "",
     R"({"error":"camera returned error -40401: TPAP password rejected","ok":false})"},
    {"tpapWrongPassword", R"({"generation":"tpap"})", "Quartz<Heron>&7318",
     R"({"error":"camera returned error -40401: TPAP password rejected","ok":false})"},
    {"tpapWrongPasswordSHA1Credential",
     R"({"generation":"tpap","tpap":{"extra_crypt":{"type":"password_shadow","params":{"passwd_id":2}}}})",
     "Quartz<Heron>&7318", R"({"error":"camera returned error -40401: TPAP password rejected","ok":false})"},
    {"tpapWrongPasswordCryptCredential",
     R"({"generation":"tpap","tpap":{"extra_crypt":{"type":"password_shadow","params":{"passwd_id":5,
        "passwd_prefix":"$5$rounds=1000$pepper"}}}})",
     "Quartz<Heron>&7318", R"({"error":"camera returned error -40401: TPAP password rejected","ok":false})"},
    {"tpapRegistrationRefused", R"({"generation":"tpap","tpap":{"register":{"error_code":-40401}}})", "",
     R"({"error":"camera returned error -40401: TPAP registration failed","ok":false})"},
    {"tpapSuspended", R"({"generation":"tpap","tpap":{"password_form":"none","reject":{"error_code":-40404,"sec_left":30}}})",
     "", R"({"error":"camera login temporarily suspended for 30 seconds","ok":false})"},
    {"tpapLoginFailed", R"({"generation":"tpap","tpap":{"password_form":"none","reject":{"error_code":-40404}}})", "",
     R"({"error":"camera returned error -40404: TPAP login failed","ok":false})"},
    {"tpapBadConfirmation", R"({"generation":"tpap","tpap":{"dev_confirm":"bad"}})", "",
     R"({"error":"TPAP device confirmation failed","ok":false})"},
    {"tpapNoToken", R"({"generation":"tpap","tpap":{"omit_stok":true}})", "",
     R"({"error":"TPAP login response did not include a session token","ok":false})"},
    {"tpapProbe", R"({"generation":"tpap","default":{"error_code":-40210}})", "", nullptr},
};

// The fixture's run does the search, for the password sent and the one the
// camera knows.
class secretsTest : public cameraTest, public ::testing::WithParamInterface<secretCase> {
 protected:
  secretsTest() { password = kPassword; }
};

boost::json::object scenarioOf(const secretCase& c) {
  auto scenario = boost::json::parse(c.scenario).as_object();
  scenario["username"] = "admin";
  if (!scenario.contains("password")) scenario["password"] = kPassword;
  if (scenario.at("generation") == "tpap") {
    auto& settings = scenario["tpap"];
    if (!settings.is_object()) settings.emplace_object();
    settings.as_object()["iterations"] = 1000;
  }
  return scenario;
}

TEST_P(secretsTest, noSecretInTheOutput) {
  const auto& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(startCamera(scenarioOf(c)));
  auto o = run("probe", {}, std::nullopt, *c.driverPassword ? c.driverPassword : kPassword);
  if (c.out != nullptr) {
    EXPECT_EQ(o.out, std::string(c.out) + "\n");
  } else {
    EXPECT_EQ(o.status, 0) << o.out;
  }
  EXPECT_EQ(o.err, "");
}

// Traced, every login path lists the exchanges the camera saw, the one that
// failed last with the document's error, and still shows no secret.
TEST_P(secretsTest, noSecretInTheTrace) {
  const auto& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(startCamera(scenarioOf(c)));
  trace = true;
  auto o = run("probe", {}, std::nullopt, *c.driverPassword ? c.driverPassword : kPassword);
  const auto entries = traceOf(o.out);
  ASSERT_NO_FATAL_FAILURE(expectTraceOfRecords(entries, sim.requests()));
  if (c.out == nullptr) {
    EXPECT_EQ(o.status, 0) << o.out;
    return;
  }
  EXPECT_EQ(withoutTrace(o.out), std::string(c.out) + "\n");
  ASSERT_FALSE(entries.empty());
  const auto& last = entries.back().as_object();
  const auto error = boost::json::parse(c.out).as_object().at("error");
  EXPECT_EQ(last.at("error"), error);
  EXPECT_NE(last.at("purpose"), "command");
  // A login the camera refused with a code shows the code.
  if (error.as_string().starts_with("camera returned error ")) {
    EXPECT_TRUE(last.contains("error_code")) << boost::json::serialize(last);
  }
}

INSTANTIATE_TEST_SUITE_P(logins, secretsTest, ::testing::ValuesIn(kCases),
                         caseName);

}  // namespace
}  // namespace brindlecap::testing
