#pragma once
// Lookups of the food-log editing tools: the account behind the log and
// single live entries, found by identifier or by name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "database/dates.h"
#include "database/sqlite.h"
#include "record/record.h"

namespace fodrik::database {

// ---- Entries for the editing tools -----------------------------------------

// The account behind the log: ApplicationState's databaseUserId and username.
Result<std::int64_t> GetDatabaseUserId(const Database& db);
Result<std::string> GetUsername(const Database& db);

// One live food log entry as the editing tools need it.
struct LoggedEntry {
  std::string entryId;  // hex(UniqueId): 32 upper-case hex digits
  std::string foodName;  // "Unknown" when the food has no named ActiveFoods row (see foodKnown)
  double calories = 0;
  std::int64_t mealType = 0;
  std::int64_t day = 0;
  std::string foodId;  // hex(FoodUniqueId)
  double quantity = 0;
  double baseUnits = 0;
  // NULL reads as 0.
  double fat = 0, protein = 0, carbohydrates = 0, saturatedFat = 0, cholesterol = 0, sodium = 0, fiber = 0,
         sugars = 0;
  // Whether foodName is the food's own name: false when the food has no
  // ActiveFoods row (or one without a name) and foodName is the placeholder.
  bool foodKnown = false;
};

// The live entry whose hex(UniqueId) equals `key` (upper-case, as hex writes
// it). Fails when there is none.
Result<LoggedEntry> FindEntryById(const Database& db, std::string_view key);

// The live entry of `day` (of meal `mealType` when given) whose food name
// contains `name` literally, ignoring ASCII case, leaving out the entries in
// `exclude`: among them the first (by entry order) whose name is exactly
// `name` ignoring ASCII case, else the first. Fails when there is none.
Result<LoggedEntry> FindEntryByName(const Database& db, std::int64_t day, std::string_view name,
                                    std::optional<std::int64_t> mealType, const std::vector<std::string>& exclude);

}  // namespace fodrik::database
