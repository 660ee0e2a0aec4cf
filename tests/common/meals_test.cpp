#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "common/meals.h"

namespace fodrik {
namespace {

TEST(Meals, AcceptsNamesAndDigitsInAnyCase) {
  struct Case {
    std::string_view name;
    int code;
  };
  constexpr Case kCases[] = {{"breakfast", 0}, {"0", 0},     {"LUNCH", 1},  {"1", 1}, {"Dinner", 2},
                             {"2", 2},         {"Snack", 3}, {"snacks", 3}, {"3", 3}, {"D\xC4\xB0NNER", 2}};
  for (const auto& c : kCases) {
    auto got = ParseMealType(c.name);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message;
    EXPECT_EQ(*got, c.code) << c.name;
  }
  for (std::string_view bad : {" lunch", "4", "", "supper", "brunch "}) {
    auto got = ParseMealType(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().message,
              "invalid meal type: " + std::string(bad) + " (use breakfast, lunch, dinner, or snacks)");
  }
}

TEST(Meals, NamesOfTheStoredCodes) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "Breakfast"}, {1, "Lunch"}, {2, "Dinner"}, {3, "Snacks"}, {4, "Other"}, {5, "Other"}, {-1, "Other"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(MealName(code), name) << code;
}

}  // namespace
}  // namespace fodrik
