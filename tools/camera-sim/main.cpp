// The simulator's process: command line, TLS identity, the listening loop,
// the transport faults of the scenario and the record file.
#include "sim.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/json.hpp>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

namespace camsim {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Besides bad options, this covers an unusable scenario, a record file that cannot be opened and
// an address that is not loopback.
constexpr int kExitUsage = 2;
constexpr int kExitAddressInUse = 3;

// An empty string means the option was not given. parseOptions refuses that for the address,
// scenario and record; an empty readyFile makes main print "ready" instead.
struct options {
  std::string address;
  std::string scenarioFile;
  std::string recordFile;
  std::string readyFile;
  unsigned short port = 443;
  int maxSeconds = 60;
  bool stateful = false;
};

struct evpKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct x509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct sslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

// The name the simulator was started under, for its messages: it is
// installed as brindlecap-camera-sim and built as camera-sim. Fixed by the
// first call, which main makes with argv[0].
const std::string& programName(const char* argv0 = nullptr) {
  // The static is initialised once, so later calls without an argument get the name main set.
  // "/usr/bin/camera-sim" gives "camera-sim"; a null, an empty path or one ending in a slash falls
  // back to the built name.
  static const std::string name = [argv0] {
    const std::string_view path = argv0 != nullptr ? argv0 : "";
    const size_t slash = path.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return std::string(base.empty() ? "camera-sim" : base);
  }();
  return name;
}

std::string usageLine() {
  return "usage: " + programName() +
         " --address 127.x.y.z --scenario FILE --record FILE [--ready FILE] [--port 443] [--max-seconds 60]"
         " [--stateful]\n       " +
         programName() + " --help | --version\n";
}

// Does not return, so callers use it as a guard and go on without a return value of their own.
[[noreturn]] void usage(const std::string& why) {
  std::cerr << programName() << ": " << why << "\n" << usageLine();
  std::exit(kExitUsage);
}

[[noreturn]] void help() {
  std::cout << usageLine() << R"(
Plays one camera of the legacy, secure or TPAP login generation over HTTPS on
a loopback address, as the scenario file says, and writes one JSON line per
request it received to the record file.

  --address A      the loopback address to serve on (127.0.0.0/8 or ::1)
  --scenario FILE  the camera: a JSON object, described in the manual page
  --record FILE    where the record lines go (made afresh)
  --ready FILE     written once the simulator listens (else "ready" is
                   printed on standard output)
  --port N         the port (default 443)
  --max-seconds N  stop after N seconds (default 60, at most 86400)
  --stateful       a successful set changes what later reads answer
  --help           this text
  --version        the version

Exit status: 0 after SIGTERM, SIGINT or --max-seconds; 1 when the TLS
identity or the listening socket cannot be made; 2 for a bad command line or
scenario; 3 when the address is taken.
)";
  std::exit(0);
}

// The parse must use up the whole value: "80x", "+80" and an empty string are refused, as is a
// number too large for int. Both bounds are allowed values.
int numberArgument(const std::string& name, const std::string& value, int minimum, int maximum) {
  int n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size() || n < minimum || n > maximum) {
    usage("bad value for " + name + ": " + value);
  }
  return n;
}

// Arguments are handled from left to right, so --help and --version act as soon as they are
// reached, before the check for required options. A repeated option keeps its last value.
options parseOptions(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help") help();
    if (arg == "--version") {
      std::cout << "merrowfen-brindlecap-camera-sim " << CAMERA_SIM_VERSION << "\n";
      std::exit(0);
    }
    if (arg == "--stateful") {
      o.stateful = true;
      continue;
    }
    const bool known = arg == "--address" || arg == "--scenario" || arg == "--record" || arg == "--ready" ||
                       arg == "--port" || arg == "--max-seconds";
    // Tested before the value is fetched, so an unknown option at the end of the line is reported
    // as unknown and not as lacking a value.
    if (!known) usage("unknown option " + arg);
    if (i + 1 >= argc) usage("missing value after " + arg);
    std::string value = argv[++i];
    if (arg == "--address") {
      o.address = value;
    } else if (arg == "--scenario") {
      o.scenarioFile = value;
    } else if (arg == "--record") {
      o.recordFile = value;
    } else if (arg == "--ready") {
      o.readyFile = value;
    } else if (arg == "--port") {
      o.port = static_cast<unsigned short>(numberArgument(arg, value, 1, 65535));
    } else {
      o.maxSeconds = numberArgument(arg, value, 1, 86400);
    }
  }
  if (o.address.empty()) usage("missing --address");
  if (o.scenarioFile.empty()) usage("missing --scenario");
  if (o.recordFile.empty()) usage("missing --record");
  return o;
}

