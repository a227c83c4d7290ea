// The HTTPS client against the scripted TLS peer: wire format, TLS settings,
// framing and inflation, the byte limit, redirects and the deadline.
// GCC 12 warns falsely about the strings of brace-initialised case tables
// (its bug 105562); nothing here is read uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "brindlecap/https/https.h"

#include "brindlecap/https/https_parts.h"
#include "brindlecap/protocol/address.h"
#include "tests/support/case_tables.h"
#include "tests/support/digests.h"
#include "tests/support/gzip.h"
#include "tests/support/tls_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace brindlecap {
namespace {

using namespace std::chrono_literals;
using testing::gzipped;
using testing::indexIn;
using testing::httpAnswer;
using testing::loopbackAddress;
using testing::peerOptions;
using testing::peerReply;
using testing::tlsPeer;

// 2 · 1024 · 1024 bytes, the body limit sendTo passes on by default. The limit tests build bodies
// around this number and expect at most kLimit + 1 bytes to be kept.
constexpr size_t kLimit = 2097152;

// Every test serves on an address of its own in this net, so that tests
// run in parallel.
constexpr int kNet = 77;

// The request carries no method: the wire test shows it going out as POST, and the redirect tests
// show when a repeat turns into GET. Content-Length comes from the body given here, not from the
// headers.
httpsRequest postOf(std::string path, std::string body, headerList headers = {{"Content-Type", "text/plain"}}) {
  return httpsRequest{std::move(path), std::move(headers), secretBytes(byteView(body))};
}

// A client for the host as a session makes it: the endpoint from the
// address check.
result<httpsClient> clientFor(const std::string& host, std::chrono::milliseconds timeout = 3000ms) {
  // A host that fails the address check ends here with that check's error, so the tests for
  // unknown zones see its text unchanged and no client is made.
  auto endpoint = cameraEndpoint(host);
  if (!endpoint) return std::unexpected(endpoint.error());
  return newHttpsClient(std::move(*endpoint), timeout);
}

// Makes a new client for each call, so nothing carries over between two calls. Tests about several
// requests on one client call clientFor once and then send() repeatedly.
result<httpsAnswer> sendTo(const std::string& host, const httpsRequest& request,
                           std::chrono::milliseconds timeout = 3000ms, size_t maxBody = kLimit) {
  auto client = clientFor(host, timeout);
  if (!client) return std::unexpected(client.error());
  return send(*client, request, maxBody);
}

std::string text(const bytes& b) { return std::string(b.begin(), b.end()); }

TEST(httpsWire, requestBytesAreExactlyTheHeadersGivenPlusTheClientsOwn) {
  // The three numbers become the last three parts of a loopback address, as the Host line expected
  // below shows. The second number is a test group and the third a case within it, so a new test
  // needs a pair not yet used.
  tlsPeer peer({.address = loopbackAddress(kNet, 1, 1)}, {{httpAnswer(200, "{}")}});
  ASSERT_EQ(peer.startError(), "");
  // The client's own headers win over same-named ones from the caller, and a
  // later header replaces an earlier one of the same name in its place.
  auto answer = sendTo(loopbackAddress(kNet, 1, 1), postOf("/stok=ab/ds", "{\"a\":1}",
                                             {{"User-Agent", "Tapo CameraClient Android"},
                                              {"Requestbyapp", "true"},
                                              {"Host", "elsewhere:1"},
                                              {"Content-Length", "999"},
                                              {"Connection", "keep-alive"},
                                              {"Accept-Encoding", "identity"},
                                              {"Tapo_tag", "x"},
                                              {"requestbyapp", "false"}}));
  ASSERT_TRUE(answer) << answer.error().message;
  ASSERT_EQ(peer.requests().size(), 1u);
  // The caller's Host, Content-Length, Connection and Accept-Encoding are gone, and the client's
  // own stand in their place. The value false from the last requestbyapp sits where the first
  // Requestbyapp stood, ahead of Tapo_tag. Content-Length is 7, the size of {"a":1}, not the 999
  // asked for.
  EXPECT_EQ(peer.requests()[0],
            "POST /stok=ab/ds HTTP/1.1\r\n"
            "Host: 127.77.1.1:443\r\n"
            "User-Agent: Tapo CameraClient Android\r\n"
            "Requestbyapp: false\r\n"
            "Tapo_tag: x\r\n"
            "Content-Length: 7\r\n"
            "Connection: close\r\n"
            "Accept-Encoding: gzip\r\n"
            "\r\n"
            "{\"a\":1}");
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(text(answer->body), "{}");
}

TEST(httpsWire, pathWithAControlCharacterIsRefusedBeforeConnecting) {
  tlsPeer peer({.address = loopbackAddress(kNet, 1, 2)}, {{httpAnswer(200, "{}")}});
  ASSERT_EQ(peer.startError(), "");
  // The second path needs its explicit length of 4: built from the bare literal, the string would
  // end at the NUL and hold only "/a". The first would start a header line of its own if it
  // reached the wire.
  for (std::string path : {std::string("/stok=a\r\nX: y/ds"), std::string("/a\0b", 4), std::string("/a\tb")}) {
    auto answer = sendTo(loopbackAddress(kNet, 1, 2), postOf(path, ""));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "camera request path holds a control character");
  }
  // The error text alone would not show when the check ran. An empty connection list shows that
  // the refusal came before the client dialled.
  EXPECT_TRUE(peer.connections().empty());
}

TEST(httpsWire, badHeaderNamesAndValuesAreRefused) {
  // This test starts no peer, so a check made only after dialling would report a connection
  // failure instead of these texts. The third value holds a line break that would otherwise add a
  // second header.
  for (auto [headers, message] : std::vector<std::pair<headerList, std::string>>{
           {{{"Bad Name", "v"}}, "invalid header field name"},
           {{{"", "v"}}, "invalid header field name"},
           {{{"Seq", "1\r\nX: y"}}, "invalid header field value"}}) {
    auto answer = sendTo(loopbackAddress(kNet, 1, 3), postOf("/", "", headers));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, message);
  }
}

// The first letter and each letter after a hyphen become upper case and the rest lower case, so
// "tapo_TAG" gives "Tapo_tag": an underscore starts no new word. A name with a byte outside the
// token set, such as a space, a colon or a non-ASCII byte, comes back untouched.
TEST(httpsNames, canonicalHeaderNameCapitalisesEachWordOfATokenName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"requestByApp", "Requestbyapp"}, {"content-TYPE", "Content-Type"}, {"Tapo_tag", "Tapo_tag"},
      {"tapo_TAG", "Tapo_tag"},         {"seq", "Seq"},                   {"x-a--b", "X-A--B"},
      {"-x", "-X"},                     {"1a-b", "1a-B"},                 {"bad name", "bad name"},
      {"a:b", "a:b"},                   {"\xc3\xbc-x", "\xc3\xbc-x"},     {"", ""},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(canonicalHeaderName(in), want);
  }
}

