/*
 * Pairs small structs with constexpr describe overloads that list each JSON key beside the member
 * it maps to. The overloads take std::type_identity of the struct, so no object is needed, and sit
 * in the struct's own namespace, where argument-dependent lookup finds them. A new record needs
 * both halves, and a member not listed in its describe has no key.
 */
#pragma once
// Records shaped like the real tools' ones, for exercising the framing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "record/record.h"

namespace fodrik::testrecords {

struct WeightArgs {
  std::int64_t days = 0;
};
constexpr auto describe(std::type_identity<WeightArgs>) {
  using namespace fodrik::record;
  // The 28 stands only in the text: no Default is attached here, unlike in WindowArgs, and the
  // member itself starts at 0.
  return std::tuple{field("days", &WeightArgs::days, OmitEmpty,
                          "Number of days of weight history to retrieve (default 28)")};
}

// Two defaults: a window that negative numbers fall back from too, and a
// fraction only zero or absence does.
struct WindowArgs {
  std::int64_t days = 0;
  double tolerance = 0;
};
constexpr auto describe(std::type_identity<WindowArgs>) {
  using namespace fodrik::record;
  // A days of -5 becomes 30, but a tolerance of -0.5 stays as given; a 0 in either falls back.
  return std::tuple{field("days", &WindowArgs::days, "Days (default 30)", Default{.value = 30, .negativeToo = true}),
                    field("tolerance", &WindowArgs::tolerance, "Tolerance (default 0.1)", Default{.value = 0.1})};
}

struct SearchArgs {
  std::string query;
  std::int64_t limit = 0;
};
constexpr auto describe(std::type_identity<SearchArgs>) {
  using namespace fodrik::record;
  return std::tuple{field("query", &SearchArgs::query, "Food name to search for"),
                    field("limit", &SearchArgs::limit, OmitEmpty, "Maximum results")};
}

struct NoArgs {};
// Even without members the struct needs a describe; the empty tuple says that it has no keys.
constexpr auto describe(std::type_identity<NoArgs>) { return std::tuple{}; }

struct Entry {
  std::string date;
  double weight_lbs = 0;
};
constexpr auto describe(std::type_identity<Entry>) {
  using namespace fodrik::record;
  return std::tuple{field("date", &Entry::date), field("weight_lbs", &Entry::weight_lbs)};
}

struct EntriesResult {
  std::vector<Entry> entries;
  std::int64_t count = 0;
  std::string note;
};
constexpr auto describe(std::type_identity<EntriesResult>) {
  using namespace fodrik::record;
  // Only note may drop out when empty. The elements of entries are described by Entry's own
  // overload.
  return std::tuple{field("entries", &EntriesResult::entries), field("count", &EntriesResult::count),
                    field("note", &EntriesResult::note, OmitEmpty)};
}

// The same keys with and without presence kept: one schema for both.
struct Amounts {
  std::string name;
  double fat_g = 0;
  double sugars_g = 0;
};
constexpr auto describe(std::type_identity<Amounts>) {
  using namespace fodrik::record;
  return std::tuple{field("name", &Amounts::name), field("fat_g", &Amounts::fat_g, OmitEmpty, "Fat in grams"),
                    field("sugars_g", &Amounts::sugars_g, OmitEmpty, "Sugars in grams")};
}
struct GivenAmounts {
  std::string name;
  std::optional<double> fat_g;
  std::optional<double> sugars_g;
};
constexpr auto describe(std::type_identity<GivenAmounts>) {
  using namespace fodrik::record;
  // Here a given 0 differs from an absent amount, which Amounts cannot tell apart. Keys, order,
  // flags and texts must match those of Amounts, or the two schemas part.
  return std::tuple{field("name", &GivenAmounts::name),
                    field("fat_g", &GivenAmounts::fat_g, OmitEmpty, "Fat in grams"),
                    field("sugars_g", &GivenAmounts::sugars_g, OmitEmpty, "Sugars in grams")};
}

struct Number {
  double value = 0;
};
constexpr auto describe(std::type_identity<Number>) {
  using namespace fodrik::record;
  return std::tuple{field("value", &Number::value)};
}

}  // namespace fodrik::testrecords
