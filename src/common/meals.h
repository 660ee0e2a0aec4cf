#pragma once
// The four meals of a day as the log stores them: 0 breakfast, 1 lunch,
// 2 dinner, 3 snacks.
#include <cstdint>
#include <string_view>

#include "common/error.h"

namespace fodrik {

// The code of a meal from its name or digit, any case; "snack" too.
Result<int> ParseMealType(std::string_view name);

// Name shown for a stored meal type code ("Other" for an unknown one).
std::string_view MealName(std::int64_t code);

}  // namespace fodrik