// The percent sign before a zone is itself written as %25, so zone 3 gives "%253", which reads as
// %25 followed by 3. Other characters not allowed there are escaped too: "en 0/x" becomes
// "en%200%2Fx". An IPv4 host gets neither brackets nor escapes.
TEST(httpsNames, authorityOfBracketsIPv6AndPercentEncodesTheZone) {
  const std::vector<std::pair<httpsEndpoint, std::string>> cases = {
      {{.host = "192.168.1.20", .port = 443}, "192.168.1.20:443"},
      {{.host = "10.0.0.1", .port = 8443}, "10.0.0.1:8443"},
      {{.host = "fd00::5", .ipv6 = true, .port = 443}, "[fd00::5]:443"},
      {{.host = "fe80::1%eth0", .ipv6 = true, .zone = 2, .port = 443}, "[fe80::1%25eth0]:443"},
      {{.host = "fe80::1%3", .ipv6 = true, .zone = 3, .port = 443}, "[fe80::1%253]:443"},
      {{.host = "fe80::1%en 0/x", .ipv6 = true, .zone = 0, .port = 443}, "[fe80::1%25en%200%2Fx]:443"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in.host);
    EXPECT_EQ(authorityOf(in), want);
  }
}

// --- TLS -------------------------------------------------------------------

struct versionCase {
  const char* name;
  // Used as both the lowest and the highest version of the peer, which leaves the handshake no
  // other version to settle on.
  int version;
};

// googletest finds this overload through the argument's namespace and prints the case's name in
// messages instead of the raw bytes of the struct.
void PrintTo(const versionCase& c, std::ostream* os) { *os << c.name; }

class httpsVersions : public ::testing::TestWithParam<versionCase> {};

TEST_P(httpsVersions, handshakesWithAPeerThatSpeaksOnlyThisVersion) {
  // The low byte of the version tells the cases apart: 0x0301 for TLS 1.0 gives 2 and 0x0304 for
  // TLS 1.3 gives 5, so the four peers get four addresses.
  const std::string host = loopbackAddress(kNet, 2, static_cast<int>(GetParam().version & 0xff) + 1);
  tlsPeer peer({.address = host, .minVersion = GetParam().version, .maxVersion = GetParam().version},
               {{httpAnswer(200, "hello")}});
  ASSERT_EQ(peer.startError(), "");
  auto answer = sendTo(host, postOf("/", "x"));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(text(answer->body), "hello");
  ASSERT_EQ(peer.connections().size(), 1u);
  EXPECT_EQ(peer.connections()[0].version, GetParam().version);
}

const versionCase kVersions[] = {
    {"tls10", TLS1_VERSION}, {"tls11", TLS1_1_VERSION}, {"tls12", TLS1_2_VERSION}, {"tls13", TLS1_3_VERSION}};
INSTANTIATE_TEST_SUITE_P(tlsVersions, httpsVersions, ::testing::ValuesIn(kVersions), testing::caseName);

TEST(httpsTls, clientHelloCarriesNoServerNameNoAlpnNoTicketAndOffersSha1) {
  const std::string host = loopbackAddress(kNet, 3, 1);
  tlsPeer peer({.address = host}, {{httpAnswer(200, "{}")}});
  ASSERT_EQ(peer.startError(), "");
  // The whole exchange has to be over before the peer's record is read, because the checks below
  // look at the hello it saw.
  ASSERT_TRUE(sendTo(host, postOf("/", "")));
  const auto seen = peer.connections();
  ASSERT_EQ(seen.size(), 1u);
  const auto& hello = seen[0];
  // Looks only at the extension types in the hello. TLS servers see these before anything is
  // agreed, so an absent type means the client did not offer the feature at all.
  auto has = [&](int type) { return std::find(hello.extensions.begin(), hello.extensions.end(), type) != hello.extensions.end(); };
  EXPECT_FALSE(hello.serverName);
  EXPECT_FALSE(has(TLSEXT_TYPE_application_layer_protocol_negotiation));
  EXPECT_FALSE(has(TLSEXT_TYPE_session_ticket));
  EXPECT_TRUE(has(TLSEXT_TYPE_supported_versions));  // TLS 1.3 is offered
  auto offers = [&](uint16_t scheme) {
    return std::find(hello.sigalgs.begin(), hello.sigalgs.end(), scheme) != hello.sigalgs.end();
  };
  // The two SHA-1 schemes have to be offered for a TLS 1.2 peer that signs with nothing newer;
  // acceptsAPeerThatSignsWithSha1InTls12 runs such a handshake.
  EXPECT_TRUE(offers(0x0201)) << "rsa_pkcs1_sha1";
  EXPECT_TRUE(offers(0x0203)) << "ecdsa_sha1";
  EXPECT_TRUE(offers(0x0403)) << "ecdsa_secp256r1_sha256";
}

// The ClientHello with its random values zeroed: the client random, the
// legacy session id (random in TLS 1.3's compatibility mode) and the key
// share of each group. Empty when the message does not parse.
std::string maskedHello(std::string hello) {
  // Reads a big-endian 16-bit number. The casts to uint8_t matter where char is signed: a byte of
  // 0x80 or more would otherwise extend its sign into the upper bits and give a huge length.
  auto u16 = [&](size_t at) { return (size_t{static_cast<uint8_t>(hello[at])} << 8) | static_cast<uint8_t>(hello[at + 1]); };
  auto zero = [&](size_t at, size_t n) { std::fill(hello.begin() + at, hello.begin() + at + n, '\0'); };
  // The handshake header is one type byte and a three-byte length, and the version takes two more,
  // so the client random starts at offset 6.
  size_t at = 4 + 2;  // handshake header, legacy version
  // 33 is the 32-byte random plus the byte that holds the session id's length, which is read right
  // after the random is zeroed.
  if (hello.size() < at + 33) return {};
  zero(at, 32);
  at += 32;
  size_t idLength = static_cast<uint8_t>(hello[at]);
  // Asks for the id and also for the two bytes after it, because the length of the cipher suite
  // list is read next without a check of its own.
  if (hello.size() < at + 1 + idLength + 2) return {};
  zero(at + 1, idLength);
  at += 1 + idLength;
  at += 2 + u16(at);                                              // cipher suites
  if (hello.size() < at + 1) return {};
  at += 1 + static_cast<uint8_t>(hello[at]);                      // compression methods
  if (hello.size() < at + 2) return {};
  const size_t end = at + 2 + u16(at);
  // The extension block has to end exactly where the message does. Bytes left over or missing mean
  // that one of the lengths was misread, so nothing is returned.
  if (end != hello.size()) return {};
  for (at += 2; at + 4 <= end;) {
    // Every extension starts with a two-byte type and a two-byte length. Only the key share is
    // changed; for the others the walk merely steps over the contents, which stay in the result
    // and are compared.
    const size_t type = u16(at), length = u16(at + 2);
    at += 4;
    if (at + length > end) return {};
    if (type == TLSEXT_TYPE_key_share) {
      // The two bytes skipped are the length of the share list. Each entry is a group, a key
      // length and the key, and only the key is zeroed, so a change of group or key size still
      // shows in the comparison.
      for (size_t share = at + 2; share + 4 <= at + length;) {
        const size_t n = u16(share + 2);
        if (share + 4 + n > at + length) return {};
        zero(share + 4, n);
        share += 4 + n;
      }
    }
    at += length;
  }
  return testing::hexOf(reinterpret_cast<const unsigned char*>(hello.data()), hello.size(), false);
}

