#pragma once
// Reading a scale export: the CSV reader, one Measurement per row, and the
// newest-first ordering every query relies on.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/time.h"

namespace fodrik::renpho {

// One weighing, its members named as the readings' JSON keys. Masses are in
// whatever unit the export uses (the names assume pounds); nothing is
// converted.
struct Measurement {
  std::int64_t number = 0;          // the row's running number in the export
  std::chrono::sys_seconds date{};  // as written, taken as UTC; any four-digit year
  double weight_lbs = 0;
  double bmi = 0;
  double body_fat_percent = 0;
  double body_fat_mass_lbs = 0;
  double muscle_percent = 0;
  double muscle_mass_lbs = 0;
  double skeletal_muscle_percent = 0;
  double skeletal_muscle_mass_lbs = 0;
  double bone_percent = 0;
  double bone_mass_lbs = 0;
  double protein_percent = 0;
  double protein_mass_lbs = 0;
  double body_water_percent = 0;
  double body_water_mass_lbs = 0;
  double fat_free_mass_lbs = 0;
  double subcutaneous_fat_percent = 0;
  double visceral_fat = 0;
  double bmr_kcal = 0;
  double metabolic_age = 0;
  double whr = 0;
  double optimal_weight_lbs = 0;
  std::string weight_level;
  std::string body_type;
};

using Row = std::vector<std::string>;

// Receives the text of a warning about a skipped row.
using WarningSink = std::function<void(std::string_view)>;

// The whole file, newest first. Rows that cannot be read are skipped with a
// warning (to the process log when `warn` is empty); a malformed file fails,
// as does one that is not a regular file or is larger than 256 MiB.
Result<std::vector<Measurement>> ParseCSV(const std::string& path, const WarningSink& warn = {});

// RFC 4180 records of `text`: quoted fields may hold commas, doubled quotes
// and line breaks; a quote inside an unquoted field is an error; CRLF is
// accepted, empty lines are skipped, and every record must have as many
// fields as the first. A UTF-8 byte-order mark at the start is dropped.
Result<std::vector<Row>> readCSV(std::string_view text);

// Whether the first row names the columns rather than holding a reading.
bool isHeader(const Row& fields);

Result<Measurement> parseRecord(const Row& fields);

// A numeric cell; blanks, "-", "N/A" and anything unreadable give 0, and the
// unit suffixes lb, lbs, % and kcal are dropped. Always finite.
double parseFloat(std::string_view text);

// The date and time cells, in any of the scale app's date and time forms.
// Whole seconds, so every four-digit year is a date.
Result<std::chrono::sys_seconds> parseDateTime(std::string_view date, std::string_view time);

// Newest first, in place. Readings with equal time stamps end in the order
// the plain exchange sort leaves them in (for each position, swap with every
// later reading that is strictly newer); this reaches that order without the
// exchange sort's quadratic cost.
void sortByDateDesc(std::vector<Measurement>& list);

}  // namespace fodrik::renpho
