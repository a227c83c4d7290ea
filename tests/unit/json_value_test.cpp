// The tree's copy, assignment, comparison and destruction: the same meaning
// as member-wise ones, without a stack frame per nesting level. And camera
// answers looked at where they lie, and kept as leaves of a document.
#include "brindlecap/json/value.h"

#include "brindlecap/json/reader.h"
#include "brindlecap/json/view.h"
#include "brindlecap/json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace brindlecap::json {
namespace {

// Far deeper than any reader produces, so a recursive member would run out
// of stack even in an optimised build.
constexpr int kDeep = 200000;

// Lists and objects alternating, kDeep levels, with a leaf at the bottom.
value deepValue(const value& leaf) {
  value v = leaf;
  for (int i = 0; i < kDeep; ++i) {
    if (i % 2 == 0) {
      list outer;
      outer.push_back(std::move(v));
      v = value(std::move(outer));
    } else {
      object outer;
      outer.emplace("k", std::move(v));
      v = value(std::move(outer));
    }
  }
  return v;
}

TEST(deepValue, copyCompareAssignDestroy) {
  value original = deepValue(value("leaf"));
  value copy = original;
  EXPECT_TRUE(copy == original);
  EXPECT_EQ(write(copy), write(original));

  value other = deepValue(value("other"));
  EXPECT_FALSE(other == original);

  other = original;
  EXPECT_TRUE(other == original);
  other = deepValue(value(1));
  EXPECT_FALSE(other == original);
  other = value(true);
  EXPECT_EQ(write(other), "true");
}

TEST(value, copyIsIndependent) {
  value original(object{{"a", value(list{value(1), value(object{{"b", value("x")}})})}, {"c", value(null{})}});
  value copy = original;
  object& inner = std::get<object>(std::get<list>(std::get<object>(copy.data).at("a").data)[1].data);
  inner.at("b") = value(2);
  EXPECT_EQ(write(original), R"({"a":[1,{"b":"x"}],"c":null})");
  EXPECT_EQ(write(copy), R"({"a":[1,{"b":2}],"c":null})");
  EXPECT_FALSE(copy == original);
}

TEST(value, selfAssignmentAndMove) {
  value v(list{value(1), value(list{value("a")})});
  const value& same = v;
  v = same;
  EXPECT_EQ(write(v), R"([1,["a"]])");
  value moved = std::move(v);
  EXPECT_EQ(write(moved), R"([1,["a"]])");
  v = std::move(moved);
  EXPECT_EQ(write(v), R"([1,["a"]])");
  value assigned;
  assigned = value(object{{"k", value(2)}});
  EXPECT_EQ(write(assigned), R"({"k":2})");
}

// The whole of a camera answer as a leaf of a document.
value read(std::string_view text) {
  auto v = readAnswer(text);
  EXPECT_TRUE(v) << v.error().message;
  return v ? writtenFromFlatForm({*v, 0}) : value();
}

TEST(value, equalityTable) {
  const struct {
    const char* name;
    value a, b;
    bool equal;
  } cases[] = {
      {"absentAndNull", value(), value(null{}), false},
      {"bothAbsent", value(), value(), true},
      {"zeroAndNegativeZero", value(0.0), value(-0.0), true},
      {"notANumber", value(std::nan("")), value(std::nan("")), false},
      {"numberAndLiteral", value(5), value(numberText{"5"}), false},
      {"texts", value("a"), value("a"), true},
      {"differentTexts", value("a"), value("b"), false},
      {"listLength", value(list{value(1)}), value(list{value(1), value(1)}), false},
      {"listOrder", value(list{value(1), value(2)}), value(list{value(2), value(1)}), false},
      {"objectKeys", value(object{{"a", value(1)}}), value(object{{"b", value(1)}}), false},
      {"objectValues", value(object{{"a", value(1)}}), value(object{{"a", value(2)}}), false},
      {"nestedEqual", value(object{{"a", value(list{value(object{})})}}), value(object{{"a", value(list{value(object{})})}}),
       true},
      {"emptyListAndObject", value(list{}), value(object{}), false},
      {"compactAndBuilt", read(R"({"b":[1,"x"],"a":null})"),
       value(object{{"a", value(null{})}, {"b", value(list{value(1), value("x")})}}), true},
      {"compactDiffersDeep", read(R"({"a":[{"b":1}]})"), read(R"({"a":[{"b":2}]})"), false},
      {"compactFromTwoReads", read(R"([{"a":1,"a":2}])"), read(R"([{"a":2}])"), true},
      {"compactKinds", read("[]"), read("{}"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

// A view answers for the kind it looks at and gives the empty answer for
// every other: no number, text, member or element.
TEST(answerView, everyKindAndItsEmptyAnswers) {
  const auto answer = readAnswer(R"({"n":-40211.7,"t":"<x>","b":true,"z":null,"l":[1,"2",[3]],"o":{"a":{}},"e":[]})");
  ASSERT_TRUE(answer);
  const view top = answer->root();
  EXPECT_TRUE(top.isObject());
  EXPECT_EQ(top.memberCount(), 7u);
  EXPECT_EQ(top.member("n").number(), -40211.7);
  EXPECT_EQ(top.member("t").text(), "<x>");
  EXPECT_EQ(top.member("b").boolean(), true);
  EXPECT_TRUE(top.member("z").isNull());
  EXPECT_EQ(top.member("l").length(), 3u);
  std::vector<std::string> kinds;
  for (const view item : top.member("l")) kinds.push_back(item.number() ? "number" : item.text() ? "text" : "list");
  EXPECT_EQ(kinds, (std::vector<std::string>{"number", "text", "list"}));
  EXPECT_TRUE(top.member("o").member("a").isObject());
  EXPECT_EQ(top.member("e").length(), 0u);
  for (const char* key : {"n", "t", "b", "z", "l", "missing"}) {
    SCOPED_TRACE(key);
    const view v = top.member(key);
    EXPECT_TRUE(v.member("a").isAbsent());
    EXPECT_EQ(v.memberCount(), 0u);
    if (std::string_view(key) != "l") EXPECT_EQ(v.length(), 0u);
  }
  const view absent = top.member("missing");
  EXPECT_TRUE(absent.isAbsent());
  EXPECT_FALSE(absent.number() || absent.text() || absent.boolean() || absent.isNull() || absent.isObject());
  EXPECT_FALSE(top.member("t").number());
  EXPECT_FALSE(top.member("n").text());
}

// A part of an answer, as a leaf of a document, outlives the answer it was
// taken from, in either of its two forms.
TEST(answerPart, keepsWhatItNeeds) {
  value flat, text;
  {
    auto answer = readAnswer(R"({"result":{"deep":[{"x":"y"}]}})");
    ASSERT_TRUE(answer);
    const answerPart part{*answer, answer->root().member("result").node()};
    flat = writtenFromFlatForm(part);
    text = writtenFromText(part);
  }
  EXPECT_EQ(write(flat), R"({"deep":[{"x":"y"}]})");
  EXPECT_EQ(write(text), R"({"deep":[{"x":"y"}]})");
  EXPECT_TRUE(flat == text);
}

}  // namespace
}  // namespace brindlecap::json