// The client's ClientHello as recorded from the client that built a TLS
// context per request (OpenSSL 3.0), random values zeroed. Building the
// context once per run must not change a byte of it.
const std::string kRecordedHello = std::string("010001180303")                 // ClientHello, TLS 1.2 legacy version
    + std::string(64, '0') + "20" + std::string(64, '0')                        // random, 32-byte session id
    + "003e130213031301c02cc030009fcca9cca8ccaac02bc02f009ec024c028006bc023c0270067c00ac0140039"
      "c009c0130033009d009c003d003c0035002f00ff"                               // cipher suites
      "0100"                                                                   // no compression
      "0091"                                                                   // extensions:
      "000b000403000102"                                                       // ec_point_formats
      "000a00160014001d0017001e0019001801000101010201030104"                   // supported_groups
      "00160000" "00170000"                                                    // encrypt_then_mac, extended_master_secret
      "000d00260024040305030603080708080809080a080b080408050806040105010601030303010203"
      "0201"                                                                   // signature_algorithms
      "002b0009080304030303020301"                                             // supported_versions
      "002d00020101"                                                           // psk_key_exchange_modes
      "003300260024001d0020" + std::string(64, '0');                           // key_share: x25519

TEST(httpsTls, clientHelloIsTheRecordedOneButForItsRandomValues) {
  // A later request of the same client starts from the same context, and a
  // session kept in it would show in its hello.
  const std::string host = loopbackAddress(kNet, 3, 13);
  tlsPeer peer({.address = host}, {{httpAnswer(200, "{}")}});
  ASSERT_EQ(peer.startError(), "");
  auto client = clientFor(host);
  ASSERT_TRUE(client) << client.error().message;
  // Two requests on one client, because the first hello alone cannot show state left in the
  // context by an earlier connection.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(send(*client, postOf("/", ""), kLimit));
  ASSERT_TRUE(peer.waitServed(2, 2000ms));
  const auto seen = peer.connections();
  ASSERT_EQ(seen.size(), 2u);
  // The comparison covers the order of suites and extensions as well as their contents. A hello
  // that maskedHello cannot parse becomes empty text, which never equals the recorded one.
  for (const auto& c : seen) EXPECT_EQ(maskedHello(c.clientHello), kRecordedHello);
}

TEST(httpsTls, acceptsAPeerThatSignsWithSha1InTls12) {
  const std::string host = loopbackAddress(kNet, 3, 2);
  // The peer is held at TLS 1.2 because TLS 1.3 does not allow SHA-1 in handshake signatures. With
  // ECDSA+SHA1 as its only choice, the handshake succeeds only if the client accepts that
  // signature.
  tlsPeer peer({.address = host, .maxVersion = TLS1_2_VERSION, .sigalgs = "ECDSA+SHA1"}, {{httpAnswer(200, "ok")}});
  ASSERT_EQ(peer.startError(), "");
  auto answer = sendTo(host, postOf("/", ""));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(text(answer->body), "ok");
}

TEST(httpsTls, everyRequestOfOneClientMakesAFullHandshake) {
  // One client holds one TLS context for all its requests; none of them may
  // resume another's session, which the peer would refuse.
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version);
    // The low four bits are 3 for TLS 1.2 and 4 for TLS 1.3, so the hosts end in 6 and 7, clear of
    // the other tests in this group.
    const std::string host = loopbackAddress(kNet, 3, 3 + (version & 0xf));
    tlsPeer peer({.address = host, .maxVersion = version}, {{httpAnswer(200, "{}")}});
    ASSERT_EQ(peer.startError(), "");
    auto client = clientFor(host);
    ASSERT_TRUE(client) << client.error().message;
    for (int i = 0; i < 3; ++i) {
      auto answer = send(*client, postOf("/", ""), kLimit);
      ASSERT_TRUE(answer) << answer.error().message;
    }
    ASSERT_TRUE(peer.waitServed(3, 2000ms));
    EXPECT_EQ(peer.fullHandshakes(), 3u);
    for (const auto& c : peer.connections()) {
      EXPECT_FALSE(c.resumptionRefused);
      EXPECT_FALSE(c.resumed);
      // In TLS 1.3 a client offers an earlier session through the psk extension, so its absence
      // shows that resumption was not even attempted, whatever the peer would have answered.
      EXPECT_EQ(std::count(c.extensions.begin(), c.extensions.end(), TLSEXT_TYPE_psk), 0);
    }
  }
}

// A blocking TCP connection to host:443, or -1.
int dial(const std::string& host) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(443);
  inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  // Bounds every read to two seconds, so that a peer which neither answers nor closes ends the
  // read loop of the test below instead of hanging it.
  timeval limit{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // On success the caller owns the descriptor and has to close it. After a failed connect it is
  // closed here, before -1 is returned.
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// The test above proves nothing unless the peer notices a client that
// resumes: this one keeps its first session, by id and ticket in TLS 1.2,
// by ticket in TLS 1.3, and offers it again.
TEST(httpsTls, thePeerRefusesAClientThatResumes) {
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version);
    const std::string host = loopbackAddress(kNet, 3, 20 + (version & 0xf));
    tlsPeer peer({.address = host, .maxVersion = version}, {{httpAnswer(200, "{}")}});
    ASSERT_EQ(peer.startError(), "");
    sslPtr<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()));
    ASSERT_TRUE(ctx);
    // Lives outside the attempt loop because the session of the first connection is offered on the
    // second. SSL_get1_session adds a reference, and this pointer's deleter releases it.
    std::unique_ptr<SSL_SESSION, decltype(&SSL_SESSION_free)> session(nullptr, &SSL_SESSION_free);
    for (int attempt = 0; attempt < 2; ++attempt) {
      int fd = dial(host);
      ASSERT_GE(fd, 0);
      sslPtr<SSL> ssl(SSL_new(ctx.get()));
      SSL_set_fd(ssl.get(), fd);
      if (session) SSL_set_session(ssl.get(), session.get());
      const bool connected = SSL_connect(ssl.get()) == 1;
      if (attempt == 0) {
        EXPECT_TRUE(connected);
        const std::string request = "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n";
        SSL_write(ssl.get(), request.data(), static_cast<int>(request.size()));
        char buf[512];
        // Reads until the peer ends the connection. In TLS 1.3 the tickets arrive after the
        // handshake, among the data that SSL_read processes, so a session taken before this loop
        // could lack the ticket the second attempt needs.
        while (SSL_read(ssl.get(), buf, sizeof buf) > 0) {
        }
        // A session stays resumable only after a clean shutdown.
        SSL_shutdown(ssl.get());
        session.reset(SSL_get1_session(ssl.get()));
      } else {
        // The second attempt offers the saved session, and the peer is expected to break off the
        // handshake instead of falling back to a full one.
        EXPECT_FALSE(connected);
      }
      // OpenSSL keeps errors in a queue per thread, and the refused handshake leaves some there.
      // They would otherwise be found by later OpenSSL calls in this thread, including those of
      // other tests.
      ERR_clear_error();
      ::close(fd);
      // Waits for the peer to finish this connection before the next attempt or the checks, so
      // that the order and the number of its records are settled.
      ASSERT_TRUE(peer.waitServed(static_cast<size_t>(attempt) + 1, 2000ms));
    }
    auto seen = peer.connections();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].resumptionRefused);
    EXPECT_TRUE(seen[1].resumptionRefused);
    // Only the first attempt counts. The refused one must not be added, or the count of three in
    // the test above would say nothing about resumption.
    EXPECT_EQ(peer.fullHandshakes(), 1u);
  }
}

