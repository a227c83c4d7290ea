// The camera simulator as a tool of its own: its command line, the scenario
// members it refuses, the rules it says can never fire, its exits, how fast
// it ends on SIGTERM, faults matched by camera method and the camera that
// keeps what a set changed.
#include "tests/support/camera_fixture.h"
#include "tests/support/process.h"
#include "tests/support/simulator.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace brindlecap::testing {
namespace {

using namespace std::chrono_literals;

// Compared byte for byte: the command-line refusals in kCommandCases end with this text, and the
// help output must begin with it. A changed option or line break in the simulator's usage has to
// be repeated here.
const std::string kUsage =
    "usage: camera-sim --address 127.x.y.z --scenario FILE --record FILE [--ready FILE] [--port 443] "
    "[--max-seconds 60] [--stateful]\n       camera-sim --help | --version\n";

// A folder of the test's own holding one scenario file.
class scenarioFile {
 public:
  // mkdtemp replaces the X's of the pattern in place, so it needs a writable string. dir_ is set
  // only when the folder was really made, which is what the destructor checks. The stream is a
  // temporary that closes at the end of its statement, so the text is on disk before a simulator
  // is started on it.
  explicit scenarioFile(std::string_view text) {
    std::string pattern = (std::filesystem::temp_directory_path() / "camera-sim-cli-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    std::ofstream(path(), std::ios::binary) << text;
  }
  // Removes the record along with the scenario, since both lie in the folder. The overload with an
  // error code is used because an exception leaving a destructor would end the whole test program.
  ~scenarioFile() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  [[nodiscard]] std::string path() const { return dir_ + "/scenario.json"; }
  [[nodiscard]] std::string record() const { return dir_ + "/record.jsonl"; }

 private:
  std::string dir_;
};

// For runs that are expected to end by themselves, so that exit status and both output streams can
// be compared. Tests that need a camera to keep running use the simulator class instead.
runOutcome runSimulator(const std::vector<std::string>& args) {
  return runProgram(CAMERA_SIM_BINARY, args, "", 10s);
}

struct commandCase {
  const char* name;
  std::vector<std::string> args;  // "SCENARIO" and "RECORD" stand for the files
  int status;
  std::string out;  // exact standard output
  std::string err;  // exact standard error
};

// Options are judged as they are read, before the required ones are looked for: "--port 0" alone
// is reported as a bad value, not as a missing --address. Asking for the version wins over an
// incomplete command line, so it ends with 0 although --scenario and --record are absent. The
// refusals here end with 2 and leave standard output empty.
const commandCase kCommandCases[] = {
    {"version", {"--version"}, 0, "merrowfen-brindlecap-camera-sim " BRINDLECAP_VERSION "\n", ""},
    {"versionAmongOthers", {"--address", "127.0.0.1", "--version"}, 0,
     "merrowfen-brindlecap-camera-sim " BRINDLECAP_VERSION "\n", ""},
    {"unknownOption", {"--bogus"}, 2, "", "camera-sim: unknown option --bogus\n" + kUsage},
    {"strayWord", {"serve"}, 2, "", "camera-sim: unknown option serve\n" + kUsage},
    {"missingValue", {"--address"}, 2, "", "camera-sim: missing value after --address\n" + kUsage},
    {"portZero", {"--port", "0"}, 2, "", "camera-sim: bad value for --port: 0\n" + kUsage},
    {"noAddress", {"--scenario", "SCENARIO", "--record", "RECORD"}, 2, "", "camera-sim: missing --address\n" + kUsage},
    {"noScenario", {"--address", "127.0.0.1", "--record", "RECORD"}, 2, "",
     "camera-sim: missing --scenario\n" + kUsage},
    {"notLoopback", {"--address", "192.168.1.20", "--scenario", "SCENARIO", "--record", "RECORD"}, 2, "",
     "camera-sim: address must be a loopback address: 192.168.1.20\n" + kUsage},
};

// GoogleTest finds this through the argument's namespace, so it must stay beside the type. Without
// it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const commandCase& c, std::ostream* os) { *os << c.name; }

class simulatorCommandLine : public ::testing::TestWithParam<commandCase> {};

TEST_P(simulatorCommandLine, answersWithAMessage) {
  const auto& c = GetParam();
  // The scenario itself is valid, so a refusal can come from the command line alone.
  scenarioFile scenario(R"({"generation":"legacy"})");
  std::vector<std::string> args;
  // The folder's name is known only at run time, so the table holds placeholders that are swapped
  // for real paths here. Other words are passed on unchanged.
  for (const auto& a : c.args) args.push_back(a == "SCENARIO" ? scenario.path() : a == "RECORD" ? scenario.record() : a);
  const auto outcome = runSimulator(args);
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(outcome.out, c.out);
  EXPECT_EQ(outcome.err, c.err);
}

// The name becomes part of the test's name, so it must be unique within the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(cases, simulatorCommandLine, ::testing::ValuesIn(kCommandCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(simulatorHelp, describesEveryOptionOnStandardOutput) {
  const auto outcome = runSimulator({"--help"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(outcome.out.starts_with(kUsage)) << outcome.out;
  for (const char* option : {"--address", "--scenario", "--record", "--ready", "--port", "--max-seconds",
                             "--stateful", "--help", "--version"}) {
    // The line break and two spaces tie the match to the option's own line in the list; the usage
    // line at the top also names the options and would otherwise satisfy the search. The space
    // behind it keeps a longer option with the same beginning from counting.
    EXPECT_NE(outcome.out.find("\n  " + std::string(option) + " "), std::string::npos) << option;
  }
}

struct scenarioCase {
  const char* name;
  const char* scenario;
  std::string err;  // exact standard error after the program name and the file
};

// The member is named by its path from the top of the scenario, with list places counted from 0.
// In the case with two rules the first is valid and the second holds "delay", so the message says
// faults[1].delay. A known member of the wrong type gets a "must be" message instead of "unknown
// member".
const scenarioCase kRefusedScenarios[] = {
    {"misspeltTopLevel", R"({"generation":"legacy","methds":{}})", "unknown member methds"},
    {"misspeltMatch", R"({"generation":"legacy","faults":[{"match":{"mehtod":"POST"}}]})",
     "unknown member faults[0].match.mehtod"},
    {"misspeltFaultOfTheSecondRule", R"({"generation":"legacy","faults":[{"close":true},{"delay":5}]})",
     "unknown member faults[1].delay"},
    {"misspeltMethodAnswer", R"({"generation":"legacy","methods":{"getLedStatus":{"reslt":{}}}})",
     "unknown member methods.getLedStatus.reslt"},
    {"misspeltTPAPSetting", R"({"generation":"tpap","tpap":{"iteratons":1000}})", "unknown member tpap.iteratons"},
    {"misspeltFrameFault", R"({"generation":"tpap","tpap":{"frame_faults":[{"frame":0,"flipbit":3}]}})",
     "unknown member tpap.frame_faults[0].flipbit"},
    {"misspeltSecureAnswer", R"({"generation":"secure","secure_answers":[{"outer":1}]})",
     "unknown member secure_answers[0].outer"},
    {"faultsNotAList", R"({"generation":"legacy","faults":{"close":true}})", "faults must be a list"},
    {"matchNotAnObject", R"({"generation":"legacy","faults":[{"match":3}]})", "faults[0].match must be an object"},
};

void PrintTo(const scenarioCase& c, std::ostream* os) { *os << c.name; }

class refusedScenario : public ::testing::TestWithParam<scenarioCase> {};

TEST_P(refusedScenario, endsWithStatusTwoAndNamesTheMember) {
  const auto& c = GetParam();
  scenarioFile scenario(c.scenario);
  // Refused before any address is taken, so the address may be anyone's.
  const auto outcome =
      runSimulator({"--address", "127.0.0.1", "--scenario", scenario.path(), "--record", scenario.record()});
  // The status is the same as for a bad command line, but the message stands alone: no usage text
  // follows it, since the options were right.
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "camera-sim: scenario " + scenario.path() + ": " + c.err + "\n");
}

INSTANTIATE_TEST_SUITE_P(cases, refusedScenario, ::testing::ValuesIn(kRefusedScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(simulatorScenario, acceptsACommentInEveryObjectAndAnyMemberInsideAnswers) {
  simulator sim;
  // Starting at all is the proof that the members were accepted, because an unknown one ends the
  // simulator with status 2. "anything" and "free" are made-up names inside "result" and "params",
  // where the content belongs to the camera's answer and is not checked.
  ASSERT_TRUE(sim.start(R"({"comment": "a camera", "generation": "tpap",
    "methods": {"comment": "the answers", "getLedStatus": {"comment": "on", "result": {"anything": {"goes": 1}}}},
    "faults": [{"comment": "slow", "match": {"comment": "all", "index": 0}, "delay_ms": 1}],
    "tpap": {"comment": "fast", "iterations": 1000, "reject": {"comment": "", "error_code": -40401},
             "extra_crypt": {"type": "password_shadow", "params": {"passwd_id": 2, "free": true}}}})"));
  EXPECT_EQ(sim.log(), "");
}

TEST(simulatorScenario, namesTheRulesThatCanNeverFire) {
  simulator sim;
  // These rules draw a warning and the simulator still starts, unlike a misspelt member. The first
  // four can never match. The last three are the valid counterparts and must stay silent: an HTTP
  // method under "method", a handshake stall matched by index, and a camera method without a path.
  ASSERT_TRUE(sim.start(R"({"generation": "legacy", "faults": [
    {"match": {"method": "getLedStatus"}, "status": 500},
    {"match": {"path": "/stok=5c1e9a0d7b3f/ds"}, "stall": "connect"},
    {"match": {"index": -1}, "close": true},
    {"match": {"path": "/", "camera_method": "getDeviceInfo"}, "close": true},
    {"match": {"method": "POST", "index": 4}, "status": 500},
    {"match": {"index": 3}, "stall": "handshake"},
    {"match": {"camera_method": "getLedStatus"}, "close": true}]})"));
  std::vector<std::string> lines;
  std::string log = sim.log();
  // Splits the log into lines and keeps what follows ".json: ", which is 7 characters long. A last
  // line without a line break makes find return npos; substr then takes the rest, and the step
  // below goes to the end of the log, because npos + 1 would wrap to 0 and start over.
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    std::string line = log.substr(at, end - at);
    // The file's folder is the simulator class's own.
    lines.push_back(line.substr(line.find(".json: ") + 7));
    at = end == std::string::npos ? log.size() : end + 1;
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "faults[0] never fires: match.method \"getLedStatus\" is compared with the HTTP method (POST); "
                       "a camera method goes under match.camera_method",
                       "faults[1] never fires: a \"stall\": \"connect\" fault is decided before the request is read, "
                       "so its match may hold \"index\" only",
                       "faults[2] never fires: match.index must be a whole number from 0",
                       "faults[3] never fires: requests to \"/\" are logins and carry no camera method",
                   }));
}

