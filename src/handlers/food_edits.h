#pragma once
// What the food-log editing tools share: the account behind the log, the
// zone offset the service wants, and finding and describing a logged entry.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/error.h"
#include "database/logged_entries.h"
#include "gwtrpc/food.h"
#include "handlers/handlers.h"

namespace fodrik::handlers {

struct UserInfo {
  std::int64_t userId = 0;
  std::string userName;  // cut before its first "@" (unless that is its first character)
};

// Reads the account from the log database (downloading it when stale).
Result<UserInfo> getUserInfo(const Handler& h);

// Whole hours of the local zone's offset from UTC at `now`, truncated toward zero.
int getTimezoneHours(TimePoint now);

// The answer to an edit the service has taken: `done`, and that the local
// copy of the log, which the log tools read, shows it only after a download.
std::string doneMessage(std::string done);

// The meal code a call names, or nothing when its meal_type is empty.
Result<std::optional<int>> givenMeal(const std::string& mealType);

// Whether a lookup claims the entry it finds (DeletedEntries): a call that
// will send claims it, a preview only looks.
enum class Reserve : bool { No, Yes };

// A logged entry found for an edit, with its claim when one was taken; the
// claim is released when this is destroyed unless confirmed first.
struct FoundEntry {
  database::LoggedEntry entry;
  std::optional<DeletedEntries::Claim> claim;
};

// The entry `uuid` names, refusing one deleted earlier in `batch`, or claimed
// by this process, or deleted since the download of the log began (by this
// process or by an earlier one on the same copy). Another call claiming it
// first is answered as if it had been deleted.
Result<FoundEntry> findEntryByUUID(const Handler& h, const DeletedEntries::Copy& db, std::string_view uuid,
                                   const std::set<std::string>* batch, Reserve reserve);

// The entry FindEntryByName picks on `day` for `name`, among those neither in
// `batch` nor claimed or deleted as above; choosing and claiming are one
// step, so parallel calls take different entries.
Result<FoundEntry> findEntryByName(const Handler& h, const DeletedEntries::Copy& db, std::int64_t day,
                                   std::string_view name, std::optional<std::int64_t> mealType,
                                   const std::set<std::string>* batch, Reserve reserve);

// The delete request for a logged entry: its stored day, meal, food, base
// units and calories; every other nutrient 0.
gwtrpc::EntryRequest deleteRequestFor(const database::LoggedEntry& e, const UserInfo& user, int timezoneHours);

}  // namespace fodrik::handlers