TEST(httpsTls, aPeersRenegotiationRequestIsDeclinedAndTheAnswerStillArrives) {
  const std::string host = loopbackAddress(kNet, 3, 12);
  // The answer comes late, so that the client reads the request for a new
  // handshake while it still waits.
  peerReply reply{httpAnswer(200, "after"), 10, 30ms, false};
  reply.renegotiate = true;
  // Held at TLS 1.2 because TLS 1.3 has no renegotiation, so the request for a new handshake could
  // not be sent there.
  tlsPeer peer({.address = host, .maxVersion = TLS1_2_VERSION}, {reply});
  ASSERT_EQ(peer.startError(), "");
  // The usual limit: two handshakes and the trickled answer take well over
  // a second under an emulator.
  auto answer = sendTo(host, postOf("/", ""));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(text(answer->body), "after");
  ASSERT_TRUE(peer.waitServed(1, 2000ms));
  // One hello means the client did not start a second handshake. The answer arriving shows that
  // declining did not end the connection either.
  EXPECT_EQ(peer.connections()[0].hellos, 1);
}

TEST(httpsTls, aNonTlsPeerFailsTheHandshake) {
  const std::string host = loopbackAddress(kNet, 3, 10);
  tlsPeer peer({.address = host, .plainTCP = true}, {{httpAnswer(200, "{}")}});
  ASSERT_EQ(peer.startError(), "");
  auto answer = sendTo(host, postOf("/", ""));
  ASSERT_FALSE(answer);
  // Only the start is compared, since the rest of the text is the TLS failure's own detail.
  EXPECT_TRUE(answer.error().message.starts_with("camera TLS handshake failed: ")) << answer.error().message;
}

TEST(httpsTls, nobodyListeningIsAConnectionFailure) {
  auto answer = sendTo(loopbackAddress(kNet, 3, 11), postOf("/", ""));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "camera connection failed: connection refused");
}

TEST(httpsTls, ipv6ZoneIsDialledAndWrittenPercentEncoded) {
  tlsPeer peer({.address = "::1"}, {{httpAnswer(200, "v6")}});
  // A machine without IPv6 loopback cannot run the peer, which says nothing about the client, so
  // the test is skipped there instead of failed.
  if (!peer.startError().empty()) GTEST_SKIP() << peer.startError();
  // The same loopback interface by name, by number and without a zone. The Host values below show
  // that the zone is written as the caller gave it: the name is not turned into a number, nor the
  // number into a name.
  for (std::string host : {"::1%lo", "::1%1", "::1"}) {
    SCOPED_TRACE(host);
    auto answer = sendTo(host, postOf("/", ""));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(text(answer->body), "v6");
  }
  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(testing::requestHeader(requests[0], "Host"), "[::1%25lo]:443");
  EXPECT_EQ(testing::requestHeader(requests[1], "Host"), "[::1%251]:443");
  EXPECT_EQ(testing::requestHeader(requests[2], "Host"), "[::1]:443");

  auto unknown = sendTo("::1%nosuchif9", postOf("/", ""));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "camera address zone names no network interface");
}

// A zone that names no interface is refused before any connection, the same
// on every architecture: a number above 32 bits once ended a 32-bit build's
// run with the text of a library exception.
TEST(httpsTarget, zonesNamingNoInterfaceAreRefused) {
  // 4294967296 is 2^32, one more than 32 bits can hold, and would become 0 if cut to that width.
  // Zero names no interface either, so both have to end in the same error as an unknown name.
  for (const char* zone : {"nosuchif9", "0", "4294967296", "9999999999", "99999999999"}) {
    SCOPED_TRACE(zone);
    auto answer = sendTo(std::string("fe80::1%") + zone, postOf("/", ""), 1000ms);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "camera address zone names no network interface");
  }
}

// --- Answer bodies -------------------------------------------------------------

struct bodyCase {
  const char* name;
  // The bytes to send, optionally followed by the size of each piece, the pause between pieces and
  // whether the connection ends with a TLS close notification.
  peerReply reply;
  int status;          // expected status; 0: a failure is expected
  std::string result;  // the body, or the failure text
};

std::string big(size_t n) {
  std::string s(n, 'a');
  // Every thousandth byte is a marker that moves on with the offset: 'b' at 0, 'c' at 1000, 'u' at
  // 19000, then 'b' again at 20000. A block that is lost, repeated or moved thus changes the text,
  // which a run of equal letters would hide.
  for (size_t i = 0; i < n; i += 1000) s[i] = static_cast<char>('b' + (i / 1000) % 20);
  return s;
}

// Two complete gzip streams back to back, which together inflate to {"a":1}. A reader that stops
// at the end of the first would return only {"a": and look successful.
std::string twoMembers() { return gzipped("{\"a\":") + gzipped("1}"); }

std::string interim(int status) { return "HTTP/1.1 " + std::to_string(status) + " Interim\r\n\r\n"; }

// Interim heads of exactly n bytes together (n at least 30).
std::string interimBytes(size_t n) {
  std::string out;
  while (n - out.size() > 1000) out += interim(100);
  // The head with nothing after "X: " is 30 bytes, so the padding is what remains of n without it.
  // For n = 100 no plain head is added and 70 letters of padding bring the total to 100.
  const std::string last = "HTTP/1.1 100 Continue\r\nX: \r\n\r\n";
  out += "HTTP/1.1 100 Continue\r\nX: " + std::string(n - out.size() - last.size(), 'x') + "\r\n\r\n";
  return out;
}

// httpAnswer(200, "final")'s head: 38 bytes.
constexpr size_t kFinalHead = 38;

std::string corruptGzip() {
  std::string g = gzipped("{\"error_code\":0}");
  // Offset 12 lies past gzip's fixed ten-byte header, so the answer is still recognised as gzip
  // and the damage is met only while reading on.
  g[12] ^= 0x55;
  return g;
}

