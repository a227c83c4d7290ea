// The "extra_crypt" credential transforms and SHA-256-crypt.
#include "brindlecap/tpap/crypt.h"

#include "brindlecap/bytes.h"
#include "brindlecap/crypto/digest.h"
#include "brindlecap/crypto/hmac.h"
#include "brindlecap/text/text.h"
#include "brindlecap/text/utf8.h"
#include "brindlecap/tpap/crypt_detail.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

// SHA-256-crypt's rounds are whole-message hashes of fixed layouts; they run
// on the SHA-256 block helpers (EVP cannot start from a stored chaining
// state) so that each round is just its block compressions.

namespace brindlecap {

namespace detail {

const std::array<std::array<int, 3>, 10> cryptOrder = {{
    {0, 10, 20},
    {21, 1, 11},
    {12, 22, 2},
    {3, 13, 23},
    {24, 4, 14},
    {15, 25, 5},
    {6, 16, 26},
    {27, 7, 17},
    {18, 28, 8},
    {9, 19, 29},
}};

}  // namespace detail

namespace {

constexpr std::string_view kMarker = "$5$";
constexpr std::string_view kRoundsTag = "rounds=";
constexpr int64_t kDefaultRounds = 5000;
constexpr int64_t kMinRounds = 1000;
constexpr int64_t kMaxRounds = 999'999'999;
constexpr size_t kMaxSalt = 16;
constexpr size_t kHashCharacters = 43;
constexpr char kAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

using digest32 = std::array<uint8_t, 32>;

// The number after "rounds=": white space skipped (a line feed ends the read
// in failure, as a line-oriented scanner would), an optional sign, then at
// least one decimal digit; what follows the digits is ignored. White space
// is that of Unicode, as text::trimSpace knows it.
std::optional<int64_t> readRounds(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '\n') return std::nullopt;
    utf8::decodedRune rune = utf8::decode(s, i);
    if (!text::trimSpace(s.substr(i, rune.width)).empty()) break;
    i += rune.width;
  }
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  size_t start = i;
  int64_t value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    int digit = s[i] - '0';
    // Accumulated toward the sign's side so that the most negative value
    // still fits.
    if (negative) {
      if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) return std::nullopt;
      value = value * 10 - digit;
    } else {
      if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
  }
  if (i == start) return std::nullopt;
  return value;
}

// The digest written over and over and cut to n bytes.
secretBytes repeated(const digest32& d, size_t n) {
  secretBytes out;
  out.resize(n);
  for (size_t i = 0; i < n; i += d.size()) std::memcpy(out.data() + i, d.data(), std::min(d.size(), n - i));
  return out;
}

// One kind of round: the message C, P and S make for it, pre-padded, with
// the place of C and the chaining state after the blocks before C, which
// do not change from round to round.
struct roundLayout {
  secretBytes message;
  size_t slot = 0;
  size_t firstBlock = 0;
  size_t blocks = 0;
  uint32_t start[8] = {};
};

// i odd → P first, C last; i % 3 != 0 → S; i % 7 != 0 → a second P.
roundLayout makeLayout(bool odd, bool withSalt, bool withSecondKey, std::span<const uint8_t> p,
                       std::span<const uint8_t> s) {
  roundLayout layout;
  size_t length = 32 + p.size() + (withSalt ? s.size() : 0) + (withSecondKey ? p.size() : 0);
  layout.blocks = (length + 9 + 63) / 64;
  layout.message.resize(layout.blocks * 64);
  uint8_t* m = layout.message.data();
  std::memset(m, 0, layout.blocks * 64);
  size_t at = 0;
  auto put = [&](std::span<const uint8_t> piece) {
    if (!piece.empty()) std::memcpy(m + at, piece.data(), piece.size());
    at += piece.size();
  };
  if (odd) {
    put(p);
  } else {
    layout.slot = at;
    at += 32;
  }
  if (withSalt) put(s);
  if (withSecondKey) put(p);
  if (odd) {
    layout.slot = at;
    at += 32;
  } else {
    put(p);
  }
  m[length] = 0x80;
  uint64_t bits = static_cast<uint64_t>(length) * 8;
  for (int i = 0; i < 8; ++i) m[layout.blocks * 64 - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));

  SHA256_CTX ctx;
  sha256Start(ctx);
  layout.firstBlock = layout.slot / 64;
  for (size_t b = 0; b < layout.firstBlock; ++b) sha256CompressBlock(ctx, m + 64 * b);
  std::memcpy(layout.start, ctx.h, sizeof layout.start);
  OPENSSL_cleanse(&ctx, sizeof ctx);
  return layout;
}

// C after the rounds: round i hashes the layout of its kind with the
// previous C in its slot, and writes its digest into the next round's slot.
digest32 runRounds(const digest32& a, std::span<const uint8_t> p, std::span<const uint8_t> s, int64_t rounds) {
  std::array<roundLayout, 8> layouts;
  for (int kind = 0; kind < 8; ++kind) {
    layouts[kind] = makeLayout((kind & 1) != 0, (kind & 2) != 0, (kind & 4) != 0, p, s);
  }
  // Round kinds repeat with period 42 = 2 * 3 * 7.
  std::array<roundLayout*, 42> cycle;
  for (int i = 0; i < 42; ++i) cycle[i] = &layouts[(i & 1) | (i % 3 != 0 ? 2 : 0) | (i % 7 != 0 ? 4 : 0)];

  std::memcpy(cycle[0]->message.data() + cycle[0]->slot, a.data(), a.size());
  SHA256_CTX work;
  sha256Start(work);
  int phase = 0;
  for (int64_t i = 0; i < rounds; ++i) {
    roundLayout& now = *cycle[phase];
    phase = phase == 41 ? 0 : phase + 1;
    roundLayout& next = *cycle[phase];
    std::memcpy(work.h, now.start, sizeof work.h);
    const uint8_t* m = now.message.data();
    for (size_t b = now.firstBlock; b < now.blocks; ++b) sha256CompressBlock(work, m + 64 * b);
    sha256StoreWords(work, next.message.data() + next.slot);
  }
  digest32 c;
  std::memcpy(c.data(), cycle[phase]->message.data() + cycle[phase]->slot, c.size());
  OPENSSL_cleanse(&work, sizeof work);
  return c;
}

