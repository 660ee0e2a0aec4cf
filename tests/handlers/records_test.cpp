// What clients see of the read tools' records: the input schemas' keys, types
// and required lists (their descriptions are pinned, with every other tool's,
// by tests/golden/tools_list.json), and argument checking by the framing. Also
// the goal rows' text conversions and the search wildcards, on small logs.
#include "handlers/read_tools_test.h"

namespace fodrik::handlers::readtest {
namespace {

// A schema with its property descriptions taken out.
Json undescribed(Json schema) {
  // Schemas without a "properties" key, such as the one of get_goals, pass through unchanged. Only
  // the top level is walked, which is enough because the arguments are flat. The schema is taken
  // by value, so the registered tool keeps its descriptions.
  if (auto props = schema.find("properties"); props != schema.end())
    for (auto& p : *props) p.erase("description");
  return schema;
}

Json typed(std::string_view type) { return Json{{"type", type}}; }

TEST(ReadToolsRecordsTest, InputSchemasCarryKeysTypesAndRequiredLists) {
  // A Handler without any client is enough here, since registering the tools and reading their
  // schemas calls none of them.
  Handler h;
  const auto tools = registeredTools(h);
  // Whole schemas are compared, so an added key, a lost default or a changed required list fails.
  // object() leaves "required" out when none is given. The get_goals schema is spelled out by hand
  // because it has no "properties" key, which object() would add.
  const std::pair<std::string, Json> cases[] = {
      {"get_daily", object({{"date", typed("string")}})},
      {"get_weight", object({{"days", withDefault(typed("integer"), 28)}})},
      {"search_foods", object({{"query", typed("string")}, {"limit", withDefault(typed("integer"), 50)}}, {"query"})},
      {"count_foods_by_date_meal",
       object({{"pattern", typed("string")}, {"start_date", typed("string")}, {"end_date", typed("string")}},
              {"pattern"})},
      {"get_goals", {{"type", "object"}, {"additionalProperties", false}}},
      {"get_weekly_summary", object({{"weeks", withDefault(typed("integer"), 4)}})},
      {"get_macro_breakdown", object({{"start_date", typed("string")}, {"end_date", typed("string")}})},
      {"get_exercise_history", object({{"days", withDefault(typed("integer"), 30)}})},
      {"get_nutrition_comparison",
       object({{"start_date_a", typed("string")},
               {"end_date_a", typed("string")},
               {"start_date_b", typed("string")},
               {"end_date_b", typed("string")}},
              {"start_date_a", "end_date_a", "start_date_b", "end_date_b"})},
  };
  for (const auto& [name, want] : cases) {
    SCOPED_TRACE(name);
    // at() throws on an unknown name, so a tool that is not registered has to stop the test here.
    ASSERT_TRUE(tools.contains(name));
    EXPECT_EQ(undescribed(tools.at(name).inputSchema), want);
  }
  // Output schemas: the weight fields of a week are optional, nothing else is.
  const Json week = tools.at("get_weekly_summary").outputSchema["properties"]["summaries"]["items"];
  // Arrays compare in order, so this pins the sequence of the keys as well as their choice. The
  // start, end and change of weight are absent from the list because a week without weigh-ins
  // leaves them out.
  EXPECT_EQ(week["required"], Json::parse(R"(["week_start","week_end","avg_calories","avg_protein_g",
      "avg_carbohydrates_g","avg_fat_g","total_exercise_calories","days_logged"])"));
  const Json entry = tools.at("get_daily").outputSchema["properties"]["entries"]["items"];
  // The count and the absent name work together: an entry may come without food_unique_id, and
  // making another field optional would change the 14.
  EXPECT_EQ(entry["required"].size(), 14u);
  EXPECT_EQ(std::count(entry["required"].begin(), entry["required"].end(), "food_unique_id"), 0);
}

TEST(ReadToolsRecordsTest, MalformedArgumentsNeverReachTheHandler) {
  // No database client at all: any call that got through would crash.
  Handler h;
  const auto tools = registeredTools(h);
  struct Case {
    std::string tool, args, tail;
  };
  // In order: a required key is missing, a key differs in case only, a fraction stands where an
  // integer is wanted, null stands where a string is wanted, and several keys are missing at once.
  // The tails stop where the rest of the message is not of interest, as after "type: ".
  const Case cases[] = {
      {"search_foods", R"({"limit":5})", "required: missing properties: [\"query\"]"},
      {"get_weight", R"({"Days":7})", "unexpected additional properties [\"Days\"]"},
      {"get_weight", R"({"days":7.5})", "type: "},
      {"get_daily", R"({"date":null})", "type: "},
      {"get_nutrition_comparison", R"({"start_date_a":"2024-01-01"})", "required: missing properties: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.args);
    auto out = tools.at(c.tool).call(Json::parse(c.args), {});
    EXPECT_EQ(out.status, Status::InvalidArguments);
    // -32602 is JSON-RPC's "Invalid params" code. A failure inside a handler has the status
    // ToolError instead.
    EXPECT_EQ(out.code, -32602);
    EXPECT_TRUE(out.text.starts_with("invalid params: validating \"arguments\": ")) << out.text;
    EXPECT_NE(out.text.find(c.tail), std::string::npos) << out.text;
  }
}

// Opens a log holding `sql` directly, for the query functions alone.
std::shared_ptr<database::Database> openLog(const dbtest::TempDir& dir, const std::string& sql) {
  const std::string path = dir.path() + "/log.db";
  // A null result makes the ASSERT_TRUE(db) of the caller end the test before any query runs. The
  // caller owns the directory, so it must keep it for as long as it uses the database.
  if (!dbtest::writeLogDatabase(path, sql)) return nullptr;
  auto db = database::Database::Open(path);
  EXPECT_TRUE(db) << db.error().message;
  return db ? *db : nullptr;
}

TEST(ReadToolsQueriesTest, GoalRowsConvertTheirTexts) {
  struct Case {
    std::string rows;  // VALUES of INSERT INTO Goals (Name, Value)
    database::Goals want;
  };
  // A plan code with a known text is translated, and any other text is returned as it stands, be
  // it "7" or " 2" with its space. Numbers are read from the start of the text up to the first
  // character that does not fit: "70in" gives 70, "1850.5" gives a budget of 1850, and "1e5" gives
  // 1 because exponents are not read. A leading space, "nan", "inf" or a value too large for the
  // field leaves the default, and a negative height becomes 0. Row names are matched with their
  // case, so 'goalweight' is ignored.
  const Case cases[] = {
      {"", {}},
      {"('plan','0')", {.plan = "Maintain"}},
      {"('plan','1')", {.plan = "Lose 0.5 lb/week"}},
      {"('plan','3')", {.plan = "Lose 1.5 lbs/week"}},
      {"('plan','4')", {.plan = "Lose 2 lbs/week"}},
      {"('plan','7')", {.plan = "7"}},
      {"('plan',' 2')", {.plan = " 2"}},
      {"('calorieOverride','1850.5'),('heightInches','70in')", {.calorie_budget = 1850, .height_inches = 70, .plan = ""}},
      {"('goalWeight','abc'),('startWeight',''),('currentWeight','.5')", {.current_weight_lbs = 0.5, .plan = ""}},
      {"('goalWeight','-3.25kg'),('startWeight','1e5'),('heightInches','-70')",
       {.goal_weight_lbs = -3.25, .start_weight_lbs = 1, .height_inches = 0, .plan = ""}},
      {"('goalWeight',' 150'),('startWeight','nan'),('currentWeight','inf')", {}},
      {"('calorieOverride','99999999999999999999')", {}},
      {"('goalweight','150'),('budget','2000')", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    dbtest::TempDir dir;
    // Without rows the INSERT is dropped altogether, because VALUES with nothing after it is not
    // valid SQL.
    auto db = openLog(dir, c.rows.empty() ? "" : "INSERT INTO Goals (Name, Value) VALUES " + c.rows + ";");
    ASSERT_TRUE(db);
    auto g = database::GetGoals(*db);
    ASSERT_TRUE(g) << g.error().message;
    EXPECT_EQ(g->plan, c.want.plan);
    EXPECT_EQ(g->calorie_budget, c.want.calorie_budget);
    EXPECT_EQ(g->height_inches, c.want.height_inches);
    EXPECT_EQ(g->goal_weight_lbs, c.want.goal_weight_lbs);
    EXPECT_EQ(g->start_weight_lbs, c.want.start_weight_lbs);
    EXPECT_EQ(g->current_weight_lbs, c.want.current_weight_lbs);
  }

  // A NULL is not treated like an unreadable text: it fails the whole read instead of leaving the
  // default.
  dbtest::TempDir dir;
  auto db = openLog(dir, "INSERT INTO Goals (Name, Value) VALUES ('plan', NULL);");
  ASSERT_TRUE(db);
  auto g = database::GetGoals(*db);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().message, "scanning column 1 (Value): NULL is not a text");
}

TEST(ReadToolsQueriesTest, SearchWildcardsAndUnlistedFoods) {
  dbtest::TempDir dir;
  auto db = openLog(dir, R"(
    INSERT INTO ActiveFoods (UniqueId, Name) VALUES (X'01', 'Tea 100%'), (X'02', ''), (X'03', 'Teabag');
    INSERT INTO FoodLogEntries (Date, MealType, Quantity, MeasureName, Calories, FoodUniqueId, Deleted)
    VALUES (10, 0, 1, 'cup', 2, X'01', 0), (11, 0, 1, 'cup', 3, X'02', 0), (12, 0, 1, 'cup', 4, X'03', 0),
           (13, 0, 1, 'cup', 5, X'04', 0), (14, 0, 1, 'cup', 6, NULL, 0);)");
  ASSERT_TRUE(db);
  struct Case {
    std::string query;
    std::vector<double> calories;  // of the hits, newest first
  };
  // The calories identify the entries: 2 is 'Tea 100%', 3 the empty name, 4 'Teabag', while 5 has
  // an id not listed in ActiveFoods and 6 has none. A query matches anywhere in the name and
  // without regard to case, so "tea" finds 'Teabag' on day 12 before 'Tea 100%' on day 10. Were
  // "a%" escaped, it would find nothing, as neither name holds those two characters side by side.
  const Case cases[] = {
      {"_", {4, 2}},      // every food with a non-empty name; unlisted foods never match
      {"%", {4, 3, 2}},   // even the empty name
      {"a%", {4, 2}},     // not escaped: "a" followed by anything
      {"tea", {4, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto hits = database::SearchFoods(*db, c.query, 50);
    ASSERT_TRUE(hits) << hits.error().message;
    std::vector<double> calories;
    for (const auto& h : *hits) calories.push_back(h.calories);
    EXPECT_EQ(calories, c.calories);
  }
}

}  // namespace
}  // namespace fodrik::handlers::readtest