// Built once, on first use, and shared by the test and its instantiation. The test takes a case's
// position in this list as its host number, so each case gets its own address.
const std::vector<bodyCase>& bodyCases() {
  // In the two cut cases replace() turns Content-Length 5 into 9 while five bytes are sent,
  // leaving the body four short. In the last two rows interim heads and the final head of 38 bytes
  // share one limit: together 65536 bytes pass and 65537 fail. A body without Content-Length may
  // end with the connection, with or without a close notification.
  static const std::vector<bodyCase> cases = {
      {"contentLength", {httpAnswer(200, "{\"error_code\":0}")}, 200, "{\"error_code\":0}"},
      {"empty204", {"HTTP/1.1 204 No Content\r\n\r\n"}, 204, ""},
      {"errorStatusKeepsItsBody", {httpAnswer(401, "denied")}, 401, "denied"},
      {"chunked", {httpAnswer(200, testing::chunked(big(70000), 4000), {"Transfer-Encoding: chunked"})}, 200,
       big(70000)},
      {"endsWithCloseNotify", {httpAnswer(200, big(50000), {}, false)}, 200, big(50000)},
      {"endsWithoutCloseNotify", {httpAnswer(200, big(50000), {}, false), 0, 0ms, false}, 200, big(50000)},
      {"http10EndsWithConnection", {"HTTP/1.0 200 OK\r\n\r\nold", 0, 0ms, false}, 200, "old"},
      {"gzip", {httpAnswer(200, gzipped(big(300000)), {"Content-Encoding: gzip"})}, 200, big(300000)},
      {"gzipAnyCase", {httpAnswer(200, gzipped("{}"), {"Content-Encoding:  GZip "})}, 200, "{}"},
      {"gzipChunked",
       {httpAnswer(200, testing::chunked(gzipped(big(90000)), 100),
                   {"Content-Encoding: gzip", "Transfer-Encoding: chunked"})},
       200, big(90000)},
      {"gzipEndsWithoutCloseNotify",
       {httpAnswer(200, gzipped("{\"x\":2}"), {"Content-Encoding: gzip"}, false), 0, 0ms, false}, 200, "{\"x\":2}"},
      {"gzipTwoMembers", {httpAnswer(200, twoMembers(), {"Content-Encoding: gzip"})}, 200, "{\"a\":1}"},
      {"gzipEmpty", {httpAnswer(200, "", {"Content-Encoding: gzip"})}, 200, ""},
      {"otherEncodingIsLeftAlone", {httpAnswer(200, "raw", {"Content-Encoding: br"})}, 200, "raw"},
      {"gzipCorrupt", {httpAnswer(200, corruptGzip(), {"Content-Encoding: gzip"})}, 0,
       "camera response has invalid gzip data"},
      {"gzipTruncated",
       {httpAnswer(200, gzipped(big(5000)).substr(0, 40), {"Content-Encoding: gzip"})}, 0,
       "camera response has truncated gzip data"},
      {"gzipTrailingGarbage", {httpAnswer(200, gzipped("{}") + "junk", {"Content-Encoding: gzip"})}, 0,
       "camera response has invalid gzip data"},
      {"framedBodyCutWithoutCloseNotify",
       {httpAnswer(200, "short").replace(httpAnswer(200, "short").find("5\r\n"), 1, "9"), 0, 0ms, false}, 0,
       "camera response failed: stream truncated"},
      {"framedBodyCutWithCloseNotify",
       {httpAnswer(200, "short").replace(httpAnswer(200, "short").find("5\r\n"), 1, "9")}, 0,
       "camera response failed: partial message"},
      {"garbageStatusLine", {"HTTP/1.1 abc\r\n\r\n"}, 0, "camera response failed: bad status"},
      {"headBeyondTheHeaderLimit", {httpAnswer(200, "x", {"X-Pad: " + std::string(70000, 'p')})}, 0,
       "camera response failed: header limit exceeded"},
      {"chunkLineBeyondTheHeaderLimit",
       {httpAnswer(200, "5;" + std::string(70000, 'e') + "\r\nhello\r\n0\r\n\r\n", {"Transfer-Encoding: chunked"})}, 0,
       "camera response failed: buffer overflow"},
      // Interim answers come before the final one and are skipped (RFC 9110
      // section 15.2); 101 is final.
      {"interimContinue", {interim(100) + httpAnswer(200, "final")}, 200, "final"},
      {"interimProcessing", {interim(102) + httpAnswer(200, "final")}, 200, "final"},
      {"interimEarlyHints",
       {"HTTP/1.1 103 Early Hints\r\nLink: </app.css>; rel=preload\r\n\r\n" + httpAnswer(200, "final")}, 200,
       "final"},
      {"severalInterimHeadsInARow",
       {interim(100) + interim(102) + interim(103) + interim(199) + httpAnswer(200, "final")}, 200, "final"},
      {"interimHeadsTrickledByteByByte",
       {interim(100) + interim(103) + httpAnswer(200, testing::chunked("final", 2), {"Transfer-Encoding: chunked"}), 1},
       200, "final"},
      {"interimBeforeAnErrorStatus", {interim(100) + httpAnswer(404, "gone")}, 404, "gone"},
      {"switchingProtocolsIsTheAnswer", {httpAnswer(101, "") + httpAnswer(200, "final")}, 101, ""},
      {"onlyAnInterimHead", {interim(100)}, 0, "camera response failed: end of stream"},
      {"interimHeadsFillTheHeaderLimitExactly", {interimBytes(65536 - kFinalHead) + httpAnswer(200, "final")}, 200,
       "final"},
      {"interimHeadsCountTowardTheHeaderLimit", {interimBytes(65537 - kFinalHead) + httpAnswer(200, "final")}, 0,
       "camera response failed: header limit exceeded"},
  };
  return cases;
}

void PrintTo(const bodyCase& c, std::ostream* os) { *os << c.name; }

class httpsBodies : public ::testing::TestWithParam<bodyCase> {};

TEST_P(httpsBodies, areReadAsFramedAndInflated) {
  const bodyCase& c = GetParam();
  // The index starts at 0, so one is added to keep host number 0 out of use.
  const std::string host = loopbackAddress(kNet, 4, indexIn(bodyCases(), c) + 1);
  tlsPeer peer({.address = host}, {c.reply});
  ASSERT_EQ(peer.startError(), "");
  auto answer = sendTo(host, postOf("/", "{}"));
  if (c.status == 0) {
    ASSERT_FALSE(answer) << "status " << answer->status;
    EXPECT_EQ(answer.error().message, c.result);
    // Leaves before the checks below, which read the answer that a failed request does not have.
    return;
  }
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, c.status);
  EXPECT_EQ(text(answer->body), c.result);
}

INSTANTIATE_TEST_SUITE_P(bodies, httpsBodies, ::testing::ValuesIn(bodyCases()), testing::caseName);

// --- The answer reader on bytes in memory ---------------------------------------

struct readerCase {
  const char* name;
  std::string answer;
  // The exact number of body bytes kept after inflation. This differs from the limit given to
  // send(), which may keep one byte more.
  size_t cap;
  std::string body;  // the answer's (status 200)
};

// A gzip member whose first symbol is the literal "x" and whose second is
// invalid.
const std::string kGzipCorruptAfterItsFirstByte(
    "\x1f\x8b\x08\x00\x00\x00\x80\x00\x02\x25\xab\x00\x40\x00\x01\x0f\xff\x00\x48\x54\x54\xb2\xaa\x56\x4a\x0a", 26);

TEST(httpsReader, givesTheSameAnswerHoweverTheBytesArrive) {
  const std::vector<readerCase> cases = {
      {"interimThenChunked",
       interim(100) + httpAnswer(200, testing::chunked("final", 2), {"Transfer-Encoding: chunked"}), 100, "final"},
      {"gzipCutAtTheCap", httpAnswer(200, gzipped(big(5000)), {"Content-Encoding: gzip"}), 1000, big(1000)},
      // Having filled the last byte of room, zlib may decode the next symbol
      // when it has the bytes; a corrupt one there lies beyond the cap.
      {"corruptGzipJustPastTheCap", httpAnswer(200, kGzipCorruptAfterItsFirstByte, {"Content-Encoding: gzip"}), 1,
       "x"},
  };
  for (const auto& c : cases) {
    // Single bytes split every line and every length field, pieces of six cut at changing places,
    // and the last size delivers the whole answer at once. All three must give the same body.
    for (size_t piece : {size_t{1}, size_t{6}, c.answer.size()}) {
      SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece));
      answerReader reader(c.cap);
      std::string_view rest = c.answer;
      // Stops as soon as the reader has what it needs, which at a full cap is before the input
      // ends. The remaining bytes are then never put, as when a client stops reading from a
      // connection.
      while (!rest.empty() && !reader.done()) {
        const size_t n = std::min(piece, rest.size());
        auto put = reader.put(byteView(rest.substr(0, n)));
        ASSERT_TRUE(put) << put.error().message;
        rest.remove_prefix(n);
      }
      ASSERT_TRUE(reader.end(true));
      EXPECT_EQ(reader.answer().status, 200);
      EXPECT_EQ(text(reader.answer().body), c.body);
    }
  }
}