TEST(simulatorExit, saysSoWhenTheAddressIsTaken) {
  simulator sim;
  ASSERT_TRUE(sim.start(R"({"generation":"legacy"})"));
  // The second process gets a scenario and a record of its own, so the address is the one thing it
  // shares with the running camera. No port is given to it, and the message expected below names
  // 443, the default in the usage text.
  scenarioFile scenario(R"({"generation":"legacy"})");
  const auto outcome =
      runSimulator({"--address", sim.address(), "--scenario", scenario.path(), "--record", scenario.record()});
  EXPECT_EQ(outcome.status, 3);
  EXPECT_EQ(outcome.err, "camera-sim: address " + sim.address() + " port 443 is in use\n");
}

// 10^8 iterations keep the simulator busy for over a minute inside one
// registration; SIGTERM must end it all the same.
TEST(simulatorExit, endsOnSIGTERMInTheMiddleOfADerivation) {
  simulator sim;
  ASSERT_TRUE(sim.start(R"({"generation": "tpap", "tpap": {"iterations": 100000000}})"));
  // The driver blocks while the camera derives, so it needs its own thread. Its outcome is
  // dropped, because the camera goes away before it can answer.
  std::thread driver([&sim] {
    (void)runDriver(requestDocument(sim.address(), "admin", "secret", "probe"), {}, 20s);
  });
  // The discover line is written before its answer goes out, so once it is
  // there the registration follows at once.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The deadline keeps a login that never starts from hanging the test. The result is only noted
  // here and checked after the join: a fatal assertion would leave the function with the thread
  // still joinable, and destroying such a thread ends the program.
  bool registering = false;
  while (!registering && std::chrono::steady_clock::now() < deadline) {
    for (const auto& r : sim.requests()) registering = registering || recordText(r, "tpap_step") == "discover";
    std::this_thread::sleep_for(10ms);
  }
  // Gives the registration time to arrive and the derivation to begin, so that the signal meets a
  // busy simulator and not an idle one.
  std::this_thread::sleep_for(300ms);
  const auto started = std::chrono::steady_clock::now();
  const auto status = sim.terminate(2s);
  const auto took = std::chrono::steady_clock::now() - started;
  driver.join();
  EXPECT_TRUE(registering);
  EXPECT_EQ(status, 0);
  // The derivation would run for over a minute, so an end within a second shows that it was cut
  // short and not waited for.
  EXPECT_LT(took, 1s);
}

