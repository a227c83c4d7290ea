// The TPAP generation end to end: the real binary against the simulated
// camera's SPAKE2+ verifier and AES-128-CCM frames.
#include "tests/support/camera_fixture.h"
#include "tests/support/case_tables.h"
#include "tests/support/digests.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecap::testing {
namespace {

// Must equal the "stok" in tpapCamera; the probe test builds the path expected of the frames from
// it.
constexpr std::string_view kToken = "c0ffee5e55a1";
// The camera's fixed account "admin" as its two digests.
constexpr std::string_view kAccountMD5 = "21232f297a57a5a743894a0e4a801fc3";
// Upper-case hex, while the MD5 form is lower case. The user name in the record is compared as
// text, so the case of the letters is part of what is tested.
constexpr std::string_view kAccountSHA256 = "8C6976E5B5410415BDE908BD4DEE15DFB167A9C873FC4BB8A81F6F2AB448A918";
// The whole output of a successful setLed. The login test also derives the expected exit status
// from it.
constexpr std::string_view kSetDone = "{\"control\":\"led\",\"ok\":true,\"result\":{}}\n";

// A TPAP camera with the given TPAP settings and transport faults; three
// probe rows answer, the others are unknown to it.
boost::json::object tpapCamera(std::string_view settings, std::string_view faults = "[]") {
  // Methods not listed fall to "default", whose -40210 yields the "is unsupported or failed" texts
  // in the probe tests. getPersonDetectionConfig is answered without a result, which the driver
  // reports as a supported row with a null state.
  auto scenario = boost::json::parse(R"({
    "generation": "tpap", "password": "secret", "stok": "c0ffee5e55a1",
    "methods": {
      "getDeviceInfo": {"result": {"device_info": {"basic_info": {"device_model": "SIM-T1"}}}},
      "getLedStatus": {"result": {"led": {"config": {"enabled": "on"}}}},
      "getPersonDetectionConfig": {"omit_result": true},
      "setLedStatus": {}
    },
    "default": {"error_code": -40210}
  })").as_object();
  auto tpap = boost::json::parse(settings).as_object();
  // A low count keeps the password derivation short, as nearly every test here logs in at least
  // once. A case may still bring its own value.
  if (!tpap.contains("iterations")) tpap["iterations"] = 1000;
  scenario["tpap"] = std::move(tpap);
  scenario["faults"] = boost::json::parse(faults);
  return scenario;
}

// The driver sends "operator", which a TPAP login never uses: it always
// registers the camera's fixed account.
class tpapTest : public cameraTest {
 protected:
  tpapTest() { user = "operator"; }

  // The shortest complete session: one login and one frame. That makes its steps easy to list in
  // full and frame 0 the one that a fault can hit.
  runOutcome setLed() { return run("set", "led", "true"); }

  // What each request was to the camera: "negotiation", a login step or
  // "frame".
  std::vector<std::string> steps() {
    std::vector<std::string> out;
    for (const auto& r : sim.requests())
      out.push_back(recordText(r, "login") == "negotiation" ? "negotiation" : recordText(r, "tpap_step"));
    return out;
  }

  // Returns copies in the order the camera received the requests, so a result can be indexed and
  // kept after the call.
  std::vector<boost::json::object> requestsOf(std::string_view step) {
    std::vector<boost::json::object> out;
    for (const auto& r : sim.requests())
      if (recordText(r, "tpap_step") == step) out.push_back(r);
    return out;
  }

  // The first 4 bytes of every frame the camera received, in hex.
  std::vector<std::string> frameHeads() {
    std::vector<std::string> out;
    for (const auto& r : requestsOf("frame")) {
      const auto frame = bytesOfBase64(recordText(r, "body_base64"));
      // The lower of the two sizes is taken so that a frame shorter than 4 bytes gives a shorter
      // text, and a failed comparison, instead of a read past its end.
      out.push_back(hexOf(frame.data(), std::min<size_t>(frame.size(), 4), false));
    }
    return out;
  }
};

