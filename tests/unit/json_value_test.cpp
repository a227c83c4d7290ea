// The dynamic value's copy, assignment, comparison and destruction: the same
// meaning as member-wise ones, without a stack frame per nesting level.
#include "brindlecap/json/value.h"

#include "brindlecap/json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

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

TEST(DeepValue, CopyCompareAssignDestroy) {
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

TEST(Value, CopyIsIndependent) {
  value original(object{{"a", value(list{value(1), value(object{{"b", value("x")}})})}, {"c", value(null{})}});
  value copy = original;
  object& inner = std::get<object>(std::get<list>(std::get<object>(copy.data).at("a").data)[1].data);
  inner.at("b") = value(2);
  EXPECT_EQ(write(original), R"({"a":[1,{"b":"x"}],"c":null})");
  EXPECT_EQ(write(copy), R"({"a":[1,{"b":2}],"c":null})");
  EXPECT_FALSE(copy == original);
}

TEST(Value, SelfAssignmentAndMove) {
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

TEST(Value, EqualityTable) {
  const struct {
    const char* name;
    value a, b;
    bool equal;
  } cases[] = {
      {"AbsentAndNull", value(), value(null{}), false},
      {"BothAbsent", value(), value(), true},
      {"ZeroAndNegativeZero", value(0.0), value(-0.0), true},
      {"NaN", value(std::nan("")), value(std::nan("")), false},
      {"NumberAndLiteral", value(5), value(numberText{"5"}), false},
      {"Texts", value("a"), value("a"), true},
      {"DifferentTexts", value("a"), value("b"), false},
      {"ListLength", value(list{value(1)}), value(list{value(1), value(1)}), false},
      {"ListOrder", value(list{value(1), value(2)}), value(list{value(2), value(1)}), false},
      {"ObjectKeys", value(object{{"a", value(1)}}), value(object{{"b", value(1)}}), false},
      {"ObjectValues", value(object{{"a", value(1)}}), value(object{{"a", value(2)}}), false},
      {"NestedEqual", value(object{{"a", value(list{value(object{})})}}), value(object{{"a", value(list{value(object{})})}}),
       true},
      {"EmptyListAndObject", value(list{}), value(object{}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

}  // namespace
}  // namespace brindlecap::json