// Ends the process through usage or exit on a bad scenario, so a caller that gets an object back
// has one of the three generations and the login members filled in.
boost::json::object loadScenario(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) usage("cannot read scenario " + file);
  std::stringstream text;
  text << in.rdbuf();
  auto scenario = parseObject(text.str());
  if (!scenario) usage("scenario is not a JSON object: " + file);
  auto problems = scenarioProblems(*scenario);
  // The problems are printed together before exiting, so one run shows the whole list.
  if (!problems.empty()) {
    for (const auto& p : problems) std::cerr << programName() << ": scenario " << file << ": " << p << "\n";
    std::exit(kExitUsage);
  }
  // Idle rules are only reported; the run goes on with them.
  for (const auto& rule : idleRules(*scenario)) {
    std::cerr << programName() << ": scenario " << file << ": " << rule << "\n";
  }
  auto generation = textMember(*scenario, "generation");
  if (generation != "legacy" && generation != "secure" && generation != "tpap") {
    usage("scenario generation must be legacy, secure or tpap");
  }
  // Defaults fill only absent members. They must be in place before the first request, because the
  // login checks read them from the scenario.
  if (!scenario->contains("username")) (*scenario)["username"] = "admin";
  if (!scenario->contains("password")) (*scenario)["password"] = "secret";
  if (!scenario->contains("stok")) (*scenario)["stok"] = "5c1e9a0d7b3f";
  // The object lives inside the optional, so it takes an explicit move to avoid copying the whole
  // scenario.
  return std::move(*scenario);
}

// A throwaway P-256 identity: the driver accepts any certificate, so only the
// handshake has to work.
bool useFreshIdentity(ssl::context& context, const std::string& address) {
  std::unique_ptr<EVP_PKEY, evpKeyFree> key(EVP_EC_gen("P-256"));
  std::unique_ptr<X509, x509Free> cert(X509_new());
  if (!key || !cert) return false;
  // X.509 counts versions from zero, so 2 stands for version 3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Validity starts an hour in the past, which tolerates a client clock running slightly behind,
  // and ends 365 days ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 365);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(address.c_str()), -1,
                             -1, 0);
  // Subject and issuer are the same name and the key signs its own certificate, so it is
  // self-signed.
  X509_set_issuer_name(cert.get(), name);
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return false;
  SSL_CTX* ctx = context.native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
  // The context takes its own references to both, so the smart pointers may release theirs on
  // return. The key comes second because OpenSSL then checks it against the certificate already
  // set.
  return SSL_CTX_use_certificate(ctx, cert.get()) == 1 && SSL_CTX_use_PrivateKey(ctx, key.get()) == 1;
}

// Holds the handle without owning it: main opens the file before the accept loop starts and closes
// it after the loop.
struct recorder {
  std::FILE* file = nullptr;
};

// Serializing escapes line breaks inside strings, so each record stays on one line. The flush
// matters because endAtOnce leaves through _exit, which does not write out stdio buffers.
void record(recorder& r, const boost::json::object& line) {
  auto text = boost::json::serialize(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), r.file);
  std::fflush(r.file);
}

// Whether the camera method is among those of the request's command
// envelope, as the handler noted them.
bool carriesCameraMethod(const boost::json::object* note, const boost::json::value& method) {
  if (note == nullptr || !method.is_string()) return false;
  const auto* seen = note->if_contains("camera_methods");
  if (!seen || !seen->is_array()) return false;
  for (const auto& m : seen->as_array()) {
    if (m == method) return true;
  }
  return false;
}

