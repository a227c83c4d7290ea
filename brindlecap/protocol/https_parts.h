// The pieces the HTTPS client is built from, shared by its source files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <openssl/ssl.h>
#include <zlib.h>

#include "brindlecap/bytes.h"
#include "brindlecap/crypto/ssl_ptr.h"
#include "brindlecap/failure.h"

namespace brindlecap {

// A fresh client context: TLS 1.0 to 1.3, no certificate verification, SHA-1
// signatures allowed in TLS 1.2, legacy servers accepted, renegotiation,
// tickets and the session cache off. Fails with "camera TLS setup failed: %s".
[[nodiscard]] result<sslPtr<SSL_CTX>> newTLSContext();

// The address to dial for the host text at port 443, a zone turned into the
// interface index. Fails with "camera host must be an IP address" or "camera
// address zone names no network interface".
[[nodiscard]] result<boost::asio::ip::tcp::endpoint> cameraEndpoint(std::string_view host);

// The request target as it goes on the wire: spaces and bytes above 0x7e
// percent-encoded, everything else as given. Fails with "camera request path
// holds a control character".
[[nodiscard]] result<std::string> wireTarget(std::string_view target);

// The target a redirect's Location names, resolved against the current
// target (RFC 3986 section 5.2): only its path and query are kept, the
// scheme, authority and fragment are dropped.
[[nodiscard]] result<std::string> redirectTarget(std::string_view current, std::string_view location);

// Whether the name is a non-empty run of HTTP token characters.
[[nodiscard]] bool isTokenName(std::string_view name);

// Whether the value holds no control character but tab.
[[nodiscard]] bool isFieldValue(std::string_view value);

// The text without spaces and tabs at either end.
[[nodiscard]] std::string_view trimmed(std::string_view s);

// A library's error text as our texts are: lower case at the first letter
// (unless the word is an acronym), no full stop.
[[nodiscard]] std::string plainErrorText(std::string text);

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

}  // namespace brindlecap
