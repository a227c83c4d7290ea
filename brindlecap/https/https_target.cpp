// Where requests go: the authority, the dialled endpoint and the request
// targets of redirects.
#include "brindlecap/https/https.h"

#include "brindlecap/crypto/hex.h"
#include "brindlecap/https/https_parts.h"
#include "brindlecap/text/text.h"

#include <boost/url/grammar/error.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <new>
#include <string>

namespace brindlecap {

namespace {

void percentEncode(std::string& out, unsigned char c) {
  out += '%';
  appendHex(out, std::span(&c, 1), hexCase::upper);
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
  return stepFailure(kLocationStep, ec.message());
}

}  // namespace

std::string authorityOf(const httpsEndpoint& endpoint) {
  const std::string port = ":" + std::to_string(endpoint.port);
  if (!endpoint.ipv6) return endpoint.host + port;
  const std::string_view host = endpoint.host;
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
  out += "]" + port;
  return out;
}

result<boost::asio::ip::tcp::endpoint> dialledEndpoint(const httpsEndpoint& endpoint) {
  namespace ip = boost::asio::ip;
  if (!endpoint.ipv6) {
    const ip::address_v4::bytes_type v4{endpoint.address[0], endpoint.address[1], endpoint.address[2],
                                        endpoint.address[3]};
    return ip::tcp::endpoint(ip::address_v4(v4), endpoint.port);
  }
  if (endpoint.zone && *endpoint.zone == 0) return failWith(kNoInterface);
  ip::address_v6::bytes_type v6;
  std::copy(endpoint.address.begin(), endpoint.address.end(), v6.begin());
  return ip::tcp::endpoint(ip::address_v6(v6, endpoint.zone.value_or(0)), endpoint.port);
}

result<std::string> wireTarget(std::string_view target) {
  std::string out;
  out.reserve(target.size());
  for (unsigned char c : target) {
    if (c < 0x20 || c == 0x7f) return failWith(kControlCharacter);
    if (c == ' ' || c > 0x7e) percentEncode(out, c);
    else out += static_cast<char>(c);
  }
  return out;
}

result<std::string> redirectTarget(std::string_view current, std::string_view location) {
  // A fragment never goes to the server.
  location = location.substr(0, location.find('#'));
  for (unsigned char c : location)
    if (c < 0x20 || c == 0x7f) return failWith(kControlCharacter);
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
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  } catch (const std::exception& e) {
    return stepFailure(kLocationStep, e.what());
  }
}

}  // namespace brindlecap
