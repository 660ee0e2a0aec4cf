// Tools that delete food entries on the service: delete_food_entry and
// bulk_delete_food_entries. The entry is found in the local copy of the log
// and the service is told exactly what is stored there.
#include <set>

#include "common/meals.h"
#include "database/client.h"
#include "gwtrpc/client.h"
#include "handlers/food_delete.h"
#include "handlers/food_edits.h"
#include "server/server.h"

namespace fodrik::handlers {

namespace {

// `batch` holds the identifiers deleted earlier in the same bulk call; a
// single delete has none.
Result<DeleteFoodEntryResult> DeleteFoodEntryWithExclusions(const Handler& h, const DeleteFoodEntryArgs& a,
                                                            const std::set<std::string>* batch) {
  // The shared pointer itself is needed, not just the database, because the lookups below take it
  // as the identity of the downloaded copy.
  auto db = h.db->GetData();
  if (!db) return fail("failed to get database", db.error());

  // A call that will send claims the entry it finds, so that no parallel
  // call sends a delete for it too; a preview only looks.
  const Reserve reserve = a.preview ? Reserve::No : Reserve::Yes;
  // Starts as a failure only so that it can be declared before the branches; each of them assigns
  // it or returns before it is read.
  Result<FoundEntry> found = fail("");
  // The UUID wins: when it is given, the date, meal and food name are not looked at, even if they
  // describe another entry.
  if (!a.entry_uuid.empty()) {
    found = findEntryByUUID(h, *db, a.entry_uuid, batch, reserve);
    if (!found) return std::unexpected(found.error());
  } else {
    if (a.date.empty() || a.food_name.empty())
      return fail(
          "entry_uuid is required for reliable deletion. Alternatively provide (date + food_name) for fallback "
          "matching");
    auto date = database::ParseDate(a.date);
    if (!date) return fail("invalid date format", date.error());
    auto meal = givenMeal(a.meal_type);
    // givenMeal's error already suits the caller and is passed on without a prefix.
    if (!meal) return std::unexpected(meal.error());
    found = findEntryByName(h, *db, DaysSinceEpoch(*date), a.food_name, *meal, batch, reserve);
    if (!found)
      return fail("entry not found for '" + a.food_name + "' on " + a.date +
                      ". Use entry_uuid from get_daily output for precise matching",
                  found.error());
  }
  // Refers into found, so found must stay alive and unassigned until the last use of e.
  const database::LoggedEntry& e = found->entry;

  // Leaves before the account is read and anything is sent. success is false although the entry
  // was found, because nothing was deleted; callers tell this from a failure by the preview flag.
  if (a.preview) {
    return DeleteFoodEntryResult{
        .preview = true,
        .success = false,
        .message = "PREVIEW: Would delete '" + e.foodName + "' (" + gwtrpc::formatWhole(e.calories) +
                   " cal server-stored) from " + std::string(MealName(e.mealType)) +
                   ". Set preview=false to execute.",
        .entry_uuid = e.entryId,
        .food_name = e.foodName,
        .server_calories = e.calories,
        .server_confirmed = false,
    };
  }

  auto user = getUserInfo(h);
  if (!user) return std::unexpected(user.error());
  // The offset is that of the present moment, not of the day the entry was logged: a winter entry
  // deleted in summer carries the summer offset.
  const auto request = deleteRequestFor(e, *user, getTimezoneHours(h.now()));
  // On every failure the claim is released when `found` goes.
  if (auto sent = h.gwt->DeleteFoodEntry(request, e.entryId); !sent)
    return fail("server rejected delete request for '" + e.foodName + "' (UUID: " + e.entryId + ")", sent.error());
  // Must come after the service has accepted the delete and before found goes, or the claim would
  // be released as if the delete had failed. Dereferencing claim relies on Reserve::Yes, which
  // holds here because a preview has already returned.
  found->claim->confirm();
  return DeleteFoodEntryResult{
      .preview = false,
      .success = true,
      .message = doneMessage("Deleted '" + e.foodName + "' (" + gwtrpc::formatWhole(e.calories) +
                             " cal server-stored) - server confirmed"),
      .entry_uuid = e.entryId,
      .food_name = e.foodName,
      .server_calories = e.calories,
      .server_confirmed = true,
  };
}

Result<DeleteFoodEntryResult> DeleteFoodEntry(const Handler& h, const DeleteFoodEntryArgs& a) {
  return DeleteFoodEntryWithExclusions(h, a, nullptr);
}

// Deletes the entries one after another and goes on after a failure. The call as a whole fails
// only for an empty list; otherwise it returns a result even if each entry failed, so callers must
// read the counts. With three entries of which the second fails, it reports 3 requested, 2
// succeeded, 1 failed and an error with index 1.
Result<BulkDeleteFoodEntriesResult> BulkDeleteFoodEntries(const Handler& h, const BulkDeleteFoodEntriesArgs& a) {
  if (a.entries.empty()) return fail("entries array is required and must not be empty");
  BulkDeleteFoodEntriesResult out{.total_requested = std::ssize(a.entries)};
  std::set<std::string> batch;
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    // A copy, because the arguments are const and preview has to be overridden.
    DeleteFoodEntryArgs entry = a.entries[i];
    entry.preview = false;  // a bulk call always deletes
    // Used only in error reports. It stays empty when an entry has neither a UUID nor a food name,
    // and then the index alone tells which one failed.
    std::string identifier;
    if (!entry.entry_uuid.empty())
      identifier = "entry_uuid:" + entry.entry_uuid;
    else if (!entry.food_name.empty())
      identifier = "food_name:" + entry.food_name;
    // Zero-based position in the request. The cast is needed because braces don't allow the
    // narrowing from size_t to a signed 64-bit field.
    const auto index = static_cast<std::int64_t>(i);
    auto r = DeleteFoodEntryWithExclusions(h, entry, &batch);
    if (!r) {
      ++out.failed;
      // Recorded with or without verbose, so the compact answer still explains each failure;
      // verbose repeats it among the results to keep one result per entry.
      out.errors.push_back({.index = index, .identifier = identifier, .message = r.error().message});
      if (a.verbose)
        out.results.push_back(
            {.index = index, .success = false, .message = r.error().message, .server_confirmed = false});
      continue;
    }
    ++out.succeeded;
    // Inserts the stored identifier from the result, not the text of the request, so an entry that
    // was found by name is remembered as well. Failed entries are left out, so a later item in the
    // same call may try them again.
    batch.insert(r->entry_uuid);
    if (a.verbose)
      out.results.push_back({.index = index,
                             .success = r->success,
                             .message = r->message,
                             .entry_uuid = r->entry_uuid,
                             .food_name = r->food_name,
                             .server_calories = r->server_calories,
                             .server_confirmed = r->server_confirmed});
  }
  return out;
}

}  // namespace

std::span<const ToolRow> foodDeleteTools() {
  // Both tools carry kDeletion, which marks them apart from the read-only tools; get_-style
  // annotations would misdescribe them.
  static constexpr ToolRow kTools[] = {
      tool<DeleteFoodEntry>({.name = "delete_food_entry",
                             .title = "Delete food entry",
                             .description = "Delete a food log entry. Identify the entry by entry_uuid (from database), or by date + food_name + "
                                            "calories.",
                             .annotations = kDeletion}),
      tool<BulkDeleteFoodEntries>({.name = "bulk_delete_food_entries",
                                   .title = "Delete food entries",
                                   .description = "Delete multiple food log entries in a single operation. Each entry can be identified by entry_uuid OR "
                                                  "(date + food_name + meal_type + calories). Returns results for each delete attempt. Processes all "
                                                  "deletes even if some fail.",
                                   .annotations = kDeletion}),
  };
  return kTools;
}

}  // namespace fodrik::handlers
