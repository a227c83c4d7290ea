// The credential transforms a camera may ask for before the key exchange.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "brindlecap/failure.h"
#include "brindlecap/json/value.h"

namespace brindlecap {

// The byte positions of the final digest, in groups of three, that make the
// first 40 characters of a SHA-256-crypt result.
extern const std::array<std::array<int, 3>, 10> cryptOrder;

// The credential for the passcode under the camera's "extra_crypt" value: the
// passcode unchanged when extra is not a non-empty object; lowerSHA1 or
// sha256Crypt for "password_shadow" with id 2 or 5. Fails with
// "unsupported password-shadow id %d", "unsupported TPAP credential transform
// %q", or sha256Crypt's error.
[[nodiscard]] result<std::string> applyExtraCrypt(std::string_view passcode, const json::value& extra);

// The SHA-256-crypt ("$5$") result text of key under the setting prefix
// ("$5$" optional, "rounds=N$" optional, then the salt up to its first "$",
// cut to 16 bytes). A "rounds=" part counts only when a "$" follows it; its
// number may be preceded by white space other than a line feed and by one
// sign, may be followed by anything, and is clamped to 1000 ... 999,999,999,
// the clamped count then appearing in the result. Fails with "invalid
// password-shadow rounds" when that part holds no number of at most 64 bits.
[[nodiscard]] result<std::string> sha256Crypt(std::string_view key, std::string_view prefix);

}  // namespace brindlecap
