// The one scan for secrets in what the driver printed.
#pragma once

#include "tests/support/process.h"

#include <boost/json/object.hpp>

#include <initializer_list>
#include <string_view>
#include <vector>

namespace brindlecap::testing {

// Marks the test failed for each secret found in standard output or standard
// error, in any letter case: each password as it stands, as Boost.JSON and
// as the driver escape it; its MD5, SHA-1 and SHA-256 hex digests; the SHA-1
// credentials of both TPAP password candidates; and every "hashed_pass",
// "key_hex" and "iv_hex" among the camera's record lines (what it derived for
// the secure channel), those two also as the base64 of their bytes; and from
// the same lines the session token of every command path, "cnonce",
// "nonce", "user_random" and the bodies sent, each of at least six
// characters.
void expectNoSecrets(const runOutcome& outcome, std::initializer_list<std::string_view> passwords,
                     const std::vector<boost::json::object>& records);

}  // namespace brindlecap::testing
