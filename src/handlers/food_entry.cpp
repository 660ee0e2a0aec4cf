// Tools that write food entries on the service and the catalogue search that
// finds food identifiers for them: add_food_entry, update_food_entry,
// search_remote_foods and bulk_add_food_entries.
#include "common/meals.h"
#include "database/client.h"
#include "gwtrpc/client.h"
#include "handlers/food_edits.h"
#include "handlers/food_entry.h"
#include "record/canonical.h"
#include "server/server.h"

namespace fodrik::handlers {

namespace {

using gwtrpc::formatWhole;

// An identifier that is not 32 hex digits would go out as zeros and write an
// entry with no food, so it is refused before anything is sent.
Result<void> checkFoodId(const std::string& id) {
  if (gwtrpc::isHexIdentifier(id)) return {};
  return fail("invalid food_unique_id " + quote(id) + ": want 32 hexadecimal digits (dashes allowed)");
}

// The local calendar day of a "YYYY-MM-DD" argument, or today when it is
// empty. Kept as a calendar day, not an instant, so a date beyond the clock's
// range still names its own day.
Result<LocalDay> entryDate(const Handler& h, const std::string& date) {
  if (date.empty()) return LocalDayOf(h.now());
  auto parsed = database::ParseDate(date);
  if (!parsed) return fail("invalid date format, use YYYY-MM-DD", parsed.error());
  return *parsed;
}

// The answer's message: what a preview would do, or what was done.
std::string editMessage(bool preview, const std::string& wouldDo, std::string done) {
  return preview ? "PREVIEW: Would " + wouldDo + ". Set preview=false to execute." : doneMessage(std::move(done));
}

// Sends `request` unless previewing; either way `out` is the answer.
template <class Out>
Result<Out> saveUnlessPreview(const Handler& h, bool preview, const gwtrpc::EntryRequest& request,
                              std::string_view step, Out out) {
  if (preview) return out;
  if (auto sent = h.gwt->UpdateFoodEntry(request); !sent) return fail(step, sent.error());
  return out;
}

struct Nutrients {
  double grams, calories, fat, protein, carbohydrates, saturatedFat, cholesterol, sodium, fiber, sugars;
};

gwtrpc::EntryRequest saveRequest(const UserInfo& user, LocalDay date, int meal, int tz, std::string foodId,
                                 std::string foodName, const std::string& category, const Nutrients& n) {
  return gwtrpc::EntryRequest{
      .userId = user.userId,
      .userName = user.userName,
      .dayNumber = DaysSinceEpoch(date),
      .entryDate = date,
      .mealType = meal,
      .timezoneHours = tz,
      .foodId = std::move(foodId),
      .foodName = std::move(foodName),
      .foodCategory = category.empty() ? "General" : category,
      .grams = n.grams,
      .calories = n.calories,
      .fat = n.fat,
      .protein = n.protein,
      .carbohydrates = n.carbohydrates,
      .saturatedFat = n.saturatedFat,
      .cholesterol = n.cholesterol,
      .sodium = n.sodium,
      .fiber = n.fiber,
      .sugars = n.sugars,
  };
}

Nutrients nutrientsOf(const AddFoodEntryArgs& a) {
  return {a.grams,           a.calories,       a.fat_g,     a.protein_g, a.carbohydrates_g,
          a.saturated_fat_g, a.cholesterol_mg, a.sodium_mg, a.fiber_g,   a.sugars_g};
}

// An update's values, each taken from `stored` where the caller left its key out.
Nutrients nutrientsOf(const UpdateFoodEntryArgs& a, const Nutrients& stored) {
  return {a.grams.value_or(stored.grams),
          a.calories.value_or(stored.calories),
          a.fat_g.value_or(stored.fat),
          a.protein_g.value_or(stored.protein),
          a.carbohydrates_g.value_or(stored.carbohydrates),
          a.saturated_fat_g.value_or(stored.saturatedFat),
          a.cholesterol_mg.value_or(stored.cholesterol),
          a.sodium_mg.value_or(stored.sodium),
          a.fiber_g.value_or(stored.fiber),
          a.sugars_g.value_or(stored.sugars)};
}

// ", fat 0g, sugars 2.5g": the nutrients beyond grams and calories that the
// caller gave, as sent, so an answer shows a value the result keys do not.
std::string givenNutrients(const UpdateFoodEntryArgs& a, const Nutrients& n) {
  struct Shown {
    const std::optional<double>& given;
    double sent;
    const char* name;
    const char* unit;
  };
  const Shown shown[] = {{a.fat_g, n.fat, "fat", "g"},
                         {a.protein_g, n.protein, "protein", "g"},
                         {a.carbohydrates_g, n.carbohydrates, "carbohydrates", "g"},
                         {a.saturated_fat_g, n.saturatedFat, "saturated fat", "g"},
                         {a.cholesterol_mg, n.cholesterol, "cholesterol", "mg"},
                         {a.sodium_mg, n.sodium, "sodium", "mg"},
                         {a.fiber_g, n.fiber, "fiber", "g"},
                         {a.sugars_g, n.sugars, "sugars", "g"}};
  std::string out;
  for (const auto& s : shown) {
    if (!s.given) continue;
    out.append(", ").append(s.name).append(" ");
    record::appendNumber(out, s.sent);
    out.append(s.unit);
  }
  return out;
}

// A result key of the update by entry_id: left out when 0, as that tool always has.
std::optional<double> ifNonZero(double v) { return v != 0 ? std::optional(v) : std::nullopt; }

// Why a stored entry names no food that a replacement could be saved with,
// or nothing when it does.
std::optional<std::string> missingFood(const database::LoggedEntry& e) {
  if (e.foodId.empty()) return "it stores no food identifier";
  if (!gwtrpc::isHexIdentifier(e.foodId))
    return "its stored food identifier is " + std::to_string(e.foodId.size() / 2) + " bytes, not 16";
  if (!e.foodKnown) return "its food " + e.foodId + " is not in the log's food list";
  return std::nullopt;
}

Result<AddFoodEntryResult> AddFoodEntry(const Handler& h, const AddFoodEntryArgs& a) {
  auto date = entryDate(h, a.date);
  if (!date) return std::unexpected(date.error());
  auto meal = ParseMealType(a.meal_type);
  if (!meal) return std::unexpected(meal.error());
  if (a.food_unique_id.empty()) return fail("food_unique_id is required");
  if (auto ok = checkFoodId(a.food_unique_id); !ok) return std::unexpected(ok.error());
  if (a.food_name.empty()) return fail("food_name is required");
  if (a.grams <= 0) return fail("grams must be positive");
  auto user = getUserInfo(h);
  if (!user) return std::unexpected(user.error());
  const auto request = saveRequest(*user, *date, *meal, getTimezoneHours(h.now()), a.food_unique_id, a.food_name,
                                   a.food_category, nutrientsOf(a));
  const std::string dateText = a.date.empty() ? FormatDate(*date) : a.date;
  const std::string what = a.food_name + " (" + formatWhole(a.grams) + "g, " + formatWhole(a.calories) + " cal) to " +
                           a.meal_type + " on " + dateText;
  AddFoodEntryResult out{
      .preview = a.preview,
      .success = !a.preview,
      .message = editMessage(a.preview, "add " + what, "Added " + what),
      .date = dateText,
      .meal_type = a.meal_type,
      .food_name = a.food_name,
      .food_unique_id = a.food_unique_id,
      .grams = a.grams,
      .calories = a.calories,
      .fat_g = a.fat_g,
      .protein_g = a.protein_g,
      .carbohydrates_g = a.carbohydrates_g,
  };
  return saveUnlessPreview(h, a.preview, request, "failed to add food entry", std::move(out));
}

// Replaces the entry `a.entry_uuid` names: the new values are saved first and
// the old entry deleted after, so a failure never loses the entry. Keys the
// caller sent are used as sent, 0 included; keys left out keep the stored
// values.
Result<UpdateFoodEntryResult> replaceEntry(const Handler& h, const UpdateFoodEntryArgs& a) {
  std::optional<LocalDay> date;
  if (!a.date.empty()) {
    auto parsed = entryDate(h, a.date);
    if (!parsed) return std::unexpected(parsed.error());
    date = *parsed;
  }
  auto meal = givenMeal(a.meal_type);
  if (!meal) return std::unexpected(meal.error());
  if (!a.food_unique_id.empty())
    if (auto ok = checkFoodId(a.food_unique_id); !ok) return std::unexpected(ok.error());
  auto db = h.db->GetData();
  if (!db) return fail("failed to get database", db.error());
  // Unless previewing, the old entry is claimed before anything is sent, so
  // that a parallel update or delete of it is refused instead of sending too.
  auto found = findEntryByUUID(h, *db, a.entry_uuid, nullptr, a.preview ? Reserve::No : Reserve::Yes);
  if (!found) return std::unexpected(found.error());
  const database::LoggedEntry& old = found->entry;

  // A replacement saved without a food would replace a good entry with a
  // food-less one, so such an entry needs the food from the caller.
  if (auto why = missingFood(old); why && (a.food_unique_id.empty() || a.food_name.empty())) {
    std::string give;
    if (a.food_unique_id.empty()) give = "food_unique_id";
    if (a.food_name.empty()) give += std::string(give.empty() ? "" : " and ") + "food_name";
    return fail("entry " + old.entryId + " has no stored food (" + *why + "); give " + give + " to update it");
  }

  // What the caller leaves out keeps its stored value.
  const std::string dateText = a.date.empty() ? database::DateFromDays(old.day) : a.date;
  if (!date) {
    auto stored = database::ParseDate(dateText);
    if (!stored) return fail("reading the stored date", stored.error());
    date = *stored;
  }
  const int mealCode = meal->value_or(static_cast<int>(old.mealType));
  const std::string foodId = a.food_unique_id.empty() ? old.foodId : a.food_unique_id;
  const std::string foodName = a.food_name.empty() ? old.foodName : a.food_name;
  const Nutrients n = nutrientsOf(a, {old.baseUnits, old.calories, old.fat, old.protein, old.carbohydrates,
                                      old.saturatedFat, old.cholesterol, old.sodium, old.fiber, old.sugars});
  if (n.grams <= 0) return fail("grams must be positive");

  auto user = getUserInfo(h);
  if (!user) return std::unexpected(user.error());
  const int tz = getTimezoneHours(h.now());
  const auto save = saveRequest(*user, *date, mealCode, tz, foodId, foodName, a.food_category, n);
  const std::string what =
      foodName + " (" + formatWhole(n.grams) + "g, " + formatWhole(n.calories) + " cal" + givenNutrients(a, n) + ")";
  UpdateFoodEntryResult out{
      .preview = a.preview,
      .success = !a.preview,
      .message = editMessage(a.preview,
                             "update entry " + old.entryId + ": " + what + " on " + dateText +
                                 " - first save it as a new entry, then delete the old one (" + old.foodName + ", " +
                                 formatWhole(old.calories) + " cal)",
                             "Updated entry " + old.entryId + ": " + what + " on " + dateText +
                                 " - saved as a new entry, old entry deleted"),
      .entry_id = a.entry_id,
      .entry_uuid = old.entryId,
      .date = dateText,
      .meal_type = a.meal_type.empty() ? std::string(MealName(mealCode)) : a.meal_type,
      .food_name = foodName,
      .food_unique_id = a.food_unique_id.empty() ? gwtrpc::bytesToHex(gwtrpc::hexToSignedBytes(foodId)) : foodId,
      .grams = n.grams,
      .calories = n.calories,
      .fat_g = n.fat,
      .protein_g = n.protein,
      .carbohydrates_g = n.carbohydrates,
  };
  if (a.preview) return out;
  // Until the old entry is deleted, every failure releases the claim (when
  // `found` goes): the old entry is still there and can be edited again.
  if (auto sent = h.gwt->UpdateFoodEntry(save); !sent) return fail("failed to update food entry", sent.error());
  if (auto removed = h.gwt->DeleteFoodEntry(deleteRequestFor(old, *user, tz), old.entryId); !removed)
    return fail("failed to update food entry: the new entry was saved but the old entry " + old.entryId +
                    " could not be deleted, so both now exist",
                removed.error());
  found->claim->confirm();
  return out;
}

Result<UpdateFoodEntryResult> UpdateFoodEntry(const Handler& h, const UpdateFoodEntryArgs& a) {
  if (!a.entry_uuid.empty()) return replaceEntry(h, a);
  if (a.entry_id == 0) return fail("entry_id is required");
  auto date = entryDate(h, a.date);
  if (!date) return std::unexpected(date.error());
  auto meal = givenMeal(a.meal_type);
  if (!meal) return std::unexpected(meal.error());
  if (!a.food_unique_id.empty())
    if (auto ok = checkFoodId(a.food_unique_id); !ok) return std::unexpected(ok.error());
  auto user = getUserInfo(h);
  if (!user) return std::unexpected(user.error());
  // Keys left out are sent as 0 here.
  const Nutrients n = nutrientsOf(a, Nutrients{});
  const auto request = saveRequest(*user, *date, meal->value_or(0), getTimezoneHours(h.now()), a.food_unique_id,
                                   a.food_name, a.food_category, n);
  const std::string what = std::to_string(a.entry_id) + ": " + a.food_name + " (" + formatWhole(n.grams) + "g, " +
                           formatWhole(n.calories) + " cal)";
  UpdateFoodEntryResult out{
      .preview = a.preview,
      .success = !a.preview,
      .message = editMessage(a.preview, "update entry " + what, "Updated entry " + what),
      .entry_id = a.entry_id,
      .date = a.date.empty() ? FormatDate(*date) : a.date,
      .meal_type = a.meal_type.empty() ? "unknown" : a.meal_type,
      .food_name = a.food_name,
      .food_unique_id = a.food_unique_id,
      .grams = n.grams,
      .calories = n.calories,
      .fat_g = ifNonZero(n.fat),
      .protein_g = ifNonZero(n.protein),
      .carbohydrates_g = ifNonZero(n.carbohydrates),
  };
  return saveUnlessPreview(h, a.preview, request, "failed to update food entry", std::move(out));
}

Result<SearchRemoteFoodsResult> SearchRemoteFoods(const Handler& h, const SearchRemoteFoodsArgs& a) {
  if (a.query.empty()) return fail("query is required");
  auto user = getUserInfo(h);
  if (!user) return std::unexpected(user.error());
  auto foods =
      h.gwt->SearchFoods(a.query, a.limit, user->userId, user->userName, getTimezoneHours(h.now()));
  if (!foods) return fail("failed to search foods", foods.error());
  const auto count = std::ssize(*foods);
  return SearchRemoteFoodsResult{.query = a.query, .count = count, .results = std::move(*foods)};
}

Result<BulkAddFoodEntriesResult> BulkAddFoodEntries(const Handler& h, const BulkAddFoodEntriesArgs& a) {
  if (a.entries.empty()) return fail("entries array is required and must not be empty");
  BulkAddFoodEntriesResult out{.total_requested = std::ssize(a.entries)};
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    AddFoodEntryArgs entry = a.entries[i];
    entry.preview = false;  // a bulk call always sends
    const auto index = static_cast<std::int64_t>(i);
    auto r = AddFoodEntry(h, entry);
    if (!r) {
      ++out.failed;
      out.errors.push_back({.index = index, .message = r.error().message});
      if (a.verbose) out.results.push_back({.index = index, .success = false, .message = r.error().message});
      continue;
    }
    ++out.succeeded;
    if (a.verbose)
      out.results.push_back({.index = index,
                             .success = true,
                             .message = r->message,
                             .date = r->date,
                             .meal_type = r->meal_type,
                             .food_name = r->food_name,
                             .food_unique_id = r->food_unique_id,
                             .grams = r->grams,
                             .calories = r->calories});
  }
  return out;
}

}  // namespace

