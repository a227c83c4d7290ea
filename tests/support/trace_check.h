// Reading the wire trace of a printed document and holding it against what
// the simulated camera recorded.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace brindlecap::testing {

// The document's "trace" list; marks the test failed (and gives an empty
// list) when the output is not one object with such a list.
[[nodiscard]] boost::json::array traceOf(std::string_view out);

// The printed document with its top-level "trace" member cut out and
// everything else as it was printed, to compare with an untraced run's
// output byte for byte.
[[nodiscard]] std::string withoutTrace(std::string_view out);

// What the camera took the recorded request for, in the trace's words:
// "negotiation", "legacy_login", "secure_challenge", "secure_login",
// "discover", "pake_register", "pake_share" or "command"; "" when the record
// does not tell (the repeat of a redirect, an unknown message).
[[nodiscard]] std::string recordedPurpose(const boost::json::object& record);

// Marks the test failed unless every entry has the trace's members and
// types: "purpose" (text), "hop" (whole number from 1), "duration_ms"
// (number from 0), "bytes_sent" and "bytes_received" (whole numbers from 0),
// and, when present, "camera_method", "tls_version", "cipher" and "error"
// (non-empty texts), "status" (100 to 599) and "error_code" (whole number),
// and nothing else.
void expectTraceShape(const boost::json::array& trace);

// Marks the test failed unless the trace lists exactly the recorded
// requests, in order: each for what the camera took it for (its camera
// method too, for a command), the body size the camera received, an answer
// status, the TLS version and cipher of a completed handshake, a repeat
// after a redirect under the purpose before it with the next hop number.
void expectTraceOfRecords(const boost::json::array& trace, const std::vector<boost::json::object>& records);

}  // namespace brindlecap::testing
