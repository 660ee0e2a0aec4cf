// get_daily, get_weight, search_foods, count_foods_by_date_meal and get_goals
// over fixture.sql, in a zone west and a zone east of UTC.
#include <set>
#include <vector>

#include "handlers/read_tools_test.h"

namespace fodrik::handlers::readtest {
namespace {

std::string arg(std::string_view key, const std::string& value) {
  return "\"" + std::string(key) + "\":\"" + value + "\"";
}

TEST_P(ReadToolsTest, GetDailyListsTheDayInMealOrderWithTotals) {
  for (const std::string& args : {std::string("{}"), "{" + arg("date", day(0)) + "}"}) {
    SCOPED_TRACE(args);
    const Json j = log().ok("get_daily", args);
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["date"], day(0));

    // Meal code, then entry order; the deleted dinner is left out.
    std::vector<std::string> names, meals;
    for (const auto& e : j["entries"]) {
      names.push_back(e["name"]);
      meals.push_back(e["meal_type"]);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Oat Milk", "Oatmeal", "Unknown Food", "", "Unknown Food",
                                               "Chicken Breast"}));
    EXPECT_EQ(meals, (std::vector<std::string>{"Breakfast", "Breakfast", "Lunch", "Lunch", "Snacks", "Other"}));

    // NULL nutrients read as 0; every key is written.
    EXPECT_EQ(j["entries"][0], Json::parse(R"({"date":")" + day(0) + R"(","meal_type":"Breakfast","name":"Oat Milk",
        "food_unique_id":"a1000000000000000000000000000002","quantity":240,"units":"ml","calories":120,"fat_g":0,
        "protein_g":0,"carbohydrates_g":0,"saturated_fat_g":0,"fiber_g":0,"sugars_g":0,"cholesterol_mg":0,
        "sodium_mg":0})"));
    EXPECT_EQ(j["entries"][1]["saturated_fat_g"], 0.5);
    EXPECT_EQ(j["entries"][2]["food_unique_id"], "a10000000000000000000000000000ff");
    EXPECT_FALSE(j["entries"][4].contains("food_unique_id")) << "an entry without a food id omits the key";

    EXPECT_EQ(j["exercises"], Json::parse(R"([{"date":")" + day(0) +
                                          R"(","name":"Running","duration_minutes":30,"calories_burnt":300}])"));
    EXPECT_EQ(j["summary"], Json::parse(R"({"total_calories":1030,"total_fat_g":21,"total_protein_g":88,
        "total_carbohydrates_g":65,"total_fiber_g":8,"total_sodium_mg":660,"exercise_calories":300,
        "net_calories":730})"));
  }
}

// Entry identifiers are shown when the log has them; a log without the
// column still gives its day.
TEST_P(ReadToolsTest, GetDailyEntryIdentifiersWhenTheLogHasThem) {
  const std::string food = "INSERT INTO ActiveFoods (UniqueId, Name) VALUES (X'A1', 'Tea');\n";
  const std::string withId =
      "INSERT INTO FoodLogEntries (Date, MealType, Quantity, MeasureName, Calories, FoodUniqueId, UniqueId) "
      "VALUES (" + std::to_string(kToday) + ", 0, 1, 'cup', 5, X'A1', X'0123456789ABCDEF0123456789abcdef');\n";
  const std::string withoutId =
      "INSERT INTO FoodLogEntries (Date, MealType, Quantity, MeasureName, Calories, FoodUniqueId) VALUES (" +
      std::to_string(kToday) + ", 0, 1, 'cup', 5, X'A1');\n";
  const Json with = serve(food + withId)->ok("get_daily", "{}");
  ASSERT_EQ(with["entries"].size(), 1u);
  EXPECT_EQ(with["entries"][0]["entry_uuid"], "0123456789ABCDEF0123456789ABCDEF");

  const Json without = serve(food + withoutId, "FoodLogEntries.UniqueId")->ok("get_daily", "{}");
  ASSERT_EQ(without["entries"].size(), 1u);
  EXPECT_EQ(without["entries"][0]["name"], "Tea");
  EXPECT_FALSE(without["entries"][0].contains("entry_uuid")) << without;
  EXPECT_EQ(without["summary"]["total_calories"], 5);
}

