// Case tables written once and run at both levels: by the unit tests against
// the driver's own functions and by the end-to-end tests through the real
// binary, so that the two cannot drift apart.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string_view>

namespace brindlecap::testing {

// Which login the answer to the negotiation opens.
enum class loginGeneration { legacy, secure, tpap };

struct negotiationCase {
  const char* name;
  const char* answer;  // the whole answer to the negotiation, JSON text
  loginGeneration opens;
};

// Only -40211 (read as a code: a fraction dropped, a text refused) opens
// TPAP, whatever else the answer holds; only -40413 with the text "3" in the
// list under result.data.encrypt_type opens the secure login; anything else
// is a legacy camera.
inline constexpr negotiationCase kNegotiationCases[] = {
    {"codeZero", R"({"error_code":0})", loginGeneration::legacy},
    {"null", "null", loginGeneration::legacy},
    {"noCode", "{}", loginGeneration::legacy},
    {"otherCode", R"({"error_code":-40401})", loginGeneration::legacy},
    {"otherCodeWithTheList", R"({"error_code":-40401,"result":{"data":{"encrypt_type":["3"]}}})",
     loginGeneration::legacy},
    {"secureWithThree", R"({"error_code":-40413,"result":{"data":{"encrypt_type":["3"]}}})", loginGeneration::secure},
    {"secureAmongOthers", R"({"error_code":-40413,"result":{"data":{"encrypt_type":["1","2","3"]}}})",
     loginGeneration::secure},
    {"secureAmongOthersAndANumber", R"({"error_code":-40413,"result":{"data":{"encrypt_type":["1",2,"3"]}}})",
     loginGeneration::secure},
    {"secureCodeWithFraction", R"({"error_code":-40413.9,"result":{"data":{"encrypt_type":["3"]}}})",
     loginGeneration::secure},
    {"secureCodeWithoutData", R"({"error_code":-40413})", loginGeneration::legacy},
    {"secureCodeWithoutList", R"({"error_code":-40413,"result":{"data":{}}})", loginGeneration::legacy},
    {"secureCodeListOutsideData", R"({"error_code":-40413,"result":{"encrypt_type":["3"]}})",
     loginGeneration::legacy},
    {"secureCodeThreeAsText", R"({"error_code":-40413,"result":{"data":{"encrypt_type":"3"}}})",
     loginGeneration::legacy},
    {"secureCodeThreeAsNumber", R"({"error_code":-40413,"result":{"data":{"encrypt_type":[3]}}})",
     loginGeneration::legacy},
    {"secureCodeLeadingZero", R"({"error_code":-40413,"result":{"data":{"encrypt_type":["03"]}}})",
     loginGeneration::legacy},
    {"secureCodePaddedThrees", R"({"error_code":-40413,"result":{"data":{"encrypt_type":["03","3 "]}}})",
     loginGeneration::legacy},
    {"tpapCode", R"({"error_code":-40211})", loginGeneration::tpap},
    {"tpapCodeWithFraction", R"({"error_code":-40211.7})", loginGeneration::tpap},
    {"tpapCodeWhateverElse", R"({"error_code":-40211,"result":{"data":{"encrypt_type":["3"]}}})",
     loginGeneration::tpap},
    {"tpapCodeWithFractionWhateverElse", R"({"error_code":-40211.7,"result":{"data":{"encrypt_type":["3"]}}})",
     loginGeneration::tpap},
    {"tpapCodeAsText", R"({"error_code":"-40211"})", loginGeneration::legacy},
};

// The camera's answer to the legacy login (the second request of a run) and
// what the driver makes of it.
struct legacyLoginCase {
  const char* name;
  int status;                   // the answer's HTTP status
  const char* body;             // the answer's body as sent
  const char* error;            // "" when the login succeeds
  std::optional<int64_t> code;  // the camera's code the error carries
  const char* token = "";       // the session token kept on success
};

inline constexpr const char* kNoToken = "camera login response did not include a session token";

inline constexpr legacyLoginCase kLegacyLoginCases[] = {
    {"loggedIn", 200, R"({"error_code":0,"result":{"stok":"abc/=+"}})", "", std::nullopt, "abc/=+"},
    {"refused", 200, R"({"error_code":-40401,"result":{"stok":"abc"}})",
     "camera returned error -40401: authentication failed", -40401},
    {"refusedByCode", 200, R"({"error_code":-40401})", "camera returned error -40401: authentication failed", -40401},
    {"refusedWithHugeCode", 200, R"({"error_code":1e30})",
     "camera returned error -9223372036854775808: authentication failed", std::numeric_limits<int64_t>::min()},
    {"noResult", 200, R"({"error_code":0})", kNoToken, std::nullopt},
    {"tokenMissing", 200, R"({"error_code":0,"result":{}})", kNoToken, std::nullopt},
    {"tokenEmpty", 200, R"({"error_code":0,"result":{"stok":""}})", kNoToken, std::nullopt},
    {"tokenNotText", 200, R"({"error_code":0,"result":{"stok":5}})", kNoToken, std::nullopt},
    {"answerNull", 200, "null", kNoToken, std::nullopt},
    {"notJSON", 200, "<html>", "camera returned invalid JSON", std::nullopt},
    {"httpError", 403, "{}", "camera returned HTTP 403", std::nullopt},
};

// One accepted control and value, and the method and params bytes the
// camera receives for it.
struct controlCase {
  const char* name;
  const char* control;                    // as the request gives it
  std::optional<std::string_view> value;  // the request's "value" as JSON text; none: left out
  const char* method;
  const char* params;  // exact bytes on the wire
};

inline constexpr controlCase kControlCases[] = {
    {"ledOn", "led", "true", "setLedStatus", R"({"led":{"config":{"enabled":"on"}}})"},
    {"ledOff", "led", "false", "setLedStatus", R"({"led":{"config":{"enabled":"off"}}})"},
    {"ledInCapitals", "LED", "true", "setLedStatus", R"({"led":{"config":{"enabled":"on"}}})"},
    {"ledMixedCaseSpaced", " Led \t", "false", "setLedStatus", R"({"led":{"config":{"enabled":"off"}}})"},
    {"ledUnicodeSpaces", "\xE2\x80\x82LED\xC2\x85", "true", "setLedStatus", R"({"led":{"config":{"enabled":"on"}}})"},
    {"privacyOn", "privacy", "true", "setLensMaskConfig", R"({"lens_mask":{"lens_mask_info":{"enabled":"on"}}})"},
    {"privacyOff", "privacy", "false", "setLensMaskConfig", R"({"lens_mask":{"lens_mask_info":{"enabled":"off"}}})"},
    {"spotlightOn", "spotlight", "true", "setLdc", R"({"image":{"switch":{"force_wtl_state":"on"}}})"},
    {"spotlightOff", "spotlight", "false", "setLdc", R"({"image":{"switch":{"force_wtl_state":"off"}}})"},
    {"sirenOn", "siren", "true", "startManualAlarm", R"({"msg_alarm":{"manual_msg_alarm":{"action":"start"}}})"},
    {"sirenOff", "siren", "false", "stopManualAlarm", R"({"msg_alarm":{"manual_msg_alarm":{"action":"stop"}}})"},
    {"rebootWithoutValue", "reboot", std::nullopt, "rebootDevice", R"({"system":{"reboot":"null"}})"},
    {"rebootNull", "reboot", "null", "rebootDevice", R"({"system":{"reboot":"null"}})"},
    {"rebootTrue", "reboot", "true", "rebootDevice", R"({"system":{"reboot":"null"}})"},
    {"rebootUnicodeCapitals", "\xC2\xA0REBOOT\xE3\x80\x80", "true", "rebootDevice", R"({"system":{"reboot":"null"}})"},
    {"nightVisionAuto", "night_vision", R"("auto")", "setDayNightModeConfig",
     R"({"image":{"common":{"inf_type":"auto"}}})"},
    {"nightVisionOn", "Night_Vision", R"("on")", "setDayNightModeConfig", R"({"image":{"common":{"inf_type":"on"}}})"},
    {"nightVisionOff", "night_vision", R"("off")", "setDayNightModeConfig",
     R"({"image":{"common":{"inf_type":"off"}}})"},
    {"speakerVolumeZero", "speaker_volume", "0", "setSpeakerVolume",
     R"({"audio_config":{"speaker":{"volume":0}},"method":"set"})"},
    {"speakerVolumeMax", "speaker_volume", "100", "setSpeakerVolume",
     R"({"audio_config":{"speaker":{"volume":100}},"method":"set"})"},
    {"microphoneVolumeZero", "microphone_volume", "0", "setMicrophoneVolume",
     R"({"audio_config":{"microphone":{"volume":0}},"method":"set"})"},
    {"microphoneVolumeFifty", "microphone_volume", "50", "setMicrophoneVolume",
     R"({"audio_config":{"microphone":{"volume":50}},"method":"set"})"},
    // The intensity goes out as text.
    {"spotlightIntensityMin", "spotlight_intensity", "1", "setWhitelampConfig",
     R"({"image":{"switch":{"wtl_intensity_level":"1"}}})"},
    {"spotlightIntensity", "spotlight_intensity", "75", "setWhitelampConfig",
     R"({"image":{"switch":{"wtl_intensity_level":"75"}}})"},
    {"spotlightIntensityMax", "spotlight_intensity", "100", "setWhitelampConfig",
     R"({"image":{"switch":{"wtl_intensity_level":"100"}}})"},
};

// The probe's rows in the order they go out: the feature each fills, the
// method and the exact params bytes.
struct probeRow {
  const char* feature;
  const char* method;
  const char* params;
};

inline constexpr probeRow kProbeRows[] = {
    {"device", "getDeviceInfo", R"({"device_info":{"name":["basic_info"]}})"},
    {"privacy", "getLensMaskConfig", R"({"lens_mask":{"name":["lens_mask_info"]}})"},
    {"led", "getLedStatus", R"({"led":{"name":["config"]}})"},
    {"spotlight", "getWhitelampConfig", R"({"image":{"name":["switch"]}})"},
    {"spotlight_status", "getWhitelampStatus", R"({"image":{"get_wtl_status":["null"]}})"},
    {"image", "getLdc", R"({"image":{"name":["common","switch"]}})"},
    {"night_vision", "getNightVisionCapability", R"({"image_capability":{"name":["supplement_lamp"]}})"},
    {"alarm", "getAlarmConfig", R"({"msg_alarm":{}})"},
    {"audio", "getAudioConfig", R"({"audio_config":{"name":["speaker","microphone","record_audio"]}})"},
    {"motion", "getDetectionConfig", R"({"motion_detection":{"name":["motion_det"]}})"},
    {"person", "getPersonDetectionConfig", R"({"people_detection":{"name":["detection"]}})"},
};

// Names each case in failure reports and in the listing ctest reads,
// instead of dumping its bytes.
inline void PrintTo(const negotiationCase& c, std::ostream* os) { *os << c.name; }
inline void PrintTo(const legacyLoginCase& c, std::ostream* os) { *os << c.name; }
inline void PrintTo(const controlCase& c, std::ostream* os) { *os << c.name; }

}  // namespace brindlecap::testing