// Takes its list by value, so the shared step tables stay as they are.
std::vector<std::string> withNegotiation(std::vector<std::string> rest) {
  rest.insert(rest.begin(), "negotiation");
  return rest;
}

// A probe sends eleven frames, so with consecutive numbers the last head is the first plus 10:
// 0x7bfffffb + 10 = 0x7c000005, where the leading byte moves on from "{". With an offset of 7 the
// answers to requests 1 to 11 carry 8 to 18, which is 0x12.
struct probeCase {
  const char* name;
  const char* settings;
  std::string firstAnswerHead;  // the sequence bytes of the first and the
  std::string lastAnswerHead;   // eleventh answer frame, in hex
};

// Answer frames begin with their sequence, so from 0x7B000000 to 0x7BFFFFFF
// they begin with "{" like a plain refusal and are frames all the same.
const probeCase kProbeCases[] = {
    {"startAtOne", "{}", "00000001", "0000000b"},
    {"braceSequences", R"({"start_seq":2063597568})", "7b000000", "7b00000a"},
    {"leavingBraceSequences", R"({"start_seq":2080374779})", "7bfffffb", "7c000005"},
    {"enteringBraceSequences", R"({"start_seq":2063597563})", "7afffffb", "7b000005"},
    // The answer's sequence is the camera's to choose: one that counts its
    // own, and one that always sends the same, are answered all the same.
    {"ownSequences", R"({"answer_sequence_offset":7})", "00000008", "00000012"},
    {"sameSequence", R"({"answer_sequence":85})", "00000055", "00000055"},
};

void PrintTo(const probeCase& c, std::ostream* os) { *os << c.name; }

class tpapProbeTest : public tpapTest, public ::testing::WithParamInterface<probeCase> {};

TEST_P(tpapProbeTest, probeDocumentOnTPAP) {
  const auto& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(startCamera(tpapCamera(c.settings)));
  auto outcome = run("probe");
  EXPECT_EQ(outcome.status, 0);
  // The row's error as it stands in the output, quotes included, for a method that the camera
  // answers with its default error.
  auto unknown = [](std::string_view method) {
    return "\"camera returned error -40210: " + std::string(method) + " is unsupported or failed\"";
  };
  // Rows appear here in alphabetical order, whatever the order of the requests. Three rows are
  // answered and eight are not, which makes the eleven frames expected below.
  const std::string want =
      R"({"capabilities":{"device":true,"led":true,"person":true},"driver":"ruro_vevaz","ok":true,)"
      R"("state":{"device":{"device_info":{"basic_info":{"device_model":"SIM-T1"}}},"led":{"led":{"config":)"
      R"({"enabled":"on"}}},"person":null},"transport":"tpap","unsupported":{"alarm":)" +
      unknown("getAlarmConfig") + ",\"audio\":" + unknown("getAudioConfig") + ",\"image\":" + unknown("getLdc") +
      ",\"motion\":" + unknown("getDetectionConfig") + ",\"night_vision\":" + unknown("getNightVisionCapability") +
      ",\"privacy\":" + unknown("getLensMaskConfig") + ",\"spotlight\":" + unknown("getWhitelampConfig") +
      ",\"spotlight_status\":" + unknown("getWhitelampStatus") + "}}\n";
  EXPECT_EQ(outcome.out, want);
  EXPECT_EQ(outcome.err, "");

  std::vector<std::string> want_steps = {"discover", "pake_register", "pake_share"};
  // One login serves the whole probe: after the share there is nothing but frames, one for each
  // row.
  want_steps.insert(want_steps.end(), 11, "frame");
  EXPECT_EQ(steps(), withNegotiation(want_steps));

  // Login messages go to "/" as JSON; frames to the token path as bytes.
  for (const auto& r : sim.requests()) {
    // Adds the record to the failure messages of this round, as the checks themselves do not say
    // which request they were looking at.
    SCOPED_TRACE(boost::json::serialize(r));
    const bool frame = recordText(r, "tpap_step") == "frame";
    EXPECT_EQ(recordText(r, "target"), frame ? "/stok=" + std::string(kToken) + "/ds" : "/");
    // The negotiation is held to its path alone; the header checks below are for the login steps
    // and the frames.
    if (recordText(r, "login") == "negotiation") continue;
    const std::string type = frame ? "application/octet-stream" : "application/json";
    EXPECT_EQ(recordHeader(r, "Content-Type"), type);
    EXPECT_EQ(recordHeader(r, "Accept"), type);
    if (frame) {
      EXPECT_EQ(r.at("decrypted"), true);
      EXPECT_EQ(r.at("sequence_ok"), true);
    }
  }
  std::vector<std::string> methods;
  for (const auto& r : requestsOf("frame"))
    for (const auto& m : r.at("camera_methods").as_array()) methods.emplace_back(m.as_string());
  // This is the order of sending, which the frame numbers in "frame_faults" refer to:
  // getDeviceInfo is frame 0 and getLedStatus is frame 2.
  EXPECT_EQ(methods, (std::vector<std::string>{"getDeviceInfo", "getLensMaskConfig", "getLedStatus",
                                               "getWhitelampConfig", "getWhitelampStatus", "getLdc",
                                               "getNightVisionCapability", "getAlarmConfig", "getAudioConfig",
                                               "getDetectionConfig", "getPersonDetectionConfig"}));

  std::vector<std::string> answerHeads;
  for (const auto& r : requestsOf("frame")) {
    // Eight hex digits and the closing zero byte. The number is the one the camera put into its
    // answer, padded so that 1 reads "00000001".
    char head[9];
    std::snprintf(head, sizeof head, "%08x", static_cast<unsigned>(r.at("answer_sequence").to_number<uint32_t>()));
    answerHeads.emplace_back(head);
  }
  // Fatal on purpose, because front and back of an empty list are undefined.
  ASSERT_EQ(answerHeads.size(), 11u);
  EXPECT_EQ(answerHeads.front(), c.firstAnswerHead);
  EXPECT_EQ(answerHeads.back(), c.lastAnswerHead);
}