TEST_P(ReadToolsTest, GetDailyOnQuietDays) {
  // No food and no exercise: empty arrays and a summary of zeros.
  auto out = log().call("get_daily", "{" + arg("date", day(-2)) + "}");
  ASSERT_EQ(out.status, Status::Result) << out.text;
  EXPECT_NE(out.text.find(R"("entries":[],"exercises":[])"), std::string::npos) << out.text;
  const Json quiet = Json::parse(out.text);
  for (const auto& [key, value] : quiet["summary"].items()) EXPECT_EQ(value, 0) << key;

  // Exercise without a name is shown as "Exercise".
  const Json j = log().ok("get_daily", "{" + arg("date", day(-12)) + "}");
  EXPECT_EQ(j["exercises"], Json::parse(R"([{"date":")" + day(-12) +
                                        R"(","name":"Exercise","duration_minutes":15,"calories_burnt":40}])"));
  EXPECT_EQ(j["summary"]["net_calories"], -40);
}

TEST_P(ReadToolsTest, GetWeightCountsWeighInsNotDays) {
  struct Case {
    std::string args;
    std::vector<std::string> dates;
  };
  const Case cases[] = {
      // Both weigh-ins of the latest day and the one before; the deleted 170 of today is skipped.
      {R"({"days":3})", {day(-1), day(-1), day(-3)}},
      {R"({"days":1})", {day(-1)}},
      {R"({})", {day(-1), day(-1), day(-3), day(-9)}},
      {R"({"days":-5})", {day(-1), day(-1), day(-3), day(-9)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Json j = log().ok("get_weight", c.args);
    std::vector<std::string> dates;
    for (const auto& e : j["entries"]) dates.push_back(e["date"]);
    EXPECT_EQ(dates, c.dates);
    EXPECT_EQ(j["count"], c.dates.size());
  }
  const Json j = log().ok("get_weight", R"({"days":3})");
  EXPECT_EQ(j["entries"][2], Json::parse(R"({"date":")" + day(-3) +
                                         R"(","weight_lbs":181,"timestamp":1710250000})"));
  std::set<std::int64_t> sameDay{j["entries"][0]["timestamp"], j["entries"][1]["timestamp"]};
  EXPECT_EQ(sameDay, (std::set<std::int64_t>{1710400000, 1710430000}));
}

TEST_P(ReadToolsTest, SearchFoodsMatchesNamesNewestFirst) {
  struct Case {
    std::string args;
    std::vector<std::string> dates;  // of the hits, in order
  };
  const Case cases[] = {
      // Oatmeal, Oat Milk, oat milk and Oat Milk Barista, but not the deleted rows.
      {R"({"query":"oat"})",
       {day(0), day(0), day(-3), day(-3), day(-3), day(-8), day(-10), day(-74), day(-144), day(-400)}},
      {R"({"query":"OATMEAL"})", {day(0), day(-8), day(-74), day(-144)}},
      {R"({"query":"oat","limit":3})", {day(0), day(0), day(-3)}},
      {R"({"query":"Unknown"})", {}},  // foods without an ActiveFoods row never match
      {R"({"query":"zzz"})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto out = log().call("search_foods", c.args);
    ASSERT_EQ(out.status, Status::Result) << out.text;
    const Json j = Json::parse(out.text);
    std::vector<std::string> dates;
    for (const auto& e : j["results"]) {
      dates.push_back(e["date"]);
      EXPECT_NE(e["calories"], 999) << "deleted entry found";
    }
    EXPECT_EQ(dates, c.dates);
    EXPECT_EQ(j["count"], c.dates.size());
    if (c.dates.empty()) {
      EXPECT_NE(out.text.find(R"("results":[])"), std::string::npos) << out.text;
    }
  }
  const Json j = log().ok("search_foods", R"({"query":"barista"})");
  EXPECT_EQ(j["results"], Json::parse(R"([{"date":")" + day(-3) + R"(","meal_type":"Lunch","name":"Oat Milk Barista",
      "food_unique_id":"a1000000000000000000000000000004","quantity":200,"units":"ml","calories":140}])"));
}

TEST_P(ReadToolsTest, CountFoodsByDateMealGroupsMatchesPerDayAndMeal) {
  const auto yearBefore = [](const std::string& date) {
    return std::to_string(std::stoi(date.substr(0, 4)) - 1) + date.substr(4);
  };
  struct Case {
    std::string args;
    std::string start, end;
    std::vector<std::tuple<std::string, std::string, int>> rows;
    int days, entries;
  };
  const Case cases[] = {
      // No wildcards: exactly "Oat Milk", ignoring ASCII case; the barista milk,
      // the deleted snack and the entry of more than a year ago are out.
      {R"({"pattern":"Oat Milk"})", yearBefore(day(0)), day(0),
       {{day(-10), "Breakfast", 1}, {day(-3), "Breakfast", 2}, {day(0), "Breakfast", 1}}, 3, 4},
      {R"({"pattern":"%oat milk%"})", yearBefore(day(0)), day(0),
       {{day(-10), "Breakfast", 1}, {day(-3), "Breakfast", 2}, {day(-3), "Lunch", 1}, {day(0), "Breakfast", 1}},
       3, 5},
      {"{\"pattern\":\"Oat Milk\"," + arg("start_date", day(-400)) + "}", day(-400), day(0),
       {{day(-400), "Breakfast", 1}, {day(-10), "Breakfast", 1}, {day(-3), "Breakfast", 2},
        {day(0), "Breakfast", 1}},
       4, 5},
      // Only an end: one calendar year back from it.
      {"{\"pattern\":\"Oat Milk\"," + arg("end_date", day(-3)) + "}", yearBefore(day(-3)), day(-3),
       {{day(-10), "Breakfast", 1}, {day(-3), "Breakfast", 2}}, 2, 3},
      {R"({"pattern":"Oat Milk","end_date":"2024-02-29"})", "2023-03-01", "2024-02-29", {}, 0, 0},
      // A start after the end gives nothing.
      {"{\"pattern\":\"Oat Milk\"," + arg("start_date", day(0)) + "," + arg("end_date", day(-3)) + "}", day(0),
       day(-3), {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto out = log().call("count_foods_by_date_meal", c.args);
    ASSERT_EQ(out.status, Status::Result) << out.text;
    Json want = {{"pattern", Json::parse(c.args)["pattern"]},
                 {"date_range", {{"start", c.start}, {"end", c.end}}},
                 {"results", Json::array()},
                 {"summary", {{"total_days", c.days}, {"total_entries", c.entries}}}};
    for (const auto& [date, meal, count] : c.rows)
      want["results"].push_back({{"date", date}, {"meal_type", meal}, {"count", count}});
    EXPECT_EQ(Json::parse(out.text), want);
  }
}

TEST_P(ReadToolsTest, GetGoalsReadsTheGoalRows) {
  // The later "plan" row wins; "GoalWeight" is another name; leading numbers only.
  EXPECT_EQ(log().ok("get_goals", "{}"), Json::parse(R"({"calorie_budget":1850,"goal_weight_lbs":165.5,
      "start_weight_lbs":200,"current_weight_lbs":180.4,"height_inches":70,"plan":"Lose 1 lb/week"})"));
}

TEST_P(ReadToolsTest, LookupErrorsComeInStepOrder) {
  struct Case {
    bool reachable;
    std::string tool, args, error;
  };
  const Case cases[] = {
      // Argument checks that come before the database.
      {false, "get_daily", R"({"date":"2024-1-5"})",
       R"(invalid date format, use YYYY-MM-DD: invalid date "2024-1-5": want YYYY-MM-DD)"},
      {false, "get_daily", R"({"date":"2024-02-30"})",
       R"(invalid date format, use YYYY-MM-DD: invalid date "2024-02-30": day out of range)"},
      {false, "search_foods", R"({"query":""})", "query is required"},
      {false, "count_foods_by_date_meal", R"({"pattern":"","end_date":"x"})", "pattern is required"},
      // Then the database, before count_foods_by_date_meal looks at its dates.
      {false, "get_daily", "{}", std::string(kDown)},
      {false, "get_weight", "{}", std::string(kDown)},
      {false, "search_foods", R"({"query":"oat"})", std::string(kDown)},
      {false, "count_foods_by_date_meal", R"({"pattern":"x","end_date":"x"})", std::string(kDown)},
      {false, "get_goals", "{}", std::string(kDown)},
      // The end is read before the start.
      {true, "count_foods_by_date_meal", R"({"pattern":"x","start_date":"y","end_date":"2024-1-5"})",
       R"(invalid end_date format (expected YYYY-MM-DD): invalid date "2024-1-5": want YYYY-MM-DD)"},
      {true, "count_foods_by_date_meal", R"({"pattern":"x","start_date":"2024-13-01"})",
       R"(invalid start_date format (expected YYYY-MM-DD): invalid date "2024-13-01": month out of range)"},
      // Calories are read without a substitute, so a NULL fails the row.
      {true, "get_daily", "{" + arg("date", day(-5)) + "}",
       "failed to get food log: scanning column 6 (Calories): NULL is not a number"},
      {true, "search_foods", R"({"query":"shake"})",
       "failed to search foods: scanning column 6 (Calories): NULL is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.args);
    Served& s = c.reachable ? log() : unreachable();
    EXPECT_EQ(s.toolError(c.tool, c.args), c.error);
  }
}

// Dates beyond what a nanosecond time stamp holds (1677-09-22 to 2262-04-11)
// find their own day and nothing else, in the date tools of both families.
TEST_P(ReadToolsTest, DistantDatesFindOnlyTheirOwnDay) {
  using namespace std::chrono;
  // Counted here with calendar arithmetic; west of UTC a day counts one more.
  const int extra = std::string_view(GetParam()) == kWest ? 1 : 0;
  auto dayNumber = [&](year_month_day d) {
    return std::to_string((sys_days{d} - sys_days{year{2001} / January / 1}).count() + extra);
  };
  auto entry = [](const std::string& dayNum, int calories) {
    return "INSERT INTO FoodLogEntries (Date, MealType, Quantity, MeasureName, Calories, FoodUniqueId, Deleted, "
           "EntryOrder) VALUES (" + dayNum + ", 0, 1, 'g', " + std::to_string(calories) +
           ", X'B1000000000000000000000000000001', 0, 0);\n";
  };
  auto served = serve("INSERT INTO ActiveFoods (UniqueId, Name) VALUES (X'B1000000000000000000000000000001', 'Far');\n" +
      entry(std::to_string(kToday), 500) + entry(dayNumber(year{2611} / 1 / 1), 111) +
      entry(dayNumber(year{9999} / 12 / 31), 999) + entry(dayNumber(year{1500} / 6 / 1), 15));

  struct Daily {
    const char* date;
    std::vector<double> calories;
  };
  const Daily daily[] = {{"2611-01-01", {111}}, {"9999-12-31", {999}}, {"1500-06-01", {15}}, {"2611-01-02", {}},
                         {"0000-01-01", {}}};
  for (const auto& d : daily) {
    SCOPED_TRACE(d.date);
    const Json j = served->ok("get_daily", "{" + arg("date", d.date) + "}");
    EXPECT_EQ(j["date"], d.date);
    std::vector<double> calories;
    for (const auto& e : j["entries"]) {
      calories.push_back(e["calories"]);
      EXPECT_EQ(e["date"], d.date);
    }
    EXPECT_EQ(calories, d.calories);
  }

  const Json counted = served->ok("count_foods_by_date_meal", R"({"pattern":"Far","start_date":"2610-01-01",)"
                                                              R"("end_date":"2611-12-31"})");
  EXPECT_EQ(counted["date_range"], Json::parse(R"({"start":"2610-01-01","end":"2611-12-31"})"));
  EXPECT_EQ(counted["results"], Json::parse(R"([{"date":"2611-01-01","meal_type":"Breakfast","count":1}])"));
  // The default start is one calendar year before the given end.
  EXPECT_EQ(served->ok("count_foods_by_date_meal", R"({"pattern":"Far","end_date":"9999-12-31"})")["summary"],
            Json::parse(R"({"total_days":1,"total_entries":1})"));

  // A start after today covers nothing; it must not wrap round to cover everything.
  const Json macros = served->ok("get_macro_breakdown", R"({"start_date":"9999-12-31"})");
  EXPECT_EQ(macros["start_date"], "9999-12-31");
  EXPECT_EQ(macros["end_date"], day(0));
  EXPECT_EQ(macros["total_days"], 0);

  const Json compared = served->ok("get_nutrition_comparison",
                                   R"({"start_date_a":"2611-01-01","end_date_a":"2611-01-01",)"
                                   R"("start_date_b":"2262-04-12","end_date_b":"9999-12-31"})");
  EXPECT_EQ(compared["period_a"]["start_date"], "2611-01-01");
  EXPECT_EQ(compared["period_a"]["avg_calories"], 111);
  EXPECT_EQ(compared["period_b"]["days"], 2);
  EXPECT_EQ(compared["period_b"]["avg_calories"], (111 + 999) / 2.0);
}

INSTANTIATE_TEST_SUITE_P(Zones, ReadToolsTest, ::testing::Values(kWest, kEast),
                         [](const auto& info) { return info.index == 0 ? "West" : "East"; });

}  // namespace
}  // namespace fodrik::handlers::readtest
