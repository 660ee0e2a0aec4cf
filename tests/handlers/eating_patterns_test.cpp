// get_food_frequency, get_top_meals, get_meal_patterns,
// get_day_of_week_patterns and get_streaks on small logs written by each
// test, west and east of UTC.
#include <algorithm>
#include <ctime>

#include "handlers/analytics_harness.h"

namespace fodrik::handlers::analyticstest {
namespace {

// A suite name of its own keeps these tests apart from those declared on AnalyticsTest itself.
// They inherit its helpers, and run once for each zone named in the instantiation at the end of
// this file.
class PatternsTest : public AnalyticsTest {};

// SQL blob literals kept as text: food() takes one as the food's id, and the ActiveFoods inserts
// below repeat the same bytes. No test inserts a row for kGone, so its entries point at a food
// that cannot be looked up.
const std::string kOatmeal = "X'01'", kRice = "X'02'", kGone = "X'FF'", kPizza = "X'10'", kSalad = "X'11'";

TEST(PatternRecordsTest, SchemasCarryDescriptionsAndOptionalKeys) {
  Handler h;
  const auto tools = registeredTools(h);
  // The whole input schema is compared, so a changed description, default or extra argument fails
  // here. The stated defaults must agree with what the tools do when the argument is left out.
  const std::pair<std::string, Json> inputs[] = {
      {"get_food_frequency", object({{"days", withDefault(prop("integer", "Number of days to look back (default: 30)"), 30)},
                                     {"limit", withDefault(prop("integer", "Number of top foods to return (default: 20)"), 20)}})},
      {"get_top_meals", object({{"limit", withDefault(prop("integer", "Number of top meals to return (default 10)"), 10)}})},
      {"get_meal_patterns", object({{"days", withDefault(prop("integer", "Number of days to analyze (default 30)"), 30)}})},
      {"get_day_of_week_patterns", object({{"weeks", withDefault(prop("integer", "Number of weeks to analyze (default: 12)"), 12)}})},
      {"get_streaks", {{"type", "object"}, {"additionalProperties", false}}},
  };
  for (const auto& [name, want] : inputs) {
    SCOPED_TRACE(name);
    EXPECT_EQ(tools.at(name).inputSchema, want);
  }
  // Only a weekday's weight is optional.
  const Json pattern = tools.at("get_day_of_week_patterns").outputSchema["properties"]["patterns"]["items"];
  // Ten properties against nine required ones leave a single optional key, and the count of zero
  // below shows that it is the weight.
  EXPECT_EQ(pattern["properties"].size(), 10u);
  EXPECT_EQ(pattern["required"].size(), 9u);
  EXPECT_EQ(std::count(pattern["required"].begin(), pattern["required"].end(), "avg_weight_lbs"), 0);
  EXPECT_EQ(tools.at("get_streaks").outputSchema["required"].size(), 5u);
  EXPECT_EQ(tools.at("get_meal_patterns").outputSchema["required"].size(), 11u);
  EXPECT_EQ(tools.at("get_top_meals").outputSchema["properties"]["meals"]["items"]["required"],
            (Json{"date", "meal_type", "calories", "foods"}));
}

TEST_P(PatternsTest, EveryPatternToolReportsAnUnreachableDatabase) {
  // The second argument is the status that the database download answers with. Each tool has to
  // pass that failure on as its own error instead of reporting an empty log.
  auto log = serve("", 500);
  for (const char* tool :
       {"get_food_frequency", "get_top_meals", "get_meal_patterns", "get_day_of_week_patterns", "get_streaks"}) {
    SCOPED_TRACE(tool);
    EXPECT_EQ(log->toolError(tool), "failed to get database: fetching database: unexpected status: 500");
  }
}

TEST_P(PatternsTest, FoodFrequencyCountsEntriesPerFood) {
  // Oatmeal has two identical ActiveFoods rows: its entries count once.
  std::string sql =
      "INSERT INTO ActiveFoods (UniqueId, Name) VALUES (X'01', 'Oatmeal'), (X'01', 'Oatmeal'), "
      "(X'02', 'Rice');\n";
  // Twelve entries, from today back to eleven days ago, make 12 * 150 = 1800 kcal. Matched against
  // both ActiveFoods rows they would be counted as 24.
  for (int i = 0; i < 12; ++i) sql += food(-i, 0, 150, 0, kOatmeal);
  sql += food(-40, 0, 150, 0, kOatmeal);  // before the window
  // A deleted entry for today, inside the window. If it were counted, Oatmeal would show 13
  // entries instead of 12.
  sql += "INSERT INTO FoodLogEntries (Date, MealType, Calories, FoodUniqueId, Deleted) VALUES (" +
         std::to_string(kToday) + ", 0, 150, X'01', 1);\n";
  sql += food(-1, 1, 200, 0, kRice) + food(-2, 1, 300, 0, kRice) + food(-3, 1, 400, 0, kRice);
  // These two entries have no ActiveFoods row. They must still be reported, under the name Unknown
  // Food, and not be dropped by the name lookup.
  sql += food(-20, 2, 100, 0, kGone) + food(-21, 2, 100, 0, kGone);
  auto log = serve(sql);

  // total_days repeats the window that was asked for, not the number of days on which the food was
  // eaten: Rice was logged on three days but shows 30.
  const auto row = [](const char* name, int count, int days, double avg, double total) {
    return Json{{"food_name", name},
                {"count", count},
                {"total_days", days},
                {"avg_calories_per_serving", avg},
                {"total_calories", total}};
  };
  struct Case {
    const char* args;
    Json foods;
  };
  // Both ends of the window count: with 5 days it runs from day -5 to today, six dates, so Oatmeal
  // has 6 entries and 900 kcal. Foods come with the highest count first, and the limit cuts the
  // list after that ordering.
  const Case cases[] = {
      {"{}", {row("Oatmeal", 12, 30, 150, 1800), row("Rice", 3, 30, 300, 900), row("Unknown Food", 2, 30, 100, 200)}},
      {R"({"limit":1})", {row("Oatmeal", 12, 30, 150, 1800)}},
      // A negative limit means no limit.
      {R"({"limit":-1,"days":5})", {row("Oatmeal", 6, 5, 150, 900), row("Rice", 3, 5, 300, 900)}},
      // A negative window is used as given and holds nothing.
      {R"({"days":-1})", Json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(log->ok("get_food_frequency", c.args), (Json{{"foods", c.foods}}));
  }
}

TEST_P(PatternsTest, TopMealsListsTheLargestMealsWithTheirFoods) {
  std::string sql = "INSERT INTO ActiveFoods (UniqueId, Name) VALUES (X'10', 'Pizza'), (X'11', 'Salad');\n";
  // Both entries share a date and a meal type, so they form one meal of 699.99 kcal. The smaller
  // food goes in first to show that the foods are listed by calories and not by insertion order.
  sql += food(-3, 2, 87.49, 0, kSalad) + food(-3, 2, 612.5, 0, kPizza);
  // %.0f rounds an exact half to the even neighbour.
  sql += food(-1, 1, 0.5) + food(-1, 1, 2.5) + food(-1, 1, 1.5);
  sql += food(0, 0, 300, 0, kSalad);
  // Meal code 5 is outside the four named meals and is shown as Other. The entry also has no food
  // id, hence the name Unknown in its food text.
  sql += food(-2, 5, 1000);
  // At 5000 kcal this deleted entry would head the list if it were not filtered out.
  sql += "INSERT INTO FoodLogEntries (Date, MealType, Calories, Deleted) VALUES (" + std::to_string(kToday - 4) +
         ", 2, 5000, 1);\n";
  auto log = serve(sql);

  // Largest meal first: 1000, 699.99, 300, 4.5. The calories keep their fraction; rounding happens
  // only in the food texts.
  const Json all = {
      {{"date", day(-2)}, {"meal_type", "Other"}, {"calories", 1000}, {"foods", {"Unknown (1000 cal)"}}},
      {{"date", day(-3)},
       {"meal_type", "Dinner"},
       {"calories", 612.5 + 87.49},
       {"foods", {"Pizza (612 cal)", "Salad (87 cal)"}}},
      {{"date", day(0)}, {"meal_type", "Breakfast"}, {"calories", 300}, {"foods", {"Salad (300 cal)"}}},
      {{"date", day(-1)},
       {"meal_type", "Lunch"},
       {"calories", 4.5},
       {"foods", {"Unknown (2 cal)", "Unknown (2 cal)", "Unknown (0 cal)"}}},
  };
  for (const char* args : {"{}", R"({"limit":-3})", R"({"limit":4})"}) {
    SCOPED_TRACE(args);
    const Json j = log->ok("get_top_meals", args);
    EXPECT_EQ(j, (Json{{"meals", all}, {"count", 4}}));
  }
  // The expected value above is the same floating-point sum that the tool may form, so this check
  // ties the result to the plain decimal number as well.
  EXPECT_NEAR(log->ok("get_top_meals")["meals"][1]["calories"].get<double>(), 699.99, 1e-9);
  const Json two = log->ok("get_top_meals", R"({"limit":2})");
  // count is the number of meals returned, not the four that the log holds.
  EXPECT_EQ(two["count"], 2);
  EXPECT_EQ(two["meals"], (Json{all[0], all[1]}));

  EXPECT_EQ(serve("")->ok("get_top_meals"), (Json{{"meals", Json::array()}, {"count", 0}}));
}

TEST_P(PatternsTest, TopMealsRefusesAnEntryWithoutCalories) {
  // Its food text would have no number to show.
  auto log = serve(food(0, 2, 700) + food(0, 2, std::nullopt));
  // The valid 700 kcal entry in the same meal does not rescue the call: one NULL fails the whole
  // answer.
  EXPECT_EQ(log->toolError("get_top_meals"),
            "failed to get top meals: scanning column 1 (Calories): NULL is not a number");
}

TEST_P(PatternsTest, MealPatternsPerMealType) {
  // Breakfast never logged; lunch on two days (one of two entries); dinner
  // on two days; snacks once without calories; a code outside 0..3 counts
  // only as a logged day.
  const std::string sql = food(0, 1, 400) + food(0, 1, 200) + food(-1, 1, 600) + food(0, 2, 800) + food(-2, 2, 1000) +
                          food(-5, 3, std::nullopt) + food(-6, 5, 300) + food(-31, 0, 500);
  auto log = serve(sql);
  // The lunch average is fixed at 600 because both windows below include the two lunch days. It is
  // an average over days: 400 + 200 today and 600 yesterday give 600, where an average over the
  // three entries would give 400.
  const auto want = [](int window, int lunchDays, int dinnerDays, double dinnerAvg, int snackDays, int total) {
    return Json{{"start_date", day(-window)},  {"end_date", day(0)},          {"breakfast_days", 0},
                {"lunch_days", lunchDays},     {"dinner_days", dinnerDays},   {"snack_days", snackDays},
                {"avg_breakfast_calories", 0}, {"avg_lunch_calories", 600},   {"avg_dinner_calories", dinnerAvg},
                {"avg_snack_calories", 0},     {"total_days_analyzed", total}};
  };
  // The five logged days are 0, -1, -2, -5 and -6; the breakfast on day -31 is one day too old.
  // The snack day counts although it has no calories, which leaves its average at 0.
  EXPECT_EQ(log->ok("get_meal_patterns"), want(30, 2, 2, 900, 1, 5));
  // Here a negative window falls back to 30 days, unlike get_food_frequency, which uses it as
  // given.
  EXPECT_EQ(log->ok("get_meal_patterns", R"({"days":-7})"), want(30, 2, 2, 900, 1, 5));
  EXPECT_EQ(log->ok("get_meal_patterns", R"({"days":1})"), want(1, 2, 1, 800, 0, 2));

  Json empty = want(30, 0, 0, 0, 0, 0);
  empty["avg_lunch_calories"] = 0;
  EXPECT_EQ(serve("")->ok("get_meal_patterns"), empty);
}

TEST_P(PatternsTest, DayOfWeekPatternsUseTheUtcWeekdayOfTheDayNumber) {
  // Today's day number is a Friday in UTC. West of UTC its local date is a
  // Thursday, yet it is counted under Friday.
  std::tm local{};
  // Checks the premise of the test first: in the western zone local midnight of this date really
  // falls on another weekday than the day number does. Without that difference the Friday results
  // below would prove nothing about UTC.
  const std::time_t t = std::chrono::system_clock::to_time_t(LocalMidnight(*database::ParseDate(day(0))));
  localtime_r(&t, &local);
  EXPECT_EQ(local.tm_wday, std::string(GetParam()) == kWest ? 4 : 5);

  // Friday's two days are today with 1000 + 500 kcal and 60 g protein, and day -7 with 2500 kcal
  // and 40 g. Entries are summed per day before averaging, which gives 2000 kcal and 50 g.
  std::string sql = food(0, 0, 1000, 50) + food(0, 1, 500, 10) + food(-7, 0, 2500, 40) + food(-3, 0, 900);
  sql += "INSERT INTO FoodLogEntries (Date, MealType, Calories, Protein, Carbohydrates, Fat) VALUES (" +
         std::to_string(kToday - 1) + ", 0, 1200, 30, 150, 40);\n";
  sql += food(-80, 0, 1100);  // a Tuesday within the default twelve weeks
  // Exercise is summed per day too: 300 today and 100 + 100 a week ago average to 250. An average
  // over the three rows would be about 167.
  sql += exercise(0, 300) + exercise(-7, 100) + exercise(-7, 100) + exercise(-2, 999);
  sql += weight(0, 180) + weight(-7, 182);
  auto log = serve(sql);

  // Carries no weight key, since a weekday without weigh-ins leaves it out; the caller adds it for
  // Friday. The day number counts from Sunday as 0.
  const auto weekday = [](const char* name, int number, int count, double calories, double exercise, double protein,
                          double carbs, double fat) {
    return Json{{"day_of_week", name},
                {"day_number", number},
                {"count", count},
                {"avg_calories", calories},
                {"avg_exercise_calories", exercise},
                {"avg_net_calories", calories - exercise},
                {"avg_protein_g", protein},
                {"avg_carbohydrates_g", carbs},
                {"avg_fat_g", fat}};
  };
  Json friday = weekday("Friday", 5, 2, 2000, 250, 50, 0, 0);
  friday["avg_weight_lbs"] = 181;
  // One week covers eight day numbers: two Fridays. The Wednesday exercise
  // has no food day and shows nowhere.
  EXPECT_EQ(
      log->ok("get_day_of_week_patterns", R"({"weeks":1})"),
      (Json{{"patterns",
             {weekday("Tuesday", 2, 1, 900, 0, 0, 0, 0), weekday("Thursday", 4, 1, 1200, 0, 30, 150, 40), friday}}}));
  // Twelve weeks reach back 84 days, so day -80 joins day -3 under Tuesday: (900 + 1100) / 2 =
  // 1000.
  EXPECT_EQ(log->ok("get_day_of_week_patterns")["patterns"][0], weekday("Tuesday", 2, 2, 1000, 0, 0, 0, 0));
  // So many weeks that 7 * weeks overflows: the whole log.
  const Json all = log->ok("get_day_of_week_patterns", R"({"weeks":2000000000000000000})");
  EXPECT_EQ(all["patterns"][0], weekday("Tuesday", 2, 2, 1000, 0, 0, 0, 0));
  EXPECT_EQ(all["patterns"].size(), 3u);
  // A negative count of weeks is used as given: nothing.
  EXPECT_EQ(log->ok("get_day_of_week_patterns", R"({"weeks":-1})"), (Json{{"patterns", Json::array()}}));
}

TEST_P(PatternsTest, StreaksOfLoggedDaysAndWeighIns) {
  const auto foods = [](std::initializer_list<int> offsets) {
    std::string sql;
    for (int o : offsets) sql += food(o, 0, 100);
    return sql;
  };
  const auto weights = [](std::initializer_list<int> offsets) {
    std::string sql;
    for (int o : offsets) sql += weight(o, 180);
    return sql;
  };
  struct Case {
    std::string name, sql;
    int current, longest, currentWeight, longestWeight;
    std::string last;
  };
  // Dated today, so if deleted rows counted, the current streak would be 1 and the last logged
  // date would be today.
  const std::string deleted = "INSERT INTO FoodLogEntries (Date, MealType, Calories, Deleted) VALUES (" +
                              std::to_string(kToday) + ", 0, 1, 1);\n";
  // A current streak may end yesterday, so a day not yet logged does not break it, but a newest
  // entry two or more days old gives 0. Two entries on one date count as one day. Food and weight
  // streaks are independent, and the last logged date looks at food alone.
  const Case cases[] = {
      {"from yesterday", foods({-1, -2, -3, -7, -8}), 3, 3, 0, 0, day(-1)},
      {"two days earlier", foods({-3, -4, -5, -9, -10}), 0, 3, 0, 0, day(-3)},
      {"longest before the current", foods({0, 0, -1, -5, -6, -7, -8}) + weights({-2, -3}), 2, 4, 0, 2, day(0)},
      {"a later date counts", foods({2, 1, 0}) + weights({1}), 3, 3, 1, 1, day(2)},
      {"one weigh-in today", weights({0}), 0, 0, 1, 1, ""},
      {"deleted rows", deleted + foods({-2}) + weights({-1, -2, -4}), 0, 1, 2, 2, day(-2)},
      {"nothing", "", 0, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serve(c.sql)->ok("get_streaks"), (Json{{"current_logging_streak", c.current},
                                                     {"longest_logging_streak", c.longest},
                                                     {"current_weight_streak", c.currentWeight},
                                                     {"longest_weight_streak", c.longestWeight},
                                                     {"last_logged_date", c.last}}));
  }
}

// The fixture receives the zone as its parameter, so each TEST_P above runs both west and east of
// UTC, where a mix-up of local dates and UTC day numbers would show.
INSTANTIATE_TEST_SUITE_P(Zones, PatternsTest, ::testing::Values(kWest, kEast), zoneName);

}  // namespace
}  // namespace fodrik::handlers::analyticstest
