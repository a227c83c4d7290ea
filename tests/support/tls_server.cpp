// The scripted TLS peer: blocking OpenSSL on a thread of its own, every wait
// bounded so that it always stops by itself.
#include "tests/support/tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>

namespace brindlecap::testing {

namespace {

using clock = std::chrono::steady_clock;

// A throwaway P-256 key and a self-signed certificate for it.
bool addCertificate(SSL_CTX* ctx) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  if (!key || !cert) return false;
  // Version numbers count from zero, so 2 means X.509 v3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("camera"), -1, -1, 0);
  // Issuer equal to subject makes it self-signed. The signature covers these fields, so they all
  // have to be set before X509_sign.
  X509_set_issuer_name(cert.get(), name);
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return false;
  return SSL_CTX_use_certificate(ctx, cert.get()) == 1 && SSL_CTX_use_PrivateKey(ctx, key.get()) == 1;
}

// What the handshake callbacks of one connection see.
struct handshakeWatch {
  peerConnection* seen;
  const std::vector<std::string>* issuedSessionIds;
};

// A ticket, a pre-shared key or a session id the peer issued earlier: the
// client wants to skip the full handshake.
bool triesResumption(SSL* ssl, const std::vector<std::string>& issued) {
  const unsigned char* p = nullptr;
  size_t len = 0;
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_psk, &p, &len) == 1) return true;
  // An empty ticket extension only says that the client supports tickets; one with content carries
  // a ticket.
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_session_ticket, &p, &len) == 1 && len > 0) return true;
  // A TLS 1.3 client may send a random session id for compatibility, so only an id this peer
  // issued counts.
  len = SSL_client_hello_get0_session_id(ssl, &p);
  return len > 0 && std::find(issued.begin(), issued.end(),
                              std::string(reinterpret_cast<const char*>(p), len)) != issued.end();
}

// Keeps the first hello received on the connection, from its type byte on. A later hello, as in a
// renegotiation, leaves it as it is.
void onMessage(int write, int, int type, const void* buf, size_t len, SSL* ssl, void*) {
  auto* watch = static_cast<handshakeWatch*>(SSL_get_app_data(ssl));
  const auto* bytes = static_cast<const char*>(buf);
  if (write == 0 && type == SSL3_RT_HANDSHAKE && len > 0 && bytes[0] == SSL3_MT_CLIENT_HELLO &&
      watch->seen->clientHello.empty())
    watch->seen->clientHello.assign(bytes, len);
}

// Runs before OpenSSL looks for a session to resume, so a refusal here ends the handshake with an
// alert. The attempt is noted for the test, and such a hello is not counted in hellos.
int onClientHello(SSL* ssl, int* alert, void*) {
  auto* watch = static_cast<handshakeWatch*>(SSL_get_app_data(ssl));
  peerConnection* seen = watch->seen;
  if (triesResumption(ssl, *watch->issuedSessionIds)) {
    seen->resumptionRefused = true;
    *alert = SSL_AD_HANDSHAKE_FAILURE;
    return SSL_CLIENT_HELLO_ERROR;
  }
  // Later hellos only raise the count; the extensions and signature algorithms stay those of the
  // first.
  if (++seen->hellos > 1) return SSL_CLIENT_HELLO_SUCCESS;
  int* types = nullptr;
  size_t count = 0;
  if (SSL_client_hello_get1_extensions_present(ssl, &types, &count) == 1) {
    seen->extensions.assign(types, types + count);
    OPENSSL_free(types);
  }
  seen->serverName = std::find(seen->extensions.begin(), seen->extensions.end(), TLSEXT_TYPE_server_name) !=
                     seen->extensions.end();
  const unsigned char* p = nullptr;
  size_t len = 0;
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_signature_algorithms, &p, &len) == 1 && len >= 2) {
    // The extension is a two-byte length and then two-byte codes. For 00 04 04 03 08 04, listEnd
    // is min(6, 2 + 4) = 6 and the codes are 0x0403 and 0x0804. The min keeps a wrong length
    // inside the extension, and a trailing odd byte is left out.
    size_t listEnd = std::min(len, size_t{2} + ((size_t{p[0]} << 8) | p[1]));
    for (size_t i = 2; i + 1 < listEnd; i += 2) seen->sigalgs.push_back(static_cast<uint16_t>((p[i] << 8) | p[i + 1]));
  }
  return SSL_CLIENT_HELLO_SUCCESS;
}