// The faults of the scenario that apply to a request; before the request is
// read, only faults matched by index alone can apply.
std::vector<const boost::json::object*> matchingFaults(const runState& state, uint64_t index,
                                                       const receivedRequest* request,
                                                       const boost::json::object* note = nullptr) {
  // The pointers lead into state.scenario, so they hold only as long as its faults array is
  // neither changed nor moved.
  std::vector<const boost::json::object*> found;
  const auto* faults = state.scenario.if_contains("faults");
  if (!faults || !faults->is_array()) return found;
  for (const auto& f : faults->as_array()) {
    if (!f.is_object()) continue;
    // The conditions are joined by "and": each key present must match, and a match object with
    // none of the four keys applies to every request.
    const auto& match = objectMember(f.as_object(), "match");
    bool ok = true;
    if (const auto* i = match.if_contains("index")) ok = ok && i->is_int64() && i->as_int64() == int64_t(index);
    // Compared with the whole request target, query string included. Without a request, in the
    // early pass, this condition fails.
    if (const auto* p = match.if_contains("path")) {
      ok = ok && request && p->is_string() && p->as_string() == request->target;
    }
    if (const auto* m = match.if_contains("method")) {
      ok = ok && request && m->is_string() && m->as_string() == request->method;
    }
    // Needs the note that dispatch fills in, so it can hold only in the pass made after the
    // handler has run.
    if (const auto* c = match.if_contains("camera_method")) ok = ok && request && carriesCameraMethod(note, *c);
    if (ok) found.push_back(&f.as_object());
  }
  return found;
}

// The first fault in scenario order with a non-empty "stall" decides; an empty result means no
// stall.
std::string stallKind(const std::vector<const boost::json::object*>& faults) {
  for (const auto* f : faults) {
    auto s = textMember(*f, "stall");
    if (!s.empty()) return s;
  }
  return {};
}

// Zero stands for absent, not a number, or not exactly representable: -5 and 1.5 both give 0.
// Callers therefore treat 0 as "not set".
uint64_t unsignedMember(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v || !v->is_number()) return 0;
  boost::json::error_code ec;
  auto n = v->to_number<uint64_t>(ec);
  return ec ? 0 : n;
}

// Only a JSON true counts; 1 or "true" reads as false.
bool flag(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_bool() && v->as_bool();
}