// Adds nothing to its base; TEST_F takes the suite's name from the class, and this gives the test
// a name of its own.
class cameraMethodMatch : public cameraTest {};

TEST_F(cameraMethodMatch, spoilsOnlyTheRequestThatCarriesTheMethod) {
  auto camera = legacyCamera();
  // The second rule gives both an HTTP method and a camera method, to show that the two can be
  // combined in one match.
  camera["faults"] = boost::json::parse(R"([
    {"match": {"camera_method": "getLedStatus"}, "status": 500, "body": "broken"},
    {"match": {"method": "POST", "camera_method": "getLdc"}, "close": true}])");
  ASSERT_NO_FATAL_FAILURE(startCamera(camera));
  const auto outcome = run("probe");
  ASSERT_EQ(outcome.status, 0) << outcome.out;
  const auto document = boost::json::parse(outcome.out).as_object();
  const auto& unsupported = document.at("unsupported").as_object();
  // A spoilt request costs its own row and not the probe, which still ends with 0. getLedStatus
  // feeds the "led" row and getLdc the "image" row; the count of two shows that no other row was
  // hit.
  EXPECT_EQ(unsupported.size(), 2u) << outcome.out;
  EXPECT_TRUE(unsupported.contains("led"));
  EXPECT_TRUE(unsupported.contains("image"));
  std::vector<std::string> spoilt;
  for (const auto& r : sim.requests()) {
    if (!recordText(r, "fault").empty()) spoilt.push_back(boost::json::serialize(r.at("camera_methods")));
  }
  // The comparison fixes the order as well: the probe asks for the LED before the image. Each
  // spoilt request carried a single camera method.
  EXPECT_EQ(spoilt, (std::vector<std::string>{R"(["getLedStatus"])", R"(["getLdc"])"}));
}