INSTANTIATE_TEST_SUITE_P(probes, tpapProbeTest, ::testing::ValuesIn(kProbeCases),
                         caseName);

// A frame byte for byte the same as an earlier answer can only be that answer
// replayed: here the device row's answer comes back in place of the LED
// row's, and only that row fails; the rows after it are answered.
TEST_F(tpapTest, aReplayedAnswerIsRefused) {
  // Frames count from 0: frame 0 asks for the device, frame 1 for the lens mask and frame 2 for
  // the LED, so the LED request is given the device's answer.
  ASSERT_NO_FATAL_FAILURE(startCamera(tpapCamera(R"({"frame_faults":[{"frame":2,"replay":0}]})")));
  auto outcome = run("probe");
  EXPECT_EQ(outcome.status, 0);
  auto unknown = [](std::string_view method) {
    return "\"camera returned error -40210: " + std::string(method) + " is unsupported or failed\"";
  };
  // The same document as in an untroubled probe, except that "led" has left the capabilities and
  // the state and is listed under "unsupported" with its own message.
  const std::string want =
      R"({"capabilities":{"device":true,"person":true},"driver":"ruro_vevaz","ok":true,)"
      R"("state":{"device":{"device_info":{"basic_info":{"device_model":"SIM-T1"}}},"person":null},)"
      R"("transport":"tpap","unsupported":{"alarm":)" +
      unknown("getAlarmConfig") + ",\"audio\":" + unknown("getAudioConfig") + ",\"image\":" + unknown("getLdc") +
      ",\"led\":\"camera repeated a TPAP answer\",\"motion\":" + unknown("getDetectionConfig") +
      ",\"night_vision\":" + unknown("getNightVisionCapability") + ",\"privacy\":" +
      unknown("getLensMaskConfig") + ",\"spotlight\":" + unknown("getWhitelampConfig") +
      ",\"spotlight_status\":" + unknown("getWhitelampStatus") + "}}\n";
  EXPECT_EQ(outcome.out, want);
  // Still eleven, so the refused row is neither asked again nor does it stop the ones after it.
  EXPECT_EQ(requestsOf("frame").size(), 11u);
}

