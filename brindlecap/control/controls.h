// The nine controls, their value rules, and the probe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brindlecap/failure.h"
#include "brindlecap/json/value.h"
#include "brindlecap/protocol/client.h"

namespace brindlecap {

// One read-only camera query of the probe.
struct probeSpec {
  std::string Name;
  std::string Method;
  json::object Params;
};

// The eleven probe rows in table order, built once.
[[nodiscard]] const std::vector<probeSpec>& probes();

// The value as a boolean; "control requires a boolean value" otherwise.
[[nodiscard]] result<bool> boolValue(const json::value& v);

// The value as an integer from minimum to maximum. Fails with "control
// requires an integer value" or "control value must be between %d and %d".
[[nodiscard]] result<int64_t> intValue(const json::value& v, int64_t minimum, int64_t maximum);

// "on" or "off".
[[nodiscard]] std::string_view onOff(bool on);

// The camera method and params for a control, after the name and value
// checks: "unsupported Tapo control" or the value rule's error.
struct controlCall {
  std::string method;
  json::object params;
};
[[nodiscard]] result<controlCall> controlRequest(std::string_view name, const json::value& value);

// Sends the control's method and returns the camera's inner result object.
[[nodiscard]] result<std::optional<json::value>> setCameraControl(cameraClient& session, std::string_view name,
                                                                  const json::value& value);

// The probe document; never fails.
[[nodiscard]] json::object probeCamera(cameraClient& session);

}  // namespace brindlecap
