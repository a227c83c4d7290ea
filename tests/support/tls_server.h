// A scripted TLS peer on a loopback address: it records each request's raw
// bytes and the client's handshake, refuses any attempt to resume a session,
// and answers with scripted raw bytes.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brindlecap::testing {

// What the peer does on one connection once it has read the request.
struct peerReply {
  std::string bytes;                   // written as they stand (status line, headers, body)
  size_t piece = 0;                    // write in pieces of this many bytes; 0: at once
  std::chrono::milliseconds pause{0};  // before each piece after the first
  bool closeNotify = true;             // send a TLS close_notify before closing
  bool stallHandshake = false;         // take the connection but never answer the ClientHello
  bool renegotiate = false;            // ask for a new handshake (TLS 1.2 and older) before replying
};

struct peerOptions {
  std::string address;                       // "127.x.y.z" or "::1"; the port is 443
  int minVersion = 0;                        // TLS1_VERSION..; 0: the library's lowest
  int maxVersion = 0;                        // 0: the library's highest
  std::string sigalgs;                       // the peer's signature algorithms; empty: defaults
  bool plainTCP = false;                     // no TLS at all: the reply goes out raw
  std::chrono::milliseconds lifetime{8000};  // the peer stops by itself after this
};

// What the peer saw of one connection.
struct peerConnection {
  std::string request;                 // head and body as received
  int version = 0;                     // negotiated TLS version (TLS1_VERSION...)
  bool resumed = false;                // the client resumed an earlier session
  bool serverName = false;             // a server name indication arrived
  int hellos = 0;                      // ClientHellos, renegotiations included
  std::vector<int> extensions;         // ClientHello extension types
  std::vector<uint16_t> sigalgs;       // signature schemes the client offered
  std::string clientHello;             // the first ClientHello as it arrived, handshake header included
  bool resumptionRefused = false;      // the client tried to resume a session; the handshake was refused
};

// Serves connections one after another on its own thread, the n-th with the
// n-th reply (the last reply repeats once the list is used up), until it is
// destroyed or its lifetime ends.
class tlsPeer {
 public:
  tlsPeer(peerOptions options, std::vector<peerReply> replies);
  tlsPeer(const tlsPeer&) = delete;
  tlsPeer& operator=(const tlsPeer&) = delete;
  ~tlsPeer();

  // Empty when the peer listens; otherwise why it could not start.
  [[nodiscard]] const std::string& startError() const { return startError_; }

  // The connections seen so far.
  [[nodiscard]] std::vector<peerConnection> connections() const;

  // The raw requests seen so far, one per connection that sent one.
  [[nodiscard]] std::vector<std::string> requests() const;

  // The handshakes completed so far without resuming a session.
  [[nodiscard]] size_t fullHandshakes() const;

  // Waits until the peer is done with that many connections (it is done
  // with one once the client hung up); false when the time ran out first.
  [[nodiscard]] bool waitServed(size_t connections, std::chrono::milliseconds limit) const;

 private:
  void serve();
  void handle(int fd, const peerReply& reply, peerConnection& seen, size_t index);

  peerOptions options_;
  std::vector<peerReply> replies_;
  std::string startError_;
  int listener_ = -1;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls_{nullptr, &SSL_CTX_free};
  std::chrono::steady_clock::time_point end_;
  std::atomic<bool> stop_{false};
  std::atomic<int> current_{-1};
  std::atomic<size_t> served_{0};
  std::vector<std::string> issuedSessionIds_;  // TLS 1.2 and older; read by the hello callback
  mutable std::mutex mutex_;
  std::vector<peerConnection> seen_;
  std::thread thread_;
};

// The loopback address 127.net.group.n: each suite takes a net of its own and
// each test a group and host in it, so that tests serve in parallel.
[[nodiscard]] inline std::string loopbackAddress(int net, int group, int n) {
  return "127." + std::to_string(net) + "." + std::to_string(group) + "." + std::to_string(n);
}

// An HTTP/1.1 answer with the status, the extra header lines (each "Name:
// value") and the body, framed by Content-Length unless a header line names
// Transfer-Encoding or framed is false (then the body ends with the
// connection).
[[nodiscard]] std::string httpAnswer(int status, std::string_view body, const std::vector<std::string>& headers = {},
                                     bool framed = true);

// The body in chunked transfer coding, cut into chunks of the given size.
[[nodiscard]] std::string chunked(std::string_view body, size_t chunk);

// The body of a recorded request (what follows the blank line).
[[nodiscard]] std::string requestBody(const std::string& request);

// The value of the named header line of a recorded request (the name matched
// exactly), or empty.
[[nodiscard]] std::string requestHeader(const std::string& request, std::string_view name);

}  // namespace brindlecap::testing