TEST_F(tpapTest, loginMessagesCarryExactlyTheirParameters) {
  ASSERT_NO_FATAL_FAILURE(startCamera(tpapCamera("{}")));
  auto outcome = setLed();
  EXPECT_EQ(outcome.out, kSetDone);
  // Parses a login body, checks that its method is "login" and returns the parameters. Each step's
  // kind is in "sub_method", not in the method.
  auto bodyParams = [](const boost::json::object& r) {
    auto body = boost::json::parse(recordText(r, "body")).as_object();
    EXPECT_EQ(body.at("method"), "login");
    return body.at("params").as_object();
  };
  const auto discover = requestsOf("discover");
  ASSERT_EQ(discover.size(), 1u);
  // Compared as raw text, so the order of the members and the absence of spaces are fixed too.
  EXPECT_EQ(recordText(discover[0], "body"), R"({"method":"login","params":{"sub_method":"discover"}})");

  const auto registration = requestsOf("pake_register");
  ASSERT_EQ(registration.size(), 1u);
  auto params = bodyParams(registration[0]);
  const std::string userRandom(params.at("user_random").as_string());
  // 32 bytes in base64 make 11 groups of 4 characters, padding included, hence 44.
  EXPECT_EQ(userRandom.size(), 44u);
  EXPECT_EQ(bytesOfBase64(userRandom).size(), 32u);
  // The random value differs from run to run, so it is checked by length and then taken out. What
  // is left must match as a whole, and an additional parameter would fail the comparison.
  params.erase("user_random");
  EXPECT_EQ(params, boost::json::parse(R"({"sub_method":"pake_register","username":")" + std::string(kAccountMD5) +
                                       R"(","cipher_suites":[1],"encryption":["aes_128_ccm"],)"
                                       R"("passcode_type":"userpw"})"));

  const auto share = requestsOf("pake_share");
  ASSERT_EQ(share.size(), 1u);
  params = bodyParams(share[0]);
  // The count rules out additional parameters, since the share and the confirmation change with
  // every login and cannot be compared whole.
  EXPECT_EQ(params.size(), 3u);
  EXPECT_EQ(params.at("sub_method"), "pake_share");
  // 65 bytes is the length of an uncompressed point on a 256-bit curve: one byte for the format
  // and two coordinates of 32 bytes.
  EXPECT_EQ(bytesOfBase64(params.at("user_share").as_string()).size(), 65u);
  EXPECT_EQ(bytesOfBase64(params.at("user_confirm").as_string()).size(), 32u);

  // The frame is the envelope's length plus the sequence and the tag.
  const auto frames = requestsOf("frame");
  ASSERT_EQ(frames.size(), 1u);
  const std::string envelope =
      R"({"method":"multipleRequest","params":{"requests":[{"method":"setLedStatus",)"
      R"("params":{"led":{"config":{"enabled":"on"}}}}]}})";
  EXPECT_EQ(boost::json::serialize(frames[0].at("envelope")), envelope);
  // CCM does not pad, so the ciphertext is as long as the envelope. The other 20 bytes are the 4
  // of the sequence and the 16 of the tag.
  EXPECT_EQ(bytesOfBase64(recordText(frames[0], "body_base64")).size(), envelope.size() + 20);
}

struct loginCase {
  const char* name;
  const char* settings;            // the camera's "tpap" settings
  std::string wantOut;             // the whole standard output
  std::vector<std::string> wantSteps;  // after the negotiation
  // The account depends on the "user_hash_type" from the discover answer. A number is cut to its
  // whole part and only 1 selects SHA-256: 1.7 counts as 1, while 0.9, 2 and the text "1" leave
  // the MD5 form. A discover step that fails leaves MD5 as well and does not stop the login.
  std::string_view wantAccount = kAccountMD5;
  // Requests count from 0 with the negotiation first, so index 1 in the discoverUnanswered case is
  // the discover step. Its connection is closed, the driver never learns of hash type 1, and the
  // MD5 account is expected. A case that sets this member has to spell out the account before it.
  const char* faults = "[]";       // the camera's transport faults
};

