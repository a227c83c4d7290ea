// The HTTPS exchanges every login generation and channel is built from.
#pragma once

#include "brindlecap/bytes.h"
#include "brindlecap/failure.h"
#include "brindlecap/https/https.h"
#include "brindlecap/json/value.h"
#include "brindlecap/json/view.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace brindlecap {

// The largest camera answer body accepted.
inline constexpr size_t kMaxAnswerBytes = 2097152;

// The refusal of a login answer, legacy or secure, that carries no token.
inline constexpr char kNoSessionToken[] = "camera login response did not include a session token";

// The body of a 2xx answer to the payload POSTed as JSON. Fails with the
// client's error, "camera response exceeded limit" or "camera returned
// HTTP %d".
[[nodiscard]] result<bytes> post(const httpsClient& http, std::string_view path, const json::value& payload,
                                 const headerList& extra = {});

// The same for a payload already written as JSON, sent as it stands.
[[nodiscard]] result<bytes> postWritten(const httpsClient& http, std::string_view path, std::string_view body,
                                        const headerList& extra);

// The same for a ready body sent with the given content type.
[[nodiscard]] result<bytes> postRaw(const httpsClient& http, std::string_view path, std::string_view contentType,
                                    std::span<const uint8_t> body);

// The decoded answer to {"method":"login","params":params} posted to "/".
[[nodiscard]] result<json::answer> rawLogin(const httpsClient& http, json::object params);

// One member of the parameters of secretLogin: a text, or JSON text that goes
// out as it stands (such as true).
struct loginMember {
  std::string_view name;
  std::string_view value;
  bool isJSON = false;
};

// rawLogin for parameters that hold a password digest: the message is written
// straight into secret storage, the members in the byte order of their names
// as the JSON writer orders them, so that it is the body rawLogin would send.
[[nodiscard]] result<json::answer> secretLogin(const httpsClient& http, std::initializer_list<loginMember> params);

// The path every command goes to: "/stok=" + stok + "/ds", the token as the
// camera gave it, unescaped.
[[nodiscard]] std::string commandPath(std::string_view stok);

// The sequence number of this request; the counter moves on by one, wrapping
// at the top of its range. Called before the request is sent, so that a
// request that fails still uses up its number: the camera takes each one once.
[[nodiscard]] int64_t spendSequence(int64_t& sequence);

}  // namespace brindlecap
