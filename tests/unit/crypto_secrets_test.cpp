// The two secret kinds keep exactly their contents through every operation
// that may move them to a new buffer: growing past the capacity, shrinking,
// joining, copies and moves, and a text cleared for reuse. A slip there
// corrupts a key or a credential. That nothing of them stays behind in
// memory is shown by the end-to-end memory test.
#include "brindlecap/bytes.h"
#include "tests/support/vectors.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace brindlecap {
namespace {

using testing::copyOf;
using testing::patternBytes;

TEST(secretBytesTest, resizeKeepsTheFrontAndZeroFillsTheRest) {
  struct row {
    const char* name;
    size_t from, to;
  };
  const row rows[] = {
      {"shrink", 40, 16}, {"to nothing", 40, 0}, {"same size", 16, 16},
      {"grow from empty", 0, 32}, {"grow past the capacity", 16, 1000},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    secretBytes s(patternBytes(r.from, 0x30));
    s.resize(r.to);
    bytes want = patternBytes(r.from, 0x30);
    want.resize(r.to, 0);
    EXPECT_EQ(copyOf(s), want);
  }
}

TEST(secretTextTest, keepsItsTextThroughGrowthCopiesAndMoves) {
  const std::string longText(100, 'p');
  secretText grown("abc");
  for (int i = 0; i < 50; ++i) grown.append("0123456789");
  grown += '!';
  grown += std::string_view("?");
  std::string want = "abc";
  for (int i = 0; i < 50; ++i) want += "0123456789";
  want += "!?";
  EXPECT_EQ(grown.view(), want);

  EXPECT_EQ(joinedSecret({"cnonce", "", "HASHED", "nonce"}).view(), "cnonceHASHEDnonce");
  EXPECT_EQ(joinedSecret({}).view(), "");

  for (const std::string& text : {std::string("short"), longText}) {
    SCOPED_TRACE(text.size());
    const secretText original(text);
    EXPECT_EQ(original.view(), text);

    secretText copied(original);
    EXPECT_EQ(copied.view(), text);
    secretText moved(std::move(copied));
    EXPECT_EQ(moved.view(), text);
    EXPECT_TRUE(copied.empty());

    secretText assigned("old contents, longer than an inline buffer");
    assigned = moved;
    EXPECT_EQ(assigned.view(), text);
    assigned = secretText("x");
    EXPECT_EQ(assigned.view(), "x");
    assigned.clear();
    EXPECT_TRUE(assigned.empty());
    assigned.append(text);
    EXPECT_EQ(assigned.view(), text);
  }
}

}  // namespace
}  // namespace brindlecap
