// The pieces the HTTPS client is built from, shared by its source files.
#pragma once

#include "brindlecap/bytes.h"
#include "brindlecap/crypto/ssl_ptr.h"
#include "brindlecap/failure.h"
#include "brindlecap/https/https.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <openssl/ssl.h>
#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brindlecap {

// The client's failure texts, each in this one place. A step's text is
// followed by ": " and the library's own text.
inline constexpr char kTimedOut[] = "camera request timed out";
inline constexpr char kNoInterface[] = "camera address zone names no network interface";
inline constexpr char kControlCharacter[] = "camera request path holds a control character";
inline constexpr char kBadHeaderName[] = "invalid header field name";
inline constexpr char kBadHeaderValue[] = "invalid header field value";
inline constexpr char kNotBuilt[] = "camera request could not be built";
inline constexpr char kTooManyRedirects[] = "stopped after 10 redirects";
inline constexpr char kInvalidGzip[] = "camera response has invalid gzip data";
inline constexpr char kTruncatedGzip[] = "camera response has truncated gzip data";
inline constexpr char kTLSSetupStep[] = "camera TLS setup failed";
inline constexpr char kConnectStep[] = "camera connection failed";
inline constexpr char kHandshakeStep[] = "camera TLS handshake failed";
inline constexpr char kRequestStep[] = "camera request failed";
inline constexpr char kResponseStep[] = "camera response failed";
inline constexpr char kLocationStep[] = "camera redirect location is not a valid URL";

// All heads of one answer together, interim ones included, and the most
// input held unparsed at any time. Camera answers carry a handful of short
// headers; this only keeps a hostile peer from growing the buffer without end.
inline constexpr size_t kHeaderLimit = 64 * 1024;

// A fresh client context: TLS 1.0 to 1.3, no certificate verification, SHA-1
// signatures allowed in TLS 1.2, legacy servers accepted, renegotiation,
// tickets and the session cache off. Fails with "camera TLS setup failed: %s".
[[nodiscard]] result<sslPtr<SSL_CTX>> newTLSContext();

// The address and port to dial, the zone's index as the scope. Fails with
// "camera address zone names no network interface" for a zone of index 0.
[[nodiscard]] result<boost::asio::ip::tcp::endpoint> dialledEndpoint(const httpsEndpoint& endpoint);

// The request target as it goes on the wire: spaces and bytes above 0x7e
// percent-encoded, everything else as given. Fails with "camera request path
// holds a control character".
[[nodiscard]] result<std::string> wireTarget(std::string_view target);

// The target a redirect's Location names, resolved against the current
// target (RFC 3986 section 5.2, by Boost.URL): only its path and query are
// kept, the scheme, authority and fragment are dropped. No escape of either
// is decoded or normalised; the result goes through wireTarget. Fails with
// "camera request path holds a control character" or "camera redirect
// location is not a valid URL: %s" (%s the parser's text).
[[nodiscard]] result<std::string> redirectTarget(std::string_view current, std::string_view location);

// Whether the name is a non-empty run of HTTP token characters.
[[nodiscard]] bool isTokenName(std::string_view name);

// Whether the value holds no control character but tab.
[[nodiscard]] bool isFieldValue(std::string_view value);

// Whether the texts are equal but for ASCII case.
[[nodiscard]] bool equalsIgnoreCase(std::string_view a, std::string_view b);

// The text without spaces and tabs at either end.
[[nodiscard]] std::string_view trimmed(std::string_view s);

// A library's error text as our texts are: lower case at the first letter
// (unless the word is an acronym), no full stop.
[[nodiscard]] std::string plainErrorText(std::string text);

// The step's text followed by ": " and the library's text made plain.
[[nodiscard]] std::unexpected<failure> stepFailure(std::string_view step, std::string libraryText);

// Collects an answer body into out, inflating gzip on the way, and keeps at
// most cap bytes: once full, the rest of the body is not wanted.
class bodySink {
 public:
  bodySink(bytes& out, size_t cap, bool gzip);
  bodySink(const bodySink&) = delete;
  bodySink& operator=(const bodySink&) = delete;
  ~bodySink();

  // Takes the next piece of the body as it came off the wire. Fails with
  // "camera response has invalid gzip data".
  [[nodiscard]] result<void> put(std::span<const uint8_t> piece);

  // Whether cap bytes are held.
  [[nodiscard]] bool full() const { return out_.size() >= cap_; }

  // Checks the body ended where its encoding says it does. Fails with
  // "camera response has truncated gzip data".
  [[nodiscard]] result<void> finish() const;

 private:
  bytes& out_;
  size_t cap_;
  bool gzip_;
  bool started_ = false;  // inflater set up
  bool between_ = false;  // at the end of a gzip member
  bool sawInput_ = false;
  z_stream z_{};
};

// Reads one answer from the bytes of its connection as they arrive: interim
// heads (1xx but 101) are skipped, their bytes counted toward the header
// limit; after the final head the body goes through a bodySink of the given
// cap, unless the answer is a redirect that names its target, whose body is
// not wanted. Besides the body it never holds more than headerLimit bytes.
class answerReader {
 public:
  explicit answerReader(size_t cap, size_t headerLimit = kHeaderLimit);
  answerReader(const answerReader&) = delete;
  answerReader& operator=(const answerReader&) = delete;

  // Takes the next bytes of the connection. Fails with "camera response
  // failed: %s" (%s the parser's text; "header limit exceeded" for heads
  // beyond the limit, "buffer overflow" for a chunk line or trailer) or the
  // body sink's errors.
  [[nodiscard]] result<void> put(std::span<const uint8_t> bytes);

  // The connection ended: cleanly (a TLS close_notify) or cut off. A body
  // that ends with its connection is then complete, even when cut off, as
  // many cameras close without close_notify. Otherwise fails with "camera
  // response failed: %s": "end of stream" before any byte of a head,
  // "partial message" or "stream truncated" within the answer.
  [[nodiscard]] result<void> end(bool clean);

  // Whether all that is wanted is in: a redirect's head, or the final head
  // and its body, complete or up to the cap.
  [[nodiscard]] bool done() const { return done_; }

  // The Location of a redirect answer (301, 302, 303, 307, 308) once its
  // head is in; empty for any other answer and for a redirect that names no
  // target, which is then the answer itself.
  [[nodiscard]] std::string_view redirectLocation() const;

  // The final head's status and the body read so far.
  [[nodiscard]] httpsAnswer& answer() { return answer_; }

  // Input bytes held, not yet parsed.
  [[nodiscard]] size_t held() const { return pending_.size(); }

 private:
  [[nodiscard]] result<void> parseHeads();
  [[nodiscard]] result<void> startBody();
  [[nodiscard]] result<void> parseBody();
  [[nodiscard]] result<void> finishBody();

  size_t cap_;
  size_t limit_;
  size_t headBudget_;     // what the heads still to come may take
  size_t headBytes_ = 0;  // bytes of the head being parsed
  bool headDone_ = false;
  bool done_ = false;
  std::optional<boost::beast::http::response_parser<boost::beast::http::buffer_body>> parser_;
  bytes pending_;
  httpsAnswer answer_;
  std::optional<bodySink> sink_;
  std::array<char, 16 * 1024> piece_;  // where the parser puts body bytes on their way to the sink
};

}  // namespace brindlecap
