#pragma once
// The order in which the weight sources are preferred when they disagree on
// a day: a setting read once at start-up and handed to the weight tools.
#include <array>
#include <string>
#include <string_view>

#include "common/error.h"

namespace fodrik::handlers {

enum class WeightSource { Scale, Health, Log };

// Most preferred first; each source once.
using WeightPriority = std::array<WeightSource, 3>;

inline constexpr WeightPriority kDefaultWeightPriority{WeightSource::Scale, WeightSource::Health, WeightSource::Log};

// "scale", "health" or "log".
std::string_view WeightSourceName(WeightSource s);

// "scale,health,log": the three names in any case, separated by commas (blanks
// around them allowed), each exactly once. Fails naming what is wrong.
Result<WeightPriority> ParseWeightPriority(std::string_view text);

}  // namespace fodrik::handlers
