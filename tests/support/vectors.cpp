// Reading the published vector files with Boost.JSON. Boost.JSON's compiled
// parts are built here, once for the whole test support library, whose other
// files use its headers too.
#include "tests/support/vectors.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace brindlecap::testing {
namespace {

// <root>/tests/support/vectors.cpp → <root>/tests/vectors.
std::filesystem::path vectorFolder() {
  // The path is fixed when this file is compiled, so the source tree must still be there when the
  // tests run.
  std::filesystem::path here(__FILE__);
  return here.parent_path().parent_path() / "vectors";
}

}  // namespace

boost::json::value loadVectors(std::string_view fileName) {
  std::filesystem::path path = vectorFolder() / std::string(fileName);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot open " << path;
    // Becomes a JSON null, which vectorCases then reports as having no cases.
    return nullptr;
  }
  std::stringstream text;
  text << in.rdbuf();
  boost::system::error_code ec;
  boost::json::value parsed = boost::json::parse(text.str(), ec);
  if (ec) {
    ADD_FAILURE() << "cannot parse " << path << ": " << ec.message();
    return nullptr;
  }
  return parsed;
}

boost::json::array vectorCases(std::string_view fileName) {
  boost::json::value all = loadVectors(fileName);
  const boost::json::object* top = all.if_object();
  const boost::json::value* cases = top != nullptr ? top->if_contains("cases") : nullptr;
  if (cases == nullptr || !cases->is_array()) {
    ADD_FAILURE() << fileName << " has no cases";
    return {};
  }
  // Copies the list, since the parsed document ends with this function.
  return cases->as_array();
}

bytes hexBytes(std::string_view hex) {
  // Gives -1 for a character that is no hex digit, which the loop tests before it combines the
  // pair.
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  bytes out;
  if (hex.size() % 2 != 0) {
    ADD_FAILURE() << "odd hex length: " << hex;
    return out;
  }
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = digit(hex[i]);
    int lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      ADD_FAILURE() << "bad hex: " << hex;
      // Drops the bytes decoded so far, so malformed text gives an empty result and not a partial
      // one.
      return {};
    }
    // The first digit is the high half: "2b" gives 2 * 16 + 11 = 43.
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

std::string caseText(const boost::json::value& item, std::string_view key) {
  const boost::json::object* object = item.if_object();
  const boost::json::value* member = object != nullptr ? object->if_contains(key) : nullptr;
  if (member == nullptr || !member->is_string()) return {};
  return std::string(member->as_string());
}

bytes patternBytes(size_t n, uint8_t seed) {
  bytes out(n);
  // i * 13 alone would repeat every 256 bytes. The i >> 8 term shifts each further run by one, so
  // byte 0 is seed and byte 256 is seed + 1.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
  return out;
}

}  // namespace brindlecap::testing