bool iequalsPrefix(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), line.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

size_t contentLength(std::string_view head) {
  size_t pos = 0;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(pos, end - pos);
    // 15 is the length of the prefix; strtoul skips the blanks after it and gives 0 for text that
    // is no number. The first such header decides.
    if (iequalsPrefix(line, "content-length:")) return std::strtoul(std::string(line.substr(15)).c_str(), nullptr, 10);
    pos = end + 2;
  }
  return 0;
}

// Reads one request (head and Content-Length body) through the reader.
template <typename Read>
bool readRequest(std::string& out, Read&& read) {
  char buf[4096];
  size_t headEnd;
  while ((headEnd = out.find("\r\n\r\n")) == std::string::npos) {
    int n = read(buf, sizeof buf);
    if (n <= 0) return false;
    out.append(buf, static_cast<size_t>(n));
  }
  // With the head ending at 50 and Content-Length 5, 59 bytes are wanted: the head, four for the
  // blank line, and the body.
  size_t want = headEnd + 4 + contentLength(std::string_view(out).substr(0, headEnd));
  while (out.size() < want) {
    int n = read(buf, sizeof buf);
    if (n <= 0) return false;
    out.append(buf, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

// A failure is left in startError_ and no thread starts, so such a peer serves nothing. The thread
// comes last because it reads the members set before it.
tlsPeer::tlsPeer(peerOptions options, std::vector<peerReply> replies)
    : options_(std::move(options)), replies_(std::move(replies)) {
  // A client that hangs up mid-answer must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  // serve picks a reply by index and needs at least one.
  if (replies_.empty()) replies_.push_back(peerReply{});

  if (!options_.plainTCP) {
    // Comes before the first context, so that creating it does not load the machine's OpenSSL
    // configuration file, which could change what the peer accepts.
    OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    tls_.reset(SSL_CTX_new(TLS_server_method()));
    if (!tls_ || !addCertificate(tls_.get())) {
      startError_ = "cannot make the peer's certificate";
      return;
    }
    SSL_CTX_set_min_proto_version(tls_.get(), options_.minVersion);
    SSL_CTX_set_max_proto_version(tls_.get(), options_.maxVersion);
    // OpenSSL 3 allows TLS 1.0 and 1.1 only at security level 0; at a higher level, choosing them
    // in the version options would not work.
    SSL_CTX_set_cipher_list(tls_.get(), "DEFAULT:@SECLEVEL=0");
    if (!options_.sigalgs.empty() && SSL_CTX_set1_sigalgs_list(tls_.get(), options_.sigalgs.c_str()) != 1) {
      startError_ = "bad signature algorithm list";
      return;
    }
    // The peer offers resumption (session ids and tickets), so that a client
    // that tried it would show.
    static const unsigned char kContext[] = "tls-peer";
    SSL_CTX_set_session_id_context(tls_.get(), kContext, sizeof kContext - 1);
    SSL_CTX_set_session_cache_mode(tls_.get(), SSL_SESS_CACHE_SERVER);
    // Both callbacks fetch their handshakeWatch from the SSL object, where handle puts it before
    // SSL_accept.
    SSL_CTX_set_client_hello_cb(tls_.get(), onClientHello, nullptr);
    SSL_CTX_set_msg_callback(tls_.get(), onMessage);
  }

  bool v6 = options_.address.find(':') != std::string::npos;
  listener_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage addr{};
  socklen_t addrLen;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(443);
    inet_pton(AF_INET6, options_.address.c_str(), &a->sin6_addr);
    addrLen = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    a->sin_family = AF_INET;
    a->sin_port = htons(443);
    inet_pton(AF_INET, options_.address.c_str(), &a->sin_addr);
    addrLen = sizeof *a;
  }
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), addrLen) != 0 ||
      ::listen(listener_, 16) != 0) {
    startError_ = std::string("cannot listen on ") + options_.address + ":443: " + std::strerror(errno);
    return;
  }
  end_ = clock::now() + options_.lifetime;
  thread_ = std::thread([this] { serve(); });
}