// The driver tries up to two forms of the password. By default the camera accepts the first.
const std::vector<std::string> kOneCandidate = {"discover", "pake_register", "pake_share", "frame"};
// With "password_form" set to "sha256" the camera turns down the first form. The second try
// registers again with a new random value; it cannot go on from the rejected share.
const std::vector<std::string> kTwoCandidates = {"discover",      "pake_register", "pake_share",
                                                 "pake_register", "pake_share",    "frame"};
// No frame follows, because without an accepted share there is no session to send it in.
const std::vector<std::string> kBothRejected = {"discover", "pake_register", "pake_share", "pake_register",
                                                "pake_share"};
// For logins that end at the first share with no second try: refusals with a code other than
// -40401, a device confirmation that is wrong or absent, and an answer without a token.
const std::vector<std::string> kShareRefused = {"discover", "pake_register", "pake_share"};
// For logins that end at the registration. Even -40401 does not lead to the second password form
// here, as it does at the share.
const std::vector<std::string> kRegisterRefused = {"discover", "pake_register"};

// At the share, -40401 means a wrong password: the driver goes on to its second form, even when
// "sec_left" is present. With -40404 a "sec_left" above 0 is reported as a suspension in whole
// seconds, so 0.5 still counts as one but reads "0 seconds", while 0 or no value gives the plain
// login failure. The extra_crypt cases change how the password is prepared and combine with either
// form; a kind the driver does not know stops it before the share.
const loginCase kLoginCases[] = {
    {"firstCandidate", "{}", std::string(kSetDone), kOneCandidate},
    {"secondCandidate", R"({"password_form":"sha256"})", std::string(kSetDone), kTwoCandidates},
    {"bothRejected", R"({"password_form":"none"})",
     failureDocument("camera returned error -40401: TPAP password rejected"), kBothRejected},
    {"rejectedDespiteSecLeft", R"({"password_form":"none","reject":{"error_code":-40401,"sec_left":30}})",
     failureDocument("camera returned error -40401: TPAP password rejected"), kBothRejected},
    {"registrationRefused", R"({"register":{"error_code":-40401}})",
     failureDocument("camera returned error -40401: TPAP registration failed"), kRegisterRefused},
    {"suspended", R"({"password_form":"none","reject":{"error_code":-40404,"sec_left":30}})",
     failureDocument("camera login temporarily suspended for 30 seconds"), kShareRefused},
    {"suspendedUnderASecond", R"({"password_form":"none","reject":{"error_code":-40404,"sec_left":0.5}})",
     failureDocument("camera login temporarily suspended for 0 seconds"), kShareRefused},
    {"refusedWithoutSecLeft", R"({"password_form":"none","reject":{"error_code":-40404}})",
     failureDocument("camera returned error -40404: TPAP login failed"), kShareRefused},
    {"refusedWithZeroSecLeft", R"({"password_form":"none","reject":{"error_code":-40404,"sec_left":0}})",
     failureDocument("camera returned error -40404: TPAP login failed"), kShareRefused},
    {"extraCryptAbsentAsNull", R"({"extra_crypt":null})", std::string(kSetDone), kOneCandidate},
    {"extraCryptSHA1", R"({"extra_crypt":{"type":"password_shadow","params":{"passwd_id":2}}})",
     std::string(kSetDone), kOneCandidate},
    {"extraCryptSHA1SecondCandidate",
     R"({"password_form":"sha256","extra_crypt":{"type":"Password_Shadow","params":{"passwd_id":2}}})",
     std::string(kSetDone), kTwoCandidates},
    {"extraCryptSHA256Crypt",
     R"({"extra_crypt":{"type":"password_shadow","params":{"passwd_id":5,"passwd_prefix":"$5$saltstring"}}})",
     std::string(kSetDone), kOneCandidate},
    {"extraCryptSHA256CryptRounds",
     R"({"extra_crypt":{"type":"password_shadow",)"
     R"("params":{"passwd_id":5,"passwd_prefix":"$5$rounds=1400$anotherlongsalts"}}})",
     std::string(kSetDone), kOneCandidate},
    {"extraCryptSHA256CryptLongSaltNoMarker",
     R"({"password_form":"sha256","extra_crypt":{"type":"password_shadow",)"
     R"("params":{"passwd_id":5,"passwd_prefix":"rounds=5000$toolongsaltstring"}}})",
     std::string(kSetDone), kTwoCandidates},
    {"extraCryptUnknownKind", R"({"extra_crypt":{"type":"rsa"}})",
     failureDocument("unsupported TPAP credential transform \"rsa\""), kRegisterRefused},
    {"discoverHTTP500", R"({"discover":"http_500"})", std::string(kSetDone), kOneCandidate},
    {"discoverNotJSON", R"({"discover":"not_json"})", std::string(kSetDone), kOneCandidate},
    {"discoverUnanswered", R"({"user_hash_type":1})", std::string(kSetDone), kOneCandidate, kAccountMD5,
     R"([{"match":{"index":1},"close":true}])"},
    {"hashType1", R"({"user_hash_type":1})", std::string(kSetDone), kOneCandidate, kAccountSHA256},
    {"hashType1Point7", R"({"user_hash_type":1.7})", std::string(kSetDone), kOneCandidate, kAccountSHA256},
    {"hashType0", R"({"user_hash_type":0})", std::string(kSetDone), kOneCandidate, kAccountMD5},
    {"hashType0Point9", R"({"user_hash_type":0.9})", std::string(kSetDone), kOneCandidate, kAccountMD5},
    {"hashTypeText", R"({"user_hash_type":"1"})", std::string(kSetDone), kOneCandidate, kAccountMD5},
    {"hashType2", R"({"user_hash_type":2})", std::string(kSetDone), kOneCandidate, kAccountMD5},
    {"compressedDeviceShare", R"({"dev_share":"compressed"})", std::string(kSetDone), kOneCandidate},
    {"badDeviceConfirmation", R"({"dev_confirm":"bad"})", failureDocument("TPAP device confirmation failed"),
     kShareRefused},
    {"missingDeviceConfirmation", R"({"dev_confirm":"missing"})",
     failureDocument("TPAP device confirmation failed"), kShareRefused},
    {"missingToken", R"({"omit_stok":true})",
     failureDocument("TPAP login response did not include a session token"), kShareRefused},
};

