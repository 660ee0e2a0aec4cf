#pragma once
// What the food-log editing tools share: the account behind the log, the
// zone offset the service wants, and finding and describing a logged entry.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "common/error.h"
#include "database/queries.h"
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

// The entry `uuid` names, refusing one deleted earlier in `batch` or by this
// process since the log was downloaded.
Result<database::LoggedEntry> findEntryByUUID(const Handler& h, const std::shared_ptr<const database::Database>& db,
                                              std::string_view uuid, const std::set<std::string>* batch);

// The delete request for a logged entry: its stored day, meal, food, base
// units and calories; every other nutrient 0.
gwtrpc::EntryRequest deleteRequestFor(const database::LoggedEntry& e, const UserInfo& user, int timezoneHours);

}  // namespace fodrik::handlers
