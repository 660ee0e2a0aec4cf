#pragma once
// Set-up of the energy-balance and eating-pattern tool tests: a few SQL lines
// written by each test, served by the fake gateway to a real database client,
// and the tools called through the framing with a clock whose today is day
// kToday, so every result is checked as the JSON a client receives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "database/analytics.h"
#include "database/client.h"
#include "database/dates.h"
#include "database/fixture.h"
#include "fake_service/fake_service.h"
#include "handlers/analytics_records.h"
#include "handlers/handlers.h"
#include "handlers/pattern_records.h"
#include "server/server.h"

namespace fodrik::handlers::analyticstest {

using server::Json;
using Kind = server::CallOutcome::Kind;

// Today for every test: 2024-03-15 east of UTC, 2024-03-14 west of it. Its
// UTC date is a Friday.
inline constexpr std::int64_t kToday = 8474;

// POSIX zones (no zone database needed), one each side of UTC.
inline constexpr const char* kWest = "PST8PDT,M3.2.0,M11.1.0";
inline constexpr const char* kEast = "CET-1CEST,M3.5.0,M10.5.0/3";

// "YYYY-MM-DD" of today + offset in the current zone.
inline std::string day(std::int64_t offset) { return database::DateFromDays(kToday + offset); }

inline std::string num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Fixture rows, `offset` days from today. A NULL calorie count is nullopt.
inline std::string food(std::int64_t offset, int meal, std::optional<double> calories, double protein = 0,
                        const std::string& foodId = "NULL") {
  return "INSERT INTO FoodLogEntries (Date, MealType, Quantity, MeasureName, Calories, Protein, FoodUniqueId) "
         "VALUES (" +
         std::to_string(kToday + offset) + ", " + std::to_string(meal) + ", 1, 'serving', " +
         (calories ? num(*calories) : "NULL") + ", " + num(protein) + ", " + foodId + ");\n";
}
inline std::string exercise(std::int64_t offset, double calories) {
  return "INSERT INTO ExerciseLogEntries (Date, ExerciseName, Minutes, CaloriesBurned) VALUES (" +
         std::to_string(kToday + offset) + ", 'Running', 30, " + num(calories) + ");\n";
}
inline std::string weight(std::int64_t offset, double lbs) {
  return "INSERT INTO RecordedWeights (Date, Weight, LastUpdated) VALUES (" + std::to_string(kToday + offset) + ", " +
         num(lbs) + ", 0);\n";
}

// The eleven tools of one Handler by name, built by the framing from their
// records as start-up registers them.
inline std::map<std::string, server::Tool> analyticsTools(const Handler& h) {
  std::map<std::string, server::Tool> tools;
  auto add = [&](server::Tool t) { tools.emplace(t.name, std::move(t)); };
  using server::makeTool;
  namespace db = database;
  add(makeTool<CalorieCorrelationArgs, db::CalorieCorrelation>(
      "get_calorie_correlation", "", [&h](const auto& a) { return h.CalorieCorrelation(a); }));
  add(makeTool<DeficitAnalysisArgs, db::DeficitAnalysis>("get_deficit_analysis", "",
                                                         [&h](const auto& a) { return h.DeficitAnalysis(a); }));
  add(makeTool<EnergyBalanceArgs, db::EnergyBalance>("get_energy_balance", "",
                                                     [&h](const auto& a) { return h.EnergyBalance(a); }));
  add(makeTool<ComplianceScoreArgs, db::ComplianceScore>("get_compliance_score", "",
                                                         [&h](const auto& a) { return h.ComplianceScore(a); }));
  add(makeTool<EatingWindowArgs, db::EatingWindow>("get_eating_window", "",
                                                   [&h](const auto& a) { return h.EatingWindow(a); }));
  add(makeTool<TrackingAccuracyArgs, db::TrackingAccuracy>("get_tracking_accuracy", "",
                                                           [&h](const auto& a) { return h.TrackingAccuracy(a); }));
  add(makeTool<FoodFrequencyArgs, FoodFrequencyResult>("get_food_frequency", "",
                                                       [&h](const auto& a) { return h.FoodFrequency(a); }));
  add(makeTool<TopMealsArgs, TopMealsResult>("get_top_meals", "", [&h](const auto& a) { return h.TopMeals(a); }));
  add(makeTool<MealPatternsArgs, db::MealPatterns>("get_meal_patterns", "",
                                                   [&h](const auto& a) { return h.MealPatterns(a); }));
  add(makeTool<DayOfWeekPatternsArgs, DayOfWeekPatternsResult>("get_day_of_week_patterns", "",
                                                               [&h](const auto& a) { return h.DayOfWeekPatterns(a); }));
  add(makeTool<StreaksArgs, db::Streaks>("get_streaks", "", [&h](const auto& a) { return h.Streaks(a); }));
  return tools;
}

// One served log database with its own client, Handler and tools.
class Log {
 public:
  // Serves a log database holding `sql`, or answers every download with
  // `status` when it is not 200.
  Log(const std::string& sql, const Clock& clock, int status = 200) {
    if (service_.start() <= 0) {
      ADD_FAILURE() << "fake service did not start";
      return;
    }
    const std::string path = dir_.path() + "/served.db";
    if (!dbtest::writeLogDatabase(path, sql)) return;
    service_.configure({{"gateway", {{"db_path", path}, {"status", status}}}});
    dbtest::ScopedEnv gateway("FODRIK_GATEWAY_URL", service_.url());
    dbtest::ScopedEnv home("HOME", dir_.path());
    auto client = database::Client::New("test-token", std::chrono::hours(12), nullptr);
    if (!client) {
      ADD_FAILURE() << client.error().message;
      return;
    }
    client_ = *client;
    handler_ = std::make_unique<Handler>(nullptr, client_, nullptr, nullptr, clock);
    tools_ = analyticsTools(*handler_);
  }

