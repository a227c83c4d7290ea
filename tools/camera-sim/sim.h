// The camera simulator's frame: what a generation handler receives, what it
// answers, the scenario it follows and the helpers every generation shares.
//
// The simulator plays one camera over HTTPS on one loopback address. It never
// uses the driver's code: everything here is computed with OpenSSL, Beast and
// Boost.JSON directly, so a fault in the driver cannot cancel itself out.
//
// Command line:
//   camera-sim --address 127.x.y.z --scenario FILE --record FILE
//              [--ready FILE] [--port 443] [--max-seconds 60] [--stateful]
//   camera-sim --help | --version
// The address must be a loopback address. Exit status: 0 after SIGTERM/SIGINT
// (at once, in the middle of a key derivation too) or --max-seconds, 1 when
// the TLS identity or the listening socket cannot be made, 2 for a bad
// command line, address or scenario, 3 when the address is in use (the
// caller picks another); every status but 0 comes with a line on standard
// error.
//
// Scenario file: one JSON object. Every member is optional but "generation".
// A member the simulator does not know is refused (status 2), except
// "comment", which any object may hold. A fault rule that can never fire is
// named on standard error at start-up.
//   "generation"   "legacy" | "secure" | "tpap"
//   "username", "password"
//                  the camera-local account (default "admin" / "secret")
//   "stok"         the session token the camera issues and accepts
//                  (default "5c1e9a0d7b3f")
//   "negotiation"  overrides the answer to the negotiation login for any
//                  generation: {"error_code": N, "encrypt_type": [...]} puts
//                  the list under "result"/"data"/"encrypt_type"; {"raw": V}
//                  sends V itself as the answer.
//   "legacy_login" overrides the answer to the legacy login:
//                  {"error_code": N} (no token), {"stok": V} (any JSON value
//                  as the token), {"omit_stok": true}, {"raw": V}.
//   "methods"      per camera method, the inner answer of the command
//                  envelope: {"error_code": N, "result": V} (result sent as
//                  given, any JSON), {"omit_result": true} (a success without
//                  "result"), {"raw": V} (V is the whole element of
//                  "responses"). An entry without "error_code" succeeds; a
//                  success without "result" and without "omit_result" answers
//                  "result": {}.
//   "stateful"     true: as --stateful, a successful set changes what the
//                  matching read answers afterwards (setLedStatus the answer
//                  of getLedStatus, the volumes getAudioConfig,
//                  setDayNightModeConfig and setLdc getLdc, ...): the set's
//                  params are merged into the read's result
//   "default"      the answer for methods not in "methods"
//                  (default {"error_code": -40210})
//   "envelope"     overrides the answer to the whole envelope:
//                  {"error_code": N} outer code (no "result"),
//                  {"responses_count": N} repeats or cuts the list to N,
//                  {"omit_responses": true}, {"result": V} replaces "result",
//                  {"raw": V} replaces the whole answer.
//   "faults"       transport faults, a list of objects, each with "match"
//                  {"index": N, "path": P, "method": M, "camera_method": C}
//                  (all given members must hold; N counts requests from 0,
//                  one per connection; M is the HTTP method, C a camera
//                  method among those of the request's command envelope)
//                  and one or more of:
//     "status": N, "body": TEXT            status line and body to send (a
//                                          body alone answers with 200)
//     "body_base64": B64                   body as exact bytes
//     "headers": [[NAME, VALUE], ...]      extra answer headers
//     "redirect": {"status": N, "location": L}
//     "gzip": true                         Content-Encoding: gzip
//     "gzip_bomb": N                       gzip of the body followed by N
//                                          spaces: small on the wire, huge
//                                          inflated
//     "chunked": true, "chunk_size": N     Transfer-Encoding: chunked
//     "malformed_chunked": true            a chunk size line that is no number
//     "pad_to": N                          body padded with spaces to N bytes
//     "trickle_ms": N                      the body one byte every N ms
//     "delay_ms": N                        the whole answer held back N ms
//                                          after the request was read
//     "close": true                        read the request, close unanswered
//     "stall": "connect" | "handshake" | "request"
//                                          accept and never speak / send half
//                                          of the TLS server flight and stop /
//                                          read the request and never answer;
//                                          each lasts until the peer leaves or
//                                          the connection's time bound
//   "connection_seconds"
//                  time bound of one connection (default 20)
//
// Record file: one JSON line per request, flushed at once:
//   {"index":N,"method":"POST","target":"/","headers":[[name,value],...],
//    "body_base64":"...","body":"..." (when valid UTF-8), "fault":"..." (when
//    one applied), plus the members the handler adds to its note (for
//    example "envelope", the decoded command envelope, or "checks"); a note
//    member named like one of the frame's is dropped.
//   A connection stalled before its request leaves {"index":N,"fault":
//   "stall connect"} or {"index":N,"fault":"stall handshake"}.
#pragma once

