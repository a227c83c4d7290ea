// The SPAKE2+ prover's reading of the camera's registration result, with a
// fixed local scalar, and decodePoint on any bytes. "iterations" is clamped
// to 2 by the harness: PBKDF2's cost is linear in it and it is refused above
// 10,000,000 before any work.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "brindlecap/json/reader.h"
#include "brindlecap/tpap/p256.h"
#include "brindlecap/tpap/spake.h"
#include "fuzz/check.h"

namespace {

using namespace brindlecap;
using fuzzing::check;

// A scalar well inside 1 .. n-1.
const uint8_t kScalar[32] = {0x1f, 0x2e, 0x3d, 0x4c, 0x5b, 0x6a, 0x79, 0x88, 0x97, 0xa6, 0xb5,
                             0xc4, 0xd3, 0xe2, 0xf1, 0x00, 0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a,
                             0x69, 0x78, 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};
// Standard base64 of 32 bytes, as the login sends it.
constexpr std::string_view kUserRandom = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

bool knownError(const std::string& text) {
  return text == "camera returned invalid dev_salt" || text == "camera returned invalid dev_share" ||
         text == "camera returned invalid dev_random" || text == "camera returned invalid SPAKE2+ iteration count" ||
         text == "camera returned an invalid SPAKE2+ point";
}

}  // namespace

// Input: a mode byte; mode 0: JSON text of the registration result; mode 1:
// an encoded point.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return -1;
  std::span<const uint8_t> rest(data + 1, size - 1);
  if (data[0] % 2 == 1) {
    auto point = decodePoint(rest);
    if (!point) {
      check(point.error().message == "camera returned an invalid SPAKE2+ point", "decodePoint error text");
      return 0;
    }
    check(rest.size() == 33 || rest.size() == 65, "point accepted at another length");
    secretBytes encoded = encodePoint(*point);
    check(encoded.size() == 65 && encoded.view()[0] == 0x04, "point encoding form");
    auto again = decodePoint(encoded.view());
    check(again.has_value(), "encoded point refused");
    secretBytes twice = encodePoint(*again);
    check(std::equal(twice.view().begin(), twice.view().end(), encoded.view().begin(), encoded.view().end()),
          "point encoding not stable");
    if (rest.size() == 65) {
      check(std::equal(rest.begin(), rest.end(), encoded.view().begin(), encoded.view().end()),
            "uncompressed point re-encoded differently");
    }
    return 0;
  }

  std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  auto registration = json::readWholeValue(text);
  if (!registration) return 0;
  // The top level unfolded, so that the count can be clamped in place.
  if (registration->asObject() != nullptr) {
    auto* o = &std::get<json::object>(registration->data);
    auto iterations = o->find("iterations");
    if (iterations != o->end()) {
      if (const double* n = iterations->second.asNumber(); n != nullptr && *n > 2 && *n <= 10000000) {
        iterations->second = json::value(2);
      }
    }
  }
  auto spake = newSpakeClientWithScalar(*registration, kUserRandom, "credential", kScalar);
  if (!spake) {
    check(knownError(spake.error().message), "SPAKE2+ error text");
    return 0;
  }
  check(spake->share.size() == 65 && spake->share[0] == 0x04, "share form");
  check(spake->userConfirm.size() == 32 && spake->deviceKey.size() == 32 && spake->sharedKey.size() == 32,
        "key lengths");
  check(!spake->verifyDeviceConfirm({}), "empty confirmation accepted");
  check(!spake->verifyDeviceConfirm(spake->userConfirm), "own confirmation accepted as the camera's");
  auto keys = spake->sessionKeyAndNonce();
  check(keys.key.size() == 16 && keys.nonce.size() == 12, "session key lengths");
  return 0;
}
