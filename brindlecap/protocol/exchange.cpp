// The HTTPS exchanges with the camera: JSON posts, ready bodies and the login
// messages. A login body that carries a password digest is written straight
// into secret storage, and every body goes to the client in it.
#include "brindlecap/protocol/exchange.h"

#include "brindlecap/json/writer.h"
#include "brindlecap/protocol/answer.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace brindlecap {

namespace {

// Sets the header under its canonical name, replacing one of the same name.
void setHeader(headerList& headers, std::string_view name, std::string value) {
  std::string canonical = canonicalHeaderName(name);
  auto same = std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == canonical; });
  if (same != headers.end()) same->second = std::move(value);
  else headers.emplace_back(std::move(canonical), std::move(value));
}

headerList fixedHeaders(const httpsClient& http, std::string_view accept, std::string_view contentType) {
  headerList headers;
  setHeader(headers, "User-Agent", "Tapo CameraClient Android");
  setHeader(headers, "Accept", std::string(accept));
  setHeader(headers, "Content-Type", std::string(contentType));
  setHeader(headers, "Referer", "https://" + authorityOf(http.endpoint));
  setHeader(headers, "requestByApp", "true");
  return headers;
}

// The body of the answer, once its size and status pass. The size comes
// first, so an oversized error page reports its size.
result<bytes> answerBody(result<httpsAnswer> answer) {
  if (!answer) return std::unexpected(answer.error());
  if (answer->body.size() > kMaxAnswerBytes) return failWith("camera response exceeded limit");
  if (answer->status < 200 || answer->status > 299)
    return failWith("camera returned HTTP " + std::to_string(answer->status));
  return std::move(answer->body);
}

}  // namespace

result<bytes> post(const httpsClient& http, std::string_view path, const json::value& payload,
                   const headerList& extra) {
  return postWritten(http, path, json::write(payload), extra);
}

result<bytes> postWritten(const httpsClient& http, std::string_view path, std::string_view body,
                          const headerList& extra) {
  httpsRequest request;
  request.path = std::string(path);
  request.headers = fixedHeaders(http, "application/json", "application/json; charset=UTF-8");
  // The client sends "Connection: close" on every request by itself.
  for (const auto& [name, value] : extra) setHeader(request.headers, name, value);
  request.body = secretBytes(byteView(body));
  return answerBody(send(http, request, kMaxAnswerBytes));
}

result<bytes> postRaw(const httpsClient& http, std::string_view path, std::string_view contentType,
                      std::span<const uint8_t> body) {
  httpsRequest request;
  request.path = std::string(path);
  request.headers = fixedHeaders(http, contentType, contentType);
  request.body = secretBytes(body);
  return answerBody(send(http, request, kMaxAnswerBytes));
}

result<json::answer> rawLogin(const httpsClient& http, json::object params) {
  json::object message;
  message.emplace("method", "login");
  message.emplace("params", std::move(params));
  auto body = post(http, "/", json::value(std::move(message)));
  if (!body) return std::unexpected(body.error());
  return decodeObject(*body);
}

result<json::answer> secretLogin(const httpsClient& http, std::initializer_list<loginMember> params) {
  std::vector<loginMember> members(params);
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  secretText body;
  body += R"({"method":"login","params":{)";
  for (const loginMember& member : members) {
    if (&member != &members.front()) body += ',';
    json::appendString(body, member.name);
    body += ':';
    if (member.isJSON) body += member.value;
    else json::appendString(body, member.value);
  }
  body += "}}";
  auto answer = postWritten(http, "/", body.view(), {});
  if (!answer) return std::unexpected(answer.error());
  return decodeObject(*answer);
}

std::string commandPath(std::string_view stok) { return "/stok=" + std::string(stok) + "/ds"; }

int64_t spendSequence(int64_t& sequence) {
  const int64_t spent = sequence;
  // Unsigned arithmetic keeps the step defined at the top of the range.
  sequence = static_cast<int64_t>(static_cast<uint64_t>(sequence) + 1);
  return spent;
}

}  // namespace brindlecap
