// The credential transforms a camera may ask for before the key exchange.
#pragma once

#include "brindlecap/bytes.h"
#include "brindlecap/failure.h"

#include <string>
#include <string_view>

namespace brindlecap {

// The camera's description of the credential it expects (its registration
// result's "extra_crypt"), as the login read it.
struct extraCrypt {
  bool given = false;        // a non-empty object was sent; otherwise no transform
  std::string type;          // the kind, as received
  double passwdId = 0;       // "params" → "passwd_id", its fraction dropped
  std::string passwdPrefix;  // "params" → "passwd_prefix", the crypt setting
};

// The credential for the passcode under the description: the passcode
// unchanged when none was given; lowerSHA1 or sha256Crypt for the kind
// "password_shadow" (in any case) with id 2 or 5. Fails with "unsupported
// TPAP credential transform %q", "unsupported password-shadow id %d", or
// the transform's own error (a digest's or sha256Crypt's).
[[nodiscard]] result<secretText> applyExtraCrypt(std::string_view passcode, const extraCrypt& extra);

// The SHA-256-crypt ("$5$") result text of key under the setting prefix
// ("$5$" optional, "rounds=N$" optional, then the salt up to its first "$",
// cut to 16 bytes). A "rounds=" part counts only when a "$" follows it; its
// number may be preceded by white space other than a line feed and by one
// sign, may be followed by anything, and is clamped to 1000 ... 999,999,999,
// the clamped count then appearing in the result. Fails with "invalid
// password-shadow rounds" when that part holds no number of at most 64 bits.
[[nodiscard]] result<secretText> sha256Crypt(std::string_view key, std::string_view prefix);

}  // namespace brindlecap
