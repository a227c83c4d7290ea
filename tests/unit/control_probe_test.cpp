// The probe table as it goes on the wire, and the probe document of a camera
// that answers nothing.
#include "brindlecap/control/controls.h"

#include "brindlecap/control/controls_detail.h"
#include "brindlecap/json/writer.h"
#include "tests/support/case_tables.h"
#include "tests/support/shared_cases.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <variant>

namespace brindlecap {
namespace {

using detail::probes;
using detail::probeSpec;

// The table is shared with the end-to-end probe suite.
TEST(probeTableTest, rowsInOrderWithExactParams) {
  const auto& want = testing::kProbeRows;
  const auto& table = probes();
  ASSERT_EQ(table.size(), std::size(want));
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(want[i].feature);
    EXPECT_EQ(table[i].Name, want[i].feature);
    EXPECT_EQ(table[i].Method, want[i].method);
    EXPECT_EQ(json::write(table[i].Params), want[i].params);
  }
  EXPECT_EQ(&probes(), &table);
}

// Nothing listens on this loopback address (the tests that serve port 443
// each use an address of their own), so every row fails to connect: the
// probe must record each failure and still succeed.
constexpr const char* kSilentAddress = "127.77.41.9";

struct transportCase {
  const char* name;
  channelState channel;
  const char* transport;
};

// Names the case in failure reports instead of dumping its bytes.
void PrintTo(const transportCase& c, std::ostream* os) { *os << c.name; }

class unreachableProbeTest : public ::testing::TestWithParam<transportCase> {};

TEST_P(unreachableProbeTest, everyRowUnsupportedAndProbeSucceeds) {
  const transportCase& c = GetParam();
  auto session = newCameraClient(kSilentAddress, "admin", "secret", std::chrono::seconds(2));
  ASSERT_TRUE(session.has_value()) << session.error().message;
  session->channel = c.channel;
  if (!std::holds_alternative<legacyChannel>(c.channel)) session->stok = "token";
  EXPECT_EQ(transportName(*session), c.transport);

  auto probed = probeCamera(*session);
  ASSERT_TRUE(probed) << probed.error().message;
  const json::object& document = *probed;
  EXPECT_EQ(json::write(document.at("ok")), "true");
  EXPECT_EQ(json::write(document.at("driver")), R"("ruro_vevaz")");
  EXPECT_EQ(json::write(document.at("transport")), std::string("\"") + c.transport + "\"");
  EXPECT_EQ(json::write(document.at("capabilities")), "{}");
  EXPECT_EQ(json::write(document.at("state")), "{}");
  const json::object* unsupported = document.at("unsupported").asObject();
  ASSERT_NE(unsupported, nullptr);
  ASSERT_EQ(unsupported->size(), probes().size());
  for (const probeSpec& row : probes()) {
    SCOPED_TRACE(row.Name);
    auto it = unsupported->find(row.Name);
    ASSERT_NE(it, unsupported->end());
    const std::string* text = it->second.asText();
    ASSERT_NE(text, nullptr);
    EXPECT_FALSE(text->empty());
  }
  EXPECT_EQ(document.size(), 6u);
}

const transportCase kTransports[] = {
    {"legacy", legacyChannel{}, "legacy"},
    {"secure", secureChannel{}, "aes-cbc"},
    {"tpap", tpapChannel{}, "tpap"},
};

INSTANTIATE_TEST_SUITE_P(channels, unreachableProbeTest, ::testing::ValuesIn(kTransports),
                         testing::caseName);

}  // namespace
}  // namespace brindlecap