#include <boost/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace camsim {

using headerList = std::vector<std::pair<std::string, std::string>>;

// One request as it arrived: header names and values exact, in order.
struct receivedRequest {
  uint64_t index = 0;  // requests received before this one in the run
  std::string method;
  std::string target;
  headerList headers;
  std::string body;  // raw bytes
};

// How the frame shapes the bytes of an answer on the wire. Handlers normally
// leave it alone; the scenario's "faults" fill it.
struct transportShape {
  bool gzip = false;
  uint64_t gzipBomb = 0;        // spaces appended before compressing
  bool chunked = false;
  size_t chunkSize = 1024;
  bool malformedChunked = false;
  uint64_t padTo = 0;           // pad the body with spaces up to this size
  unsigned trickleMs = 0;       // delay between body bytes
  unsigned delayMs = 0;         // delay before the answer's first byte
  bool close = false;           // close without answering
  bool stall = false;           // never answer
};

// The answer to send: status, headers beyond Content-Length and Connection,
// body bytes, and the shape of the bytes on the wire.
struct response {
  int status = 200;
  headerList headers;  // Content-Type defaults to application/json when absent
  std::string body;
  transportShape shape;
};

// What the handlers keep during one run.
struct runState {
  boost::json::object scenario;
  std::string generation;
  boost::json::object memory;                           // texts and numbers a generation keeps
  std::map<std::string, std::vector<uint8_t>> secrets;  // byte strings a generation keeps (keys, nonces)
  bool stateful = false;                                // sets change what reads answer
  boost::json::object settings;                         // per read method, its result after the sets so far
};

// What is wrong with the scenario's members: one text per unknown member or
// misshapen object ("unknown member faults[0].match.mehtod"); empty when
// nothing is.
std::vector<std::string> scenarioProblems(const boost::json::object& scenario);

// One text per fault rule of the scenario that can never fire, saying why.
std::vector<std::string> idleRules(const boost::json::object& scenario);

// Answers one request of the generation. The note is added to the request's
// record line (decoded envelopes, verdicts of checks).
response handleLegacy(const receivedRequest& request, runState& state, boost::json::object& note);
response handleSecure(const receivedRequest& request, runState& state, boost::json::object& note);
response handleTPAP(const receivedRequest& request, runState& state, boost::json::object& note);

// The shared dispatcher: answers the negotiation login itself (legacy:
// code 0 unless the scenario says otherwise; secure: -40413 with "3" in
// "result"/"data"/"encrypt_type"; tpap: -40211) and hands everything else to
// the generation's handler.
response dispatch(const receivedRequest& request, runState& state, boost::json::object& note);

// The plain answer object to a decoded command envelope
// {"method":"multipleRequest","params":{"requests":[...]}} from the
// scenario's "methods", "default" and "envelope"; each channel wraps it as
// its generation does. Adds "envelope" and "camera_methods" to the note.
boost::json::object answerEnvelope(const boost::json::value& envelope, runState& state, boost::json::object& note);

// Whether the request is the negotiation login: "method" "login" with exactly
// the params "encrypt_type" "3" and "username".
bool isNegotiation(const receivedRequest& request);

// The body as one JSON value, or nothing when it is not exactly one.
std::optional<boost::json::value> parseJson(std::string_view text);

// The body as a JSON object, or nothing.
std::optional<boost::json::object> parseObject(std::string_view text);

// A 200 answer carrying the object as compact JSON.
response jsonAnswer(const boost::json::value& answer);

// A bodyless answer with the status, e.g. 500 for what a handler cannot serve.
response statusAnswer(int status);

// The first value of the header, compared without regard to letter case.
std::optional<std::string> headerValue(const receivedRequest& request, std::string_view name);

// Lookups that read absent or mistyped members as empty.
std::string textMember(const boost::json::object& o, std::string_view key);
const boost::json::object& objectMember(const boost::json::object& o, std::string_view key);

// Digests of the bytes of a text as hexadecimal digits.
std::string upperMD5(std::string_view text);
std::string lowerMD5(std::string_view text);
std::string upperSHA256(std::string_view text);
std::vector<uint8_t> sha256Bytes(std::string_view text);

// Standard base64 with "=" padding; decoding skips CR and LF and gives
// nothing for malformed input.
std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);

// Whether the bytes are valid UTF-8.
bool validUTF8(std::string_view text);

}  // namespace camsim
