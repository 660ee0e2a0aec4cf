// A left-out number takes the default its description states, applied once
// in the handler: the answer equals the one for the default given outright,
// and for the tools whose default also stands in for a negative number, the
// one for -3.
#include "handlers/read_tools_test.h"

namespace fodrik::handlers::readtest {
namespace {

struct Case {
  const char* tool;
  const char* base;      // the other arguments, as JSON members ("" for none)
  const char* key;       // the defaulted argument
  const char* fallback;  // its stated default
  bool negativeToo;      // a negative value also takes the default
};
constexpr Case kCases[] = {
    {"get_weight", "", "days", "28", true},
    {"search_foods", R"("query":"Oat")", "limit", "50", true},
    {"get_weekly_summary", "", "weeks", "4", true},
    {"get_exercise_history", "", "days", "30", true},
    {"get_calorie_correlation", "", "days", "30", true},
    {"get_energy_balance", "", "days", "30", true},
    {"get_tracking_accuracy", "", "days", "30", true},
    {"get_meal_patterns", "", "days", "30", true},
    {"get_top_meals", "", "limit", "10", true},
    {"get_deficit_analysis", "", "days", "30", false},
    {"get_eating_window", "", "days", "30", false},
    {"get_compliance_score", R"("calorie_target":2000)", "days", "30", false},
    {"get_compliance_score", R"("calorie_target":2000)", "tolerance", "0.1", false},
    {"get_food_frequency", "", "days", "30", false},
    {"get_food_frequency", "", "limit", "20", false},
    {"get_day_of_week_patterns", "", "weeks", "12", false},
};

std::string args(const Case& c, std::string_view value) {
  std::string members = c.base;
  if (!value.empty()) {
    if (!members.empty()) members += ",";
    members += "\"" + std::string(c.key) + "\":" + std::string(value);
  }
  return "{" + members + "}";
}

// Whole outcomes are compared: on the fixture some analyses answer with
// their error, which must then be the same error.
TEST_P(ReadToolsTest, LeftOutNumbersAnswerAsTheStatedDefault) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.key);
    const auto stated = log().call(c.tool, args(c, c.fallback));
    ASSERT_FALSE(stated.text.empty());
    for (std::string_view value : {std::string_view(""), std::string_view(c.negativeToo ? "-3" : "")}) {
      const auto got = log().call(c.tool, args(c, value));
      EXPECT_EQ(got.status, stated.status) << value;
      EXPECT_EQ(got.text, stated.text) << value;
    }
  }
}

}  // namespace
}  // namespace fodrik::handlers::readtest
