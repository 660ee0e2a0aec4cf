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

#include "database/client.h"
#include "database/dates.h"
#include "database/fixture.h"
#include "fake_service/fake_service.h"
#include "handlers/energy_balance.h"
#include "handlers/handlers.h"
#include "handlers/eating_patterns.h"
#include "handlers/read_tools_test.h"
#include "server/server.h"

namespace fodrik::handlers::analyticstest {

using record::Json;
using Status = server::CallOutcome::Status;

// Today is day kToday (2024-03-15 east of UTC, 2024-03-14 west of it; its
// UTC date is a Friday), in one zone each side of UTC.
using readtest::day;
using readtest::kEast;
using readtest::kToday;
using readtest::kWest;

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

using Log = readtest::Served;
using readtest::object;
using readtest::prop;
using readtest::registeredTools;
using readtest::withDefault;

// Runs in each zone with a clock at noon local time of day kToday.
class AnalyticsTest : public ::testing::TestWithParam<const char*> {
 protected:
  AnalyticsTest() : tz_("TZ", GetParam()) {
    now = LocalMidnight(*database::ParseDate(day(0))) + std::chrono::hours(12);
  }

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