void appendBase64(secretText& out, uint32_t value, int characters) {
  for (int i = 0; i < characters; ++i) {
    out.push_back(kAlphabet[value & 0x3f]);
    value >>= 6;
  }
}

// The id as a decimal integer; values beyond the 64-bit range print their
// whole digits rather than whatever a conversion would make of them.
std::string idText(double id) {
  if (std::fabs(id) < 9.0e18) return std::to_string(static_cast<int64_t>(id));
  char digits[400];
  auto written = std::to_chars(digits, digits + sizeof digits, id, std::chars_format::fixed, 0);
  return std::string(digits, written.ptr);
}

}  // namespace

result<secretText> sha256Crypt(std::string_view key, std::string_view prefix) {
  std::string_view setting = prefix;
  if (setting.starts_with(kMarker)) setting.remove_prefix(kMarker.size());
  int64_t rounds = kDefaultRounds;
  bool roundsGiven = false;
  size_t dollar = setting.find('$');
  if (setting.starts_with(kRoundsTag) && dollar != std::string_view::npos) {
    std::optional<int64_t> read = readRounds(setting.substr(kRoundsTag.size(), dollar - kRoundsTag.size()));
    if (!read) return failWith("invalid password-shadow rounds");
    rounds = std::clamp(*read, kMinRounds, kMaxRounds);
    roundsGiven = true;
    setting.remove_prefix(dollar + 1);
  }
  std::string_view saltText = setting.substr(0, std::min(setting.find('$'), kMaxSalt));

  std::span<const uint8_t> k = byteView(key);
  std::span<const uint8_t> s = byteView(saltText);
  SHA256_CTX ctx;
  digest32 b;
  sha256Start(ctx);
  sha256Feed(ctx, k);
  sha256Feed(ctx, s);
  sha256Feed(ctx, k);
  sha256Finish(ctx, b);

  digest32 a;
  sha256Start(ctx);
  sha256Feed(ctx, k);
  sha256Feed(ctx, s);
  {
    secretBytes fill = repeated(b, k.size());
    sha256Feed(ctx, fill.view());
  }
  for (size_t n = k.size(); n > 0; n >>= 1) {
    if ((n & 1) != 0) {
      sha256Feed(ctx, b);
    } else {
      sha256Feed(ctx, k);
    }
  }
  sha256Finish(ctx, a);

  digest32 dp;
  sha256Start(ctx);
  for (size_t n = 0; n < k.size(); ++n) sha256Feed(ctx, k);
  sha256Finish(ctx, dp);
  secretBytes p = repeated(dp, k.size());

  digest32 ds;
  sha256Start(ctx);
  for (int n = 0; n < 16 + a[0]; ++n) sha256Feed(ctx, s);
  sha256Finish(ctx, ds);
  secretBytes saltBytes = repeated(ds, s.size());

  digest32 c = runRounds(a, p.view(), saltBytes.view(), rounds);

  const std::string roundsText = roundsGiven ? std::string(kRoundsTag) + std::to_string(rounds) + "$" : "";
  secretText out;
  out.reserve(kMarker.size() + roundsText.size() + saltText.size() + 1 + kHashCharacters);
  out += kMarker;
  out += roundsText;
  out += saltText;
  out += '$';
  for (const std::array<int, 3>& group : detail::cryptOrder) {
    appendBase64(out, (uint32_t{c[group[0]]} << 16) | (uint32_t{c[group[1]]} << 8) | c[group[2]], 4);
  }
  appendBase64(out, (uint32_t{c[31]} << 8) | c[30], 3);

  for (digest32* d : {&a, &b, &c, &dp, &ds}) OPENSSL_cleanse(d->data(), d->size());
  OPENSSL_cleanse(&ctx, sizeof ctx);
  return out;
}

namespace {

// The SHA-1 transform takes no setting.
result<secretText> shadowSHA1(std::string_view passcode, std::string_view) { return lowerSHA1(passcode); }

// The credential vocabulary: the one kind of transform a camera may name,
// and the transform each of its ids stands for.
constexpr std::string_view kShadowType = "password_shadow";
struct shadowTransform {
  double passwdId;
  result<secretText> (*apply)(std::string_view passcode, std::string_view prefix);
};
const shadowTransform kShadowTransforms[] = {
    {2, shadowSHA1},
    {5, sha256Crypt},
};

}  // namespace

result<secretText> applyExtraCrypt(std::string_view passcode, const extraCrypt& extra) {
  if (!extra.given) return secretText(passcode);
  if (text::toLower(extra.type) != kShadowType) {
    return failWith("unsupported TPAP credential transform " + text::quote(extra.type));
  }
  for (const shadowTransform& transform : kShadowTransforms) {
    if (extra.passwdId == transform.passwdId) return transform.apply(passcode, extra.passwdPrefix);
  }
  return failWith("unsupported password-shadow id " + idText(extra.passwdId));
}

}  // namespace brindlecap
