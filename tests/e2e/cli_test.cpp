// The real binary on every path that needs no camera: the version line,
// intake failures, the numeric value rule, the address policy, credentials,
// unsupported operations and hostile input. Each case checks the exact
// standard output, the exit status and an empty standard error.
#include "tests/support/case_tables.h"
#include "tests/support/documents.h"
#include "tests/support/process.h"

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecap::testing {
namespace {

using namespace std::chrono_literals;

const std::string kNotAnAddress = failureDocument("camera host must be an IP address");
const std::string kNotLocal = failureDocument("camera host must be a private or link-local IP address");
const std::string kNoCredentials = failureDocument("camera-local username and password are required");
const std::string kUnsupportedSET = failureDocument(R"(unsupported operation "SET")");

// A request that passes every check before dispatch, with the operation SET,
// which fails without contacting anything.
std::string requestWith(const std::string& host, const std::string& rest = R"("operation":"SET")") {
  return R"({"host":)" + host + R"(,"username":"admin","password":"secret",)" + rest + "}";
}

struct cliCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  std::string want;        // exact standard output
  bool wantPrefix = false; // want is only the start; the line must still be one failure document
  int status = 1;
};

// Names the case in failure reports instead of dumping its bytes.
void PrintTo(const cliCase& c, std::ostream* os) { *os << c.name; }

void expectOutcome(const cliCase& c, const runOutcome& got) {
  EXPECT_FALSE(got.timedOut);
  EXPECT_EQ(got.status, c.status);
  EXPECT_EQ(got.err, "");
  if (c.wantPrefix) {
    EXPECT_TRUE(got.out.starts_with(c.want)) << got.out;
    EXPECT_TRUE(got.out.ends_with("\",\"ok\":false}\n")) << got.out;
    EXPECT_EQ(got.out.find('\n'), got.out.size() - 1) << got.out;
  } else {
    EXPECT_EQ(got.out, c.want);
  }
}

class cliTest : public ::testing::TestWithParam<cliCase> {};

TEST_P(cliTest, printsOneDocument) {
  const cliCase& c = GetParam();
  expectOutcome(c, runDriver(c.input, c.args, 20s));
}

// Reader failures whose wording the reader does not promise are checked by
// their prefix only.
const std::string kInvalidRequest = "{\"error\":\"invalid request: ";
// The version comes from the build, which names it once.
const std::string kVersionLine = std::string("merrowfen-brindlecap ") + BRINDLECAP_VERSION + "\n";
const std::string kUnexpectedEnd = failureDocument("invalid request: unexpected end of JSON input");

const cliCase kVersion[] = {
    {"version", {"--version"}, "", kVersionLine, false, 0},
    {"versionIgnoresInput", {"--version"}, requestWith(R"("10.0.0.1")"), kVersionLine, false, 0},
    {"versionWithSecondArgumentReadsInput", {"--version", "x"}, requestWith(R"("10.0.0.1")"), kUnsupportedSET},
    {"versionInCapitalsReadsInput", {"--VERSION"}, requestWith(R"("10.0.0.1")"), kUnsupportedSET},
    {"versionWithSuffixReadsInput", {"--version="}, requestWith(R"("10.0.0.1")"), kUnsupportedSET},
    {"otherArgumentsIgnored", {"probe", "-v"}, requestWith(R"("10.0.0.1")"), kUnsupportedSET},
};
INSTANTIATE_TEST_SUITE_P(version, cliTest, ::testing::ValuesIn(kVersion), caseName);

const cliCase kIntake[] = {
    {"emptyInput", {}, "", kUnexpectedEnd},
    {"whiteSpaceOnly", {}, " \n\t\r\n", kUnexpectedEnd},
    {"truncated", {}, R"({"host":"10.0.0.1","username")", kUnexpectedEnd},
    {"malformed", {}, R"({"host" "10.0.0.1"})", kInvalidRequest, true},
    {"trailingComma", {}, R"({"host":"10.0.0.1",})", kInvalidRequest, true},
    {"singleQuotes", {}, R"({'host':'10.0.0.1'})", kInvalidRequest, true},
    {"topLevelList", {}, R"([{"host":"10.0.0.1"}])", failureDocument("invalid request: cannot read a JSON array as the request object")},
    {"topLevelString", {}, R"("10.0.0.1")", failureDocument("invalid request: cannot read a JSON string as the request object")},
    {"topLevelNumber", {}, "42", failureDocument("invalid request: cannot read a JSON number as the request object")},
    {"topLevelBoolean", {}, "true", failureDocument("invalid request: cannot read a JSON boolean as the request object")},
    {"topLevelNull", {}, "null", kNotAnAddress},
    {"topLevelNullThenGarbage", {}, "null garbage", kNotAnAddress},
    {"emptyObject", {}, "{}", kNotAnAddress},
    {"hostWrongType", {}, R"({"host":5,"username":"admin","password":"secret","operation":"SET"})",
     failureDocument(R"(invalid request: cannot read number into field "host" of type string)")},
    {"passwordWrongType", {}, requestWith(R"("10.0.0.1")", R"("password":["secret"])"),
     failureDocument(R"(invalid request: cannot read array into field "password" of type string)")},
    {"hostInCapitals", {}, R"({"HOST":"10.0.0.1","Username":"admin","PASSWORD":"secret","Operation":"SET"})",
     kUnsupportedSET},
    {"hostWithLongS", {}, R"({"ho\u017Ft":"10.0.0.1","username":"admin","password":"secret","operation":"SET"})",
     kUnsupportedSET},
    {"unknownKeysIgnored", {}, requestWith(R"("10.0.0.1")", R"("operation":"SET","colour":{"deep":[1,2]})"),
     kUnsupportedSET},
    {"underscoreSpellingFillsNothing", {}, R"({"host":"10.0.0.1","user_name":"admin","password":"secret"})",
     kNoCredentials},
    {"laterHostWins", {}, R"({"host":"8.8.8.8","host":"10.0.0.1","username":"admin","password":"secret","operation":"SET"})",
     kUnsupportedSET},
    {"laterHostWinsTheOtherWay", {},
     R"({"host":"10.0.0.1","HOST":"8.8.8.8","username":"admin","password":"secret","operation":"SET"})", kNotLocal},
    {"nullTextFieldStaysEmpty", {}, requestWith("null"), kNotAnAddress},
    {"textAfterTheObjectIgnored", {}, requestWith(R"("10.0.0.1")") + "{\"host\": garbage", kUnsupportedSET},
    // Lone surrogate escapes read as U+FFFD, which the quoting keeps as it is.
    {"loneSurrogatesUnderUnknownKeys", {},
     requestWith(R"("10.0.0.1")", R"("operation":"SET","\ud800":"\udc00","x":{"\ude00\ud83d":["\udbff"]})"),
     kUnsupportedSET},
    {"loneSurrogateInOperation", {}, requestWith(R"("10.0.0.1")", R"("operation":"SET\ud800\ud83d\ude00")"),
     failureDocument("unsupported operation \"SET\xEF\xBF\xBD\xF0\x9F\x98\x80\"")},
};
INSTANTIATE_TEST_SUITE_P(intake, cliTest, ::testing::ValuesIn(kIntake), caseName);

const cliCase kNumbers[] = {
    {"fraction", {}, requestWith(R"("10.0.0.1")", R"("operation":"probe","value":1.5)"),
     failureDocument(R"(invalid numeric value: parsing "1.5": invalid syntax)")},
    {"exponent", {}, requestWith(R"("10.0.0.1")", R"("operation":"set","value":1e2)"),
     failureDocument(R"(invalid numeric value: parsing "1e2": invalid syntax)")},
    {"aboveInt64", {}, requestWith(R"("10.0.0.1")", R"("operation":"set","value":9223372036854775808)"),
     failureDocument(R"(invalid numeric value: parsing "9223372036854775808": value out of range)")},
    {"ruleRunsBeforeTheAddressCheck", {}, R"({"value":-0.0})",
     failureDocument(R"(invalid numeric value: parsing "-0.0": invalid syntax)")},
    {"int64MinPasses", {}, requestWith(R"("10.0.0.1")", R"("operation":"SET","value":-9223372036854775808)"),
     kUnsupportedSET},
    {"integerPasses", {}, requestWith(R"("10.0.0.1")", R"("operation":"SET","value":50)"), kUnsupportedSET},
    {"textPasses", {}, requestWith(R"("10.0.0.1")", R"("operation":"SET","value":"1.5")"), kUnsupportedSET},
    {"nestedNumbersUntouched", {}, requestWith(R"("10.0.0.1")", R"("operation":"SET","value":[1.5,{"a":1e9}])"),
     kUnsupportedSET},
    // Exponents beyond what the JSON parser holds fail the rule like any other.
    {"exponentBeyondInt", {}, requestWith(R"("10.0.0.1")", R"("operation":"set","value":1e2147483648)"),
     failureDocument(R"(invalid numeric value: parsing "1e2147483648": invalid syntax)")},
    {"negativeExponentBeyondInt", {}, requestWith(R"("10.0.0.1")", R"("operation":"set","value":-1E-2147483649)"),
     failureDocument(R"(invalid numeric value: parsing "-1E-2147483649": invalid syntax)")},
    {"exponentBeyondIntUnderUnknownKey", {},
     requestWith(R"("10.0.0.1")", R"("operation":"SET","x":1e99999999999999999999,"y":[-0.5e-2147483648])"),
     kUnsupportedSET},
};
INSTANTIATE_TEST_SUITE_P(numbers, cliTest, ::testing::ValuesIn(kNumbers), caseName);

const cliCase kAddresses[] = {
    {"spacesAround", {}, requestWith(R"("  192.168.1.20 ")"), kUnsupportedSET},
    {"lineBreakAround", {}, requestWith(R"("\n192.168.1.20\r\n")"), kUnsupportedSET},
    {"mapped", {}, requestWith(R"("::ffff:192.168.1.20")"), kUnsupportedSET},
    {"uniqueLocal", {}, requestWith(R"("fd00::5")"), kUnsupportedSET},
    {"uniqueLocalLongForm", {}, requestWith(R"("FD00:0:0:0:0:0:0:5")"), kUnsupportedSET},
    {"loopbackV4", {}, requestWith(R"("127.0.0.1")"), kUnsupportedSET},
    {"loopbackV6", {}, requestWith(R"("::1")"), kUnsupportedSET},
    {"linkLocalV4", {}, requestWith(R"("169.254.3.4")"), kUnsupportedSET},
    {"linkLocalV6Zone", {}, requestWith(R"("fe80::1%eth0")"), kUnsupportedSET},
    // The zone name is looked up before the driver confines itself: the
    // connection is tried (the loopback interface has no link-local route).
    {"linkLocalV6ZoneNameLookedUp", {}, requestWith(R"("fe80::1%lo")", R"("operation":"probe")"),
     failureDocument("camera connection failed: network is unreachable")},
    {"public", {}, requestWith(R"("8.8.8.8")"), kNotLocal},
    {"sharedAddressSpace", {}, requestWith(R"("100.64.0.1")"), kNotLocal},
    {"unspecifiedV4", {}, requestWith(R"("0.0.0.0")"), kNotLocal},
    {"unspecifiedV6", {}, requestWith(R"("::")"), kNotLocal},
    {"multicast", {}, requestWith(R"("224.0.0.1")"), kNotLocal},
    {"broadcast", {}, requestWith(R"("255.255.255.255")"), kNotLocal},
    {"mappedPublic", {}, requestWith(R"("::ffff:8.8.8.8")"), kNotLocal},
    {"empty", {}, requestWith(R"("")"), kNotAnAddress},
    {"hostName", {}, requestWith(R"("camera.local")"), kNotAnAddress},
    {"withPort", {}, requestWith(R"("192.168.1.20:443")"), kNotAnAddress},
    {"bracketed", {}, requestWith(R"("[fd00::5]")"), kNotAnAddress},
    {"leadingZeros", {}, requestWith(R"("192.168.001.020")"), kNotAnAddress},
    {"emptyZone", {}, requestWith(R"("fe80::1%")"), kNotAnAddress},
    {"zoneWithLineBreak", {}, requestWith(R"("fe80::1%eth0\r\nX: y")"), kNotAnAddress},
    {"nulAfterAddress", {}, requestWith(R"("10.0.0.1\u0000")"), kNotAnAddress},
};
INSTANTIATE_TEST_SUITE_P(addresses, cliTest, ::testing::ValuesIn(kAddresses), caseName);

const cliCase kCredentials[] = {
    {"badAddressBeforeEmptyPassword", {}, R"({"host":"8.8.8.8","username":"admin","password":"","operation":"set"})",
     kNotLocal},
    {"noAddressBeforeCredentials", {}, R"({"operation":"probe"})", kNotAnAddress},
    {"emptyPassword", {}, R"({"host":"10.0.0.1","username":"admin","password":"","operation":"set"})", kNoCredentials},
    {"missingUsername", {}, R"({"host":"10.0.0.1","password":"secret","operation":"probe"})", kNoCredentials},
    {"credentialsBeforeOperation", {}, R"({"host":"10.0.0.1","username":"admin","operation":"SET"})", kNoCredentials},
};
INSTANTIATE_TEST_SUITE_P(credentials, cliTest, ::testing::ValuesIn(kCredentials), caseName);

const cliCase kOperations[] = {
    {"capitalSet", {}, requestWith(R"("10.0.0.1")"), kUnsupportedSET},
    {"capitalSetWithoutHost", {}, requestWith(R"("")"), kNotAnAddress},
    {"emptyOperation", {}, requestWith(R"("10.0.0.1")", R"("operation":"")"),
     failureDocument(R"(unsupported operation "")")},
    {"missingOperation", {}, requestWith(R"("10.0.0.1")", R"("control":"led")"),
     failureDocument(R"(unsupported operation "")")},
    {"operationNotTrimmed", {}, requestWith(R"("10.0.0.1")", R"("operation":" probe")"),
     failureDocument(R"(unsupported operation " probe")")},
    {"operationQuotesEscaped", {}, requestWith(R"("10.0.0.1")", R"("operation":"a\"b\\c")"),
     failureDocument(R"(unsupported operation "a\"b\\c")")},
    {"operationControlCharacters", {}, requestWith(R"("10.0.0.1")", R"("operation":"se\nt\t")"),
     failureDocument(R"(unsupported operation "se\nt\t")")},
    {"operationMarkupEscaped", {}, requestWith(R"("10.0.0.1")", R"("operation":"<set>&")"),
     failureDocument(R"(unsupported operation "<set>&")")},
    {"operationNonAsciiKept", {}, requestWith(R"("10.0.0.1")", R"("operation":"s\u00e9t")"),
     failureDocument("unsupported operation \"s\xC3\xA9t\"")},
    // The reader has replaced each invalid byte by U+FFFD before the quoting.
    {"operationInvalidUtf8", {}, requestWith(R"("10.0.0.1")", "\"operation\":\"s\xFF\xFEt\""),
     failureDocument("unsupported operation \"s\xEF\xBF\xBD\xEF\xBF\xBDt\"")},
};
INSTANTIATE_TEST_SUITE_P(operations, cliTest, ::testing::ValuesIn(kOperations), caseName);

// The failure document with the trace of a run that failed before any
// request: an empty list.
std::string tracedFailure(std::string_view text) {
  std::string document = failureDocument(text);
  return document.insert(document.size() - 2, R"(,"trace":[])");
}

const std::string kNotATraceFlag = failureDocument("invalid request: trace must be true or false");

// "trace": the same key rules as every member, only true turns it on, and
// once on every document carries it, even of a run that sent nothing.
const cliCase kTrace[] = {
    {"traceOne", {}, requestWith(R"("10.0.0.1")", R"("operation":"SET","trace":1)"), kNotATraceFlag},
    {"traceText", {}, requestWith(R"("10.0.0.1")", R"("operation":"SET","trace":"yes")"), kNotATraceFlag},
    {"traceTextTrue", {}, requestWith(R"("10.0.0.1")", R"("operation":"SET","trace":"true")"), kNotATraceFlag},
    {"traceList", {}, requestWith(R"("10.0.0.1")", R"("operation":"SET","trace":[true])"), kNotATraceFlag},
    {"traceLaterWrongWins", {}, requestWith(R"("10.0.0.1")", R"("operation":"SET","trace":true,"Trace":0)"),
     kNotATraceFlag},
    // A mistyped text member is reported before it; the numeric rule after it.
    {"traceAfterTextFieldTypes", {}, R"({"trace":1,"host":5})",
     failureDocument(R"(invalid request: cannot read number into field "host" of type string)")},
    {"traceBeforeNumericValue", {}, requestWith(R"("10.0.0.1")", R"("operation":"SET","value":1.5,"trace":"x")"),
     kNotATraceFlag},
    {"traceFalse", {}, requestWith(R"("10.0.0.1")", R"("operation":"SET","trace":false)"), kUnsupportedSET},
    {"traceNull", {}, requestWith(R"("10.0.0.1")", R"("operation":"SET","trace":null)"), kUnsupportedSET},
    {"traceLaterFalseWins", {}, requestWith(R"("10.0.0.1")", R"("operation":"SET","trace":true,"TRACE":false)"),
     kUnsupportedSET},
    {"traceCapitals", {}, requestWith(R"("10.0.0.1")", R"("operation":"SET","TRACE":true)"),
     tracedFailure(R"(unsupported operation "SET")")},
    {"traceLaterTrueReplacesWrong", {}, requestWith(R"("10.0.0.1")", R"("operation":"SET","trace":1,"tRaCe":true)"),
     tracedFailure(R"(unsupported operation "SET")")},
    {"traceOnNumericValue", {}, requestWith(R"("10.0.0.1")", R"("operation":"probe","value":1.5,"trace":true)"),
     tracedFailure(R"(invalid numeric value: parsing "1.5": invalid syntax)")},
    {"traceOnAddress", {}, requestWith(R"("8.8.8.8")", R"("operation":"probe","trace":true)"),
     tracedFailure("camera host must be a private or link-local IP address")},
    {"traceOnCredentials", {}, R"({"host":"10.0.0.1","trace":true})",
     tracedFailure("camera-local username and password are required")},
};
INSTANTIATE_TEST_SUITE_P(trace, cliTest, ::testing::ValuesIn(kTrace), caseName);

// Inputs built to exhaust a careless reader: size, depth, NUL bytes.
std::vector<cliCase> hostileCases() {
  std::string closesAfterLimit = R"({"host":"10.0.0.1","username":"admin","password":"secret","operation":"SET","x":")" +
                                 std::string(65536, 'a') + "\"}";
  std::string closesEarly = requestWith(R"("8.8.8.8")");
  closesEarly += std::string(70000 - closesEarly.size(), ' ');
  std::string deepInsideLimit = requestWith(R"("10.0.0.1")", R"("operation":"SET","value":)" +
                                                                 std::string(30000, '[') + std::string(30000, ']'));
  std::string deepBeyondLimit = R"({"value":)" + std::string(100000, '[');
  std::string hugeHost = R"({"host":")" + std::string(65000, '1') + R"(","username":"admin","password":"secret"})";
  return {
      {"objectClosingAfterTheLimit", {}, closesAfterLimit, kUnexpectedEnd},
      {"oversizedInputClosingEarly", {}, closesEarly, kNotLocal},
      {"deepNestingBeyondLimit", {}, deepBeyondLimit, kInvalidRequest, true},
      {"hugeHost", {}, hugeHost, kNotAnAddress},
      {"rawNulInString", {}, std::string(R"({"host":"10.0.0.1)") + '\0' + R"("})", kInvalidRequest, true},
      {"rawNulBetweenMembers", {}, std::string(R"({"host":"10.0.0.1",)") + '\0' + "}", kInvalidRequest, true},
      {"onlyNulBytes", {}, std::string(16, '\0'), kInvalidRequest, true},
      {"deepNestingInsideLimit", {}, deepInsideLimit, "{\"error\":\"", true},
  };
}
INSTANTIATE_TEST_SUITE_P(hostile, cliTest, ::testing::ValuesIn(hostileCases()), caseName);

// The caller may keep its end of standard input open after the request; the
// run ends once the object is complete, and --version never waits for input.
TEST(cliPipesTest, finishesWhileInputStaysOpen) {
  const cliCase cases[] = {
      {"requestThenOpenPipe", {}, requestWith(R"("10.0.0.1")"), kUnsupportedSET},
      {"versionWithOpenPipe", {"--version"}, "", kVersionLine, false, 0},
      {"nullThenOpenPipe", {}, "null", kNotAnAddress},
  };
  for (const cliCase& c : cases) {
    SCOPED_TRACE(c.name);
    runOutcome got = runDriver(c.input, c.args, 10s, {.keepInputOpen = true});
    expectOutcome(c, got);
  }
}

// Nobody reading standard output must not kill the run with SIGPIPE.
TEST(cliPipesTest, survivesClosedOutput) {
  runOutcome failing = runDriver(requestWith(R"("10.0.0.1")"), {}, 10s, {.closeOutput = true});
  EXPECT_FALSE(failing.timedOut);
  EXPECT_EQ(failing.status, 1);
  EXPECT_EQ(failing.err, "");
  runOutcome version = runDriver("", {"--version"}, 10s, {.closeOutput = true});
  EXPECT_FALSE(version.timedOut);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
}

// Operations that need a camera, against a loopback address where nothing
// listens (the tests that serve port 443 each take an address of their own):
// one failure document, status 1, nothing on standard error, well before the
// 8-second limit since the connection is refused at once.
TEST(cliUnreachableTest, cameraOperationsFailWithOneDocument) {
  const std::string rests[] = {
      R"("operation":"probe")",
      R"("operation":"state")",
      R"("operation":"set","control":"led","value":true)",
      // The control is checked only after the login, so the login error wins.
      R"("operation":"set","control":"no such control")",
  };
  for (const auto& rest : rests) {
    SCOPED_TRACE(rest);
    runOutcome got = runDriver(requestWith(R"("127.77.41.10")", rest), {}, 30s);
    EXPECT_FALSE(got.timedOut);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, "");
    EXPECT_TRUE(got.out.starts_with("{\"error\":\"")) << got.out;
    EXPECT_TRUE(got.out.ends_with("\",\"ok\":false}\n")) << got.out;
    EXPECT_EQ(got.out.find('\n'), got.out.size() - 1);
    EXPECT_EQ(got.out.find("unsupported Tapo control"), std::string::npos) << got.out;
    EXPECT_LT(got.elapsed, 10s);
  }
}

// The program is shipped as one static executable: no program interpreter
// (dynamic loader) in its ELF program headers. A static-pie binary keeps a
// dynamic section for its own relocations, so only the interpreter counts.
// The 32-bit form is armhf's (the ARM pass runs the cross-built driver).
template <class Header, class ProgramHeader>
void expectNoInterpreter(int fd) {
  Header header{};
  ASSERT_EQ(pread(fd, &header, sizeof header, 0), static_cast<ssize_t>(sizeof header));
  for (int i = 0; i < header.e_phnum; ++i) {
    ProgramHeader program{};
    ASSERT_EQ(pread(fd, &program, sizeof program, static_cast<off_t>(header.e_phoff + i * header.e_phentsize)),
              static_cast<ssize_t>(sizeof program));
    EXPECT_NE(program.p_type, static_cast<decltype(program.p_type)>(PT_INTERP)) << "program interpreter present";
  }
}

TEST(cliBinaryTest, isStatic) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer build links the program dynamically";
#endif
  int fd = open(driverPath().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  unsigned char ident[EI_NIDENT]{};
  ASSERT_EQ(pread(fd, ident, sizeof ident, 0), static_cast<ssize_t>(sizeof ident));
  ASSERT_EQ(std::memcmp(ident, ELFMAG, SELFMAG), 0);
  if (ident[EI_CLASS] == ELFCLASS32) {
    expectNoInterpreter<Elf32_Ehdr, Elf32_Phdr>(fd);
  } else {
    ASSERT_EQ(ident[EI_CLASS], ELFCLASS64);
    expectNoInterpreter<Elf64_Ehdr, Elf64_Phdr>(fd);
  }
  close(fd);
}

}  // namespace
}  // namespace brindlecap::testing
