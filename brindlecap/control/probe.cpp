// The probe table and the probe document.
#include "brindlecap/control/controls.h"
#include "brindlecap/control/controls_detail.h"
#include "brindlecap/json/writer.h"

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

json::object probeCamera(cameraClient& session) {
  json::object capabilities, state, errorsByFeature;
  for (const probeSpec& row : detail::probes()) {
    auto answer = session.execute(row.Method, row.Params);
    if (!answer) {
      errorsByFeature[row.Name] = answer.error().message;
      continue;
    }
    capabilities[row.Name] = true;
    // Kept as written text, so that the probe holds at most one decoded
    // answer at a time however large the camera makes each of them.
    state[row.Name] = *answer ? json::value(json::writtenJSON{json::write(**answer)}) : json::value(json::null{});
  }
  // Members are inserted one by one: an initializer list would copy the
  // camera's answers, which may be large trees.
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
