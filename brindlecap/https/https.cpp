// The HTTPS client: the request chain with its redirects, run on one
// io_context under one deadline.
#include "brindlecap/https/https.h"

#include "brindlecap/https/https_parts.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/span_body.hpp>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brindlecap {

namespace net = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;
using tcp = net::ip::tcp;

namespace {

constexpr int kRedirectLimit = 10;
constexpr size_t kReadChunk = 16 * 1024;

bool isTokenByte(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The client sets these itself, whatever the caller passes.
bool isClientOwned(std::string_view name) {
  for (std::string_view own : {"Host", "Content-Length", "Connection", "Accept-Encoding", "Transfer-Encoding"})
    if (equalsIgnoreCase(name, own)) return true;
  return false;
}

// One request chain: the io_context, the deadline timer and the connection
// in use. The timer closes the socket at the deadline, which aborts whatever
// asynchronous operation is waiting on it. It never moves once made.
struct requestChain {
  explicit requestChain(SSL_CTX* tls) : context(sharedReference(tls)), timer(io) {}

  // The run's SSL_CTX with a reference of its own, which the context drops.
  static SSL_CTX* sharedReference(SSL_CTX* tls) {
    if (tls != nullptr) SSL_CTX_up_ref(tls);
    return tls;
  }

  net::ssl::context context;
  net::io_context io;
  net::steady_timer timer;
  std::optional<net::ssl::stream<tcp::socket>> stream;
  bool expired = false;
};

// Starts the operation and runs the io_context until it completes; the
// bytes it moved go to transferred when asked for.
template <typename Start>
error_code await(requestChain& chain, Start&& start, size_t* transferred = nullptr) {
  std::optional<error_code> done;
  start([&done, transferred](const error_code& ec, auto&&... moved) {
    done = ec;
    if constexpr (sizeof...(moved) == 1)
      if (transferred != nullptr) *transferred = (moved, ...);
  });
  chain.io.restart();
  while (!done && chain.io.run_one() != 0) {
  }
  return done.value_or(net::error::operation_aborted);
}

// The failure for an error of the step: the deadline's when it passed.
std::unexpected<failure> chainFailure(const requestChain& chain, std::string_view step, const error_code& ec) {
  if (chain.expired) return failWith(kTimedOut);
  return stepFailure(step, ec.message());
}

void startDeadline(requestChain& chain, std::chrono::nanoseconds timeout) {
  chain.timer.expires_after(timeout);
  chain.timer.async_wait([&chain](const error_code& ec) {
    if (ec) return;
    chain.expired = true;
    if (chain.stream) {
      error_code ignored;
      chain.stream->lowest_layer().close(ignored);
    }
  });
}

// A fresh connection with its own TLS handshake.
result<void> connectCamera(requestChain& chain, const tcp::endpoint& endpoint) {
  chain.stream.reset();
  if (chain.expired) return failWith(kTimedOut);
  chain.stream.emplace(chain.io, chain.context);
  error_code ec =
      await(chain, [&](auto handler) { chain.stream->lowest_layer().async_connect(endpoint, std::move(handler)); });
  if (ec) return chainFailure(chain, kConnectStep, ec);
  ec = await(chain,
             [&](auto handler) { chain.stream->async_handshake(net::ssl::stream_base::client, std::move(handler)); });
  if (ec) return chainFailure(chain, kHandshakeStep, ec);
  return {};
}

// Reads from the connection into the reader until it has all it wants.
result<void> readAnswer(requestChain& chain, answerReader& reader) {
  std::array<uint8_t, kReadChunk> piece;
  while (!reader.done()) {
    size_t got = 0;
    error_code ec = await(
        chain, [&](auto handler) { chain.stream->async_read_some(net::buffer(piece), std::move(handler)); }, &got);
    if (got > 0) {
      auto put = reader.put({piece.data(), got});
      if (!put) return put;
    }
    if (!ec) continue;
    if (chain.expired) return failWith(kTimedOut);
    // The peer closed: after a TLS close_notify, or without one.
    if (ec == net::error::eof || ec == net::ssl::error::stream_truncated) return reader.end(ec == net::error::eof);
    return chainFailure(chain, kResponseStep, ec);
  }
  return {};
}

using requestMessage = http::request<http::span_body<const char>>;

// The whole request as it goes on the wire, in secret storage, since the body
// may hold a login's password digest. Written as one buffer: given a
// sequence of buffers, Asio's TLS stream would first copy them into a buffer
// on its own stack, which nothing wipes.
result<secretBytes> wireBytes(requestMessage& message) {
  http::request_serializer<http::span_body<const char>> serializer(message);
  secretBytes wire;
  error_code ec;
  while (!ec && !serializer.is_done()) {
    serializer.next(ec, [&](error_code&, const auto& buffers) {
      size_t taken = 0;
      for (const auto buffer : boost::beast::buffers_range_ref(buffers)) {
        wire.append({static_cast<const uint8_t*>(buffer.data()), buffer.size()});
        taken += buffer.size();
      }
      serializer.consume(taken);
    });
  }
  if (ec) return failWith(kNotBuilt);
  return wire;
}

// The headers that go out on every hop after "Host": the caller's in order,
// a later one replacing an earlier one of the same name in its place.
result<headerList> callerHeaders(const headerList& given) {
  headerList headers;
  for (const auto& [name, value] : given) {
    if (!isTokenName(name)) return failWith(kBadHeaderName);
    if (!isFieldValue(value)) return failWith(kBadHeaderValue);
    if (isClientOwned(name)) continue;
    auto same = std::find_if(headers.begin(), headers.end(),
                             [&](const auto& h) { return equalsIgnoreCase(h.first, name); });
    if (same != headers.end()) same->second = value;
    else headers.emplace_back(name, value);
  }
  return headers;
}

// The request of one hop, its body a view of the request's own (secret)
// storage, so that nothing copies it.
result<void> buildMessage(requestMessage& message, const httpsRequest& request, const std::string& target,
                          const std::string& authority, const headerList& headers, bool withBody) {
  try {
    message.version(11);
    message.method(withBody ? http::verb::post : http::verb::get);
    message.target(target);
    message.insert(http::field::host, authority);
    for (const auto& [name, value] : headers) {
      if (!withBody && equalsIgnoreCase(name, "Content-Type")) continue;
      message.insert(name, value);
    }
    if (withBody) {
      message.insert(http::field::content_length, std::to_string(request.body.size()));
      message.body() = {reinterpret_cast<const char*>(request.body.data()), request.body.size()};
    }
    message.insert(http::field::connection, "close");
    message.insert(http::field::accept_encoding, "gzip");
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  } catch (const std::exception&) {
    return failWith(kNotBuilt);
  }
  return {};
}

// One hop: a fresh connection, the request, and its answer into the reader.
result<void> runHop(requestChain& chain, const tcp::endpoint& endpoint, requestMessage& message,
                    answerReader& reader) {
  auto connected = connectCamera(chain, endpoint);
  if (!connected) return connected;
  auto wire = wireBytes(message);
  if (!wire) return std::unexpected(wire.error());
  error_code ec = await(chain, [&](auto handler) {
    net::async_write(*chain.stream, net::const_buffer(wire->data(), wire->size()), std::move(handler));
  });
  if (ec) return chainFailure(chain, kRequestStep, ec);
  return readAnswer(chain, reader);
}

// What the hop showed, appended to the caller's list as it ends.
void recordHop(std::vector<httpsHop>& hops, requestChain& chain, std::chrono::steady_clock::time_point start,
               size_t bytesSent, answerReader& reader, const failure* error) {
  httpsHop hop;
  hop.status = reader.answer().status;
  hop.bytesSent = bytesSent;
  hop.bytesReceived = reader.answer().body.size();
  if (chain.stream) {
    SSL* ssl = chain.stream->native_handle();
    if (SSL_is_init_finished(ssl) == 1) {
      hop.tlsVersion = SSL_get_version(ssl);
      if (const char* cipher = SSL_get_cipher_name(ssl)) hop.cipher = cipher;
    }
  }
  hop.duration = std::chrono::steady_clock::now() - start;
  if (error != nullptr) hop.error = error->message;
  hops.push_back(std::move(hop));
}

result<httpsAnswer> runChain(requestChain& chain, const httpsClient& client, const httpsRequest& request,
                             size_t maxBody) {
  auto endpoint = dialledEndpoint(client.endpoint);
  if (!endpoint) return std::unexpected(endpoint.error());
  auto target = wireTarget(request.path);
  if (!target) return std::unexpected(target.error());
  auto headers = callerHeaders(request.headers);
  if (!headers) return std::unexpected(headers.error());
  // Whatever a redirect names, "Host" stays the camera's: no request goes
  // anywhere else, so naming another host would be a lie.
  const std::string authority = authorityOf(client.endpoint);

  startDeadline(chain, client.timeout);
  bool withBody = true;
  for (int redirects = 0;;) {
    requestMessage message;
    auto built = buildMessage(message, request, *target, authority, *headers, withBody);
    if (!built) return std::unexpected(built.error());
    const auto start =
        client.hops != nullptr ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    answerReader reader(maxBody == SIZE_MAX ? maxBody : maxBody + 1);
    auto hop = runHop(chain, *endpoint, message, reader);

    // The hop's end: its failure, the answer, or the next hop's target.
    std::string_view location;
    if (hop) {
      location = reader.redirectLocation();
      if (!location.empty()) {
        // The redirect's own body is not wanted: its connection just closes.
        if (++redirects >= kRedirectLimit) hop = failWith(kTooManyRedirects);
        else if (target = redirectTarget(*target, location); !target) hop = std::unexpected(target.error());
      }
    }
    if (client.hops != nullptr)
      recordHop(*client.hops, chain, start, withBody ? request.body.size() : 0, reader, hop ? nullptr : &hop.error());
    if (!hop) return std::unexpected(hop.error());
    if (location.empty()) return std::move(reader.answer());
    const int status = reader.answer().status;
    if (status == 301 || status == 302 || status == 303) withBody = false;
  }
}

}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string canonicalHeaderName(std::string_view name) {
  if (!isTokenName(name)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
              : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

bool isTokenName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return isTokenByte(c); });
}

bool isFieldValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7f;
  });
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string plainErrorText(std::string text) {
  while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n')) text.pop_back();
  // "Connection refused" reads "connection refused"; "SSL routines" keeps
  // its capitals.
  if (text.size() >= 2 && std::isupper(static_cast<unsigned char>(text[0])) != 0 &&
      std::isupper(static_cast<unsigned char>(text[1])) == 0)
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  if (text.empty()) return "unknown error";
  return text;
}

std::unexpected<failure> stepFailure(std::string_view step, std::string libraryText) {
  return failWith(std::string(step) + ": " + plainErrorText(std::move(libraryText)));
}

result<httpsClient> newHttpsClient(httpsEndpoint endpoint, std::chrono::nanoseconds timeout) {
  auto tls = newTLSContext();
  if (!tls) return std::unexpected(tls.error());
  return httpsClient{std::move(endpoint), timeout, std::move(*tls)};
}

result<httpsAnswer> send(const httpsClient& client, const httpsRequest& request, size_t maxBody) {
  try {
    requestChain chain(client.tls.get());
    return runChain(chain, client, request, maxBody);
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  } catch (const std::exception& e) {
    return failWith(plainErrorText(e.what()));
  }
}

}  // namespace brindlecap
