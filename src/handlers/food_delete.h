/*
 * Describes the request and answer of a single delete and of a bulk delete, which reuses the
 * single request as its list element. Each struct has a describe overload that gives its field
 * names and says which fields are left out when empty. The flags that tell how a delete went are
 * always written, so that false is visible to the client. A change to the single request therefore
 * changes both tools.
 */
#pragma once
// Argument and result records of delete_food_entry and bulk_delete_food_entries.
#include <cstdint>
#include <string>
#include <vector>

#include "handlers/handlers.h"
#include "record/record.h"

namespace fodrik::handlers {

struct DeleteFoodEntryArgs {
  // Honoured by the single delete only; the bulk call sets it to false on its copy of each entry.
  bool preview = false;
  std::int64_t entry_id = 0;  // accepted and ignored
  std::string entry_uuid{};
  std::string date{};
  // Read only when entry_uuid is empty, together with date and food_name.
  std::string meal_type{};
  std::string food_name{};
  double calories = 0;  // accepted and ignored
};
constexpr auto describe(std::type_identity<DeleteFoodEntryArgs>) {
  using namespace record;
  using T = DeleteFoodEntryArgs;
  // No field is marked as needed on its own, since either entry_uuid or date with food_name will
  // do. That rule can't be expressed here and is checked in DeleteFoodEntryWithExclusions.
  return std::tuple{
      field("preview", &T::preview, OmitEmpty, "If true, shows what would be deleted without making the API call"),
      field("entry_id", &T::entry_id, OmitEmpty,
            "DEPRECATED: Use entry_uuid instead. The numeric entry ID (if available)."),
      field("entry_uuid", &T::entry_uuid, OmitEmpty,
            "Primary identifier. The entry UUID (hex string) from get_daily output."),
      field("date", &T::date, OmitEmpty, "Date in YYYY-MM-DD format (used with food_name if entry_uuid not provided)"),
      field("meal_type", &T::meal_type, OmitEmpty,
            "Meal type to help narrow down matches (breakfast, lunch, dinner, snacks)"),
      field("food_name", &T::food_name, OmitEmpty, "Food name for fallback matching (used if entry_uuid not provided)"),
      field("calories", &T::calories, OmitEmpty,
            "IGNORED: This field is no longer used for matching. Kept for backwards compatibility.")};
}

struct DeleteFoodEntryResult {
  bool preview = false;
  // True only after the service accepted the delete, so it is false in a preview too.
  bool success = false;
  std::string message{};
  std::int64_t entry_id = 0;  // never filled
  std::string entry_uuid{};
  std::string food_name{};
  // The calories stored in the local log for the entry; they are not read from the service's
  // reply.
  double server_calories = 0;
  bool server_confirmed = false;
};
constexpr auto describe(std::type_identity<DeleteFoodEntryResult>) {
  using namespace record;
  using T = DeleteFoodEntryResult;
  // preview, success and server_confirmed lack OmitEmpty so that false is still written.
  // server_calories has it, so deleting an entry of 0 calories gives an answer without that field.
  return std::tuple{field("preview", &T::preview),
                    field("success", &T::success),
                    field("message", &T::message),
                    field("entry_id", &T::entry_id, OmitEmpty),
                    field("entry_uuid", &T::entry_uuid, OmitEmpty),
                    field("food_name", &T::food_name, OmitEmpty),
                    field("server_calories", &T::server_calories, OmitEmpty),
                    field("server_confirmed", &T::server_confirmed)};
}

struct BulkDeleteFoodEntriesArgs {
  // Must hold at least one element; an empty list is refused before any delete is tried.
  std::vector<DeleteFoodEntryArgs> entries{};
  bool verbose = false;
};
constexpr auto describe(std::type_identity<BulkDeleteFoodEntriesArgs>) {
  using namespace record;
  using T = BulkDeleteFoodEntriesArgs;
  return std::tuple{
      field("entries", &T::entries,
            "Array of entries to delete. Each entry MUST be identified by entry_uuid for reliable deletion. Fallback "
            "to (date + food_name + meal_type) is supported but less reliable."),
      field("verbose", &T::verbose, OmitEmpty,
            "If true, returns full details for all entries (for debugging). Default: false (compact output with only "
            "error details)")};
}

struct BulkDeleteError {
  // Position in the request's entries, counted from 0; it also links an error to its verbose
  // result.
  std::int64_t index = 0;
  // "entry_uuid:" or "food_name:" followed by the value as requested, or empty if the entry had
  // neither.
  std::string identifier{};
  std::string message{};
};
constexpr auto describe(std::type_identity<BulkDeleteError>) {
  using namespace record;
  using T = BulkDeleteError;
  return std::tuple{field("index", &T::index), field("identifier", &T::identifier), field("message", &T::message)};
}

// One line of the verbose answer. For a failed entry only the index, the flags and the message are
// set; the remaining fields keep their defaults and are dropped from the output by OmitEmpty.
struct BulkDeleteEntryResult {
  std::int64_t index = 0;
  bool success = false;
  std::string message{};
  std::string entry_uuid{};
  std::string food_name{};
  double server_calories = 0;
  bool server_confirmed = false;
};
constexpr auto describe(std::type_identity<BulkDeleteEntryResult>) {
  using namespace record;
  using T = BulkDeleteEntryResult;
  return std::tuple{field("index", &T::index),
                    field("success", &T::success),
                    field("message", &T::message),
                    field("entry_uuid", &T::entry_uuid, OmitEmpty),
                    field("food_name", &T::food_name, OmitEmpty),
                    field("server_calories", &T::server_calories, OmitEmpty),
                    field("server_confirmed", &T::server_confirmed)};
}

// On return, succeeded plus failed equals total_requested, and errors has exactly failed elements.
// results is either empty or, with verbose, has one element per requested entry in request order.
struct BulkDeleteFoodEntriesResult {
  std::int64_t total_requested = 0;
  std::int64_t succeeded = 0;
  std::int64_t failed = 0;
  std::vector<BulkDeleteError> errors{};
  std::vector<BulkDeleteEntryResult> results{};
};
constexpr auto describe(std::type_identity<BulkDeleteFoodEntriesResult>) {
  using namespace record;
  using T = BulkDeleteFoodEntriesResult;
  // The counts are written even when 0, while the two lists disappear when empty: a compact call
  // without failures answers with the three numbers alone.
  return std::tuple{field("total_requested", &T::total_requested), field("succeeded", &T::succeeded),
                    field("failed", &T::failed), field("errors", &T::errors, OmitEmpty),
                    field("results", &T::results, OmitEmpty)};
}

// The family's tools in catalogue order.
std::span<const ToolRow> foodDeleteTools();

}  // namespace fodrik::handlers