void PrintTo(const loginCase& c, std::ostream* os) { *os << c.name; }

class tpapLoginTest : public tpapTest, public ::testing::WithParamInterface<loginCase> {};

TEST_P(tpapLoginTest, logsInOrFails) {
  const auto& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(startCamera(tpapCamera(c.settings, c.faults)));
  auto outcome = setLed();
  EXPECT_EQ(outcome.out, c.wantOut);
  // The table has no status of its own: the one successful output means 0, any other text means 1.
  EXPECT_EQ(outcome.status, c.wantOut == kSetDone ? 0 : 1);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(steps(), withNegotiation(c.wantSteps));

  // Every registration names the account and brings its own random value.
  std::set<std::string> randoms;
  for (const auto& r : requestsOf("pake_register")) {
    EXPECT_EQ(recordText(r, "username"), c.wantAccount);
    randoms.insert(recordText(r, "user_random"));
  }
  // A set drops duplicates, so equal sizes mean that no random value was used twice. A login that
  // registers once passes trivially; the two-candidate cases give the check its weight.
  EXPECT_EQ(randoms.size(), requestsOf("pake_register").size());
  // Only the last share may be the accepted one.
  const auto shares = requestsOf("pake_share");
  // Written as i + 1 < size because size() - 1 would wrap to a huge number when there are no
  // shares, as in the cases refused at registration. The last share is left out, as it may have
  // been accepted or not.
  for (size_t i = 0; i + 1 < shares.size(); ++i) EXPECT_EQ(shares[i].at("accepted"), false);
}

