// The control table, the value rules and the one camera call of a "set".
#include "brindlecap/control/controls.h"

#include "brindlecap/control/controls_detail.h"
#include "brindlecap/text/text.h"

#include <cmath>
#include <string>

namespace brindlecap {
namespace {

using detail::intValue;

// The value as a boolean; "control requires a boolean value" otherwise.
result<bool> boolValue(const json::value& v) {
  const bool* b = v.asBool();
  if (b == nullptr) return failWith("control requires a boolean value");
  return *b;
}

std::string_view onOff(bool on) { return on ? "on" : "off"; }

// Each rule has its case in checkValue's switch; a rule added here without one there makes its
// controls fail as unsupported.
enum class valueRule { boolean, integer, nightVision, rebootConfirmation };

// A value that passed its control's rule, in the form the params need.
struct checkedValue {
  // The boolean and reboot rules set this, and controlRequest also reads it to choose between the
  // two method names. Under the other rules it stays false, so a row with a methodWhenOff needs a
  // rule that sets it.
  bool on = false;
  int64_t number = 0;
  std::string mode;
};

struct controlSpec {
  std::string_view name;
  valueRule rule;
  // Both bounds are inclusive, and checkValue uses them just for the integer rule; rows with
  // another rule carry 0, 0.
  int64_t minimum;
  int64_t maximum;
  std::string_view method;
  std::string_view methodWhenOff;  // empty: the same method either way
  // A plain function pointer, so the table's lambdas cannot capture anything.
  json::object (*params)(const checkedValue&);
};

// Nests the value under the keys, outermost first.
json::object nested(std::initializer_list<std::string_view> keys, json::value leaf) {
  json::value inner = std::move(leaf);
  // Wraps from the innermost key outwards: for system and reboot over "null", the first turn gives
  // {"reboot":"null"} and the second {"system":{"reboot":"null"}}.
  for (auto it = keys.end(); it != keys.begin();) {
    --it;
    inner = json::object{{std::string(*it), std::move(inner)}};
  }
  // One turn of the loop is enough to make inner an object. With no keys it would still be the
  // bare leaf, and std::get would throw unless that leaf were an object itself.
  return std::move(std::get<json::object>(inner.data));
}

// "method" goes beside audio_config, not inside it: speaker at 40 gives
// {"audio_config":{"speaker":{"volume":40}},"method":"set"}.
json::object volumeParams(std::string_view device, int64_t volume) {
  json::object params = nested({"audio_config", device, "volume"}, volume);
  params.emplace("method", "set");
  return params;
}

// Names here must be lower case without outer spaces, because controlRequest normalises the
// caller's name before findControl compares it exactly.
constexpr controlSpec kControls[] = {
    {"led", valueRule::boolean, 0, 0, "setLedStatus", "",
     [](const checkedValue& v) { return nested({"led", "config", "enabled"}, onOff(v.on)); }},
    {"privacy", valueRule::boolean, 0, 0, "setLensMaskConfig", "",
     [](const checkedValue& v) { return nested({"lens_mask", "lens_mask_info", "enabled"}, onOff(v.on)); }},
    {"spotlight", valueRule::boolean, 0, 0, "setLdc", "",
     [](const checkedValue& v) { return nested({"image", "switch", "force_wtl_state"}, onOff(v.on)); }},
    {"siren", valueRule::boolean, 0, 0, "startManualAlarm", "stopManualAlarm",
     [](const checkedValue& v) {
       // Has to agree with the method controlRequest picks from the same flag: false gives
       // stopManualAlarm with "stop".
       return nested({"msg_alarm", "manual_msg_alarm", "action"}, v.on ? "start" : "stop");
     }},
    // The camera expects the word "null" here, not a JSON null.
    {"reboot", valueRule::rebootConfirmation, 0, 0, "rebootDevice", "",
     [](const checkedValue&) { return nested({"system", "reboot"}, "null"); }},
    {"night_vision", valueRule::nightVision, 0, 0, "setDayNightModeConfig", "",
     [](const checkedValue& v) { return nested({"image", "common", "inf_type"}, v.mode); }},
    {"speaker_volume", valueRule::integer, 0, 100, "setSpeakerVolume", "",
     [](const checkedValue& v) { return volumeParams("speaker", v.number); }},
    {"microphone_volume", valueRule::integer, 0, 100, "setMicrophoneVolume", "",
     [](const checkedValue& v) { return volumeParams("microphone", v.number); }},
    // The camera takes this level as decimal text, unlike the volumes.
    {"spotlight_intensity", valueRule::integer, 1, 100, "setWhitelampConfig", "",
     [](const checkedValue& v) {
       return nested({"image", "switch", "wtl_intensity_level"}, std::to_string(v.number));
     }},
};

// The pointer leads into the static table, so it stays valid after the call; null means no row has
// that name.
const controlSpec* findControl(std::string_view normalised) {
  for (const auto& entry : kControls) {
    if (entry.name == normalised) return &entry;
  }
  return nullptr;
}

result<checkedValue> checkValue(const controlSpec& entry, const json::value& v) {
  checkedValue out;
  switch (entry.rule) {
    case valueRule::boolean: {
      auto b = boolValue(v);
      if (!b) return std::unexpected(b.error());
      out.on = *b;
      return out;
    }
    case valueRule::integer: {
      auto n = intValue(v, entry.minimum, entry.maximum);
      if (!n) return std::unexpected(n.error());
      out.number = *n;
      return out;
    }
    case valueRule::nightVision: {
      const std::string* mode = v.asText();
      // The mode is compared as given, so "Auto" is refused although the control's own name may
      // come in any case.
      if (mode == nullptr || (*mode != "on" && *mode != "off" && *mode != "auto")) {
        return failWith("night_vision must be on, off, or auto");
      }
      out.mode = *mode;
      return out;
    }
    case valueRule::rebootConfirmation: {
      const bool* b = v.asBool();
      // An absent or null value counts as confirmation, as true does; false is refused, and so is
      // a non-boolean such as 1 or "true".
      if (!v.isAbsent() && !v.isNull() && (b == nullptr || !*b)) return failWith("reboot requires value true");
      out.on = true;
      return out;
    }
  }
  return failWith("unsupported Tapo control");
}

}  // namespace

namespace detail {

result<int64_t> intValue(const json::value& v, int64_t minimum, int64_t maximum) {
  const double* d = v.asNumber();
  if (d == nullptr) return failWith("control requires an integer value");
  // Casting a double outside the int64 range is undefined, and 2^63 itself is
  // what the largest integers round to, so the range is checked as doubles
  // with the upper bound exclusive.
  constexpr double kTwo63 = 9223372036854775808.0;
  // NaN compares false with both bounds, so without the isfinite test it would reach the cast.
  if (!std::isfinite(*d) || *d < -kTwo63 || *d >= kTwo63) return failWith("control requires an integer value");
  auto n = static_cast<int64_t>(*d);
  // The cast drops the fraction: 50.5 becomes 50, which no longer equals the input and is refused,
  // while 50.0 passes.
  if (static_cast<double>(n) != *d) return failWith("control requires an integer value");
  if (n < minimum || n > maximum) {
    return failWith("control value must be between " + std::to_string(minimum) + " and " + std::to_string(maximum));
  }
  return n;
}

result<controlCall> controlRequest(std::string_view name, const json::value& value) {
  std::string normalised = text::toLower(text::trimSpace(name));
  const controlSpec* entry = findControl(normalised);
  if (entry == nullptr) return failWith("unsupported Tapo control");
  auto checked = checkValue(*entry, value);
  if (!checked) return std::unexpected(checked.error());
  std::string_view method = entry->method;
  // Of the table's rows, siren alone has a second method; the other boolean controls show the
  // difference between on and off in their params.
  if (!entry->methodWhenOff.empty() && !checked->on) method = entry->methodWhenOff;
  return controlCall{std::string(method), entry->params(*checked)};
}

}  // namespace detail

result<std::optional<json::answerPart>> setCameraControl(cameraClient& session, std::string_view name,
                                                         const json::value& value) {
  auto call = detail::controlRequest(name, value);
  // A bad name or value ends here, before the session is used, so nothing is sent for it.
  if (!call) return std::unexpected(call.error());
  return session.execute(call->method, std::move(call->params));
}

}  // namespace brindlecap
