/*
 * Carries the tools' arguments in and their results out as plain records, each paired with a
 * describe overload that ties its members to the keys callers see. The std::type_identity
 * parameter lets the record type alone pick the overload, without building an object. Handlers
 * read an Args record, whose defaults stand for keys not sent, and fill the matching Result.
 * OmitEmpty marks an argument that may be missing or a result key that is dropped when empty. Bulk
 * adding reuses the single add's argument record for its elements.
 */
#pragma once
// Argument and result records of the tools that write food entries and of
// the remote food search: add_food_entry, update_food_entry,
// bulk_add_food_entries and search_remote_foods.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gwtrpc/food.h"
#include "handlers/handlers.h"
#include "record/record.h"

namespace fodrik::handlers {

// Serves both as the arguments of a single add and as one element of a bulk add. Nutrients are
// plain numbers, so a nutrient left out and one sent as 0 are the same here, unlike in
// UpdateFoodEntryArgs.
struct AddFoodEntryArgs {
  // False by default, so a call writes unless it asks for a preview. A bulk add sets it to false
  // on its copy of the element.
  bool preview = false;
  // Empty means the current local day; otherwise it must parse as a date, or the add fails before
  // sending.
  std::string date{};
  std::string meal_type{};
  // Must be 32 hex digits, with dashes allowed; an empty or malformed value is refused before the
  // account is read.
  std::string food_unique_id{};
  std::string food_name{};
  // Sent as "General" when empty.
  std::string food_category{};
  std::string serving_name{};
  double serving_ratio = 0;
  // Must be above 0, so the default makes an add without a weight fail.
  double grams = 0;
  // The total for the logged amount, sent without scaling: 150 grams with 200 calories is logged
  // as 200.
  double calories = 0;
  double fat_g = 0;
  double protein_g = 0;
  double carbohydrates_g = 0;
  double saturated_fat_g = 0;
  // This and sodium are in milligrams; the other nutrients are in grams.
  double cholesterol_mg = 0;
  double sodium_mg = 0;
  double fiber_g = 0;
  double sugars_g = 0;
};
// The five rows without OmitEmpty (meal_type, food_unique_id, food_name, grams and calories) are
// the keys a caller has to send. Value checks, such as a positive weight, are left to the handler.
constexpr auto describe(std::type_identity<AddFoodEntryArgs>) {
  using namespace record;
  using T = AddFoodEntryArgs;
  return std::tuple{
      field("preview", &T::preview, OmitEmpty, "If true, shows what would be added without making the API call"),
      field("date", &T::date, OmitEmpty, "Date in YYYY-MM-DD format (default: today)"),
      field("meal_type", &T::meal_type, "Meal type: breakfast, lunch, dinner, or snacks"),
      field("food_unique_id", &T::food_unique_id, "The unique ID of the food from the database (hex string)"),
      field("food_name", &T::food_name, "Name of the food"),
      field("food_category", &T::food_category, OmitEmpty, "Food category (default: General)"),
      field("serving_name", &T::serving_name, OmitEmpty, "Serving unit name (e.g., 'fl oz', 'g', 'cup')"),
      field("serving_ratio", &T::serving_ratio, OmitEmpty, "Serving ratio (quantity/base serving)"),
      field("grams", &T::grams, "Weight in grams"),
      field("calories", &T::calories, "Calories for this serving"),
      field("fat_g", &T::fat_g, OmitEmpty, "Fat in grams"),
      field("protein_g", &T::protein_g, OmitEmpty, "Protein in grams"),
      field("carbohydrates_g", &T::carbohydrates_g, OmitEmpty, "Carbohydrates in grams"),
      field("saturated_fat_g", &T::saturated_fat_g, OmitEmpty, "Saturated fat in grams"),
      field("cholesterol_mg", &T::cholesterol_mg, OmitEmpty, "Cholesterol in mg"),
      field("sodium_mg", &T::sodium_mg, OmitEmpty, "Sodium in mg"),
      field("fiber_g", &T::fiber_g, OmitEmpty, "Fiber in grams"),
      field("sugars_g", &T::sugars_g, OmitEmpty, "Sugars in grams")};
}

// Filled from the arguments before anything is sent, and returned only for a preview or after the
// service took the entry. A failed add returns an error instead of this record.
struct AddFoodEntryResult {
  bool preview = false;
  // The opposite of preview: false means that nothing was sent, not that the add failed.
  bool success = false;
  std::string message{};
  // The caller's own text, or the resolved day in its place when the date was left empty.
  std::string date{};
  std::string meal_type{};
  std::string food_name{};
  std::string food_unique_id{};
  double grams = 0;
  double calories = 0;
  double fat_g = 0;
  double protein_g = 0;
  double carbohydrates_g = 0;
};
constexpr auto describe(std::type_identity<AddFoodEntryResult>) {
  using namespace record;
  using T = AddFoodEntryResult;
  return std::tuple{field("preview", &T::preview),
                    field("success", &T::success),
                    field("message", &T::message),
                    field("date", &T::date),
                    field("meal_type", &T::meal_type),
                    field("food_name", &T::food_name),
                    field("food_unique_id", &T::food_unique_id, OmitEmpty),
                    field("grams", &T::grams),
                    field("calories", &T::calories),
                    field("fat_g", &T::fat_g, OmitEmpty),
                    field("protein_g", &T::protein_g, OmitEmpty),
                    field("carbohydrates_g", &T::carbohydrates_g, OmitEmpty)};
}

// Addresses an entry in one of two ways, which treat missing keys differently. With entry_uuid,
// the stored entry fills the gaps and the resulting weight must be above 0; with entry_id, missing
// numbers are sent as 0.
struct UpdateFoodEntryArgs {
  bool preview = false;
  // 0 counts as not given, and is refused unless entry_uuid is set.
  std::int64_t entry_id = 0;
  // Takes precedence: when both identifiers are sent, the entry is looked up by this one and
  // entry_id is only echoed.
  std::string entry_uuid{};
  // Empty keeps the stored day when entry_uuid is given, and means today otherwise.
  std::string date{};
  std::string meal_type{};
  // Empty keeps the stored food of an entry named by entry_uuid. If that entry has no usable food,
  // both this and food_name must be given, or the update is refused.
  std::string food_unique_id{};
  std::string food_name{};
  std::string food_category{};
  std::string serving_name{};
  double serving_ratio = 0;
  // Absent unless the caller sent the key, so that a 0 sent is told apart
  // from a key left out (which keeps the stored value when entry_uuid names
  // the entry).
  std::optional<double> grams{};
  // With 52 calories stored, a replacement saves 0 when 0 is sent and 52 when the key is missing.
  std::optional<double> calories{};
  // A replacement's message names this and the nutrients below only where they were sent:
  // sodium_mg of 120 adds ", sodium 120mg".
  std::optional<double> fat_g{};
  std::optional<double> protein_g{};
  std::optional<double> carbohydrates_g{};
  std::optional<double> saturated_fat_g{};
  std::optional<double> cholesterol_mg{};
  std::optional<double> sodium_mg{};
  std::optional<double> fiber_g{};
  std::optional<double> sugars_g{};
};
// All rows are optional because what is required depends on how the entry is addressed; the
// handler makes those checks.
constexpr auto describe(std::type_identity<UpdateFoodEntryArgs>) {
  using namespace record;
  using T = UpdateFoodEntryArgs;
  return std::tuple{
      field("preview", &T::preview, OmitEmpty, "If true, shows what would be updated without making the API call"),
      // Not required when entry_uuid names the entry.
      field("entry_id", &T::entry_id, OmitEmpty, "The entry ID to update"),
      field("entry_uuid", &T::entry_uuid, OmitEmpty,
            "The entry UUID (hex string) from get_daily output. When given, that entry is replaced: the new values "
            "are saved as an entry and the old one is then deleted; fields left out keep their stored values, and "
            "entry_id is not needed."),
      field("date", &T::date, OmitEmpty, "Date in YYYY-MM-DD format (default: today)"),
      field("meal_type", &T::meal_type, OmitEmpty, "Meal type: breakfast, lunch, dinner, or snacks"),
      field("food_unique_id", &T::food_unique_id, OmitEmpty,
            "The unique ID of the food from the database (hex string)"),
      field("food_name", &T::food_name, OmitEmpty, "Name of the food"),
      field("food_category", &T::food_category, OmitEmpty, "Food category (default: General)"),
      field("serving_name", &T::serving_name, OmitEmpty, "Serving unit name (e.g., 'fl oz', 'g', 'cup')"),
      field("serving_ratio", &T::serving_ratio, OmitEmpty, "Serving ratio (quantity/base serving)"),
      field("grams", &T::grams, OmitEmpty, "Weight in grams"),
      field("calories", &T::calories, OmitEmpty, "Calories for this serving"),
      field("fat_g", &T::fat_g, OmitEmpty, "Fat in grams"),
      field("protein_g", &T::protein_g, OmitEmpty, "Protein in grams"),
      field("carbohydrates_g", &T::carbohydrates_g, OmitEmpty, "Carbohydrates in grams"),
      field("saturated_fat_g", &T::saturated_fat_g, OmitEmpty, "Saturated fat in grams"),
      field("cholesterol_mg", &T::cholesterol_mg, OmitEmpty, "Cholesterol in mg"),
      field("sodium_mg", &T::sodium_mg, OmitEmpty, "Sodium in mg"),
      field("fiber_g", &T::fiber_g, OmitEmpty, "Fiber in grams"),
      field("sugars_g", &T::sugars_g, OmitEmpty, "Sugars in grams")};
}

// Shared by both ways of updating, which fill entry_uuid and the three nutrients differently.
struct UpdateFoodEntryResult {
  bool preview = false;
  bool success = false;
  std::string message{};
  // Echoes the argument, so it is 0 when a replacement was asked for by entry_uuid alone. Its key
  // is still written then.
  std::int64_t entry_id = 0;
  std::string entry_uuid{};  // the replaced entry, when addressed by UUID
  std::string date{};
  // The caller's text if given; otherwise the stored meal's name for a replacement, or "unknown"
  // for an update by entry_id.
  std::string meal_type{};
  std::string food_name{};
  std::string food_unique_id{};
  double grams = 0;
  double calories = 0;
  // Written whenever set, 0 included: a replacement shows what it saved.
  std::optional<double> fat_g{};
  // An update by entry_id leaves these unset when the value is 0, so protein 0 has no key there,
  // while a replacement writes it as 0.
  std::optional<double> protein_g{};
  std::optional<double> carbohydrates_g{};
};
constexpr auto describe(std::type_identity<UpdateFoodEntryResult>) {
  using namespace record;
  using T = UpdateFoodEntryResult;
  return std::tuple{field("preview", &T::preview),
                    field("success", &T::success),
                    field("message", &T::message),
                    field("entry_id", &T::entry_id),
                    field("entry_uuid", &T::entry_uuid, OmitEmpty),
                    field("date", &T::date),
                    field("meal_type", &T::meal_type),
                    field("food_name", &T::food_name),
                    field("food_unique_id", &T::food_unique_id, OmitEmpty),
                    field("grams", &T::grams),
                    field("calories", &T::calories),
                    field("fat_g", &T::fat_g, OmitEmpty),
                    field("protein_g", &T::protein_g, OmitEmpty),
                    field("carbohydrates_g", &T::carbohydrates_g, OmitEmpty)};
}

struct BulkAddFoodEntriesArgs {
  // Added in order, one request at a time, and a failure does not stop the rest. An empty array is
  // refused.
  std::vector<AddFoodEntryArgs> entries{};
  // Controls only whether results is filled; the counts and errors are reported either way.
  bool verbose = false;
};
constexpr auto describe(std::type_identity<BulkAddFoodEntriesArgs>) {
  using namespace record;
  using T = BulkAddFoodEntriesArgs;
  return std::tuple{
      field("entries", &T::entries,
            "Array of food entries to add. Each entry needs: date, meal_type, food_unique_id, food_name, grams, "
            "calories"),
      field("verbose", &T::verbose, OmitEmpty,
            "If true, returns full details for all entries (for debugging). Default: false (compact output with only "
            "error details)")};
}

struct BulkAddError {
  // Zero-based position in the entries argument: a failure of the third entry has index 2.
  std::int64_t index = 0;
  std::string message{};
};
constexpr auto describe(std::type_identity<BulkAddError>) {
  using namespace record;
  return std::tuple{field("index", &BulkAddError::index), field("message", &BulkAddError::message)};
}

// One entry's outcome in a verbose bulk add. A failed entry sets only index, success and message;
// the other members keep their empty defaults.
struct BulkAddEntryResult {
  std::int64_t index = 0;
  bool success = false;
  std::string message{};
  std::string date{};
  std::string meal_type{};
  std::string food_name{};
  std::string food_unique_id{};
  double grams = 0;
  double calories = 0;
};
// index and success are written even when 0 or false, because the first entry and a failure have
// just those values. The keys with OmitEmpty disappear for a failed entry.
constexpr auto describe(std::type_identity<BulkAddEntryResult>) {
  using namespace record;
  using T = BulkAddEntryResult;
  return std::tuple{field("index", &T::index),
                    field("success", &T::success),
                    field("message", &T::message),
                    field("date", &T::date, OmitEmpty),
                    field("meal_type", &T::meal_type, OmitEmpty),
                    field("food_name", &T::food_name, OmitEmpty),
                    field("food_unique_id", &T::food_unique_id, OmitEmpty),
                    field("grams", &T::grams, OmitEmpty),
                    field("calories", &T::calories, OmitEmpty)};
}

// Each requested entry raises exactly one of the two counters, so succeeded plus failed equals
// total_requested: three entries with two refused give 3, 1 and 2.
struct BulkAddFoodEntriesResult {
  std::int64_t total_requested = 0;
  std::int64_t succeeded = 0;
  std::int64_t failed = 0;
  // Holds one item for each failed entry, in request order; in verbose mode the same failure
  // appears in results too.
  std::vector<BulkAddError> errors{};
  std::vector<BulkAddEntryResult> results{};
};
constexpr auto describe(std::type_identity<BulkAddFoodEntriesResult>) {
  using namespace record;
  using T = BulkAddFoodEntriesResult;
  return std::tuple{field("total_requested", &T::total_requested), field("succeeded", &T::succeeded),
                    field("failed", &T::failed), field("errors", &T::errors, OmitEmpty),
                    field("results", &T::results, OmitEmpty)};
}

struct SearchRemoteFoodsArgs {
  // An empty query is refused before the account is read or the service called.
  std::string query{};
  // The Default in describe supplies 20 in place of 0 or a negative number, so 0 and -5 become 20
  // while 7 stays 7.
  std::int64_t limit = 0;
};
constexpr auto describe(std::type_identity<SearchRemoteFoodsArgs>) {
  using namespace record;
  return std::tuple{
      field("query", &SearchRemoteFoodsArgs::query, "Search query for food name"),
      field("limit", &SearchRemoteFoodsArgs::limit, "Maximum number of results (default: 20)", Default{.value = 20, .negativeToo = true})};
}

struct SearchRemoteFoodsResult {
  std::string query{};
  // The size of results, not the number of matches the service may hold beyond the limit.
  std::int64_t count = 0;
  std::vector<gwtrpc::FoodSearchResult> results{};
};
// No row has OmitEmpty, so a search without matches still answers with count 0 and an empty
// results list.
constexpr auto describe(std::type_identity<SearchRemoteFoodsResult>) {
  using namespace record;
  using T = SearchRemoteFoodsResult;
  return std::tuple{field("query", &T::query), field("count", &T::count), field("results", &T::results)};
}

// The family's tools in catalogue order.
std::span<const ToolRow> foodEntryTools();

}  // namespace fodrik::handlers