tlsPeer::~tlsPeer() {
  // The flag ends the loops; the shutdown wakes a read or write blocked on the current connection,
  // while closing it is left to serve. The listener closes after the join because the thread polls
  // it until then.
  stop_ = true;
  int fd = current_.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

std::vector<peerConnection> tlsPeer::connections() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

size_t tlsPeer::fullHandshakes() const {
  // version is set only once SSL_accept succeeds, so a record still at 0 is not counted.
  auto seen = connections();
  return static_cast<size_t>(
      std::count_if(seen.begin(), seen.end(), [](const peerConnection& c) { return c.version != 0 && !c.resumed; }));
}

std::vector<std::string> tlsPeer::requests() const {
  std::vector<std::string> out;
  for (const auto& c : connections())
    if (!c.request.empty()) out.push_back(c.request);
  return out;
}

bool tlsPeer::waitServed(size_t connections, std::chrono::milliseconds limit) const {
  // served_ goes up after the socket is closed, so this waits for finished connections, not
  // accepted ones. The check after the loop covers a limit of zero.
  for (auto until = clock::now() + limit; clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(5)))
    if (served_ >= connections) return true;
  return served_ >= connections;
}

void tlsPeer::serve() {
  const auto end = end_;
  size_t served = 0;
  while (!stop_ && clock::now() < end) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // No single wait outlasts the peer's lifetime.
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - clock::now());
    timeval tv{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    current_ = fd;
    size_t index;
    {
      std::lock_guard lock(mutex_);
      index = seen_.size();
      // The slot is reserved before handling, so connections() already counts a client that is
      // still in its handshake.
      seen_.emplace_back();
    }
    peerConnection seen;
    // The last reply repeats: with two replies, connections 0, 1, 2 and 3 get replies 0, 1, 1 and
    // 1.
    handle(fd, replies_[std::min(served, replies_.size() - 1)], seen, index);
    {
      std::lock_guard lock(mutex_);
      // Copied again, since handle may still count a hello after its own publication.
      seen_[index] = seen;
    }
    ++served;
    // Cleared before the close, because the system may hand the same number to another descriptor
    // afterwards.
    current_ = -1;
    ::close(fd);
    served_ = served;
  }
}