// --- The byte limit -------------------------------------------------------------

struct limitCase {
  const char* name;
  // A plain function pointer, which a lambda without captures converts to. The case list therefore
  // holds no bodies, and each test makes only its own.
  std::string (*reply)();  // made when the case runs: some are large
  size_t kept;             // bytes the client keeps
};

void PrintTo(const limitCase& c, std::ostream* os) { *os << c.name; }

class httpsLimit : public ::testing::TestWithParam<limitCase> {};

// Keeping kLimit + 1 bytes is how a caller can tell a body that is too long from one that fits
// exactly: a body cut at kLimit would look the same as the first case. Bodies three times or 32
// times the limit still end at that one extra byte.
const std::vector<limitCase>& limitCases() {
  static const std::vector<limitCase> cases = {
      {"exactly", [] { return httpAnswer(200, std::string(kLimit, 'x')); }, kLimit},
      {"oneOver", [] { return httpAnswer(200, std::string(kLimit + 1, 'x')); }, kLimit + 1},
      {"farOverIsCutWhileReading", [] { return httpAnswer(500, std::string(3 * kLimit, 'x')); }, kLimit + 1},
      {"chunkedOver",
       [] {
         // The size lines between the chunks do not count: the limit applies to the body with its
         // chunk framing removed, just as for gzip it applies to the inflated bytes.
         return httpAnswer(200, testing::chunked(std::string(kLimit + 5000, 'x'), 8192), {"Transfer-Encoding: chunked"});
       },
       kLimit + 1},
      {"gzipExactly", [] { return httpAnswer(200, gzipped(std::string(kLimit, 'x')), {"Content-Encoding: gzip"}); },
       kLimit},
      // 64 MiB of zeros in 64 KiB: inflating stops at the limit.
      {"gzipBomb",
       [] { return httpAnswer(200, gzipped(std::string(64u << 20, '\0')), {"Content-Encoding: gzip"}); },
       kLimit + 1},
  };
  return cases;
}

TEST_P(httpsLimit, keepsAtMostOneByteOverTheLimit) {
  const limitCase& c = GetParam();
  const std::string host = loopbackAddress(kNet, 5, indexIn(limitCases(), c) + 1);
  tlsPeer peer({.address = host}, {{c.reply()}});
  ASSERT_EQ(peer.startError(), "");
  auto answer = sendTo(host, postOf("/", ""), 5000ms);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->body.size(), c.kept);
  // Checks the memory reserved as well as the size. A buffer that grew by doubling could hold the
  // right number of bytes and still have taken far more than the limit.
  EXPECT_LE(answer->body.capacity(), kLimit + 1);
}

INSTANTIATE_TEST_SUITE_P(limits, httpsLimit, ::testing::ValuesIn(limitCases()), testing::caseName);

// --- Redirects -------------------------------------------------------------------

struct redirectCase {
  const char* name;
  int status;
  std::string location;
  std::string target;  // where the repeated request goes
  // True for 307 and 308, which repeat the POST with its body. After 301, 302 and 303 the repeat
  // is a GET without one.
  bool keepsBody;
};

void PrintTo(const redirectCase& c, std::ostream* os) { *os << c.name; }

class httpsRedirects : public ::testing::TestWithParam<redirectCase> {};

const std::vector<redirectCase>& redirectCases() {
  // Every location is resolved against "/a/b?q=1". "next" replaces the last segment and gives
  // "/a/next"; "../up/./x" climbs from "/a/" to the root and gives "/up/x"; "?page=2" keeps the
  // path and replaces the query. A scheme, host, port or fragment in the location leaves no trace
  // in the target.
  static const std::vector<redirectCase> cases = {
      {"movedPermanently", 301, "/next", "/next", false},
      {"found", 302, "/next", "/next", false},
      {"seeOther", 303, "/next", "/next", false},
      {"temporary", 307, "/next", "/next", true},
      {"permanent", 308, "/next", "/next", true},
      {"absoluteElsewhereKeepsOnlyPathAndQuery", 307, "https://10.9.9.9:8443/x/y?k=v#frag", "/x/y?k=v", true},
      {"plainHttpUrl", 302, "http://other.example/z", "/z", false},
      {"networkPath", 307, "//other.example:99/p?q", "/p?q", true},
      {"authorityOnly", 307, "https://other.example", "/", true},
      {"authorityAndQuery", 307, "https://other.example?k", "/?k", true},
      {"schemeOnly", 307, "https:", "/", true},
      {"schemeAndRootlessPath", 307, "https:x/../y", "/y", true},
      {"relative", 307, "next", "/a/next", true},
      {"relativeUp", 307, "../up/./x", "/up/x", true},
      {"tooFarUp", 307, "/../../top", "/top", true},
      {"queryOnly", 307, "?page=2", "/a/b?page=2", true},
      {"fragmentOnly", 307, "#f", "/a/b?q=1", true},
      {"spacesAreEncoded", 307, "/with space/\xc3\xa9", "/with%20space/%C3%A9", true},
  };
  return cases;
}

