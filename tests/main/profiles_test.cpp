// Which tools a FODRIK_TOOLS text enables once an opt-in profile exists: the
// catalogue here is made up, so the rules hold before any such tool is built.
#include <gtest/gtest.h>

#include "main/tools.h"

namespace fodrik::app {
namespace {

ToolGroups Catalogue() {
  ToolGroups g;
  g.profiles = {{"log", {"get_daily"}},
                {"edit", {"add_food_entry"}},
                {"health", {"get_vitals"}},
                {"scale", {"get_renpho_trends"}},
                {"insights", {"get_workouts", "get_tdee_estimate", "get_chart"}}};
  g.sources = {{"get_daily", "log"},          {"add_food_entry", "log"},   {"get_vitals", "health"},
               {"get_renpho_trends", "scale"}, {"get_workouts", "health"}, {"get_tdee_estimate", "log"},
               {"get_chart", "any"}};
  return g;
}

TEST(Profiles, InsightsAreOfferedOnlyWhenAskedFor) {
  struct Case {
    std::string_view list;
    Configured configured;
    std::set<std::string> tools;
  };
  const Case cases[] = {
      {"", {}, {"add_food_entry", "get_daily", "get_renpho_trends", "get_vitals"}},
      {"-add_food_entry", {}, {"get_daily", "get_renpho_trends", "get_vitals"}},
      {"read-only", {}, {"get_daily", "get_renpho_trends", "get_vitals"}},
      {"all",
       {},
       {"add_food_entry", "get_chart", "get_daily", "get_renpho_trends", "get_tdee_estimate", "get_vitals",
        "get_workouts"}},
      {"insights", {}, {"get_chart", "get_tdee_estimate", "get_workouts"}},
      {"Insights,-get_workouts", {}, {"get_chart", "get_tdee_estimate"}},
      {"auto", {}, {"add_food_entry", "get_chart", "get_daily", "get_tdee_estimate"}},
      {"auto",
       {.health = true},
       {"add_food_entry", "get_chart", "get_daily", "get_tdee_estimate", "get_vitals", "get_workouts"}},
      {"auto", {.scale = true}, {"add_food_entry", "get_chart", "get_daily", "get_renpho_trends", "get_tdee_estimate"}},
  };
  const ToolGroups groups = Catalogue();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    auto enabled = selectTools(c.list, groups, c.configured);
    ASSERT_TRUE(enabled) << enabled.error().message;
    EXPECT_EQ(*enabled, c.tools);
  }
  const auto login = needsLogin(groups);
  EXPECT_TRUE(login("get_tdee_estimate"));
  EXPECT_TRUE(login("add_food_entry"));
  EXPECT_FALSE(login("get_workouts"));
  EXPECT_FALSE(login("get_chart"));
}

}  // namespace
}  // namespace fodrik::app