std::span<const ToolRow> foodEntryTools() {
  static constexpr ToolRow kTools[] = {
      tool<AddFoodEntry>({.name = "add_food_entry",
                          .title = "Add food entry",
                          .description = "Add a new food log entry to a specific date and meal. Requires food_unique_id (hex UUID), food_name, "
                                         "grams, and calories. Use search_remote_foods to find food IDs.",
                          .annotations = kAddition}),
      tool<UpdateFoodEntry>({.name = "update_food_entry",
                             .title = "Update food entry",
                             .description = "Update an existing food log entry. Requires entry_id. Optionally update grams, calories, meal_type, "
                                            "or other properties.",
                             .annotations = kReplacement}),
      tool<SearchRemoteFoods>({.name = "search_remote_foods",
                               .title = "Search Fodrik foods",
                               .description = "Search for foods in the Fodrik database to get food_unique_id for adding entries. Returns food names, "
                                              "IDs, and nutrition info.",
                               .annotations = kServiceRead}),
      tool<BulkAddFoodEntries>({.name = "bulk_add_food_entries",
                                .title = "Add food entries",
                                .description = "Add multiple food log entries in a single operation. Each entry needs: date, meal_type, "
                                               "food_unique_id, food_name, grams, calories. Returns results for each add attempt. Processes all adds "
                                               "even if some fail.",
                                .annotations = kAddition}),
  };
  return kTools;
}

}  // namespace fodrik::handlers
