// Boost.JSON's escaping with the driver's additions, and the three fixed
// shapes around it.
#include "tests/support/documents.h"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include <utility>

namespace brindlecap::testing {

std::string jsonText(std::string_view text) {
  // Boost.JSON escapes quotes, backslashes and control characters as the
  // driver does; the driver also escapes these, which Boost.JSON keeps raw.
  static constexpr std::pair<std::string_view, std::string_view> kAlsoEscaped[] = {
      {"<", "\\u003c"}, {">", "\\u003e"}, {"&", "\\u0026"}, {"\xE2\x80\xA8", "\\u2028"}, {"\xE2\x80\xA9", "\\u2029"}};
  std::string out = boost::json::serialize(boost::json::string(text));
  for (const auto& [raw, escaped] : kAlsoEscaped) {
    for (size_t at = 0; (at = out.find(raw, at)) != std::string::npos; at += escaped.size()) out.replace(at, raw.size(), escaped);
  }
  return out;
}

std::string failureDocument(std::string_view text) { return "{\"error\":" + jsonText(text) + ",\"ok\":false}\n"; }

std::string setDocument(std::string_view control, std::string_view resultJson) {
  return "{\"control\":" + jsonText(control) + ",\"ok\":true,\"result\":" + std::string(resultJson) + "}\n";
}

std::string envelopeBytes(std::string_view method, std::string_view params) {
  return R"({"method":"multipleRequest","params":{"requests":[{"method":")" + std::string(method) +
         R"(","params":)" + std::string(params) + "}]}}";
}

}  // namespace brindlecap::testing
