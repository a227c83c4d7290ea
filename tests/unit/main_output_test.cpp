// The set and failure documents as they are printed.
#include "brindlecap/main/output.h"

#include "brindlecap/json/reader.h"
#include "brindlecap/json/writer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brindlecap {
namespace {

// The camera's answer and the part of it that execute returns.
json::answerPart resultOf(std::string_view answer) {
  auto read = json::readAnswer(answer);
  EXPECT_TRUE(read) << read.error().message;
  const uint32_t node = read->root().member("result").node();
  return json::answerPart{*read, node};
}

const wireTrace kNoRequests;

TEST(outputDocumentTest, exactBytes) {
  struct documentCase {
    const char* name;
    json::object document;
    const char* want;
  };
  const documentCase cases[] = {
      // No inner result is null, not an empty object.
      {"setWithoutResult", setDocument("led", std::nullopt), R"({"control":"led","ok":true,"result":null})"},
      {"setWithEmptyResult", setDocument("led", resultOf(R"({"result":{}})")), R"({"control":"led","ok":true,"result":{}})"},
      {"setKeepsControlAsReceived", setDocument(" LED ", resultOf(R"({"result":{"b":1,"a":"<x>"}})")),
       R"({"control":" LED ","ok":true,"result":{"a":"\u003cx\u003e","b":1}})"},
      {"failure", failureDocument("camera returned error -40401"), R"({"error":"camera returned error -40401","ok":false})"},
      {"failureWithQuotes", failureDocument("unsupported operation \"SET\""),
       R"({"error":"unsupported operation \"SET\"","ok":false})"},
      // The trace is one more member in its place among the others.
      {"untracedUnchanged", withTrace(failureDocument("x"), nullptr), R"({"error":"x","ok":false})"},
      {"tracedBeforeAnyRequest", withTrace(failureDocument("x"), &kNoRequests), R"({"error":"x","ok":false,"trace":[]})"},
      {"tracedSet", withTrace(setDocument("led", std::nullopt), &kNoRequests),
       R"({"control":"led","ok":true,"result":null,"trace":[]})"},
      {"tracedProbeBeforeTransport",
       withTrace(json::object{{"state", json::object{}}, {"transport", "legacy"}}, &kNoRequests),
       R"({"state":{},"trace":[],"transport":"legacy"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json::write(c.document), c.want);
  }
}

// Which failures end the run with the out-of-memory document: those marked
// so, and the libraries' own words for it wherever they stand in the text.
TEST(outputDocumentTest, failuresThatRanOutOfMemory) {
  const struct {
    failure f;
    bool outOfMemory;
  } cases[] = {
      {outOfMemory().error(), true},
      {failure{"camera TLS handshake failed: malloc failure (SSL routines)", std::nullopt}, true},
      {failure{"camera TLS setup failed: malloc failure", std::nullopt}, true},
      {failure{"camera connection failed: cannot allocate memory", std::nullopt}, true},
      {failure{"camera returned invalid JSON", std::nullopt}, false},
      {failure{"camera returned error -40106: getLdc is unsupported or failed", std::nullopt}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.f.message);
    EXPECT_EQ(ranOutOfMemory(c.f), c.outOfMemory);
  }
  EXPECT_EQ(json::write(failureDocument(outOfMemory().error().message)), R"({"error":"out of memory","ok":false})");
}

}  // namespace
}  // namespace brindlecap
