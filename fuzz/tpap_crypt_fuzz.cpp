// SHA-256-crypt: the reading of the setting and the result form. The work of
// a transform is legitimately linear in its round count, so inputs whose
// setting asks for more than 5000 rounds are left out.
#include "brindlecap/tpap/crypt.h"
#include "fuzz/check.h"
#include "fuzz/crypt_checks.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace brindlecap;
using fuzzing::check;

}  // namespace

// Input: a key length byte, the key, then the setting.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return -1;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t keyLength = static_cast<uint8_t>(in[0]) % 64;
  in.remove_prefix(1);
  if (in.size() < keyLength) return -1;
  std::string_view key = in.substr(0, keyLength);
  std::string_view setting = in.substr(keyLength);
  if (fuzzing::tooManyRounds(setting)) return -1;
  auto out = sha256Crypt(key, setting);
  if (!out) {
    check(out.error().message == "invalid password-shadow rounds", "crypt error text");
    return 0;
  }
  fuzzing::checkCryptText(out->view());
  // The "$5$" marker is optional: with or without it the result is the same.
  if (!setting.starts_with("$5$")) {
    auto marked = sha256Crypt(key, "$5$" + std::string(setting));
    check(marked.has_value() && *marked == *out, "the $5$ marker changed the result");
  }
  return 0;
}
