// The camera address policy: accepted forms with their canonical text, the
// two refusals, and the endpoint every connection goes to.
#include "brindlecap/protocol/address.h"

#include "tests/support/case_tables.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace brindlecap {
namespace {

// For text that does not parse as an address at all, host names, ports and brackets included.
constexpr const char* kNotAnAddress = "camera host must be an IP address";
// For a well-formed address outside the ranges allowed. The two texts stay distinct so that a row
// shows which of the two checks refused it.
constexpr const char* kNotLocal = "camera host must be a private or link-local IP address";

struct addressCase {
  const char* name;
  // A std::string and not a C string, because the nulByte row holds a NUL inside its nine bytes
  // that has to reach the check.
  std::string input;
  std::string want;   // canonical text when accepted
  const char* error;  // null when accepted
};

// Names the case in failure reports instead of dumping its bytes.
void PrintTo(const addressCase& c, std::ostream* os) { *os << c.name; }

class addressTest : public ::testing::TestWithParam<addressCase> {};

// Runs for both tables; whether the row has an error decides which half applies.
TEST_P(addressTest, checksAndCanonicalises) {
  const addressCase& c = GetParam();
  auto got = validatedCameraAddress(c.input);
  if (c.error != nullptr) {
    // The address is streamed only when the assertion fails, which is just when there is one to
    // read.
    ASSERT_FALSE(got.has_value()) << "accepted as " << *got;
    EXPECT_EQ(got.error().message, c.error);
    // The failure's optional protocol must stay empty for both refusals.
    EXPECT_FALSE(got.error().protocol.has_value());
    return;
  }
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(*got, c.want);
}

// White space around the address is dropped, U+00A0 and U+3000 included; that literal is split
// because the digits after \xA0 would otherwise join the escape. A mapped address becomes plain
// IPv4 and loses its zone: c0a8:0114 is 192.168 and 1.20. Other zones are kept as written. The
// longest run of zero groups becomes "::", so fd00:0:0:1:0:0:0:1 gives fd00:0:0:1::1; of equal
// runs the first is taken, and a single zero group stays 0.
const addressCase kAccepted[] = {
    {"private192Dot168", "192.168.1.20", "192.168.1.20", nullptr},
    {"spacesAround", "  192.168.1.20  ", "192.168.1.20", nullptr},
    {"lineBreakAround", "\n192.168.1.20\r\n", "192.168.1.20", nullptr},
    {"tabAndVerticalTab", "\t\v10.0.0.1\f", "10.0.0.1", nullptr},
    {"noBreakSpaceAround", "\xC2\xA0" "10.1.2.3\xE3\x80\x80", "10.1.2.3", nullptr},
    {"private10", "10.255.255.255", "10.255.255.255", nullptr},
    {"private172Dot16Low", "172.16.0.0", "172.16.0.0", nullptr},
    {"private172Dot31High", "172.31.255.255", "172.31.255.255", nullptr},
    {"loopbackV4", "127.0.0.1", "127.0.0.1", nullptr},
    {"loopbackV4Other", "127.255.0.9", "127.255.0.9", nullptr},
    {"linkLocalV4", "169.254.3.4", "169.254.3.4", nullptr},
    {"mappedDotted", "::ffff:192.168.1.20", "192.168.1.20", nullptr},
    {"mappedHex", "::FFFF:c0a8:0114", "192.168.1.20", nullptr},
    {"mappedLongForm", "0:0:0:0:0:ffff:10.0.0.1", "10.0.0.1", nullptr},
    {"mappedZoneDropped", "::ffff:192.168.1.20%eth0", "192.168.1.20", nullptr},
    {"uniqueLocal", "fd00::5", "fd00::5", nullptr},
    {"uniqueLocalFc", "fc00::", "fc00::", nullptr},
    {"upperCaseFullForm", "FD00:0:0:0:0:0:0:5", "fd00::5", nullptr},
    {"leadingZerosInGroups", "fd00:0000:0000:0000:0000:0000:0000:0005", "fd00::5", nullptr},
    {"loopbackV6", "::1", "::1", nullptr},
    {"loopbackV6Full", "0:0:0:0:0:0:0:1", "::1", nullptr},
    {"linkLocalV6", "fe80::1", "fe80::1", nullptr},
    {"linkLocalV6TopOfRange", "febf:ffff::1", "febf:ffff::1", nullptr},
    {"zoneKept", "fe80::1%eth0", "fe80::1%eth0", nullptr},
    {"numericZone", "fe80::abcd%2", "fe80::abcd%2", nullptr},
    {"zoneWithDotDashUnderscore", " fe80::1%br-lan.10_x ", "fe80::1%br-lan.10_x", nullptr},
    {"zoneOnUniqueLocal", "fd12::1%wlan0", "fd12::1%wlan0", nullptr},
    {"longestZeroRunCompressed", "fd00:0:0:1:0:0:0:1", "fd00:0:0:1::1", nullptr},
    {"firstOfEqualRuns", "fd00:0:0:1:0:0:1:1", "fd00::1:0:0:1:1", nullptr},
    {"singleZeroNotCompressed", "fd00:1:2:3:4:5:0:7", "fd00:1:2:3:4:5:0:7", nullptr},
    {"ellipsisForOneGroup", "fd00:1:2:3:4:5::7", "fd00:1:2:3:4:5:0:7", nullptr},
    {"ellipsisAtEnd", "fe80:1:2:3:4:5:6::", "fe80:1:2:3:4:5:6:0", nullptr},
    {"dottedTailWrittenAsHex", "fd00::192.168.1.1", "fd00::c0a8:101", nullptr},
    {"dottedTailFullForm", "fd00:1:2:3:4:5:1.2.3.4", "fd00:1:2:3:4:5:102:304", nullptr},
    {"mixedCaseHex", "Fe80::aBcD", "fe80::abcd", nullptr},
};

const addressCase kRefused[] = {
    {"empty", "", "", kNotAnAddress},
    {"whiteSpaceOnly", " \t\n", "", kNotAnAddress},
    {"hostName", "camera.local", "", kNotAnAddress},
    {"withPort", "192.168.1.20:443", "", kNotAnAddress},
    {"brackets", "[fd00::5]", "", kNotAnAddress},
    {"bracketsWithPort", "[fd00::5]:443", "", kNotAnAddress},
    {"leadingZerosV4", "192.168.001.020", "", kNotAnAddress},
    {"leadingZeroSinglePart", "10.0.0.01", "", kNotAnAddress},
    {"partOver255", "192.168.1.256", "", kNotAnAddress},
    {"threeParts", "192.168.1", "", kNotAnAddress},
    {"fiveParts", "192.168.1.2.3", "", kNotAnAddress},
    {"trailingDot", "192.168.1.2.", "", kNotAnAddress},
    {"emptyPart", "192.168..2", "", kNotAnAddress},
    {"hexPartV4", "0x0a.0.0.1", "", kNotAnAddress},
    {"singleNumber", "3232235796", "", kNotAnAddress},
    {"signInPart", "+10.0.0.1", "", kNotAnAddress},
    {"zoneOnV4", "192.168.1.20%eth0", "", kNotAnAddress},
    {"innerSpace", "192.168. 1.20", "", kNotAnAddress},
    {"nulByte", std::string("10.0.0.1\0", 9), "", kNotAnAddress},
    {"fiveHexDigits", "fd00::12345", "", kNotAnAddress},
    {"twoEllipses", "fd00::1::2", "", kNotAnAddress},
    {"tripleColon", "fd00:::1", "", kNotAnAddress},
    {"sevenGroups", "fd00:1:2:3:4:5:6", "", kNotAnAddress},
    {"nineGroups", "fd00:1:2:3:4:5:6:7:8", "", kNotAnAddress},
    {"ellipsisWithEightGroups", "fd00:1:2:3::4:5:6:7", "", kNotAnAddress},
    {"leadingSingleColon", ":fd00::1", "", kNotAnAddress},
    {"trailingSingleColon", "fd00::1:", "", kNotAnAddress},
    {"nonHexGroup", "fd00::g1", "", kNotAnAddress},
    {"dottedTailNotLast", "fd00::1.2.3.4:5", "", kNotAnAddress},
    {"dottedTailLeadingZero", "::ffff:192.168.01.1", "", kNotAnAddress},
    {"dottedTailTooLate", "fd00:1:2:3:4:5:6:1.2.3.4", "", kNotAnAddress},
    {"emptyZone", "fe80::1%", "", kNotAnAddress},
    {"zoneWithLineBreak", "fe80::1%eth0\r\nX-Injected: 1", "", kNotAnAddress},
    {"zoneWithSpace", "fe80::1%eth 0", "", kNotAnAddress},
    {"zoneWithPercent", "fe80::1%eth%0", "", kNotAnAddress},
    {"zoneWithSlash", "fe80::1%a/b", "", kNotAnAddress},
    {"publicV4", "8.8.8.8", "", kNotLocal},
    {"sharedAddressSpace", "100.64.0.1", "", kNotLocal},
    {"unspecifiedV4", "0.0.0.0", "", kNotLocal},
    {"multicastV4", "224.0.0.1", "", kNotLocal},
    {"broadcast", "255.255.255.255", "", kNotLocal},
    {"justBelow172Dot16", "172.15.255.255", "", kNotLocal},
    {"justAbove172Dot31", "172.32.0.0", "", kNotLocal},
    {"justOutside192Dot168", "192.169.0.1", "", kNotLocal},
    {"linkLocalNeighbour", "169.253.255.255", "", kNotLocal},
    {"unspecifiedV6", "::", "", kNotLocal},
    {"publicV6", "2001:db8::1", "", kNotLocal},
    {"multicastV6", "ff02::1", "", kNotLocal},
    {"siteLocalDeprecated", "fec0::1", "", kNotLocal},
    {"ipv4CompatiblePrivate", "::192.168.1.1", "", kNotLocal},
    {"mappedPublic", "::ffff:8.8.8.8", "", kNotLocal},
    {"mappedPublicWithZone", "::ffff:8.8.8.8%eth0", "", kNotLocal},
    {"justBelowFc00", "fbff::1", "", kNotLocal},
    {"loopbackNeighbourV6", "::2", "", kNotLocal},
};

INSTANTIATE_TEST_SUITE_P(accepted, addressTest, ::testing::ValuesIn(kAccepted), testing::caseName);
// Names need to be unique only within one table, since the two instantiations have prefixes of
// their own.
INSTANTIATE_TEST_SUITE_P(refused, addressTest, ::testing::ValuesIn(kRefused), testing::caseName);

// The endpoint holds what every request dials, so that none parses the text
// again: the canonical text, the address's bytes, port 443 and the zone's
// interface index, looked up once. A zone that names no interface is index
// 0, which the client reports when it would connect.
TEST(cameraEndpointTest, holdsTheBytesThePortAndTheZonesIndex) {
  using address = std::array<uint8_t, 16>;
  struct endpointCase {
    const char* input;
    std::string host;
    // Always sixteen bytes: IPv4 takes the first four and leaves the others zero.
    address bytes;
    bool ipv6;
    // Empty means that the address has no zone, while 0 means that it has one which gives no
    // usable index.
    std::optional<uint32_t> zone;
  };
  // The twelve bytes not listed are zero and are compared too, so the endpoint may not leave
  // anything in them.
  const address v4 = {192, 168, 1, 20};
  const address fd00 = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
  const address fe80 = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const uint32_t loopback = if_nametoindex("lo");
  // if_nametoindex returns 0 on failure, the same value that an unknown zone is expected to give.
  // Without this check the row for "lo" could pass with no lookup having worked.
  ASSERT_NE(loopback, 0u);
  // A zone of digits is taken as the index itself: 7 and 0007 both give 7, though the host keeps
  // the spelling 0007. 4294967295 is the largest index that fits in 32 bits; one more gives 0
  // instead of wrapping or failing. A name is looked up, and an unknown one gives 0 as well. The
  // mapped address drops its zone, so it has none even with "lo" written after it.
  const endpointCase cases[] = {
      {" 192.168.1.20 ", "192.168.1.20", v4, false, std::nullopt},
      {"::ffff:192.168.1.20%lo", "192.168.1.20", v4, false, std::nullopt},
      {"FD00:0:0:0:0:0:0:5", "fd00::5", fd00, true, std::nullopt},
      {"fe80::1%lo", "fe80::1%lo", fe80, true, loopback},
      {"fe80::1%7", "fe80::1%7", fe80, true, 7},
      {"fe80::1%0007", "fe80::1%0007", fe80, true, 7},
      {"fe80::1%4294967295", "fe80::1%4294967295", fe80, true, 4294967295u},
      {"fe80::1%4294967296", "fe80::1%4294967296", fe80, true, 0},
      {"fe80::1%0", "fe80::1%0", fe80, true, 0},
      {"fe80::1%nosuchif9", "fe80::1%nosuchif9", fe80, true, 0},
  };
  for (const endpointCase& c : cases) {
    SCOPED_TRACE(c.input);
    auto endpoint = cameraEndpoint(c.input);
    ASSERT_TRUE(endpoint) << endpoint.error().message;
    EXPECT_EQ(endpoint->host, c.host);
    EXPECT_EQ(endpoint->address, c.bytes);
    EXPECT_EQ(endpoint->ipv6, c.ipv6);
    // The optionals themselves are compared, so an empty zone does not pass for index 0.
    EXPECT_EQ(endpoint->zone, c.zone);
    EXPECT_EQ(endpoint->port, 443);
  }
}

TEST(cameraEndpointTest, failsAsTheAddressCheck) {
  // Using the same table holds both functions to the same refusals, so cameraEndpoint cannot
  // accept a text that validatedCameraAddress turns away here.
  for (const addressCase& c : kRefused) {
    SCOPED_TRACE(c.name);
    auto endpoint = cameraEndpoint(c.input);
    // Ends the whole test at the first row that is accepted, so the rows after it are not tried.
    ASSERT_FALSE(endpoint);
    EXPECT_EQ(endpoint.error().message, c.error);
  }
}

}  // namespace
}  // namespace brindlecap
