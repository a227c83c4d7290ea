// The HTTPS client: one TLS connection per request, always to the camera's
// address at port 443, whatever a redirect names.
#pragma once

#include "brindlecap/bytes.h"
#include "brindlecap/crypto/ssl_ptr.h"
#include "brindlecap/failure.h"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindlecap {

using headerList = std::vector<std::pair<std::string, std::string>>;

// Where and how the client connects; made once per session by
// newHttpsClient.
struct httpsClient {
  std::string host;                     // canonical address text, zone included
  std::chrono::nanoseconds timeout{};   // bounds each request as a whole
  sslPtr<SSL_CTX> tls;                  // every connection's TLS settings; keeps no session
  // Where every connection goes, or why the host names no such place.
  // Resolved when the client is made, since a zone name is looked up
  // through a UNIX socket, which the confined driver can no longer open;
  // its error is still the first request's.
  result<boost::asio::ip::tcp::endpoint> endpoint;
};

struct httpsRequest {
  std::string path;      // request target, sent unchanged
  headerList headers;    // canonical names, later ones replace earlier ones of the same name
  secretBytes body;      // sent with Content-Length, never chunked; may hold a login's password digest
};

struct httpsAnswer {
  int status = 0;
  bytes body;  // inflated when gzip-encoded; at most maxBody + 1 bytes are kept
};

// The port every connection goes to.
inline constexpr unsigned short kCameraPort = 443;

// The canonical form of a header name: first letter and each letter after "-"
// upper case, the others lower case; a name with a byte outside the HTTP
// token characters is returned unchanged.
[[nodiscard]] std::string canonicalHeaderName(std::string_view name);

// "host:443", or "[host]:443" when the host holds a ":". An IPv6 zone is
// written as "%25" followed by the zone, percent-encoded where it holds
// anything but unreserved characters (RFC 6874): "[fe80::1%25eth0]:443".
[[nodiscard]] std::string authorityOf(std::string_view host);

// A client for the host with the run's one TLS context: TLS 1.0 to 1.3, the
// camera's certificate unverified, SHA-1 signatures allowed in TLS 1.2, no
// server name, no ALPN, and with the session cache and tickets off, so that
// every request still makes its own full handshake. Fails with "camera TLS
// setup failed: %s".
[[nodiscard]] result<httpsClient> newHttpsClient(std::string host, std::chrono::nanoseconds timeout);

// POSTs the request to client.host at port 443 and follows redirects
// (301/302/303 as GET without body, Content-Length and Content-Type; 307/308
// as they were; a redirect without Location is the answer; the tenth redirect
// answer fails with "stopped after 10 redirects"), every hop dialling the
// same address and keeping the camera's authority as "Host". Host,
// Content-Length, Connection ("close"), Accept-Encoding ("gzip") and
// Transfer-Encoding are the client's own: entries of those names in
// request.headers are ignored. Interim answers (1xx but 101) before the
// final one are skipped, their heads counted toward the header limit. The
// body is read (gzip inflated, chunked decoded, EOF-delimited read to the
// end) until it ends or holds maxBody + 1 bytes, where reading stops.
// Everything runs within client.timeout.
// Failures come back as plain lower-case texts, %s being the library's own
// text without its full stop, its first letter lower-cased unless the word
// is an acronym:
// - before connecting: "camera host must be an IP address", "camera address
//   zone names no network interface", "camera request path holds a control
//   character", "invalid header field name", "invalid header field value";
// - per hop: "camera connection failed: %s", "camera TLS handshake failed:
//   %s", "camera request could not be built", "camera request failed: %s",
//   "camera response failed: %s" (the parser's text, such as "bad status",
//   "header limit exceeded" for heads beyond 64 KiB, "buffer overflow" for a
//   chunk line or trailer beyond it, "end of stream" before any byte of a
//   head, "partial message" or "stream truncated" for a framed answer cut
//   off), "camera response has invalid gzip data", "camera response has
//   truncated gzip data";
// - across hops: "camera redirect location is not a valid URL: %s", "camera
//   request path holds a control character", "stopped after 10 redirects";
// - "camera request timed out" for any step the deadline cut off; and a
//   library exception's own text, should one throw.
[[nodiscard]] result<httpsAnswer> send(const httpsClient& client, const httpsRequest& request, size_t maxBody);

}  // namespace brindlecap
