// What the fuzz targets that reach SHA-256-crypt share: which settings ask
// for more rounds than a run may spend, and the form every result must have.
#pragma once

#include "fuzz/check.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace brindlecap::fuzzing {

// The work of SHA-256-crypt is legitimately linear in its round count, so a
// harness leaves out settings that ask for more than this.
inline constexpr int64_t kHarnessRounds = 5000;

// Whether the setting may ask for more rounds than the harness allows: its
// "rounds=" part holds a first run of digits, not negative, above the cap.
inline bool tooManyRounds(std::string_view setting) {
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
inline void checkCryptText(std::string_view out) {
  constexpr std::string_view kAlphabet = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  check(out.starts_with("$5$"), "crypt result without $5$");
  check(out.size() >= 3 + 1 + 43, "crypt result too short");
  std::string_view tail = out.substr(out.size() - 43);
  for (char c : tail) check(kAlphabet.find(c) != std::string_view::npos, "crypt character outside the alphabet");
  check(out[out.size() - 44] == '$', "crypt result without $ before the hash");
  std::string_view middle = out.substr(3, out.size() - 44 - 3);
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

}  // namespace brindlecap::fuzzing
