// The TPAP registration result read from any JSON: its SPAKE2+ members, then
// the exchange they drive with a fixed local scalar, and its "extra_crypt"
// description, then the transform it selects. A read "iterations" is
// clamped to 2 by the harness, since PBKDF2's cost is linear in it and the
// reading refuses more than 10,000,000; a setting that asks for more than
// 5000 crypt rounds is left out for the same reason.
#include "brindlecap/json/reader.h"
#include "brindlecap/protocol/answer.h"
#include "brindlecap/protocol/tpap_login_detail.h"
#include "brindlecap/tpap/spake.h"
#include "brindlecap/tpap/spake_detail.h"
#include "fuzz/check.h"
#include "fuzz/crypt_checks.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace {

using namespace brindlecap;
using fuzzing::check;

// A scalar well inside 1 .. n-1.
const uint8_t kScalar[32] = {0x1f, 0x2e, 0x3d, 0x4c, 0x5b, 0x6a, 0x79, 0x88, 0x97, 0xa6, 0xb5,
                             0xc4, 0xd3, 0xe2, 0xf1, 0x00, 0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a,
                             0x69, 0x78, 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};
// The 32 random bytes the login sends.
constexpr uint8_t kUserRandom[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                     16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

bool knownReadingError(const std::string& text) {
  return text == "camera returned invalid dev_salt" || text == "camera returned invalid dev_share" ||
         text == "camera returned invalid dev_random" || text == "camera returned invalid SPAKE2+ iteration count";
}

void registration(json::view answer) {
  auto inputs = readSpakeRegistration(objectOf(answer));
  if (!inputs) {
    check(knownReadingError(inputs.error().message), "registration error text");
    return;
  }
  check(!inputs->devSalt.empty() && !inputs->devShare.empty() && !inputs->devRandom.empty(),
        "an empty member read");
  check(inputs->iterations >= 1 && inputs->iterations <= 10'000'000, "iteration count outside its range");
  if (inputs->iterations > 2) inputs->iterations = 2;
  auto spake = detail::newSpakeClientWithScalar(*inputs, kUserRandom, "credential", kScalar);
  if (!spake) {
    check(spake.error().message == "camera returned an invalid SPAKE2+ point", "SPAKE2+ error text");
    return;
  }
  check(spake->share.size() == 65 && spake->share[0] == 0x04, "share form");
  check(spake->userConfirm.size() == 32 && spake->deviceKey.size() == 32 && spake->sharedKey.size() == 32,
        "key lengths");
  check(!spake->verifyDeviceConfirm({}), "empty confirmation accepted");
  check(!spake->verifyDeviceConfirm(spake->userConfirm), "own confirmation accepted as the camera's");
  auto keys = spake->sessionKeyAndNonce();
  check(keys.key.size() == 16 && keys.tpapNonce.size() == 12, "session key lengths");
}

// Returns false for a description the harness leaves out.
bool transform(json::view extraValue) {
  const extraCrypt extra = readExtraCrypt(extraValue);
  if (fuzzing::tooManyRounds(extra.passwdPrefix)) return false;
  const std::string passcode = "5ebe2294ecd0e0f08eab7690d2a6ee69";
  auto credential = applyExtraCrypt(passcode, extra);
  if (!credential) {
    const std::string& text = credential.error().message;
    check(text.starts_with("unsupported password-shadow id ") ||
              text.starts_with("unsupported TPAP credential transform \"") ||
              text == "invalid password-shadow rounds",
          "transform error text");
    return true;
  }
  if (extraValue.memberCount() == 0) {
    check(*credential == passcode, "passcode changed without a transform");
  } else if (credential->view().starts_with("$5$")) {
    fuzzing::checkCryptText(credential->view());
  } else {
    check(credential->size() == 40, "transform result form");
  }
  return true;
}

}  // namespace

// Input: a mode byte; mode 0: JSON text of the registration result; mode 1:
// JSON text of an "extra_crypt" value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return -1;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto value = json::readAnswer(text);
  if (!value) return 0;
  if (data[0] % 2 == 0) {
    registration(value->root());
    return 0;
  }
  return transform(value->root()) ? 0 : -1;
}
