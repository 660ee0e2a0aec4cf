/*
 * Finds a logged entry by identifier, or by day and name, and builds the request that deletes it.
 * The cached log copy still shows entries deleted after its download, so both lookups leave out
 * what the handler's DeletedEntries remembers, with CopyMarks carrying that memory across restarts
 * through the log client. A caller takes the copy from GetData, looks the entry up on that same
 * copy, sends its request and then confirms the claim. A claim dropped without confirming frees
 * the entry for another call.
 */
#include "handlers/food_edits.h"

#include <algorithm>
#include <ctime>
#include <iterator>

#include "common/log.h"
#include "common/meals.h"
#include "database/client.h"
#include "gwtrpc/client.h"

namespace fodrik::handlers {

Result<UserInfo> getUserInfo(const Handler& h) {
  auto db = h.db->GetData();
  if (!db) return fail("failed to get database", db.error());
  auto id = database::GetDatabaseUserId(**db);
  if (!id) return fail("failed to get user ID", id.error());
  auto name = database::GetUsername(**db);
  if (!name) return fail("failed to get username", name.error());
  // For "ab@c" the position is 2 and "ab" stays; for "@c" it is 0, where cutting would leave an
  // empty name.
  if (const auto at = name->find('@'); at != std::string::npos && at > 0) name->resize(at);
  return UserInfo{.userId = *id, .userName = std::move(*name)};
}

std::string doneMessage(std::string done) {
  return std::move(done) + ". The log tools show this change after refresh_database.";
}

// Keeps "not given" apart from "not understood": text that ParseMealType rejects is an error, so a
// caller's value_or fallback covers only an empty argument.
Result<std::optional<int>> givenMeal(const std::string& mealType) {
  if (mealType.empty()) return std::nullopt;
  auto code = ParseMealType(mealType);
  if (!code) return std::unexpected(code.error());
  return *code;
}

int getTimezoneHours(TimePoint now) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&secs, &local);
  // tm_gmtoff is in seconds and includes daylight saving: 19800 gives 5, and -12600 gives -3.
  return static_cast<int>(local.tm_gmtoff / 3600);
}

namespace {

// Identifiers are matched as the log stores them: upper-case hex.
std::string upperCase(std::string_view s) {
  std::string out(s);
  // Only ASCII a to z change, whatever the locale; digits and dashes pass through, so "3f-a"
  // becomes "3F-A".
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The marks of the cached log copy, kept by the log client beside it, and
// the log client's count of downloads as the clock. Losing the marks costs
// only the memory across a restart, so failures are warnings.
class CopyMarks final : public DeletedEntries::Store {
 public:
  explicit CopyMarks(std::shared_ptr<database::Client> db) : db_(std::move(db)) {}

  DeletedEntries::Stamp now() override { return db_->downloadsBegun(); }
  // The copy is dereferenced here and in saved, so it must not be null.
  DeletedEntries::Stamp began(const DeletedEntries::Copy& copy) override { return db_->downloadOf(*copy); }
  DeletedEntries::Stamp oldestBegun() override { return db_->oldestDownloadHeld(); }

  std::vector<std::string> saved(const DeletedEntries::Copy& copy) override {
    auto ids = db_->deletedOn(*copy);
    if (ids) return std::move(*ids);
    log::warning("ignoring the saved deleted entries: " + ids.error().message);
    return {};
  }

  void save(const std::string& entryId, DeletedEntries::Stamp confirmed) override {
    if (auto saved = db_->addDeleted(entryId, confirmed); !saved)
      log::warning("entry " + entryId + " is remembered as deleted until this server stops only: " +
                   saved.error().message);
  }

 private:
  std::shared_ptr<database::Client> db_;
};

// A fresh store for one lookup is enough, since CopyMarks holds nothing but the shared client;
// without a client the store is null.
DeletedEntries::StorePtr marksOf(const Handler& h) {
  return h.db ? std::make_shared<CopyMarks>(h.db) : nullptr;
}

}  // namespace

Result<FoundEntry> findEntryByUUID(const Handler& h, const DeletedEntries::Copy& db, std::string_view uuid,
                                   const std::set<std::string>* batch, Reserve reserve) {
  const std::string key = upperCase(uuid);
  const auto alreadyDeleted = [&] {
    return fail("entry with UUID " + std::string(uuid) +
                " was already deleted (the local copy of the log shows it until refresh_database downloads it again)");
  };
  // Compared with the upper-cased key, so `batch` must hold upper-case identifiers. Checked first,
  // so that a repeat within one batch gets the more exact message.
  if (batch && batch->contains(key))
    return fail("entry with UUID " + std::string(uuid) + " was already deleted in this batch");
  const auto marks = marksOf(h);
  if (h.deleted->contains(db, key, marks)) return alreadyDeleted();
  auto entry = database::FindEntryById(*db, key);
  if (!entry)
    return fail("entry with UUID " + std::string(uuid) + " not found (may already be deleted)", entry.error());
  FoundEntry out{.entry = std::move(*entry), .claim = std::nullopt};
  if (reserve == Reserve::Yes) {
    // Claims under the identifier the log returned, not the caller's spelling. The contains check
    // above reserves nothing, so this step decides between parallel calls.
    out.claim = h.deleted->claim(db, out.entry.entryId, marks);
    if (!out.claim) return alreadyDeleted();  // another call took it since the check above
  }
  return out;
}

Result<FoundEntry> findEntryByName(const Handler& h, const DeletedEntries::Copy& db, std::int64_t day,
                                   std::string_view name, std::optional<std::int64_t> mealType,
                                   const std::set<std::string>* batch, Reserve reserve) {
  // Entries claimed or deleted already, in this batch or by other calls, are
  // not candidates: the local copy still shows them.
  auto find = [&](std::vector<std::string> taken) {
    if (batch) {
      // Mostly the same identifiers: each one this batch deleted is remembered
      // too, unless the log was downloaded again in between.
      std::vector<std::string> exclude;
      // set_union needs both inputs sorted, which the std::set is and `taken` must be as well. It
      // keeps a shared identifier once: {A, C} and {B, C} give {A, B, C}.
      std::set_union(taken.begin(), taken.end(), batch->begin(), batch->end(), std::back_inserter(exclude));
      taken = std::move(exclude);
    }
    return database::FindEntryByName(*db, day, name, mealType, taken);
  };
  const auto marks = marksOf(h);
  // A preview searches against a snapshot of the taken entries and leaves no claim, so it blocks
  // no other call.
  if (reserve == Reserve::No) {
    auto entry = find(h.deleted->all(db, marks));
    if (!entry) return std::unexpected(entry.error());
    return FoundEntry{.entry = std::move(*entry), .claim = std::nullopt};
  }
  // The search is handed over instead of run first: with a separate claim afterwards, two calls
  // could pick the same entry.
  auto claimed = h.deleted->claimFound(db, find, marks);
  if (!claimed) return std::unexpected(claimed.error());
  return FoundEntry{.entry = std::move(claimed->first), .claim = std::move(claimed->second)};
}

// The request carries no entry identifier; the caller passes that to DeleteFoodEntry beside it.
// The weight comes from the stored base units.
gwtrpc::EntryRequest deleteRequestFor(const database::LoggedEntry& e, const UserInfo& user, int timezoneHours) {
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
