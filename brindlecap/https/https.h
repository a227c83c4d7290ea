// The HTTPS client: one TLS connection per request, always to the one
// endpoint it was made for, whatever a redirect names. It knows nothing of
// the camera's protocol above it.
#pragma once

#include "brindlecap/bytes.h"
#include "brindlecap/crypto/ssl_ptr.h"
#include "brindlecap/failure.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindlecap {

using headerList = std::vector<std::pair<std::string, std::string>>;

// Where every connection goes: one address and port, resolved once before
// any contact, so that no request parses an address or looks up a zone.
struct httpsEndpoint {
  std::string host;                   // the address as text, "%zone" included; the authority is built from it
  std::array<uint8_t, 16> address{};  // network byte order; an IPv4 address fills the first four bytes
  bool ipv6 = false;
  std::optional<uint32_t> zone;       // the zone's interface index when the text names one; 0: no such interface
  uint16_t port = 0;
};

// What the client saw of one request it put on the wire: one per hop of a
// redirect chain, a connection that failed included. It holds no header,
// target or body, only their sizes, so that it can be shown as it stands.
struct httpsHop {
  int status = 0;                       // the final head's status; 0 when no head came
  size_t bytesSent = 0;                 // the body sent (0 for a GET after a redirect)
  size_t bytesReceived = 0;             // the body read, inflated; a redirect's body is not read
  std::string tlsVersion;               // OpenSSL's names, such as "TLSv1.3"; empty before
  std::string cipher;                   //   a handshake completed
  std::chrono::nanoseconds duration{};  // from the connection's start to the hop's end
  std::string error;                    // the client's failure text when this hop ended the chain with one
};

// Where and how the client connects; made once per session by
// newHttpsClient.
struct httpsClient {
  httpsEndpoint endpoint;               // every connection's destination, whatever a redirect names
  std::chrono::nanoseconds timeout{};   // bounds each request as a whole
  sslPtr<SSL_CTX> tls;                  // every connection's TLS settings; keeps no session
  // When the caller wants them, where every hop is appended as it ends;
  // the caller owns the list. Left null, nothing is measured or kept.
  std::vector<httpsHop>* hops = nullptr;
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

// The canonical form of a header name: first letter and each letter after "-"
// upper case, the others lower case; a name with a byte outside the HTTP
// token characters is returned unchanged.
[[nodiscard]] std::string canonicalHeaderName(std::string_view name);

// "host:port", or "[host]:port" for an IPv6 address. An IPv6 zone is
// written as "%25" followed by the zone, percent-encoded where it holds
// anything but unreserved characters (RFC 6874): "[fe80::1%25eth0]:443".
[[nodiscard]] std::string authorityOf(const httpsEndpoint& endpoint);

// A client for the endpoint with the run's one TLS context: TLS 1.0 to 1.3, the
// camera's certificate unverified, SHA-1 signatures allowed in TLS 1.2, no
// server name, no ALPN, and with the session cache and tickets off, so that
// every request still makes its own full handshake. Fails with "camera TLS
// setup failed: %s".
[[nodiscard]] result<httpsClient> newHttpsClient(httpsEndpoint endpoint, std::chrono::nanoseconds timeout);

// POSTs the request to client.endpoint and follows redirects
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
// - before connecting: "camera address zone names no network interface" (a
//   zone whose index is 0), "camera request path holds a control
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
// With client.hops set, each hop that reached the point of connecting is
// appended there, the failure's text on the last one; a request that fails
// before connecting appends none.
[[nodiscard]] result<httpsAnswer> send(const httpsClient& client, const httpsRequest& request, size_t maxBody);

}  // namespace brindlecap
