// The probe table as it goes on the wire, and the probe document of a camera
// of each generation that refuses every query, reached through a real login.
#include "brindlecap/control/controls.h"

#include "brindlecap/control/controls_detail.h"
#include "brindlecap/json/writer.h"
#include "tests/support/case_tables.h"
#include "tests/support/shared_cases.h"
#include "tests/support/simulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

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
}

// A camera of the generation that knows none of the probe's methods.
struct generationCase {
  const char* name;
  const char* scenario;
  const char* transport;
};

// Names the case in failure reports instead of dumping its bytes.
void PrintTo(const generationCase& c, std::ostream* os) { *os << c.name; }

class refusingCameraProbeTest : public ::testing::TestWithParam<generationCase> {};

// Every row fails with the camera's own error over the channel the login
// fixed, and the probe still succeeds with all of them under "unsupported".
TEST_P(refusingCameraProbeTest, everyRowUnsupportedAndProbeSucceeds) {
  const generationCase& c = GetParam();
  testing::simulator sim;
  ASSERT_TRUE(sim.start(c.scenario));
  auto access = newCameraClient(sim.address(), "admin", "secret", std::chrono::seconds(8));
  ASSERT_TRUE(access.has_value()) << access.error().message;
  auto session = authenticate(std::move(*access));
  ASSERT_TRUE(session.has_value()) << session.error().message;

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
    EXPECT_EQ(json::write(it->second), "\"camera returned error -40210: " + row.Method + " is unsupported or failed\"");
  }
  EXPECT_EQ(document.size(), 6u);
}

const generationCase kGenerations[] = {
    {"legacy",
     R"({"generation":"legacy","username":"admin","password":"secret","stok":"1e9ac0ffee01",)"
     R"("methods":{},"default":{"error_code":-40210}})",
     "legacy"},
    {"secure",
     R"({"generation":"secure","username":"admin","password":"secret","stok":"5ec0de0ffee2",)"
     R"("methods":{},"default":{"error_code":-40210}})",
     "aes-cbc"},
    {"tpap",
     R"({"generation":"tpap","password":"secret","stok":"7a9a0ffee3",)"
     R"("methods":{},"default":{"error_code":-40210},"tpap":{"iterations":1000}})",
     "tpap"},
};

INSTANTIATE_TEST_SUITE_P(generations, refusingCameraProbeTest, ::testing::ValuesIn(kGenerations),
                         testing::caseName);

}  // namespace
}  // namespace brindlecap
