// The credential transforms: sha256Crypt's reading of the setting and its
// result form, and applyExtraCrypt on any JSON value. The work of a
// transform is legitimately linear in its round count, so inputs whose
// setting asks for more than 5000 rounds are left out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "brindlecap/json/reader.h"
#include "brindlecap/tpap/crypt.h"
#include "fuzz/check.h"

namespace {

using namespace brindlecap;
using fuzzing::check;

constexpr std::string_view kAlphabet = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int64_t kHarnessRounds = 5000;

// Whether the setting may ask for more rounds than the harness allows: its
// "rounds=" part holds a first run of digits, not negative, above the cap.
bool tooManyRounds(std::string_view setting) {
  if (setting.starts_with("$5$")) setting.remove_prefix(3);
  if (!setting.starts_with("rounds=")) return false;
  setting.remove_prefix(7);
  setting = setting.substr(0, setting.find('$'));
  size_t first = setting.find_first_of("0123456789");
  if (first == std::string_view::npos) return false;
  if (first > 0 && setting[first - 1] == '-') return false;
  int64_t value = 0;
  for (size_t i = first; i < setting.size() && setting[i] >= '0' && setting[i] <= '9'; ++i) {
    value = value * 10 + (setting[i] - '0');
    if (value > kHarnessRounds) return true;
  }
  return false;
}

// The checks every result of sha256Crypt must pass.
void checkCryptText(const std::string& out) {
  check(out.starts_with("$5$"), "crypt result without $5$");
  check(out.size() >= 3 + 1 + 43, "crypt result too short");
  std::string_view tail = std::string_view(out).substr(out.size() - 43);
  for (char c : tail) check(kAlphabet.find(c) != std::string_view::npos, "crypt character outside the alphabet");
  check(out[out.size() - 44] == '$', "crypt result without $ before the hash");
  std::string_view middle = std::string_view(out).substr(3, out.size() - 44 - 3);
  // A "$" before the hash can only end a rounds part; without one, a salt may
  // itself begin with "rounds=".
  if (size_t dollar = middle.find('$'); dollar != std::string_view::npos) {
    check(middle.starts_with("rounds="), "$ inside the salt");
    int64_t rounds = std::stoll(std::string(middle.substr(7, dollar - 7)));
    check(rounds >= 1000 && rounds <= 999999999, "rounds outside the clamp");
    middle.remove_prefix(dollar + 1);
  }
  check(middle.size() <= 16, "salt longer than 16 bytes");
  check(middle.find('$') == std::string_view::npos, "salt holding $");
}

}  // namespace

// Input: a mode byte; mode 0: a key length byte, the key, then the setting;
// mode 1: JSON text of an "extra_crypt" value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return -1;
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    size_t keyLength = static_cast<uint8_t>(in[0]) % 64;
    in.remove_prefix(1);
    if (in.size() < keyLength) return -1;
    std::string_view key = in.substr(0, keyLength);
    std::string_view setting = in.substr(keyLength);
    if (tooManyRounds(setting)) return -1;
    auto out = sha256Crypt(key, setting);
    if (!out) {
      check(out.error().message == "invalid password-shadow rounds", "crypt error text");
      return 0;
    }
    checkCryptText(*out);
    // The "$5$" marker is optional: with or without it the result is the same.
    if (!setting.starts_with("$5$")) {
      auto marked = sha256Crypt(key, "$5$" + std::string(setting));
      check(marked.has_value() && *marked == *out, "the $5$ marker changed the result");
    }
    return 0;
  }

  auto extra = json::readWholeValue(in);
  if (!extra) return 0;
  if (const json::object* o = extra->asObject()) {
    auto params = o->find("params");
    if (params != o->end() && params->second.asObject() != nullptr) {
      auto prefix = params->second.asObject()->find("passwd_prefix");
      if (prefix != params->second.asObject()->end() && prefix->second.asText() != nullptr &&
          tooManyRounds(*prefix->second.asText())) {
        return -1;
      }
    }
  }
  const std::string passcode = "5ebe2294ecd0e0f08eab7690d2a6ee69";
  auto credential = applyExtraCrypt(passcode, *extra);
  if (!credential) {
    const std::string& text = credential.error().message;
    check(text.starts_with("unsupported password-shadow id ") ||
              text.starts_with("unsupported TPAP credential transform \"") ||
              text == "invalid password-shadow rounds",
          "transform error text");
    return 0;
  }
  const json::object* o = extra->asObject();
  if (o == nullptr || o->empty()) check(*credential == passcode, "passcode changed without a transform");
  else check(credential->size() == 40 || credential->starts_with("$5$"), "transform result form");
  return 0;
}
