// A character-by-character escaper and the three fixed shapes around it.
#include "tests/support/documents.h"

namespace brindlecap::testing {

std::string jsonText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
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
