// Where requests go: the authority, the dialled endpoint and the request
// targets of redirects.
#include "brindlecap/protocol/https.h"
#include "brindlecap/protocol/https_parts.h"
#include "brindlecap/text/text.h"

#include <boost/url/grammar/error.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <net/if.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

namespace brindlecap {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void percentEncode(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xf];
}

bool isAsciiAlpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool isAsciiAlnum(unsigned char c) { return isAsciiAlpha(c) || (c >= '0' && c <= '9'); }

bool isUnreserved(unsigned char c) { return isAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// What Boost.URL is given: every "%" as "%25", and every byte the URL
// grammar never allows (space, bytes above 0x7e, "\"<>\\^`{|}") as its
// triplet; in our own target, which is all path and query, "#", "[" and "]"
// as well. So resolving can neither decode nor normalise an escape that was
// there (Boost.URL 1.81 decodes "%2F" into a path separator, for one), and
// unescaped() gives the bytes back as they were.
bool escapedForParsing(unsigned char c, bool base) {
  if (c == '%' || c == ' ' || c > 0x7e) return true;
  if (std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos) return true;
  return base && (c == '#' || c == '[' || c == ']');
}

std::string escaped(std::string_view text, bool base) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (escapedForParsing(c, base)) percentEncode(out, c);
    else out += static_cast<char>(c);
  }
  return out;
}

std::string unescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    int high = 0, low = 0;
    if (text[i] == '%' && i + 2 < text.size() && (high = text::hexDigitValue(text[i + 1])) >= 0 &&
        (low = text::hexDigitValue(text[i + 2])) >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::unexpected<failure> invalidLocation(const boost::system::error_code& ec) {
  return failWith("camera redirect location is not a valid URL: " + plainErrorText(ec.message()));
}

}  // namespace

std::string authorityOf(std::string_view host) {
  if (host.find(':') == std::string_view::npos) return std::string(host) + ":" + std::to_string(kCameraPort);
  std::string out = "[";
  size_t percent = host.find('%');
  out.append(host.substr(0, percent));
  if (percent != std::string_view::npos) {
    out += "%25";
    for (unsigned char c : host.substr(percent + 1)) {
      if (isUnreserved(c)) out += static_cast<char>(c);
      else percentEncode(out, c);
    }
  }
  out += "]:" + std::to_string(kCameraPort);
  return out;
}

result<boost::asio::ip::tcp::endpoint> cameraEndpoint(std::string_view host) {
  size_t percent = host.find('%');
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(host.substr(0, percent)), ec);
  if (ec) return failWith("camera host must be an IP address");
  if (percent != std::string_view::npos && address.is_v6()) {
    std::string zone(host.substr(percent + 1));
    uint64_t index = 0;
    if (!zone.empty() && std::all_of(zone.begin(), zone.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      // Ten digits fit 64 bits on every architecture (std::stoul threw for
      // ten digits above 32 bits where long is 32 bits wide).
      if (zone.size() <= 10) std::from_chars(zone.data(), zone.data() + zone.size(), index);
      if (index > 0xffffffffU) index = 0;
    } else if (!zone.empty()) {
      index = if_nametoindex(zone.c_str());
    }
    if (index == 0) return failWith("camera address zone names no network interface");
    auto v6 = address.to_v6();
    v6.scope_id(static_cast<unsigned int>(index));
    address = v6;
  }
  return boost::asio::ip::tcp::endpoint(address, kCameraPort);
}

result<std::string> wireTarget(std::string_view target) {
  std::string out;
  out.reserve(target.size());
  for (unsigned char c : target) {
    if (c < 0x20 || c == 0x7f) return failWith("camera request path holds a control character");
    if (c == ' ' || c > 0x7e) percentEncode(out, c);
    else out += static_cast<char>(c);
  }
  return out;
}

result<std::string> redirectTarget(std::string_view current, std::string_view location) {
  // A fragment never goes to the server.
  location = location.substr(0, location.find('#'));
  for (unsigned char c : location)
    if (c < 0x20 || c == 0x7f) return failWith("camera request path holds a control character");
  try {
    // Only the path and query of the result are kept, so the base's
    // authority is a placeholder.
    const std::string baseText = "https://camera" + escaped(current, true);
    auto base = boost::urls::parse_uri(baseText);
    if (!base) return invalidLocation(base.error());
    const std::string reference = escaped(location, false);
    auto ref = boost::urls::parse_uri_reference(reference);
    if (!ref) return invalidLocation(ref.error());
    // Boost.URL 1.81 takes "https://h:xx/" for host "h", an empty port and
    // the path "xx/"; after an authority a path is empty or begins with "/".
    if (ref->has_authority() && !ref->encoded_path().empty() && !ref->encoded_path().starts_with('/'))
      return invalidLocation(boost::urls::grammar::error::invalid);
    boost::urls::url resolved;
    auto done = boost::urls::resolve(*base, *ref, resolved);
    if (!done) return invalidLocation(done.error());

    std::string path(resolved.encoded_path().data(), resolved.encoded_path().size());
    if (!path.starts_with('/')) path.insert(path.begin(), '/');
    // RFC 3986 section 5.2.4 drops ".." segments that would climb above the
    // root; Boost.URL 1.81 keeps them.
    for (;;) {
      if (path.starts_with("/../")) path.erase(0, 3);
      else if (path == "/..") path = "/";
      else break;
    }
    if (resolved.has_query()) {
      path += '?';
      path.append(resolved.encoded_query().data(), resolved.encoded_query().size());
    }
    return wireTarget(unescaped(path));
  } catch (const std::exception& e) {
    return failWith("camera redirect location is not a valid URL: " + plainErrorText(e.what()));
  }
}

}  // namespace brindlecap
