// The nine controls and the probe.
#pragma once

#include "brindlecap/failure.h"
#include "brindlecap/json/value.h"
#include "brindlecap/json/view.h"
#include "brindlecap/protocol/client.h"

#include <optional>
#include <string_view>

namespace brindlecap {

// Checks the control's name and value and sends its method; returns the
// camera's inner result object. Fails with "unsupported Tapo control", the
// value rule's error or the session's.
[[nodiscard]] result<std::optional<json::answerPart>> setCameraControl(cameraClient& session, std::string_view name,
                                                                       const json::value& value);

// The probe document. A row that fails is recorded in it; only running out
// of memory, in any row, fails the probe.
[[nodiscard]] result<json::object> probeCamera(cameraClient& session);

}  // namespace brindlecap