// Applies the scenario's faults to the handler's answer; returns their names
// for the record.
std::string applyFaults(response& r, const std::vector<const boost::json::object*>& faults) {
  // Faults apply in scenario order to the same answer: a later status or body replaces an earlier
  // one, while headers pile up. The names are joined with commas, such as "status,body".
  std::string names;
  auto named = [&](std::string_view n) {
    if (!names.empty()) names += ",";
    names += n;
  };
  for (const auto* f : faults) {
    if (const auto* s = f->if_contains("status"); s && s->is_int64()) {
      r.status = static_cast<int>(s->as_int64());
      named("status");
    }
    // A fault's body replaces the handler's answer whole: status 200 unless
    // the fault names its own.
    bool ownStatus = f->contains("status");
    if (const auto* b = f->if_contains("body"); b && b->is_string()) {
      r.body = std::string(b->as_string());
      if (!ownStatus) r.status = 200;
      named("body");
    }
    // Runs after "body", so it wins when a fault has both. Text that does not decode leaves an
    // empty body.
    if (const auto* b = f->if_contains("body_base64"); b && b->is_string()) {
      r.body = base64Decode(b->as_string()).value_or("");
      if (!ownStatus) r.status = 200;
      named("body");
    }
    // Pairs are appended and never replace a header already there, so a name can go out twice.
    // Entries that are not two strings are skipped.
    if (const auto* h = f->if_contains("headers"); h && h->is_array()) {
      for (const auto& pair : h->as_array()) {
        if (!pair.is_array() || pair.as_array().size() != 2) continue;
        const auto& a = pair.as_array();
        if (a[0].is_string() && a[1].is_string()) r.headers.emplace_back(a[0].as_string(), a[1].as_string());
      }
      named("headers");
    }
    // Comes after the status and body steps, so within one fault the redirect overrides both: its
    // status is its own or 302, and the body is emptied.
    if (const auto* rd = f->if_contains("redirect"); rd && rd->is_object()) {
      const auto& o = rd->as_object();
      r.status = o.contains("status") && o.at("status").is_int64() ? int(o.at("status").as_int64()) : 302;
      if (o.contains("location")) r.headers.emplace_back("Location", textMember(o, "location"));
      r.body.clear();
      named("redirect");
    }
    // The commas in these lines join the assignments and the naming into one statement, so the
    // condition governs all of it.
    if (flag(*f, "gzip")) r.shape.gzip = true, named("gzip");
    if (auto n = unsignedMember(*f, "gzip_bomb")) r.shape.gzip = true, r.shape.gzipBomb = n, named("gzip_bomb");
    if (flag(*f, "chunked")) r.shape.chunked = true, named("chunked");
    // Sets only the size. It has no effect on an answer that is not chunked, and it is not named
    // in the record.
    if (auto n = unsignedMember(*f, "chunk_size")) r.shape.chunkSize = n;
    if (flag(*f, "malformed_chunked")) r.shape.chunked = r.shape.malformedChunked = true, named("malformed_chunked");
    if (auto n = unsignedMember(*f, "pad_to")) r.shape.padTo = n, named("pad_to");
    if (auto n = unsignedMember(*f, "trickle_ms")) r.shape.trickleMs = unsigned(n), named("trickle");
    if (auto n = unsignedMember(*f, "delay_ms")) r.shape.delayMs = unsigned(n), named("delay");
    if (flag(*f, "close")) r.shape.close = true, named("close");
    // Only the "request" kind is carried by the answer; serve deals with "connect" and "handshake"
    // before it reads a request.
    if (textMember(*f, "stall") == "request") r.shape.stall = true, named("stall request");
  }
  return names;
}

// Compresses the body followed by trailingSpaces blanks, feeding the blanks from one 64 KiB block
// so that a huge expansion never sits in memory uncompressed. For 150000 blanks the pieces are
// 65536, 65536 and 18928.
std::string gzipOf(std::string_view body, uint64_t trailingSpaces) {
  z_stream z{};
  std::string out;
  // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer instead of
  // its own format.
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return out;
  std::string spaces(64 * 1024, ' ');
  char buffer[64 * 1024];
  // A completely filled buffer means deflate may hold more output, so it is called again; room
  // left over means the input has been taken in.
  auto pump = [&](const char* data, size_t size, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(size);
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
  };
  pump(body.data(), body.size(), Z_NO_FLUSH);
  while (trailingSpaces > 0) {
    size_t n = std::min<uint64_t>(trailingSpaces, spaces.size());
    pump(spaces.data(), n, Z_NO_FLUSH);
    trailingSpaces -= n;
  }
  // With Z_FINISH, Z_OK means output is still pending, and Z_STREAM_END ends the loop. The gzip
  // trailer is written here, so without this step the stream would be cut short.
  int rc;
  do {
    z.next_in = nullptr;
    z.avail_in = 0;
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = deflate(&z, Z_FINISH);
    out.append(buffer, sizeof buffer - z.avail_out);
  } while (rc == Z_OK);
  deflateEnd(&z);
  return out;
}