struct settingCase {
  const char* name;
  const char* control;
  const char* value;
  const char* feature;  // the probe row that reads the setting
  const char* pointer;  // where in that row's state
  const char* want;     // JSON
};

// What is set and what is read back often differ in form: true becomes "on", or "start" for the
// siren, and the spotlight intensity goes in as the number 75 and comes back as the text "75",
// while the volumes stay numbers. The row need not be named like the control either: night_vision
// is read from "image".
const settingCase kSettings[] = {
    {"led", "led", "false", "led", "/led/config/enabled", R"("off")"},
    {"privacy", "privacy", "true", "privacy", "/lens_mask/lens_mask_info/enabled", R"("on")"},
    {"speakerVolume", "speaker_volume", "30", "audio", "/audio_config/speaker/volume", "30"},
    {"microphoneVolume", "microphone_volume", "7", "audio", "/audio_config/microphone/volume", "7"},
    {"nightVision", "night_vision", R"("off")", "image", "/image/common/inf_type", R"("off")"},
    {"spotlight", "spotlight", "true", "image", "/image/switch/force_wtl_state", R"("on")"},
    {"spotlightIntensity", "spotlight_intensity", "75", "spotlight", "/image/switch/wtl_intensity_level", R"("75")"},
    {"siren", "siren", "true", "alarm", "/msg_alarm/manual_msg_alarm/action", R"("start")"},
};

