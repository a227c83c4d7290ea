// The dynamic value's copy, assignment, comparison and destruction: the same
// meaning as member-wise ones, without a stack frame per nesting level. And
// values read from camera answers in their compact form: the same value
// however much of it has unfolded.
#include "brindlecap/json/value.h"

#include "brindlecap/json/reader.h"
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

value read(std::string_view text) {
  auto v = readWholeValue(text);
  EXPECT_TRUE(v) << v.error().message;
  return v ? *v : value();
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

// Unfolds every level through the accessors, as the protocol code does.
void unfoldAll(const value& v) {
  std::vector<const value*> work{&v};
  while (!work.empty()) {
    const value* next = work.back();
    work.pop_back();
    if (const list* items = next->asList()) {
      for (const value& item : *items) work.push_back(&item);
    } else if (const object* members = next->asObject()) {
      for (const auto& member : *members) work.push_back(&member.second);
    } else {
      (void)next->asText();
      (void)next->asNumber();
      (void)next->asBool();
    }
  }
}

// However far a camera answer has unfolded, it is the same value and writes
// the same bytes; unfolding a part leaves its siblings as they were.
TEST(compactValue, unfoldedPartsAgreeWithTheFlatForm) {
  const std::string answers[] = {
      R"({"error_code":0,"result":{"responses":[{"error_code":0,"result":{"v":[0,-0,1.5,"<x>",true,false,null,[],{}]}}]}})",
      R"({"z":{"b":1,"a":2,"b":3},"y":[[[{"k":"\u00e9"}]]],"":"\ud800"})",
      R"([1e-7,123456789012345680000,-40211.7,{"a":{"a":{"a":[]}}}])",
      R"("text")",
      "null",
  };
  for (const std::string& text : answers) {
    SCOPED_TRACE(text);
    const value flat = read(text);
    const std::string want = write(flat);
    value partly = read(text);
    if (const object* top = partly.asObject(); top != nullptr && !top->empty()) {
      (void)top->begin()->second.asObject();
      (void)top->begin()->second.asList();
    }
    EXPECT_EQ(write(partly), want);
    value whole = read(text);
    unfoldAll(whole);
    EXPECT_EQ(write(whole), want);
    EXPECT_TRUE(whole == flat);
    EXPECT_TRUE(partly == whole);
    const value copy = whole;
    EXPECT_EQ(write(copy), want);
  }
}

// Asking a compact value for another kind, or whether it is an object,
// leaves it folded: a large answer is not unfolded by a look at its kind.
TEST(compactValue, askingForAnotherKindKeepsItFolded) {
  const value v = read(R"([1,2,3])");
  EXPECT_EQ(v.asObject(), nullptr);
  EXPECT_FALSE(v.isObject());
  EXPECT_FALSE(v.isNull());
  EXPECT_EQ(v.asText(), nullptr);
  EXPECT_EQ(v.asNumber(), nullptr);
  EXPECT_TRUE(std::holds_alternative<compact>(v.data));
  const value o = read(R"({"a":[1]})");
  EXPECT_TRUE(o.isObject());
  EXPECT_TRUE(std::holds_alternative<compact>(o.data));
  ASSERT_NE(v.asList(), nullptr);
  EXPECT_EQ(v.asList()->size(), 3u);
  ASSERT_NE(o.asObject(), nullptr);
  EXPECT_TRUE(std::holds_alternative<compact>(o.asObject()->at("a").data));
}

// A compact value outlives the answer object it was taken from.
TEST(compactValue, keepsItsDocumentAlive) {
  value taken;
  {
    value answer = read(R"({"result":{"deep":[{"x":"y"}]}})");
    taken = answer.asObject()->at("result");
  }
  EXPECT_EQ(write(taken), R"({"deep":[{"x":"y"}]})");
}

}  // namespace
}  // namespace brindlecap::json
