// The trace read with Boost.JSON and compared member by member.
#include "tests/support/trace_check.h"

#include "tests/support/digests.h"
#include "tests/support/simulator.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <set>

namespace brindlecap::testing {
namespace {

// Checks the trace the driver prints against what the simulated camera recorded. The printed text
// is either parsed for its "trace" list or scanned as text to cut that member out. The parsed list
// then goes through a shape check, entry by entry, and the comparison with the records runs that
// shape check first. After that it pairs entry i with record i, so both lists must be in request
// order. The purpose expected of an entry is derived from the record's own fields, and a record
// that gives none is held to be the repeat of the entry before it.
const boost::json::object* documentOf(std::string_view out, boost::json::value& holder) {
  boost::system::error_code ec;
  holder = boost::json::parse(out, ec);
  if (ec || !holder.is_object()) {
    ADD_FAILURE() << "not one JSON object: " << out;
    return nullptr;
  }
  // Points into holder, so the caller's value must outlive every use of the result.
  return &holder.as_object();
}

// Boost.JSON keeps a number written with a fraction or an exponent as a double, so 3.0 has to
// count as whole here, while 3.5 truncates to 3 and no longer equals itself.
bool isWhole(const boost::json::value& v) {
  if (v.is_int64() || v.is_uint64()) return true;
  return v.is_double() && v.as_double() == static_cast<double>(static_cast<int64_t>(v.as_double()));
}

int64_t whole(const boost::json::value& v) {
  if (v.is_int64()) return v.as_int64();
  if (v.is_uint64()) return static_cast<int64_t>(v.as_uint64());
  return static_cast<int64_t>(v.as_double());
}

// A missing member and one that is not a string both come back as "", so a comparison with the
// expected text fails instead of throwing.
std::string text(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
}

}  // namespace

boost::json::array traceOf(std::string_view out) {
  boost::json::value holder;
  const auto* doc = documentOf(out, holder);
  if (doc == nullptr) return {};
  const auto* trace = doc->if_contains("trace");
  if (trace == nullptr || !trace->is_array()) {
    ADD_FAILURE() << "no trace list: " << out;
    return {};
  }
  // The array is copied out, because holder and everything in it end with this function.
  return trace->as_array();
}

std::string withoutTrace(std::string_view out) {
  // Cut out of the text as printed, so that the rest keeps the driver's own
  // escapes: the top-level ',"trace":' and the list after it.
  int depth = 0;
  // Brackets and commas inside strings must not count, so the scan tracks whether it is in one.
  bool inString = false;
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (inString) {
      // Steps over the escaped character, so that \" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '{' || c == '[') ++depth;
    else if (c == '}' || c == ']') --depth;
    else if (c == ',' && depth == 1 && out.substr(i + 1).starts_with("\"trace\":[")) {
      // The comma is at i and "trace": takes the eight characters after it. In
      // {"ok":true,"trace":[{}],"x":1} the comma is at 10 and the bracket at 19.
      size_t end = i + 9;  // at the list's "["
      // The list's own bracket raises this to 1, so it returns to 0 only at the bracket that
      // closes the list. For [{}] it runs 1, 2, 1, 0.
      int inner = 0;
      bool quoted = false;
      for (; end < out.size(); ++end) {
        const char d = out[end];
        if (quoted) {
          if (d == '\\') ++end;
          else if (d == '"') quoted = false;
        } else if (d == '"') {
          quoted = true;
        } else if (d == '[' || d == '{') {
          ++inner;
        } else if ((d == ']' || d == '}') && --inner == 0) {
          break;
        }
      }
      // The comma before the member goes with it and the one after stays, so the example above
      // becomes {"ok":true,"x":1}.
      return std::string(out.substr(0, i)) + std::string(out.substr(end + 1));
    }
  }
  ADD_FAILURE() << "no trace member: " << out;
  return std::string(out);
}

// The fields are asked in a fixed order and the first known value decides: login, secure_step,
// tpap_step, then the presence of camera_methods, whatever that list holds.
std::string recordedPurpose(const boost::json::object& record) {
  const std::string login = recordText(record, "login");
  if (login == "negotiation") return "negotiation";
  if (login == "legacy") return "legacy_login";
  const std::string secure = recordText(record, "secure_step");
  if (secure == "challenge") return "secure_challenge";
  if (secure == "login") return "secure_login";
  if (secure == "request") return "command";
  const std::string tpap = recordText(record, "tpap_step");
  if (tpap == "discover" || tpap == "pake_register" || tpap == "pake_share") return tpap;
  if (tpap == "frame") return "command";
  if (record.contains("camera_methods")) return "command";
  return {};
}

// A failed ASSERT leaves this function at once, so the entries after it go unchecked. The ASSERTs
// stand before the accesses that rely on them.
void expectTraceShape(const boost::json::array& trace) {
  static const std::set<std::string> kMembers = {"bytes_received", "bytes_sent", "camera_method", "cipher",
                                                 "duration_ms",    "error",      "error_code",    "hop",
                                                 "purpose",        "status",     "tls_version"};
  for (size_t i = 0; i < trace.size(); ++i) {
    SCOPED_TRACE("trace entry " + std::to_string(i) + ": " + boost::json::serialize(trace[i]));
    ASSERT_TRUE(trace[i].is_object());
    const auto& entry = trace[i].as_object();
    for (const auto& member : entry) EXPECT_TRUE(kMembers.contains(std::string(member.key()))) << member.key();
    ASSERT_TRUE(entry.contains("purpose") && entry.at("purpose").is_string());
    EXPECT_FALSE(entry.at("purpose").as_string().empty());
    for (const char* key : {"hop", "bytes_sent", "bytes_received"}) {
      ASSERT_TRUE(entry.contains(key) && isWhole(entry.at(key))) << key;
      // Hops count from 1 and byte counts from 0. The string_view makes this compare the text, not
      // the pointers.
      EXPECT_GE(whole(entry.at(key)), std::string_view(key) == "hop" ? 1 : 0) << key;
    }
    ASSERT_TRUE(entry.contains("duration_ms") && entry.at("duration_ms").is_number());
    EXPECT_GE(entry.at("duration_ms").to_number<double>(), 0.0);
    for (const char* key : {"camera_method", "tls_version", "cipher", "error"}) {
      if (const auto* v = entry.if_contains(key)) {
        EXPECT_TRUE(v->is_string() && !v->as_string().empty()) << key;
      }
    }
    // Both come from a completed handshake, so one without the other is an error.
    EXPECT_EQ(entry.contains("tls_version"), entry.contains("cipher"));
    if (const auto* v = entry.if_contains("status")) {
      ASSERT_TRUE(isWhole(*v));
      EXPECT_GE(whole(*v), 100);
      EXPECT_LE(whole(*v), 599);
    }
    if (const auto* v = entry.if_contains("error_code")) {
      EXPECT_TRUE(isWhole(*v));
    }
    EXPECT_EQ(entry.contains("camera_method"), text(entry, "purpose") == "command");
  }
}

void expectTraceOfRecords(const boost::json::array& trace, const std::vector<boost::json::object>& records) {
  expectTraceShape(trace);
  // The loop indexes records by the trace's position, so unequal sizes must stop here.
  ASSERT_EQ(trace.size(), records.size());
  for (size_t i = 0; i < trace.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i) + ": " + boost::json::serialize(trace[i]));
    const auto& entry = trace[i].as_object();
    const auto& record = records[i];
    const std::string purpose = recordedPurpose(record);
    if (purpose.empty()) {
      // The first request has no entry before it to repeat.
      ASSERT_GT(i, 0u);
      const auto& before = trace[i - 1].as_object();
      EXPECT_EQ(text(entry, "purpose"), text(before, "purpose"));
      EXPECT_EQ(whole(entry.at("hop")), whole(before.at("hop")) + 1);
    } else {
      EXPECT_EQ(text(entry, "purpose"), purpose);
      EXPECT_EQ(whole(entry.at("hop")), 1);
    }
    // Only a record with exactly one method settles which name the entry must carry.
    if (const auto* methods = record.if_contains("camera_methods");
        methods != nullptr && methods->is_array() && methods->as_array().size() == 1) {
      EXPECT_EQ(text(entry, "camera_method"), methods->as_array()[0].as_string());
    }
    // The record holds the body in base64, so it is decoded before its size is compared.
    EXPECT_EQ(whole(entry.at("bytes_sent")),
              static_cast<int64_t>(bytesOfBase64(recordText(record, "body_base64")).size()));
    // The camera read the request, so the handshake was complete.
    EXPECT_TRUE(entry.contains("tls_version"));
  }
}

}  // namespace brindlecap::testing