void PrintTo(const settingCase& c, std::ostream* os) { *os << c.name; }

class statefulTest : public cameraTest {
 protected:
  // The probe row's value at the pointer, as JSON, or "missing".
  std::string probed(const char* feature, const char* pointer) {
    const auto outcome = run("probe");
    // Fatal assertions work only in functions returning void, so a failed probe is handed back as
    // text, which then shows up in the caller's comparison.
    if (outcome.status != 0) return "probe failed: " + outcome.out;
    const auto document = boost::json::parse(outcome.out);
    boost::json::error_code ec;
    // A row the camera did not answer is listed under "unsupported" and has no entry in "state",
    // so the lookup must allow for its absence.
    const auto* state = document.at("state").as_object().if_contains(feature);
    if (state == nullptr) return "missing";
    const auto* found = state->find_pointer(pointer, ec);
    return found ? boost::json::serialize(*found) : "missing";
  }
};

// Takes the parameter through WithParamInterface because the fixture already is a test;
// TestWithParam would bring in a second ::testing::Test base.
class statefulCamera : public statefulTest, public ::testing::WithParamInterface<settingCase> {};

TEST_P(statefulCamera, aSetChangesWhatTheNextProbeReads) {
  const auto& c = GetParam();
  auto camera = legacyCamera();
  camera["stateful"] = true;
  ASSERT_NO_FATAL_FAILURE(startCamera(camera));
  const auto before = probed(c.feature, c.pointer);
  // The starting value must differ from the wanted one, or the last comparison would hold even if
  // the set had changed nothing.
  ASSERT_NE(before, c.want);
  const auto set = run("set", c.control, c.value);
  ASSERT_EQ(set.status, 0) << set.out;
  EXPECT_EQ(probed(c.feature, c.pointer), c.want);
}

INSTANTIATE_TEST_SUITE_P(controls, statefulCamera, ::testing::ValuesIn(kSettings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(statefulTest, keepsTheOtherMembersOfTheRead) {
  auto camera = legacyCamera();
  camera["stateful"] = true;
  ASSERT_NO_FATAL_FAILURE(startCamera(camera));
  ASSERT_EQ(run("set", "microphone_volume", "7").status, 0);
  // Only the microphone was set. The speaker's volume of 50 comes from the camera's original
  // answer and must survive, so a set has to be merged into the stored answer and must not replace
  // it.
  EXPECT_EQ(probed("audio", "/audio_config"), R"({"microphone":{"volume":7},"speaker":{"volume":50}})");
}

TEST_F(statefulTest, isOnByOptionToo) {
  // Started directly and not through startCamera, so that the option can be passed. The scenario
  // does not set "stateful" here, which leaves the option as the one thing that turns the mode on.
  ASSERT_TRUE(sim.start(boost::json::serialize(legacyCamera()), 60, {"--stateful"}));
  ASSERT_EQ(run("set", "led", "false").status, 0);
  EXPECT_EQ(probed("led", "/led/config/enabled"), R"("off")");
}

TEST_F(statefulTest, changesNothingWithoutTheMode) {
  ASSERT_NO_FATAL_FAILURE(startCamera(legacyCamera()));
  // The set succeeds without the mode too; it is the later read that still gives the scenario's
  // fixed answer.
  ASSERT_EQ(run("set", "led", "false").status, 0);
  EXPECT_EQ(probed("led", "/led/config/enabled"), R"("on")");
}

TEST_F(statefulTest, changesNothingWhenTheCameraRefusesTheSet) {
  auto camera = legacyCamera();
  camera["stateful"] = true;
  // Makes the camera answer the set with an error while the mode is on, so that a stored change
  // would show in the probe below.
  camera["methods"].as_object()["setLedStatus"] = boost::json::parse(R"({"error_code": -40106})");
  ASSERT_NO_FATAL_FAILURE(startCamera(camera));
  ASSERT_EQ(run("set", "led", "false").status, 1);
  EXPECT_EQ(probed("led", "/led/config/enabled"), R"("on")");
}

}  // namespace
}  // namespace brindlecap::testing