// The answer's head and its body as bytes on the wire.
std::pair<std::string, std::string> wireOf(response r) {
  // Padding precedes compression, so pad_to counts plain bytes. Trailing blanks leave a JSON body
  // valid.
  if (r.shape.padTo > r.body.size()) r.body.append(r.shape.padTo - r.body.size(), ' ');
  if (r.shape.gzip) {
    r.body = gzipOf(r.body, r.shape.gzipBomb);
    r.headers.emplace_back("Content-Encoding", "gzip");
  }
  std::string body;
  if (r.shape.chunked) {
    // "zz" is not a hexadecimal chunk size, so a strict parser fails at the first chunk, although
    // well-formed chunks follow.
    if (r.shape.malformedChunked) body = "zz\r\n";
    // At least 1, or the loop would never advance. A 10-byte body with a step of 4 goes out as
    // chunks of 4, 4 and 2, their sizes written in hexadecimal.
    size_t step = std::max<size_t>(1, r.shape.chunkSize);
    for (size_t at = 0; at < r.body.size(); at += step) {
      size_t n = std::min(step, r.body.size() - at);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", n);
      body += size;
      body.append(r.body, at, n);
      body += "\r\n";
    }
    body += "0\r\n\r\n";
    r.headers.emplace_back("Transfer-Encoding", "chunked");
  } else {
    body = std::move(r.body);
    // Measured after padding and compression, so the length matches the bytes sent.
    r.headers.emplace_back("Content-Length", std::to_string(body.size()));
  }
  // A type set by the handler or a fault is kept, whatever the case of its name; otherwise JSON is
  // assumed.
  bool hasType = false;
  for (const auto& [n, v] : r.headers) hasType = hasType || beast::iequals(n, "Content-Type");
  if (!hasType) r.headers.emplace(r.headers.begin(), "Content-Type", "application/json");
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " ";
  head += std::string(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(r.status))));
  head += "\r\n";
  for (const auto& [n, v] : r.headers) head += n + ": " + v + "\r\n";
  // Each connection carries one answer, which serve relies on when it shuts the stream down
  // afterwards.
  head += "Connection: close\r\n\r\n";
  return {std::move(head), std::move(body)};
}

// State shared by the connections, used without locks because a single thread runs the io_context.
// io is declared before the acceptor because the acceptor is built on it, and so it is also
// destroyed after it.
struct server {
  asio::io_context io;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  runState state;
  recorder records;
  uint64_t nextIndex = 0;
  std::chrono::seconds connectionBound{20};
};

// Holds the connection open without answering until the peer leaves or the
// bound passes.
template <class Stream>
asio::awaitable<void> drain(Stream& stream) {
  // What arrives is thrown away. The bound is the deadline serve set on the tcp_stream, which ends
  // the read with an error.
  char sink[4096];
  for (;;) {
    beast::error_code ec;
    co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
  }
}

// Starts the TLS handshake with the connection's raw bytes and sends only half
// of the server's first flight, so the client waits mid-handshake.
asio::awaitable<void> stallHandshake(server& s, beast::tcp_stream& tcpStream) {
  // The TLS engine runs on memory buffers instead of the socket, so the server's reply can be held
  // back and cut before it is sent.
  std::unique_ptr<SSL, sslFree> ssl(SSL_new(s.tls.native_handle()));
  if (!ssl) co_return;
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  // Ownership of both BIOs passes to the SSL object, so freeing it frees them too; they must not
  // be freed separately.
  SSL_set_bio(ssl.get(), in, out);
  SSL_set_accept_state(ssl.get());
  char buffer[16384];
  // The client's hello may arrive in several reads, so bytes are fed in until the engine has
  // something to say.
  while (BIO_ctrl_pending(out) == 0) {
    beast::error_code ec;
    size_t n = co_await tcpStream.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    BIO_write(in, buffer, static_cast<int>(n));
    ERR_clear_error();
    SSL_do_handshake(ssl.get());
  }
  std::string flight;
  int n;
  while ((n = BIO_read(out, buffer, sizeof buffer)) > 0) flight.append(buffer, static_cast<size_t>(n));
  // A flight of 1200 bytes, for example, is cut to 600. The rest is never sent, and the connection
  // is then held open.
  beast::error_code ec;
  co_await asio::async_write(tcpStream, asio::buffer(flight.data(), flight.size() / 2),
                             asio::redirect_error(asio::use_awaitable, ec));
  if (!ec) co_await drain(tcpStream);
}

