// The one list of the secrets a run must not leave behind, and the scan for
// them in what the driver printed.
#pragma once

#include "tests/support/process.h"

#include <boost/json/object.hpp>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecap::testing {

// The secrets of a run, each a text to be searched for in any letter case:
// each password as it stands, as Boost.JSON and as the driver escape it; its
// MD5, SHA-1 and SHA-256 hex digests; the SHA-1 credentials of both TPAP
// password candidates; and every "hashed_pass", "key_hex" and "iv_hex" among
// the camera's record lines (what it derived for the secure channel), those
// two also as the base64 of their bytes. None is empty.
[[nodiscard]] std::vector<std::string> secretTexts(std::initializer_list<std::string_view> passwords,
                                                   const std::vector<boost::json::object>& records);

// Marks the test failed for each secret of secretTexts found in standard
// output or standard error, in any letter case, and for what else the
// camera's record lines show of the session: the session token of every
// command path, "cnonce", "nonce", "user_random" and the bodies sent, each
// of at least six characters.
void expectNoSecrets(const runOutcome& outcome, std::initializer_list<std::string_view> passwords,
                     const std::vector<boost::json::object>& records);

}  // namespace brindlecap::testing
