#include "common/meals.h"

#include <string>

#include "common/text.h"

namespace fodrik {

namespace {

// Lower-cases the way Unicode does as far as it can matter for the meal
// names: ASCII letters, plus the two non-ASCII letters whose lower case is
// ASCII (dotted capital I and the Kelvin sign).
std::string lowerForMeal(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s.substr(i, 2) == "\xC4\xB0") {  // U+0130
      out.push_back('i');
      ++i;
    } else if (s.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A
      out.push_back('k');
      i += 2;
    } else {
      out.push_back(lowerAscii(s[i]));
    }
  }
  return out;
}

}  // namespace

Result<int> ParseMealType(std::string_view name) {
  const std::string lower = lowerForMeal(name);
  if (lower == "breakfast" || lower == "0") return 0;
  if (lower == "lunch" || lower == "1") return 1;
  if (lower == "dinner" || lower == "2") return 2;
  if (lower == "snacks" || lower == "snack" || lower == "3") return 3;
  return fail("invalid meal type: " + std::string(name) + " (use breakfast, lunch, dinner, or snacks)");
}

std::string_view MealName(std::int64_t code) {
  switch (code) {
    case 0: return "Breakfast";
    case 1: return "Lunch";
    case 2: return "Dinner";
    case 3: return "Snacks";
    default: return "Other";
  }
}

}  // namespace fodrik
