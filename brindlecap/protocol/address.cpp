// The camera address policy: a hand-written parser, so that exactly the forms
// the policy names are accepted whatever the C library's parser tolerates.
#include "brindlecap/protocol/address.h"

#include "brindlecap/crypto/hex.h"
#include "brindlecap/text/text.h"

#include <net/if.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace brindlecap {
namespace {

constexpr std::string_view kNotAnAddress = "camera host must be an IP address";
constexpr std::string_view kNotLocal = "camera host must be a private or link-local IP address";

using ipv4 = std::array<uint8_t, 4>;
using ipv6 = std::array<uint16_t, 8>;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Dotted decimal: exactly four parts of 0 to 255, no leading zeros, nothing
// else (no zone, no port).
std::optional<ipv4> parseIPv4(std::string_view s) {
  ipv4 out{};
  size_t pos = 0;
  for (size_t part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= s.size() || s[pos] != '.') return std::nullopt;
      ++pos;
    }
    size_t start = pos;
    unsigned n = 0;
    while (pos < s.size() && isDigit(s[pos]) && pos - start < 3) {
      n = n * 10 + static_cast<unsigned>(s[pos] - '0');
      ++pos;
    }
    size_t len = pos - start;
    if (len == 0 || n > 255) return std::nullopt;
    if (len > 1 && s[start] == '0') return std::nullopt;
    out[part] = static_cast<uint8_t>(n);
  }
  if (pos != s.size()) return std::nullopt;
  return out;
}

// Every text form of RFC 4291 section 2.2: eight groups of one to four hex
// digits, at most one "::" standing for one or more zero groups, and an
// optional dotted IPv4 tail in place of the last two groups.
std::optional<ipv6> parseIPv6(std::string_view s) {
  ipv6 groups{};
  int count = 0;
  int ellipsis = -1;
  size_t pos = 0;
  if (s.starts_with("::")) {
    ellipsis = 0;
    pos = 2;
  } else if (s.starts_with(":")) {
    return std::nullopt;
  }
  while (pos < s.size()) {
    if (count == 8) return std::nullopt;
    size_t start = pos;
    unsigned n = 0;
    while (pos < s.size() && pos - start < 5 && text::hexDigitValue(s[pos]) >= 0) {
      n = n * 16 + static_cast<unsigned>(text::hexDigitValue(s[pos]));
      ++pos;
    }
    size_t len = pos - start;
    if (pos < s.size() && s[pos] == '.') {
      // The IPv4 tail ends the address and fills two groups.
      if (count > 6) return std::nullopt;
      auto tail = parseIPv4(s.substr(start));
      if (!tail) return std::nullopt;
      groups[count++] = static_cast<uint16_t>((*tail)[0] << 8 | (*tail)[1]);
      groups[count++] = static_cast<uint16_t>((*tail)[2] << 8 | (*tail)[3]);
      pos = s.size();
      break;
    }
    if (len == 0 || len > 4) return std::nullopt;
    groups[count++] = static_cast<uint16_t>(n);
    if (pos == s.size()) break;
    if (s[pos] != ':') return std::nullopt;
    ++pos;
    if (pos < s.size() && s[pos] == ':') {
      if (ellipsis >= 0) return std::nullopt;
      ellipsis = count;
      ++pos;
    } else if (pos == s.size()) {
      return std::nullopt;  // a single trailing ":"
    }
  }
  if (ellipsis < 0) {
    if (count != 8) return std::nullopt;
    return groups;
  }
  if (count == 8) return std::nullopt;  // "::" must stand for at least one group
  ipv6 out{};
  int tail = count - ellipsis;
  for (int i = 0; i < ellipsis; ++i) out[i] = groups[i];
  for (int i = 0; i < tail; ++i) out[8 - tail + i] = groups[ellipsis + i];
  return out;
}

// Zone names go into the Host and Referer headers and, percent-encoded, into
// the request's authority. RFC 6874 allows unreserved characters there, which
// covers interface names and indexes; anything else (control characters above
// all) is refused rather than carried into a header.
bool validZone(std::string_view zone) {
  if (zone.empty()) return false;
  for (char c : zone) {
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '-' || c == '.' ||
                      c == '_' || c == '~';
    if (!unreserved) return false;
  }
  return true;
}

bool allowedIPv4(const ipv4& a) {
  if (a[0] == 10 || a[0] == 127) return true;
  if (a[0] == 172 && (a[1] & 0xf0) == 16) return true;
  if (a[0] == 192 && a[1] == 168) return true;
  return a[0] == 169 && a[1] == 254;
}

