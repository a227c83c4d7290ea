// The set and failure documents as they are printed.
#include "brindlecap/main/output.h"

#include "brindlecap/json/writer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brindlecap {
namespace {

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
      {"setWithEmptyResult", setDocument("led", json::object{}), R"({"control":"led","ok":true,"result":{}})"},
      {"setKeepsControlAsReceived", setDocument(" LED ", json::object{{"b", 1}, {"a", "<x>"}}),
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

}  // namespace
}  // namespace brindlecap
