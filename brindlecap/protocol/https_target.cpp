// Where requests go: the authority, the dialled endpoint and the request
// targets of redirects.
#include "brindlecap/protocol/https_parts.h"

#include <algorithm>
#include <string>

#include <net/if.h>

#include "brindlecap/protocol/https.h"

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

// RFC 3986 section 5.2.4.
std::string withoutDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      auto cut = out.rfind('/');
      out.erase(cut == std::string::npos ? 0 : cut);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      size_t end = in.find('/', 1);
      if (end == std::string_view::npos) end = in.size();
      out.append(in.substr(0, end));
      in.remove_prefix(end);
    }
  }
  return out;
}

// The part of an absolute or network-path reference after its authority.
std::string_view afterAuthority(std::string_view ref) {
  ref.remove_prefix(2);
  size_t end = ref.find_first_of("/?");
  return end == std::string_view::npos ? std::string_view() : ref.substr(end);
}

bool hasScheme(std::string_view ref) {
  size_t colon = ref.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAsciiAlpha(static_cast<unsigned char>(ref[0])))
    return false;
  return std::all_of(ref.begin(), ref.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
    return isAsciiAlnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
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
    unsigned long index = 0;
    if (!zone.empty() && std::all_of(zone.begin(), zone.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      index = zone.size() <= 10 ? std::stoul(zone) : 0;
      if (index > 0xffffffffUL) index = 0;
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
  location = location.substr(0, location.find('#'));
  std::string_view ref = location;
  // With a scheme or an authority the reference names its whole path, which
  // is then taken from the root whatever host it names.
  bool absolute = false;
  if (hasScheme(ref)) {
    ref.remove_prefix(ref.find(':') + 1);
    absolute = true;
  }
  if (ref.starts_with("//")) {
    ref = afterAuthority(ref);
    absolute = true;
  }

  std::string_view currentPath = current.substr(0, current.find('?'));
  std::string path;
  std::string_view query;
  size_t q = ref.find('?');
  std::string_view refPath = ref.substr(0, q);
  if (q != std::string_view::npos) query = ref.substr(q);

  if (absolute || refPath.starts_with("/")) {
    path = withoutDotSegments(refPath);
  } else if (refPath.empty()) {
    // A reference of only a query (or nothing) keeps the current path.
    path = currentPath;
    if (q == std::string_view::npos) query = current.substr(std::min(current.size(), currentPath.size()));
  } else {
    size_t slash = currentPath.rfind('/');
    std::string merged(slash == std::string_view::npos ? std::string_view("/") : currentPath.substr(0, slash + 1));
    merged.append(refPath);
    path = withoutDotSegments(merged);
  }
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  path.append(query);
  return wireTarget(path);
}

}  // namespace brindlecap
