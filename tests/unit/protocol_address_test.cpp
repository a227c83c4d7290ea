// The camera address policy: accepted forms with their canonical text, and
// the two refusals.
#include "brindlecap/protocol/address.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace brindlecap {
namespace {

constexpr const char* kNotAnAddress = "camera host must be an IP address";
constexpr const char* kNotLocal = "camera host must be a private or link-local IP address";

struct addressCase {
  const char* name;
  std::string input;
  std::string want;   // canonical text when accepted
  const char* error;  // null when accepted
};

// Names the case in failure reports instead of dumping its bytes.
void PrintTo(const addressCase& c, std::ostream* os) { *os << c.name; }

class addressTest : public ::testing::TestWithParam<addressCase> {};

TEST_P(addressTest, checksAndCanonicalises) {
  const addressCase& c = GetParam();
  auto got = validatedCameraAddress(c.input);
  if (c.error != nullptr) {
    ASSERT_FALSE(got.has_value()) << "accepted as " << *got;
    EXPECT_EQ(got.error().message, c.error);
    EXPECT_FALSE(got.error().protocol.has_value());
    return;
  }
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(*got, c.want);
}

const addressCase kAccepted[] = {
    {"private_192_168", "192.168.1.20", "192.168.1.20", nullptr},
    {"spaces_around", "  192.168.1.20  ", "192.168.1.20", nullptr},
    {"line_break_around", "\n192.168.1.20\r\n", "192.168.1.20", nullptr},
    {"tab_and_vertical_tab", "\t\v10.0.0.1\f", "10.0.0.1", nullptr},
    {"no_break_space_around", "\xC2\xA0" "10.1.2.3\xE3\x80\x80", "10.1.2.3", nullptr},
    {"private_10", "10.255.255.255", "10.255.255.255", nullptr},
    {"private_172_16_low", "172.16.0.0", "172.16.0.0", nullptr},
    {"private_172_31_high", "172.31.255.255", "172.31.255.255", nullptr},
    {"loopback_v4", "127.0.0.1", "127.0.0.1", nullptr},
    {"loopback_v4_other", "127.255.0.9", "127.255.0.9", nullptr},
    {"link_local_v4", "169.254.3.4", "169.254.3.4", nullptr},
    {"mapped_dotted", "::ffff:192.168.1.20", "192.168.1.20", nullptr},
    {"mapped_hex", "::FFFF:c0a8:0114", "192.168.1.20", nullptr},
    {"mapped_long_form", "0:0:0:0:0:ffff:10.0.0.1", "10.0.0.1", nullptr},
    {"mapped_zone_dropped", "::ffff:192.168.1.20%eth0", "192.168.1.20", nullptr},
    {"unique_local", "fd00::5", "fd00::5", nullptr},
    {"unique_local_fc", "fc00::", "fc00::", nullptr},
    {"upper_case_full_form", "FD00:0:0:0:0:0:0:5", "fd00::5", nullptr},
    {"leading_zeros_in_groups", "fd00:0000:0000:0000:0000:0000:0000:0005", "fd00::5", nullptr},
    {"loopback_v6", "::1", "::1", nullptr},
    {"loopback_v6_full", "0:0:0:0:0:0:0:1", "::1", nullptr},
    {"link_local_v6", "fe80::1", "fe80::1", nullptr},
    {"link_local_v6_top_of_range", "febf:ffff::1", "febf:ffff::1", nullptr},
    {"zone_kept", "fe80::1%eth0", "fe80::1%eth0", nullptr},
    {"numeric_zone", "fe80::abcd%2", "fe80::abcd%2", nullptr},
    {"zone_with_dot_dash_underscore", " fe80::1%br-lan.10_x ", "fe80::1%br-lan.10_x", nullptr},
    {"zone_on_unique_local", "fd12::1%wlan0", "fd12::1%wlan0", nullptr},
    {"longest_zero_run_compressed", "fd00:0:0:1:0:0:0:1", "fd00:0:0:1::1", nullptr},
    {"first_of_equal_runs", "fd00:0:0:1:0:0:1:1", "fd00::1:0:0:1:1", nullptr},
    {"single_zero_not_compressed", "fd00:1:2:3:4:5:0:7", "fd00:1:2:3:4:5:0:7", nullptr},
    {"ellipsis_for_one_group", "fd00:1:2:3:4:5::7", "fd00:1:2:3:4:5:0:7", nullptr},
    {"ellipsis_at_end", "fe80:1:2:3:4:5:6::", "fe80:1:2:3:4:5:6:0", nullptr},
    {"dotted_tail_written_as_hex", "fd00::192.168.1.1", "fd00::c0a8:101", nullptr},
    {"dotted_tail_full_form", "fd00:1:2:3:4:5:1.2.3.4", "fd00:1:2:3:4:5:102:304", nullptr},
    {"mixed_case_hex", "Fe80::aBcD", "fe80::abcd", nullptr},
};

const addressCase kRefused[] = {
    {"empty", "", "", kNotAnAddress},
    {"white_space_only", " \t\n", "", kNotAnAddress},
    {"host_name", "camera.local", "", kNotAnAddress},
    {"with_port", "192.168.1.20:443", "", kNotAnAddress},
    {"brackets", "[fd00::5]", "", kNotAnAddress},
    {"brackets_with_port", "[fd00::5]:443", "", kNotAnAddress},
    {"leading_zeros_v4", "192.168.001.020", "", kNotAnAddress},
    {"leading_zero_single_part", "10.0.0.01", "", kNotAnAddress},
    {"part_over_255", "192.168.1.256", "", kNotAnAddress},
    {"three_parts", "192.168.1", "", kNotAnAddress},
    {"five_parts", "192.168.1.2.3", "", kNotAnAddress},
    {"trailing_dot", "192.168.1.2.", "", kNotAnAddress},
    {"empty_part", "192.168..2", "", kNotAnAddress},
    {"hex_part_v4", "0x0a.0.0.1", "", kNotAnAddress},
    {"single_number", "3232235796", "", kNotAnAddress},
    {"sign_in_part", "+10.0.0.1", "", kNotAnAddress},
    {"zone_on_v4", "192.168.1.20%eth0", "", kNotAnAddress},
    {"inner_space", "192.168. 1.20", "", kNotAnAddress},
    {"nul_byte", std::string("10.0.0.1\0", 9), "", kNotAnAddress},
    {"five_hex_digits", "fd00::12345", "", kNotAnAddress},
    {"two_ellipses", "fd00::1::2", "", kNotAnAddress},
    {"triple_colon", "fd00:::1", "", kNotAnAddress},
    {"seven_groups", "fd00:1:2:3:4:5:6", "", kNotAnAddress},
    {"nine_groups", "fd00:1:2:3:4:5:6:7:8", "", kNotAnAddress},
    {"ellipsis_with_eight_groups", "fd00:1:2:3::4:5:6:7", "", kNotAnAddress},
    {"leading_single_colon", ":fd00::1", "", kNotAnAddress},
    {"trailing_single_colon", "fd00::1:", "", kNotAnAddress},
    {"non_hex_group", "fd00::g1", "", kNotAnAddress},
    {"dotted_tail_not_last", "fd00::1.2.3.4:5", "", kNotAnAddress},
    {"dotted_tail_leading_zero", "::ffff:192.168.01.1", "", kNotAnAddress},
    {"dotted_tail_too_late", "fd00:1:2:3:4:5:6:1.2.3.4", "", kNotAnAddress},
    {"empty_zone", "fe80::1%", "", kNotAnAddress},
    {"zone_with_line_break", "fe80::1%eth0\r\nX-Injected: 1", "", kNotAnAddress},
    {"zone_with_space", "fe80::1%eth 0", "", kNotAnAddress},
    {"zone_with_percent", "fe80::1%eth%0", "", kNotAnAddress},
    {"zone_with_slash", "fe80::1%a/b", "", kNotAnAddress},
    {"public_v4", "8.8.8.8", "", kNotLocal},
    {"shared_address_space", "100.64.0.1", "", kNotLocal},
    {"unspecified_v4", "0.0.0.0", "", kNotLocal},
    {"multicast_v4", "224.0.0.1", "", kNotLocal},
    {"broadcast", "255.255.255.255", "", kNotLocal},
    {"just_below_172_16", "172.15.255.255", "", kNotLocal},
    {"just_above_172_31", "172.32.0.0", "", kNotLocal},
    {"just_outside_192_168", "192.169.0.1", "", kNotLocal},
    {"link_local_neighbour", "169.253.255.255", "", kNotLocal},
    {"unspecified_v6", "::", "", kNotLocal},
    {"public_v6", "2001:db8::1", "", kNotLocal},
    {"multicast_v6", "ff02::1", "", kNotLocal},
    {"site_local_deprecated", "fec0::1", "", kNotLocal},
    {"ipv4_compatible_private", "::192.168.1.1", "", kNotLocal},
    {"mapped_public", "::ffff:8.8.8.8", "", kNotLocal},
    {"mapped_public_with_zone", "::ffff:8.8.8.8%eth0", "", kNotLocal},
    {"just_below_fc00", "fbff::1", "", kNotLocal},
    {"loopback_neighbour_v6", "::2", "", kNotLocal},
};

std::string caseName(const ::testing::TestParamInfo<addressCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(accepted, addressTest, ::testing::ValuesIn(kAccepted), caseName);
INSTANTIATE_TEST_SUITE_P(refused, addressTest, ::testing::ValuesIn(kRefused), caseName);

}  // namespace
}  // namespace brindlecap
