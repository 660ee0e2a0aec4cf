#pragma once
// What the food requests carry and what a food search answers.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/days.h"
#include "common/time.h"
#include "record/record.h"

namespace fodrik::gwtrpc {

// One entry as the save and delete requests describe it.
struct EntryRequest {
  std::int64_t userId = 0;
  std::string userName{};  // cut before its first "@"
  std::int64_t dayNumber = 0;
  LocalDay entryDate{};  // save only
  int mealType = 0;      // 0 breakfast .. 3 snacks
  int timezoneHours = 0;
  std::string foodId{};  // 32 hex digits, dashes allowed
  std::string foodName{};
  std::string foodCategory{};
  double grams = 0;
  double calories = 0;
  double fat = 0;
  double protein = 0;
  double carbohydrates = 0;
  double saturatedFat = 0;
  double cholesterol = 0;  // mg
  double sodium = 0;       // mg
  double fiber = 0;
  double sugars = 0;
};

// One food named by a catalogue search. Nutrients are not read from the
// reply and stay 0.
struct FoodSearchResult {
  std::string name{};
  std::string unique_id{};  // 32 lower-case hex digits, "" when none was paired
  double calories = 0;
  double fat_g = 0;
  double protein_g = 0;
  double carbohydrates_g = 0;
};
constexpr auto describe(std::type_identity<FoodSearchResult>) {
  using namespace record;
  using T = FoodSearchResult;
  return std::tuple{field("name", &T::name),           field("unique_id", &T::unique_id),
                    field("calories", &T::calories),   field("fat_g", &T::fat_g),
                    field("protein_g", &T::protein_g), field("carbohydrates_g", &T::carbohydrates_g)};
}

// Reads the names and identifiers out of a "searchFoods" reply; names and
// identifiers are paired by position.
Result<std::vector<FoodSearchResult>> parseFoodSearchResponse(std::string_view reply);

bool allZeros(std::span<const int> values);

// Token forms of the request texts.
std::string escapeString(std::string_view text);  // \ -> \\, | -> \!, NUL -> \0
std::string formatG(double v);                    // shortest, exponent form outside 1e-4..1e6
std::string formatWhole(double v);                // rounded, halves to even

}  // namespace fodrik::gwtrpc
