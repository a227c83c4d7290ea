// The camera address check on any text, and the stability of its canonical
// form: what it returns passes the check again unchanged.
#include "brindlecap/protocol/address.h"
#include "fuzz/check.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using brindlecap::fuzzing::check;
  std::string_view host(reinterpret_cast<const char*>(data), size);
  auto address = brindlecap::validatedCameraAddress(host);
  if (!address) {
    const std::string& text = address.error().message;
    check(text == "camera host must be an IP address" ||
              text == "camera host must be a private or link-local IP address",
          "address error text");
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
  return 0;
}
