// The HTTPS client: one TLS connection per request, always to the camera's
// address at port 443, whatever a redirect names.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "brindlecap/bytes.h"
#include "brindlecap/failure.h"

namespace brindlecap {

using headerList = std::vector<std::pair<std::string, std::string>>;

// Where and how the client connects; made once per session.
struct httpsClient {
  std::string host;                     // canonical address text, zone included
  std::chrono::nanoseconds timeout{};   // bounds each request as a whole
};

struct httpsRequest {
  std::string path;      // request target, sent unchanged
  headerList headers;    // canonical names, later ones replace earlier ones of the same name
  bytes body;            // sent with Content-Length, never chunked
};

struct httpsAnswer {
  int status = 0;
  bytes body;  // inflated when gzip-encoded; at most maxBody + 1 bytes are kept
};

// The canonical form of a header name: first letter and each letter after "-"
// upper case, the others lower case; a name with a byte outside the HTTP
// token characters is returned unchanged.
[[nodiscard]] std::string canonicalHeaderName(std::string_view name);

// "host:443", or "[host]:443" when the host holds a ":".
[[nodiscard]] std::string authorityOf(std::string_view host);

// POSTs the request and follows redirects (301/302/303 as GET without body,
// 307/308 as they were; up to nine; the tenth redirect answer fails), reading
// the body (gzip inflated, chunked decoded) until it ends or exceeds maxBody,
// all within the client's timeout. Network, TLS and deadline failures come
// back as plain lower-case texts.
[[nodiscard]] result<httpsAnswer> send(const httpsClient& client, const httpsRequest& request, size_t maxBody);

}  // namespace brindlecap