INSTANTIATE_TEST_SUITE_P(logins, tpapLoginTest, ::testing::ValuesIn(kLoginCases),
                         caseName);

// Heads are the first 4 bytes of the frames the driver sends, unlike in probeCase, where they
// belong to the camera's answers.
struct sequenceCase {
  const char* name;
  const char* settings;
  std::vector<std::string> wantHeads;  // the first frames' sequence bytes
};

// The counter has 32 bits: -1 becomes ffffffff and the next frame carries 00000000. A fraction is
// cut off, so 12.7 starts at 12, and a missing start counts as 0. In the last case the answer to
// frame 5 is damaged, and the next request still goes out as 6.
const sequenceCase kSequenceCases[] = {
    {"five", R"({"start_seq":5})", {"00000005", "00000006", "00000007"}},
    {"minusOneWraps", R"({"start_seq":-1})", {"ffffffff", "00000000", "00000001"}},
    {"fractionDropped", R"({"start_seq":12.7})", {"0000000c", "0000000d", "0000000e"}},
    {"absent", R"({"omit_start_seq":true})", {"00000000", "00000001", "00000002"}},
    // A request whose answer fails still spends its number.
    {"spentOnFailure", R"({"start_seq":5,"frame_faults":[{"frame":0,"flip_bit":40}]})",
     {"00000005", "00000006", "00000007"}},
};

void PrintTo(const sequenceCase& c, std::ostream* os) { *os << c.name; }

class tpapSequenceTest : public tpapTest, public ::testing::WithParamInterface<sequenceCase> {};

TEST_P(tpapSequenceTest, framesCarryConsecutiveSequences) {
  const auto& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(startCamera(tpapCamera(c.settings)));
  auto outcome = run("probe");
  EXPECT_EQ(outcome.status, 0);
  auto heads = frameHeads();
  ASSERT_EQ(heads.size(), 11u);
  // The list is cut to the heads that the case spells out, after its full length has been checked.
  // The remaining frames are covered by the camera's own verdict in "sequence_ok" below.
  heads.resize(c.wantHeads.size());
  EXPECT_EQ(heads, c.wantHeads);
  for (const auto& r : requestsOf("frame")) EXPECT_EQ(r.at("sequence_ok"), true) << boost::json::serialize(r);
}

INSTANTIATE_TEST_SUITE_P(sequences, tpapSequenceTest, ::testing::ValuesIn(kSequenceCases),
                         caseName);

TEST_F(tpapTest, failedRowLeavesTheProbeGoing) {
  // Bits 0 to 31 of an answer are its sequence, so bit 40 lies in the ciphertext, and the device
  // row's answer no longer matches its tag.
  ASSERT_NO_FATAL_FAILURE(startCamera(tpapCamera(R"({"frame_faults":[{"frame":0,"flip_bit":40}]})")));
  auto outcome = run("probe");
  EXPECT_EQ(outcome.status, 0);
  auto document = boost::json::parse(outcome.out).as_object();
  EXPECT_EQ(document.at("unsupported").at("device"), "camera response failed CCM authentication");
  // The LED row is asked two frames after the damaged one, so its state shows that the session
  // lives on.
  EXPECT_EQ(document.at("state").at("led"), boost::json::parse(R"({"led":{"config":{"enabled":"on"}}})"));
}

// Each case runs a single set, so the fault on frame 0 hits the one answer that decides the
// output.
struct answerCase {
  const char* name;
  const char* settings;
  std::string wantOut;
};

