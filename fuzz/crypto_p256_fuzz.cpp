// decodePoint on any bytes: only a well-formed point of the curve passes, and
// its encoding decodes back to itself. The exchange itself is fuzzed with the
// registration result it is read from (protocol_registration).
#include "brindlecap/crypto/p256.h"
#include "fuzz/check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace {

using namespace brindlecap;
using fuzzing::check;

}  // namespace

// Input: the encoded point.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> encodedInput(data, size);
  auto point = decodePoint(encodedInput);
  if (!point) {
    check(point.error().message == "camera returned an invalid SPAKE2+ point", "decodePoint error text");
    return 0;
  }
  check(size == 33 || size == 65, "point accepted at another length");
  secretBytes encoded = encodePoint(*point);
  check(encoded.size() == 65 && encoded.view()[0] == 0x04, "point encoding form");
  auto again = decodePoint(encoded.view());
  check(again.has_value(), "encoded point refused");
  secretBytes twice = encodePoint(*again);
  check(std::equal(twice.view().begin(), twice.view().end(), encoded.view().begin(), encoded.view().end()),
        "point encoding not stable");
  if (size == 65) {
    check(std::equal(encodedInput.begin(), encodedInput.end(), encoded.view().begin(), encoded.view().end()),
          "uncompressed point re-encoded differently");
  }
  return 0;
}
