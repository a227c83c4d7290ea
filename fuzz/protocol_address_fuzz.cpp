// The camera address check on any text, the stability of its canonical
// form (what it returns passes the check again unchanged), and the endpoint
// made from it: the same text, and the bytes the C library reads from it.
#include "brindlecap/protocol/address.h"
#include "fuzz/check.h"

#include <arpa/inet.h>

#include <cstddef>
#include <cstring>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using brindlecap::fuzzing::check;
  std::string_view host(reinterpret_cast<const char*>(data), size);
  auto address = brindlecap::validatedCameraAddress(host);
  // Zone names are left out of the endpoint's part: looking one up asks the
  // kernel, once per input.
  const bool named = host.find('%') != std::string_view::npos;
  if (!address) {
    const std::string& text = address.error().message;
    check(text == "camera host must be an IP address" ||
              text == "camera host must be a private or link-local IP address",
          "address error text");
    if (!named) {
      auto endpoint = brindlecap::cameraEndpoint(host);
      check(!endpoint && endpoint.error().message == text, "endpoint error differs from the address check");
    }
    return 0;
  }
  const std::string& canonical = *address;
  check(!canonical.empty(), "empty canonical address");
  // The canonical text goes into the URL, the Host header and the dial: it
  // must hold nothing that could end a header line or split the authority.
  for (unsigned char c : canonical) {
    check(c > 0x20 && c != 0x7f && c != '[' && c != ']' && c != '/' && c != '@', "unsafe byte in canonical address");
  }
  std::string_view bare(canonical);
  bare = bare.substr(0, bare.find('%'));
  for (char c : bare) check(!(c >= 'A' && c <= 'F'), "upper-case hex in canonical address");
  check(bare.find(":::") == std::string_view::npos, "triple colon in canonical address");
  auto again = brindlecap::validatedCameraAddress(canonical);
  check(again.has_value(), "canonical address refused");
  check(*again == canonical, "canonical address not stable");

  if (named) return 0;
  auto endpoint = brindlecap::cameraEndpoint(host);
  check(endpoint.has_value() && endpoint->host == canonical, "endpoint text differs from the canonical address");
  check(endpoint->port == 443 && !endpoint->zone, "endpoint port or zone");
  unsigned char parsed[16] = {};
  const int family = endpoint->ipv6 ? AF_INET6 : AF_INET;
  check(inet_pton(family, canonical.c_str(), parsed) == 1, "canonical address unreadable to inet_pton");
  check(std::memcmp(parsed, endpoint->address.data(), endpoint->ipv6 ? 16 : 4) == 0, "endpoint bytes");
  return 0;
}
