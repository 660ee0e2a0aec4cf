/*
 * Supplies the pieces of a food-entry deletion: who owns the log, which stored entry is meant and
 * what request describes it. The account and the entry come from the local log database, and
 * deleteRequestFor joins them with the zone offset without any further lookup. Finding an entry
 * checks the records of earlier deletions before the database, because the local copy can still
 * show an entry that is already deleted.
 */
#include "handlers/food_common.h"

#include <ctime>

#include "database/client.h"

namespace fodrik::handlers {

Result<UserInfo> getUserInfo(const Handler& h) {
  auto db = h.db->DB();
  if (!db) return fail("failed to get database", db.error());
  auto id = database::GetDatabaseUserId(**db);
  if (!id) return fail("failed to get user ID", id.error());
  auto name = database::GetUsername(**db);
  if (!name) return fail("failed to get username", name.error());
  // Drops everything from the first "@": "jo@x" becomes "jo". For "@x" the position is 0 and the
  // name stays whole, since cutting would leave nothing.
  if (const auto at = name->find('@'); at != std::string::npos && at > 0) name->resize(at);
  return UserInfo{.userId = *id, .userName = std::move(*name)};
}

int getTimezoneHours(TimePoint now) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // localtime_r fills the caller's own buffer, so parallel calls don't share the static one that
  // localtime uses.
  localtime_r(&secs, &local);
  // tm_gmtoff is in seconds east of UTC and includes daylight saving time. The division drops part
  // hours: 19800 (+5:30) gives 5 and -12600 (-3:30) gives -3.
  return static_cast<int>(local.tm_gmtoff / 3600);
}

namespace {

// Identifiers are matched as the log stores them: upper-case hex.
std::string upperCase(std::string_view s) {
  // Changes only ASCII a to z, whatever the locale: "3fa" becomes "3FA".
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

Result<database::LoggedEntry> findEntryByUUID(const Handler& h, const std::shared_ptr<const database::Database>& db,
                                              std::string_view uuid, const std::set<std::string>* batch) {
  // Both deletion checks and the query use this key, so the case the caller typed doesn't matter;
  // messages quote uuid as it was given.
  const std::string key = upperCase(uuid);
  if (batch && batch->contains(key))
    return fail("entry with UUID " + std::string(uuid) + " was already deleted in this batch");
  if (h.deleted->contains(db, key))
    return fail("entry with UUID " + std::string(uuid) +
                " was already deleted (the local copy of the log shows it until refresh_database downloads it again)");
  auto entry = database::FindEntryById(*db, key);
  if (!entry)
    return fail("entry with UUID " + std::string(uuid) + " not found (may already be deleted)", entry.error());
  return entry;
}

gwtrpc::EntryRequest deleteRequestFor(const database::LoggedEntry& e, const UserInfo& user, int timezoneHours) {
  // The stored base units go out as grams without conversion, and the category is fixed text, not
  // read from the entry.
  return gwtrpc::EntryRequest{
      .userId = user.userId,
      .userName = user.userName,
      .dayNumber = e.day,
      .mealType = static_cast<int>(e.mealType),
      .timezoneHours = timezoneHours,
      .foodId = e.foodId,
      .foodName = e.foodName,
      .foodCategory = "General",
      .grams = e.baseUnits,
      .calories = e.calories,
  };
}

}  // namespace fodrik::handlers