  server::CallOutcome call(const std::string& tool, const std::string& args) {
    auto it = tools_.find(tool);
    if (it == tools_.end()) {
      ADD_FAILURE() << "no tool " << tool;
      return {};
    }
    return it->second.call(Json::parse(args));
  }

  // The result JSON of a call expected to succeed; null after a failure.
  Json ok(const std::string& tool, const std::string& args = "{}") {
    auto out = call(tool, args);
    if (out.kind != Kind::Result) {
      ADD_FAILURE() << tool << " " << args << " failed: " << out.text;
      return nullptr;
    }
    return Json::parse(out.text);
  }

  // The tool error text of a call expected to fail in its handler.
  std::string toolError(const std::string& tool, const std::string& args = "{}") {
    auto out = call(tool, args);
    EXPECT_EQ(out.kind, Kind::ToolError) << tool << " " << args << " gave " << out.text;
    return out.text;
  }

 private:
  dbtest::TempDir dir_;
  fake::FakeService service_;
  std::shared_ptr<database::Client> client_;
  std::unique_ptr<Handler> handler_;
  std::map<std::string, server::Tool> tools_;
};

// Runs in each zone with a clock at noon local time of day kToday.
class AnalyticsTest : public ::testing::TestWithParam<const char*> {
 protected:
  AnalyticsTest() : tz_("TZ", GetParam()) { now = *database::ParseDate(day(0)) + std::chrono::hours(12); }

  std::unique_ptr<Log> serve(const std::string& sql, int status = 200) {
    return std::make_unique<Log>(sql, clock_, status);
  }

  std::chrono::system_clock::time_point now;

 private:
  dbtest::ScopedEnv tz_;
  Clock clock_ = [this] { return now; };
};

inline std::string zoneName(const ::testing::TestParamInfo<const char*>& info) {
  return info.index == 0 ? "West" : "East";
}

// Numbers a test works out with other arithmetic than SQLite's sums are
// compared within 1e-9; everything else exactly.
inline void expectJsonNear(const Json& got, const Json& want) {
  ASSERT_TRUE(got.is_object()) << got;
  for (auto& [key, value] : want.items()) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(got.contains(key)) << got;
    if (value.is_number_float())
      EXPECT_NEAR(got[key].get<double>(), value.get<double>(), 1e-9);
    else
      EXPECT_EQ(got[key], value);
  }
  for (auto& [key, value] : got.items()) EXPECT_TRUE(want.contains(key)) << "unexpected key " << key << ": " << value;
}

}  // namespace fodrik::handlers::analyticstest