asio::awaitable<void> serve(server& s, tcp::socket socket) {
  // Taken at accept, so a connection that fails its handshake still uses up a number and the index
  // matched by faults counts connections from 0.
  uint64_t index = s.nextIndex++;
  beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), s.tls);
  auto& tcpStream = beast::get_lowest_layer(stream);
  // One deadline covers the handshake, the request, any stall and the answer. When it passes, the
  // pending or next stream operation fails with an error.
  tcpStream.expires_after(s.connectionBound);
  beast::error_code ec;

  // The index alone can match here, since no request exists yet. A "request" stall found now is
  // left for the second pass.
  auto early = matchingFaults(s.state, index, nullptr);
  auto stall = stallKind(early);
  if (stall == "connect" || stall == "handshake") {
    // Written before the hold, so the record shows the stall while the client is still waiting.
    record(s.records, boost::json::object{{"index", index}, {"fault", "stall " + stall}});
    if (stall == "connect") {
      co_await drain(tcpStream);
    } else {
      co_await stallHandshake(s, tcpStream);
    }
    tcpStream.socket().close(ec);
    co_return;
  }

  co_await stream.async_handshake(ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;

  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  // A body over 16 MiB makes the read fail, and the connection then ends without an answer or a
  // record line.
  parser.body_limit(16 * 1024 * 1024);
  co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;

  receivedRequest request;
  request.index = index;
  const auto& message = parser.get();
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
  request.body = message.body();

  // The handler runs before the faults are matched, because camera_method conditions read its
  // note. Its effects on s.state stand even if a fault then replaces the answer.
  boost::json::object note;
  response answer = dispatch(request, s.state, note);
  auto faults = matchingFaults(s.state, index, &request, &note);
  auto faultNames = applyFaults(answer, faults);

  boost::json::object line{{"index", index}, {"method", request.method}, {"target", request.target}};
  boost::json::array headers;
  for (const auto& [n, v] : request.headers) headers.push_back(boost::json::array{n, v});
  line["headers"] = std::move(headers);
  line["body_base64"] = base64Encode(request.body);
  // JSON text must be valid UTF-8, so other bodies appear in base64 only.
  if (validUTF8(request.body)) line["body"] = request.body;
  if (!faultNames.empty()) line["fault"] = faultNames;
  // Request fields already in the line win over note entries with the same key.
  for (auto& [k, v] : note) {
    if (!line.contains(k)) line[k] = v;
  }
  // Precedes the delay and the sending, so the request is on record even if the client gives up
  // first.
  record(s.records, line);

  // The pause uses up time from the connection's deadline, so a delay longer than connectionBound
  // leaves none for the answer.
  if (answer.shape.delayMs > 0) {
    asio::steady_timer pause(s.io, std::chrono::milliseconds(answer.shape.delayMs));
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
  }
  // The socket closes without a byte of answer or a TLS close message, so the client sees the
  // connection break off.
  if (answer.shape.close) {
    tcpStream.socket().close(ec);
    co_return;
  }
  if (answer.shape.stall) {
    co_await drain(stream);
    tcpStream.socket().close(ec);
    co_return;
  }

  // Read now because the next line moves the answer away.
  unsigned trickleMs = answer.shape.trickleMs;
  auto [head, body] = wireOf(std::move(answer));
  if (trickleMs == 0) {
    head += body;
    co_await asio::async_write(stream, asio::buffer(head), asio::redirect_error(asio::use_awaitable, ec));
  } else {
    // The head goes out at once, then one body byte after each pause. At 100 ms, 50 bytes take at
    // least 5 seconds, and the whole must fit within the connection's deadline.
    co_await asio::async_write(stream, asio::buffer(head), asio::redirect_error(asio::use_awaitable, ec));
    asio::steady_timer pause(s.io);
    for (size_t i = 0; i < body.size() && !ec; ++i) {
      pause.expires_after(std::chrono::milliseconds(trickleMs));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (!ec) {
        co_await asio::async_write(stream, asio::buffer(&body[i], 1), asio::redirect_error(asio::use_awaitable, ec));
      }
    }
  }
  if (ec) co_return;
  // The client closes after reading the answer; a bounded TLS shutdown keeps
  // the last bytes from being cut off by a reset.
  tcpStream.expires_after(std::chrono::seconds(2));
  co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
}

// Serves one connection to its end before accepting the next, so indexes follow the order of
// acceptance and later clients wait in the listen queue.
asio::awaitable<void> acceptLoop(server& s) {
  for (;;) {
    beast::error_code ec;
    tcp::socket socket(s.io);
    co_await s.acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) continue;
    try {
      co_await serve(s, std::move(socket));
    } catch (const std::exception&) {
      // A connection the simulator could not serve must not end the run.
    }
  }
}

