// The probe table and the probe document.
#include "brindlecap/control/controls.h"
#include "brindlecap/control/controls_detail.h"
#include "brindlecap/json/view.h"

#include <string>

namespace brindlecap {
namespace {

using detail::probeSpec;

json::list names(std::initializer_list<const char*> items) {
  json::list out;
  for (const char* item : items) out.emplace_back(item);
  return out;
}

json::object under(std::string_view key, json::value inner) {
  return json::object{{std::string(key), std::move(inner)}};
}

std::vector<probeSpec> buildProbes() {
  return {
      {"device", "getDeviceInfo", under("device_info", under("name", names({"basic_info"})))},
      {"privacy", "getLensMaskConfig", under("lens_mask", under("name", names({"lens_mask_info"})))},
      {"led", "getLedStatus", under("led", under("name", names({"config"})))},
      {"spotlight", "getWhitelampConfig", under("image", under("name", names({"switch"})))},
      // A list holding the word "null", as the camera expects.
      {"spotlight_status", "getWhitelampStatus", under("image", under("get_wtl_status", names({"null"})))},
      {"image", "getLdc", under("image", under("name", names({"common", "switch"})))},
      {"night_vision", "getNightVisionCapability",
       under("image_capability", under("name", names({"supplement_lamp"})))},
      {"alarm", "getAlarmConfig", under("msg_alarm", json::object{})},
      {"audio", "getAudioConfig", under("audio_config", under("name", names({"speaker", "microphone", "record_audio"})))},
      {"motion", "getDetectionConfig", under("motion_detection", under("name", names({"motion_det"})))},
      {"person", "getPersonDetectionConfig", under("people_detection", under("name", names({"detection"})))},
  };
}

}  // namespace

namespace detail {

const std::vector<probeSpec>& probes() {
  static const std::vector<probeSpec> table = buildProbes();
  return table;
}

}  // namespace detail

result<json::object> probeCamera(cameraClient& session) {
  json::object capabilities, state, errorsByFeature;
  for (const probeSpec& row : detail::probes()) {
    auto answer = session.execute(row.Method, row.Params);
    if (!answer) {
      if (ranOutOfMemory(answer.error())) return outOfMemory();
      errorsByFeature[row.Name] = answer.error().message;
      continue;
    }
    capabilities[row.Name] = true;
    // Only the answer's text is kept, at most 2 MiB whatever its shape, and
    // read again as the document is written: eleven flat forms of a million
    // values would take 88 MB, and written text grows sixfold on escapes.
    state[row.Name] = *answer ? json::writtenFromText(**answer) : json::value(json::null{});
  }
  json::object document;
  document["ok"] = true;
  document["driver"] = "ruro_vevaz";
  document["transport"] = transportName(session);
  document["capabilities"] = std::move(capabilities);
  document["state"] = std::move(state);
  document["unsupported"] = std::move(errorsByFeature);
  return document;
}

}  // namespace brindlecap
