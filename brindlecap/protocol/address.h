// The camera address policy.
#pragma once

#include "brindlecap/failure.h"
#include "brindlecap/https/https.h"

#include <cstdint>

#include <string>
#include <string_view>

namespace brindlecap {

// The canonical text of the camera address: Unicode white space trimmed; IPv4
// dotted decimal without leading zeros or IPv6 in any RFC 4291 form with an
// optional "%zone"; IPv4-mapped addresses unmapped (zone dropped); only
// private, loopback or link-local unicast addresses; IPv6 written as RFC 5952
// says, followed by "%zone". Fails with "camera host must be an IP address"
// or "camera host must be a private or link-local IP address".
[[nodiscard]] result<std::string> validatedCameraAddress(std::string_view host);

// The port every connection to the camera goes to.
inline constexpr uint16_t kCameraPort = 443;

// Where the session's every connection goes: the canonical text of
// validatedCameraAddress, the address's bytes, port 443, and the zone's
// interface index (a zone of digits is the index itself; a name is looked
// up once, here, and is 0 when no interface bears it, which the HTTPS client
// reports when it would first connect). Fails as validatedCameraAddress.
[[nodiscard]] result<httpsEndpoint> cameraEndpoint(std::string_view host);

}  // namespace brindlecap