// Plays one reply in one of three ways: silence, raw bytes or TLS. It returns early when the
// client hangs up, and serve closes fd in each case.
void tlsPeer::handle(int fd, const peerReply& reply, peerConnection& seen, size_t index) {
  // Published as soon as the request is in, so that a client that already
  // has its answer finds it.
  auto record = [&] {
    std::lock_guard lock(mutex_);
    seen_[index] = seen;
  };
  auto waitWhile = [&](std::chrono::milliseconds span) {
    for (auto until = std::min(end_, clock::now() + span); !stop_ && clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };

  if (reply.stallHandshake) {
    // Swallow whatever arrives until the client gives up or the peer stops.
    record();
    char buf[4096];
    while (!stop_ && clock::now() < end_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) == 0) continue;
      if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
    }
    return;
  }

  if (options_.plainTCP) {
    // Answers at once: a TLS client speaks first and waits for a handshake.
    record();
    for (size_t at = 0; at < reply.bytes.size() && !stop_ && clock::now() < end_;) {
      if (at > 0) waitWhile(reply.pause);
      // Ten bytes with piece 4 go out as 4, 4 and 2, with the pause before the second and third;
      // piece 0 sends all at once.
      size_t n = reply.piece == 0 ? reply.bytes.size() - at : std::min(reply.piece, reply.bytes.size() - at);
      if (::send(fd, reply.bytes.data() + at, n, MSG_NOSIGNAL) <= 0) return;
      at += n;
    }
    return;
  }

  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(tls_.get()), &SSL_free);
  SSL_set_fd(ssl.get(), fd);
  handshakeWatch watch{&seen, &issuedSessionIds_};
  SSL_set_app_data(ssl.get(), &watch);
  // A failed handshake is published too, with the hello and any refused resumption. The error
  // queue belongs to the thread, so leftovers could disturb later SSL calls on it.
  if (SSL_accept(ssl.get()) != 1) {
    ERR_clear_error();
    record();
    return;
  }
  seen.version = SSL_version(ssl.get());
  seen.resumed = SSL_session_reused(ssl.get()) == 1;
  unsigned int idLength = 0;
  const unsigned char* id = SSL_SESSION_get_id(SSL_get_session(ssl.get()), &idLength);
  // TLS 1.3 resumes by pre-shared key, so its session ids need no tracking.
  if (seen.version <= TLS1_2_VERSION && idLength > 0)
    issuedSessionIds_.emplace_back(reinterpret_cast<const char*>(id), idLength);
  bool complete = readRequest(seen.request, [&](char* b, int n) { return SSL_read(ssl.get(), b, n); });
  record();
  if (!complete) {
    ERR_clear_error();
    return;
  }
  // Sends a HelloRequest; the client's answering hello is read in the last loop. TLS 1.3 has no
  // renegotiation, so SSL_renegotiate fails there and the connection ends unanswered.
  if (reply.renegotiate && (SSL_renegotiate(ssl.get()) != 1 || SSL_do_handshake(ssl.get()) != 1)) {
    ERR_clear_error();
    return;
  }
  for (size_t at = 0; at < reply.bytes.size() && !stop_ && clock::now() < end_;) {
    if (at > 0) waitWhile(reply.pause);
    size_t n = reply.piece == 0 ? reply.bytes.size() - at : std::min(reply.piece, reply.bytes.size() - at);
    // Each call produces TLS records of its own, so piece also decides how the answer is divided
    // into records.
    if (SSL_write(ssl.get(), reply.bytes.data() + at, static_cast<int>(n)) <= 0) {
      ERR_clear_error();
      return;
    }
    at += n;
  }
  if (reply.closeNotify) SSL_shutdown(ssl.get());
  // Let the client read to the end before the socket goes: closing with
  // unread input would reset the connection instead. After a renegotiation
  // request, what the client still sends goes through TLS, so that a new
  // handshake it starts shows as a second hello.
  ::shutdown(fd, SHUT_WR);
  char buf[4096];
  for (auto until = std::min(end_, clock::now() + std::chrono::milliseconds(1000)); !stop_ && clock::now() < until;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) == 0) continue;
    int n = reply.renegotiate ? SSL_read(ssl.get(), buf, sizeof buf) : static_cast<int>(::recv(fd, buf, sizeof buf, 0));
    if (n <= 0) break;
  }
  ERR_clear_error();
}

std::string httpAnswer(int status, std::string_view body, const std::vector<std::string>& headers, bool framed) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Status") + "\r\n";
  bool coded = false;
  for (const auto& h : headers) {
    out += h + "\r\n";
    coded = coded || iequalsPrefix(h, "transfer-encoding:");
  }
  // A Transfer-Encoding header already says how the body is delimited. With framed false and no
  // such header, the end of the connection has to mark the end of the body.
  if (framed && !coded) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out.append(body);
  return out;
}

std::string chunked(std::string_view body, size_t chunk) {
  std::string out;
  // chunk has to be above zero, or the loop never moves on. Eleven bytes with chunk 4 give pieces
  // of 4, 4 and 3; an empty body gives just the final 0 chunk.
  for (size_t at = 0; at < body.size(); at += chunk) {
    std::string_view piece = body.substr(at, chunk);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    out += size;
    out.append(piece);
    out += "\r\n";
  }
  out += "0\r\n\r\n";
  return out;
}

std::string requestBody(const std::string& request) {
  size_t end = request.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : request.substr(end + 4);
}

std::string requestHeader(const std::string& request, std::string_view name) {
  // The leading line break ties the match to the start of a header line. Case and the single blank
  // after the colon have to match exactly.
  std::string key = "\r\n" + std::string(name) + ": ";
  size_t at = request.find(key);
  if (at == std::string::npos) return {};
  size_t from = at + key.size();
  return request.substr(from, request.find("\r\n", from) - from);
}

}  // namespace brindlecap::testing