TEST_P(httpsRedirects, repeatTheRequestAtTheCameraItself) {
  const redirectCase& c = GetParam();
  const std::string host = loopbackAddress(kNet, 6, indexIn(redirectCases(), c) + 1);
  // Both replies come from the one peer, so the second request arrives only if the client ignores
  // the host in the location and returns to the address it started with.
  tlsPeer peer({.address = host},
               {{httpAnswer(c.status, "moved", {"Location: " + c.location})}, {httpAnswer(200, "arrived")}});
  ASSERT_EQ(peer.startError(), "");
  headerList headers = {{"Content-Type", "application/json"}, {"Referer", "https://" + host + ":443"}, {"Seq", "7"}};
  auto answer = sendTo(host, postOf("/a/b?q=1", "{\"p\":1}", headers));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(text(answer->body), "arrived");

  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string& again = requests[1];
  const std::string method = c.keepsBody ? "POST " : "GET ";
  EXPECT_EQ(again.substr(0, again.find("\r\n")), method + c.target + " HTTP/1.1");
  EXPECT_EQ(testing::requestHeader(again, "Host"), host + ":443");
  // The Referer is repeated as the caller set it and is not changed to the page that redirected.
  EXPECT_EQ(testing::requestHeader(again, "Referer"), "https://" + host + ":443");
  EXPECT_EQ(testing::requestHeader(again, "Seq"), "7");
  if (c.keepsBody) {
    EXPECT_EQ(testing::requestBody(again), "{\"p\":1}");
    EXPECT_EQ(testing::requestHeader(again, "Content-Type"), "application/json");
    // Again the size of {"p":1}: the body goes out a second time in full.
    EXPECT_EQ(testing::requestHeader(again, "Content-Length"), "7");
  } else {
    EXPECT_EQ(testing::requestBody(again), "");
    // Headers that describe a body must go when the body goes. The whole request is searched, so
    // not even an empty one may remain.
    EXPECT_EQ(again.find("Content-Type"), std::string::npos);
    EXPECT_EQ(again.find("Content-Length"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(redirects, httpsRedirects, ::testing::ValuesIn(redirectCases()), testing::caseName);

struct targetCase {
  const char* name;
  std::string current;
  std::string location;
  std::string target;  // or the failure text
};

// Beyond the cases above: RFC 3986 section 5.4's examples, and the bytes of
// both targets kept as they were (no escape decoded, normalised or added).
TEST(httpsRedirect, targetIsResolvedAgainstTheCurrentOne) {
  // For "g;x=1/../y" the last segment of "/b/c/d;p" is dropped, giving "/b/c/g;x=1/../y", and ".."
  // then removes "g;x=1", leaving "/b/c/y". An escaped "%2e%2e" is no dot segment and stays,
  // because nothing is decoded before the dots are resolved.
  const std::vector<targetCase> cases = {
      {"rfc3986Sibling", "/b/c/d;p?q", "g;x=1/../y", "/b/c/y"},
      {"rfc3986AboveTheRoot", "/b/c/d;p?q", "../../../g", "/g"},
      {"rfc3986DotsInAName", "/b/c/d;p?q", "g..", "/b/c/g.."},
      {"rfc3986QueryOnly", "/b/c/d;p?q", "?y", "/b/c/d;p?y"},
      {"rfc3986Empty", "/b/c/d;p?q", "", "/b/c/d;p?q"},
      {"rfc3986DotsInTheQueryStay", "/b/c/d;p?q", "g?y/../x", "/b/c/g?y/../x"},
      {"escapesOfTheLocationStay", "/a/b", "/x%2Fy/%2e%2e/z%41%7e", "/x%2Fy/%2e%2e/z%41%7e"},
      {"escapesOfTheCurrentTargetStay", "/a%2Fb/c%2f", "d", "/a%2Fb/d"},
      {"strayPercentSigns", "/a/b", "/c%zz%", "/c%zz%"},
      {"bytesTheGrammarForbidsStay", "/a{b}/c", "d|e^f\"g\\h", "/a{b}/d|e^f\"g\\h"},
      {"hashInTheCurrentPathIsPath", "/p#q/r", "s", "/p#q/s"},
      {"ipv6AuthorityIsDropped", "/a/b", "https://[fd00::1]:8443/v6?x", "/v6?x"},
      {"controlCharacter", "/a/b", "/c\td", "camera request path holds a control character"},
      {"bracketsOutsideAnAddress", "/a/b", "/c[d]", "camera redirect location is not a valid URL: leftover"},
      {"colonInAFirstRelativeSegment", "/a/b", "1x:y", "camera redirect location is not a valid URL: mismatch"},
      {"portThatIsNoNumber", "/a/b", "https://h:xx/", "camera redirect location is not a valid URL: invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = redirectTarget(c.current, c.location);
    // One column serves both outcomes: a failure is compared by its text, so a row expecting a
    // path also fails, with a readable message, when an error comes back.
    EXPECT_EQ(target ? *target : target.error().message, c.target);
  }
}

TEST(httpsRedirect, withoutLocationIsTheAnswer) {
  // Both a missing Location and one with a blank value leave nowhere to go, so the 302 is returned
  // with its body like any other answer.
  for (std::string extra : {"", "Location: "}) {
    const std::string host = loopbackAddress(kNet, 7, extra.empty() ? 1 : 2);
    std::vector<std::string> headers;
    if (!extra.empty()) headers.push_back(extra);
    tlsPeer peer({.address = host}, {{httpAnswer(302, "here", headers)}});
    ASSERT_EQ(peer.startError(), "");
    auto answer = sendTo(host, postOf("/", ""));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, 302);
    EXPECT_EQ(text(answer->body), "here");
    EXPECT_EQ(peer.requests().size(), 1u);
  }
}

TEST(httpsRedirect, nineAreFollowedTheTenthFails) {
  for (int redirects : {9, 10}) {
    SCOPED_TRACE(redirects);
    const std::string host = loopbackAddress(kNet, 7, redirects);
    // Parentheses select the constructor that repeats one reply the given number of times; the 200
    // is added behind them.
    std::vector<peerReply> replies(static_cast<size_t>(redirects), {httpAnswer(307, "", {"Location: /again"})});
    replies.push_back({httpAnswer(200, "done")});
    tlsPeer peer({.address = host}, replies);
    ASSERT_EQ(peer.startError(), "");
    auto answer = sendTo(host, postOf("/", "b"));
    // Ten requests in both cases. With nine redirects the tenth request fetches the 200. With ten,
    // the tenth request is itself answered by a redirect, which is the failure, and the 200 is
    // never asked for.
    EXPECT_EQ(peer.requests().size(), 10u);
    if (redirects == 9) {
      ASSERT_TRUE(answer) << answer.error().message;
      EXPECT_EQ(text(answer->body), "done");
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().message, "stopped after 10 redirects");
    }
  }
}

// --- The deadline -----------------------------------------------------------------

struct deadlineCase {
  const char* name;
  std::vector<peerReply> replies;
};

void PrintTo(const deadlineCase& c, std::ostream* os) { *os << c.name; }

class httpsDeadline : public ::testing::TestWithParam<deadlineCase> {};

const std::vector<deadlineCase>& deadlineCases() {
  // Each reply is paced to outlast the 400 ms deadline. The 40-byte header case goes out three
  // bytes at a time, 14 pieces with pauses of 60 ms, which is about 780 ms. Bytes keep arriving in
  // the trickled cases, so a timeout that restarted with every read would not end them.
  static const std::vector<deadlineCase> cases = {
      {"stalledHandshake", {{.stallHandshake = true}}},
      {"noAnswerAfterTheRequest", {{httpAnswer(200, "{}"), 1, 5000ms}}},
      {"trickledHeader", {{httpAnswer(200, "{}"), 3, 60ms}}},
      {"trickledBody", {{httpAnswer(200, std::string(4000, 'x')), 200, 60ms}}},
      {"trickledEndlessChunks", {{httpAnswer(200, testing::chunked(std::string(500, 'x'), 1), {"Transfer-Encoding: chunked"}), 20, 30ms}}},
      // Each hop is quick; the chain of them is not.
      {"slowRedirectChain", {{httpAnswer(307, "", {"Location: /r"}), 10, 40ms}}},
      {"endlessInterimHeads", {{[] {
                                  std::string heads;
                                  // An interim head is 24 bytes, so 400 of them make 9600, well
                                  // under the 65536-byte header limit. One every 30 ms would take
                                  // about 12 seconds, so the deadline has to be what stops the
                                  // request.
                                  for (int i = 0; i < 400; ++i) heads += interim(100);
                                  return heads;
                                }(),
                                interim(100).size(), 30ms}}},
  };
  return cases;
}

TEST_P(httpsDeadline, cutsTheRequestOffWhenItPasses) {
  const deadlineCase& c = GetParam();
  const std::string host = loopbackAddress(kNet, 8, indexIn(deadlineCases(), c) + 1);
  tlsPeer peer({.address = host}, c.replies);
  ASSERT_EQ(peer.startError(), "");
  // The steady clock does not jump when the system time is set, which could otherwise push the
  // measured time out of the bounds below.
  auto start = std::chrono::steady_clock::now();
  auto answer = sendTo(host, postOf("/", "{}"), 400ms);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "camera request timed out");
  // The lower bound, with 10 ms of tolerance, rules out a request that gave up early. The upper
  // one leaves room for a slow machine but stays under the 5000 ms pause of the silent peer, so
  // waiting for that peer would fail.
  EXPECT_GE(took, 390ms);
  EXPECT_LT(took, 3000ms);
}

INSTANTIATE_TEST_SUITE_P(stalls, httpsDeadline, ::testing::ValuesIn(deadlineCases()), testing::caseName);

// --- The hops a client records when asked ------------------------------------------

struct hopWant {
  // 0 when the hop ended before a status was read.
  int status;
  // The size of the request's body without its headers: 4 for "body". It is recorded even when the
  // connection is refused, and it is 0 for the GET that follows a 302.
  size_t bytesSent;
  // Counts the body after inflation, so the gzip case shows 1000. A hop that redirects shows 0,
  // even though the peer sent "moved".
  size_t bytesReceived;
  const char* tlsVersion;  // "" when no handshake completes
  const char* error;       // "": none; ends with "*": the text starts so
};

struct hopCase {
  const char* name;
  peerOptions options;     // the address is filled in per case
  std::vector<peerReply> replies;
  bool listen;             // false: nobody at the address
  std::string path;
  std::vector<hopWant> hops;
};

void PrintTo(const hopCase& c, std::ostream* os) { *os << c.name; }

class httpsHops : public ::testing::TestWithParam<hopCase> {};

const std::vector<hopCase>& hopCases() {
  // A failure after the handshake still carries the TLS version, as the timeout row shows, while a
  // refused connection or a peer without TLS leaves it empty. A path refused before dialling
  // records no hop at all, so its list is empty.
  static const std::vector<hopCase> cases = {
      {"oneAnswer", {}, {{httpAnswer(200, "hello")}}, true, "/", {{200, 4, 5, "TLSv1.3", ""}}},
      {"tls12", {.maxVersion = TLS1_2_VERSION}, {{httpAnswer(200, "hello")}}, true, "/", {{200, 4, 5, "TLSv1.2", ""}}},
      {"errorStatusIsNoFailureOfTheClient", {}, {{httpAnswer(500, "oops")}}, true, "/", {{500, 4, 4, "TLSv1.3", ""}}},
      {"inflatedSize",
       {},
       {{httpAnswer(200, gzipped(std::string(1000, 'z')), {"Content-Encoding: gzip"})}},
       true,
       "/",
       {{200, 4, 1000, "TLSv1.3", ""}}},
      // A redirect's body is not read; after 302 the repeat carries none.
      {"redirectKeepingTheBody",
       {},
       {{httpAnswer(307, "moved", {"Location: /next"})}, {httpAnswer(200, "arrived")}},
       true,
       "/",
       {{307, 4, 0, "TLSv1.3", ""}, {200, 4, 7, "TLSv1.3", ""}}},
      {"redirectAsGet",
       {},
       {{httpAnswer(302, "moved", {"Location: /next"})}, {httpAnswer(200, "arrived")}},
       true,
       "/",
       {{302, 4, 0, "TLSv1.3", ""}, {200, 0, 7, "TLSv1.3", ""}}},
      {"badRedirectTargetFailsItsHop",
       {},
       {{httpAnswer(307, "", {"Location: /c[d]"})}},
       true,
       "/",
       {{307, 4, 0, "TLSv1.3", "camera redirect location is not a valid URL: leftover"}}},
      {"nobodyListening", {}, {}, false, "/", {{0, 4, 0, "", "camera connection failed: connection refused"}}},
      {"notTls", {.plainTCP = true}, {{httpAnswer(200, "{}")}}, true, "/", {{0, 4, 0, "", "camera TLS handshake failed: *"}}},
      {"noAnswerInTime",
       {},
       {{httpAnswer(200, "{}"), 1, 5000ms}},
       true,
       "/",
       {{0, 4, 0, "TLSv1.3", "camera request timed out"}}},
      // Refused before any connection: nothing went on the wire.
      {"refusedBeforeConnecting", {}, {{httpAnswer(200, "{}")}}, true, "/a\x01", {}},
  };
  return cases;
}

TEST_P(httpsHops, recordWhatEachHopShowed) {
  const hopCase& c = GetParam();
  const std::string host = loopbackAddress(kNet, 9, indexIn(hopCases(), c) + 1);
  peerOptions options = c.options;
  options.address = host;
  // Optional, because the case without a listener must leave its address unbound for the
  // connection to be refused.
  std::optional<tlsPeer> peer;
  if (c.listen) {
    peer.emplace(options, c.replies);
    ASSERT_EQ(peer->startError(), "");
  }
  // Wide enough for a handshake under an emulator on a busy machine; the
  // peer that never answers holds its answer back longer still.
  auto client = clientFor(host, 3000ms);
  ASSERT_TRUE(client) << client.error().message;
  std::vector<httpsHop> hops;
  // The client writes through this pointer during send(), so the vector has to stay alive until
  // the call returns.
  client->hops = &hops;
  const auto start = std::chrono::steady_clock::now();
  auto answer = send(*client, postOf(c.path, "body"), kLimit);
  const auto took = std::chrono::steady_clock::now() - start;

  // Stops on a mismatch, since the loop below uses one index for both lists.
  ASSERT_EQ(hops.size(), c.hops.size());
  std::chrono::nanoseconds total{};
  for (size_t i = 0; i < hops.size(); ++i) {
    SCOPED_TRACE(i);
    const hopWant& want = c.hops[i];
    EXPECT_EQ(hops[i].status, want.status);
    EXPECT_EQ(hops[i].bytesSent, want.bytesSent);
    EXPECT_EQ(hops[i].bytesReceived, want.bytesReceived);
    EXPECT_EQ(hops[i].tlsVersion, want.tlsVersion);
    // The cipher's name depends on what is negotiated, so only its presence is checked: it must be
    // there exactly when a version is.
    EXPECT_EQ(hops[i].cipher.empty(), std::string_view(want.tlsVersion).empty()) << hops[i].cipher;
    const std::string_view error = want.error;
    // The text before the star has to match the beginning of the error. The TLS failure needs this
    // because its detail varies.
    if (error.ends_with('*')) EXPECT_TRUE(hops[i].error.starts_with(error.substr(0, error.size() - 1))) << hops[i].error;
    else EXPECT_EQ(hops[i].error, error);
    EXPECT_GT(hops[i].duration.count(), 0);
    total += hops[i].duration;
  }
  // The hops run one after another within the call, so their durations cannot add up to more than
  // the whole. Time counted in two hops would break this.
  EXPECT_LE(total, took);
  // The last hop's failure is the request's.
  if (!hops.empty() && !hops.back().error.empty()) {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, hops.back().error);
  }
  // This hop spends the whole 3000 ms waiting, so its duration has to include the wait for the
  // answer and not just the handshake; 10 ms are allowed for rounding.
  if (c.name == std::string_view("noAnswerInTime")) EXPECT_GE(hops[0].duration, 2990ms);
}

INSTANTIATE_TEST_SUITE_P(hops, httpsHops, ::testing::ValuesIn(hopCases()), testing::caseName);

}  // namespace
}  // namespace brindlecap