// A frame needs 4 bytes of sequence and 16 of tag. 19 bytes are therefore too short, while 20
// decrypt to an empty text, which is not JSON. Bit 31 is the last of the sequence, 40 lies in the
// ciphertext and -1 hits the tag; all three fail the authentication. A body beginning with "{" is
// read as a plain refusal when it is no valid frame, which is why a forged frame with a 0x7B
// sequence ends as invalid JSON and not as an authentication failure. A refusal without a code is
// reported as error 0.
const answerCase kAnswerCases[] = {
    {"plainEmptyObject", R"({"frame_faults":[{"frame":0,"body":"{}"}]})",
     failureDocument("camera returned error 0: TPAP request refused")},
    {"plainWithCode", R"({"frame_faults":[{"frame":0,"body":"{\"error_code\":-40401}"}]})",
     failureDocument("camera returned error -40401: TPAP request refused")},
    {"plainBroken", R"({"frame_faults":[{"frame":0,"body":"{"}]})", failureDocument("camera returned invalid JSON")},
    {"empty", R"({"frame_faults":[{"frame":0,"body":""}]})",
     failureDocument("camera returned a short TPAP response")},
    {"nineteenBytes", R"({"frame_faults":[{"frame":0,"length":19}]})",
     failureDocument("camera returned a short TPAP response")},
    {"twentyBytes", R"({"frame_faults":[{"frame":0,"empty_plain":true}]})",
     failureDocument("camera returned invalid JSON")},
    {"flippedSequenceBit", R"({"frame_faults":[{"frame":0,"flip_bit":31}]})",
     failureDocument("camera response failed CCM authentication")},
    {"flippedCiphertextBit", R"({"frame_faults":[{"frame":0,"flip_bit":40}]})",
     failureDocument("camera response failed CCM authentication")},
    {"flippedTagBit", R"({"frame_faults":[{"frame":0,"flip_bit":-1}]})",
     failureDocument("camera response failed CCM authentication")},
    {"otherAnswerSequence", R"({"answer_sequence_offset":7})", std::string(kSetDone)},
    {"decryptedErrorCode", R"({"frame_faults":[{"frame":0,"answer":{"error_code":-1}}]})",
     failureDocument("camera returned error -1")},
    // In a session whose answer frames begin with "{", plain JSON is still
    // the refusal and a forged frame still fails.
    {"plainRefusalAmongBraceFrames",
     R"({"start_seq":2063597568,"frame_faults":[{"frame":0,"body":"{\"error_code\":-40401}"}]})",
     failureDocument("camera returned error -40401: TPAP request refused")},
    {"plainBrokenAmongBraceFrames", R"({"start_seq":2063597568,"frame_faults":[{"frame":0,"body":"{"}]})",
     failureDocument("camera returned invalid JSON")},
    {"forgedBraceFrame", R"({"start_seq":2063597568,"frame_faults":[{"frame":0,"flip_bit":40}]})",
     failureDocument("camera returned invalid JSON")},
    {"decryptedWithoutErrorCode",
     R"({"frame_faults":[{"frame":0,"answer":{"result":{"responses":[{"error_code":0,"method":"setLedStatus"}]}}}]})",
     "{\"control\":\"led\",\"ok\":true,\"result\":null}\n"},
};

void PrintTo(const answerCase& c, std::ostream* os) { *os << c.name; }

class tpapAnswerTest : public tpapTest, public ::testing::WithParamInterface<answerCase> {};

TEST_P(tpapAnswerTest, judgesTheCamerasAnswer) {
  const auto& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(startCamera(tpapCamera(c.settings)));
  auto outcome = setLed();
  EXPECT_EQ(outcome.out, c.wantOut);
  // Judged by its beginning because two outputs count as success here: an empty result, and null
  // when the decrypted answer holds no result for the method.
  EXPECT_EQ(outcome.status, c.wantOut.starts_with("{\"control\"") ? 0 : 1);
  // One frame, no second login after a refusal.
  EXPECT_EQ(steps(), withNegotiation(kOneCandidate));
}

INSTANTIATE_TEST_SUITE_P(answers, tpapAnswerTest, ::testing::ValuesIn(kAnswerCases),
                         caseName);

}  // namespace
}  // namespace brindlecap::testing
