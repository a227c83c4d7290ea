// The control unit's tables and rules on their own, for the tests that check
// them without a camera; the driver calls setCameraControl and probeCamera.
#pragma once

#include "brindlecap/failure.h"
#include "brindlecap/json/value.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecap::detail {

// One read-only camera query of the probe.
struct probeSpec {
  std::string Name;
  std::string Method;
  json::object Params;
};

// The eleven probe rows in table order, built once.
[[nodiscard]] const std::vector<probeSpec>& probes();

// The value as an integer from minimum to maximum. Fails with "control
// requires an integer value" or "control value must be between %d and %d".
[[nodiscard]] result<int64_t> intValue(const json::value& v, int64_t minimum, int64_t maximum);

// The camera method and params for a control, after the name and value
// checks: "unsupported Tapo control" or the value rule's error.
struct controlCall {
  std::string method;
  json::object params;
};
[[nodiscard]] result<controlCall> controlRequest(std::string_view name, const json::value& value);

}  // namespace brindlecap::detail
