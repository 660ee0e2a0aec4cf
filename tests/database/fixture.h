#pragma once
// Test helpers for the log database: a minimal valid database written with
// plain SQL, a scoped temporary HOME, and scoped environment variables (TZ).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/scoped.h"

namespace fodrik::dbtest {

struct TableDef {
  const char* name;
  std::vector<const char*> columns;  // "Name TYPE ..."
};

// The tables and columns the queries read, plus the ones only the editing
// tools read (UniqueId, BaseUnits) and the key/value tables.
inline const std::vector<TableDef>& logSchema() {
  static const std::vector<TableDef> kTables{
      {"FoodLogEntries",
       {"Date INTEGER", "MealType INTEGER", "Quantity REAL", "MeasureName TEXT", "Calories REAL", "Fat REAL",
        "Protein REAL", "Carbohydrates REAL", "SaturatedFat REAL", "Fiber REAL", "Sugars REAL", "Cholesterol REAL",
        "Sodium REAL", "FoodUniqueId BLOB", "Deleted INTEGER DEFAULT 0", "EntryOrder INTEGER DEFAULT 0",
        "UniqueId BLOB", "BaseUnits REAL"}},
      {"ActiveFoods", {"UniqueId BLOB", "Name TEXT"}},
      {"RecordedWeights", {"Date INTEGER", "Weight REAL", "LastUpdated INTEGER", "Deleted INTEGER DEFAULT 0"}},
      {"ExerciseLogEntries",
       {"Date INTEGER", "ExerciseName TEXT", "Minutes REAL", "CaloriesBurned REAL", "Deleted INTEGER DEFAULT 0"}},
      {"Goals", {"Name TEXT", "Value TEXT"}},
      {"UserGoals", {"Name TEXT", "Value TEXT"}},
      {"ApplicationState", {"Name TEXT", "Value"}},
  };
  return kTables;
}

// Writes a fresh log database at `path`, then runs `sql` on it (inserts).
// `omit` leaves out one table ("ActiveFoods") or one column
// ("FoodLogEntries.EntryOrder"). Reports a test failure and returns false
// when SQLite refuses.
inline bool writeLogDatabase(const std::string& path, std::string_view sql = "", std::string_view omit = "") {
  std::filesystem::remove(path);
  std::string ddl;
  for (const auto& t : logSchema()) {
    if (omit == t.name) continue;
    ddl += "CREATE TABLE " + std::string(t.name) + " (";
    bool first = true;
    for (const char* col : t.columns) {
      std::string_view c(col);
      std::string qualified = std::string(t.name) + "." + std::string(c.substr(0, c.find(' ')));
      if (omit == qualified) continue;
      if (!first) ddl += ", ";
      ddl += c;
      first = false;
    }
    ddl += ");\n";
  }
  ddl += sql;
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    ADD_FAILURE() << "open " << path << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return false;
  }
  char* err = nullptr;
  const bool ok = sqlite3_exec(db, ddl.c_str(), nullptr, nullptr, &err) == SQLITE_OK;
  if (!ok) ADD_FAILURE() << "fixture SQL: " << (err ? err : "?");
  sqlite3_free(err);
  sqlite3_close(db);
  return ok;
}

using testing::ScopedEnv;
using testing::TempDir;

}  // namespace fodrik::dbtest