bool allowedIPv6(const ipv6& a) {
  if ((a[0] & 0xfe00) == 0xfc00) return true;  // unique local fc00::/7
  if ((a[0] & 0xffc0) == 0xfe80) return true;  // link-local unicast fe80::/10
  for (int i = 0; i < 7; ++i) {
    if (a[i] != 0) return false;
  }
  return a[7] == 1;  // ::1
}

std::string ipv4Text(const ipv4& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

// RFC 5952 section 4: lower-case hex without leading zeros, the longest run of
// two or more zero groups (the first of equal runs) written as "::".
std::string ipv6Text(const ipv6& a) {
  int bestStart = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > bestLen) {
      bestStart = i;
      bestLen = j - i;
    }
    i = j;
  }
  if (bestLen < 2) bestStart = -1;
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      i += bestLen - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int d = (a[i] >> shift) & 0xf;
      if (d != 0 || started || shift == 0) {
        out += kLowerHexDigits[d];
        started = true;
      }
    }
  }
  return out;
}

// The address as checked: its canonical text and bytes, and the zone it
// names.
struct checkedAddress {
  std::string text;
  std::array<uint8_t, 16> bytes{};
  bool ipv6 = false;
  std::optional<std::string_view> zone;
};

checkedAddress fromIPv4(const ipv4& a) {
  checkedAddress out{.text = ipv4Text(a)};
  std::copy(a.begin(), a.end(), out.bytes.begin());
  return out;
}

result<checkedAddress> checked(std::string_view host) {
  std::string_view s = text::trimSpace(host);
  if (s.find(':') == std::string_view::npos) {
    auto v4 = parseIPv4(s);
    if (!v4) return failWith(std::string(kNotAnAddress));
    if (!allowedIPv4(*v4)) return failWith(std::string(kNotLocal));
    return fromIPv4(*v4);
  }

  std::optional<std::string_view> zone;
  if (size_t percent = s.find('%'); percent != std::string_view::npos) {
    zone = s.substr(percent + 1);
    s = s.substr(0, percent);
    if (!validZone(*zone)) return failWith(std::string(kNotAnAddress));
  }
  auto v6 = parseIPv6(s);
  if (!v6) return failWith(std::string(kNotAnAddress));

  const ipv6& a = *v6;
  bool mapped = a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0 && a[4] == 0 && a[5] == 0xffff;
  if (mapped) {
    // The zone of a mapped address means nothing to its IPv4 form.
    ipv4 v4{static_cast<uint8_t>(a[6] >> 8), static_cast<uint8_t>(a[6]), static_cast<uint8_t>(a[7] >> 8),
            static_cast<uint8_t>(a[7])};
    if (!allowedIPv4(v4)) return failWith(std::string(kNotLocal));
    return fromIPv4(v4);
  }
  if (!allowedIPv6(a)) return failWith(std::string(kNotLocal));
  checkedAddress out{.text = ipv6Text(a), .ipv6 = true, .zone = zone};
  for (size_t i = 0; i < a.size(); ++i) {
    out.bytes[2 * i] = static_cast<uint8_t>(a[i] >> 8);
    out.bytes[2 * i + 1] = static_cast<uint8_t>(a[i]);
  }
  if (zone) {
    out.text += '%';
    out.text += *zone;
  }
  return out;
}

// The interface index a zone names: digits are the index itself (0 when
// beyond 32 bits), a name is the interface's. if_nametoindex opens a socket
// to ask the kernel, so this runs while the session is made, never later.
uint32_t zoneIndex(std::string_view zone) {
  if (std::all_of(zone.begin(), zone.end(), isDigit)) {
    uint64_t index = 0;
    for (char c : zone) {
      index = index * 10 + static_cast<uint64_t>(c - '0');
      if (index > UINT32_MAX) return 0;
    }
    return static_cast<uint32_t>(index);
  }
  return if_nametoindex(std::string(zone).c_str());
}

}  // namespace

result<std::string> validatedCameraAddress(std::string_view host) {
  auto address = checked(host);
  if (!address) return std::unexpected(address.error());
  return std::move(address->text);
}

result<httpsEndpoint> cameraEndpoint(std::string_view host) {
  auto address = checked(host);
  if (!address) return std::unexpected(address.error());
  httpsEndpoint out{.host = std::move(address->text), .address = address->bytes, .ipv6 = address->ipv6,
                    .port = kCameraPort};
  if (address->zone) out.zone = zoneIndex(*address->zone);
  return out;
}

}  // namespace brindlecap