// The derivations of a TPAP registration run for minutes at the largest
// counts and hold the one thread, so the loop would see a signal only after
// them: the process ends from the handler instead. Every record line is
// flushed when written, so nothing is lost.
extern "C" void endAtOnce(int) { _exit(0); }

// SIGALRM is the signal alarm() raises when --max-seconds runs out, so a timed stop ends with
// status 0 just like SIGTERM.
void endOnSignals() {
  struct sigaction action {};
  action.sa_handler = endAtOnce;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGALRM}) sigaction(signal, &action, nullptr);
}

}  // namespace

}  // namespace camsim

int main(int argc, char** argv) {
  using namespace camsim;
  // Must come first: the messages of parseOptions and loadScenario use the name fixed here.
  programName(argc > 0 ? argv[0] : nullptr);
  endOnSignals();
  auto opts = parseOptions(argc, argv);
  // Writing to a peer that has gone then returns an error to serve instead of killing the process.
  signal(SIGPIPE, SIG_IGN);

  server s;
  s.state.scenario = loadScenario(opts.scenarioFile);
  s.state.generation = textMember(s.state.scenario, "generation");
  const auto* stateful = s.state.scenario.if_contains("stateful");
  // Either the command line or the scenario can switch this on; neither can switch off the other.
  s.state.stateful = opts.stateful || (stateful && stateful->is_bool() && stateful->as_bool());
  // Zero, absent or unusable keeps the default of 20 seconds.
  if (auto n = unsignedMember(s.state.scenario, "connection_seconds")) s.connectionBound = std::chrono::seconds(n);
  if (!useFreshIdentity(s.tls, opts.address)) {
    std::cerr << programName() << ": cannot make the TLS identity\n";
    return 1;
  }
  // Empties an existing file. It happens before listening, so an unwritable record ends the run
  // before any client connects.
  s.records.file = std::fopen(opts.recordFile.c_str(), "wb");
  if (!s.records.file) usage("cannot write record " + opts.recordFile);

  beast::error_code ec;
  auto address = asio::ip::make_address(opts.address, ec);
  if (ec) usage("bad address " + opts.address);
  // A test camera must never be reachable from the network.
  if (!address.is_loopback()) usage("address must be a loopback address: " + opts.address);
  // From here each step runs only if the one before it succeeded, so ec still holds the first
  // failure when it is examined below.
  tcp::endpoint endpoint(address, opts.port);
  s.acceptor.open(endpoint.protocol(), ec);
  // Lets a new run take an address whose last connections still linger in
  // TIME_WAIT; a live listener on it still makes the bind fail.
  if (!ec) s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(endpoint, ec);
  if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // Kept apart from other failures so that a caller can tell a taken address by the exit status
  // and try another.
  if (ec == asio::error::address_in_use) {
    std::cerr << programName() << ": address " << opts.address << " port " << opts.port << " is in use\n";
    return kExitAddressInUse;
  }
  if (ec) {
    std::cerr << programName() << ": cannot listen on " << opts.address << ": " << ec.message() << "\n";
    return 1;
  }

  // Announced only once the socket listens, so a client that waits for it can connect straight
  // away.
  if (opts.readyFile.empty()) {
    std::cout << "ready" << std::endl;
  } else {
    // The file is written under another name and then renamed, so a watcher that sees the final
    // name finds it complete.
    std::string partial = opts.readyFile + ".part";
    std::ofstream(partial) << "ready\n";
    std::rename(partial.c_str(), opts.readyFile.c_str());
  }

  // The time starts here, so reading the scenario and making the identity do not count.
  alarm(static_cast<unsigned>(opts.maxSeconds));
  asio::co_spawn(s.io, acceptLoop(s), asio::detached);
  // Signals and the alarm end the process inside this call; the lines after it run only if the
  // loop finishes by itself.
  s.io.run();
  std::fclose(s.records.file);
  return 0;
}
