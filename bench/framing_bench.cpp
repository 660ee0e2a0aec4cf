// Cost of framing a large tool result: encode the record, validate it against
// the output schema and write the canonical text, as every tool call does.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "server/server.h"

namespace {

// Times the way from a typed list of rows to the text of a tool result, first whole through a tool
// made by makeTool, then encode, validate and canonical one at a time. The describe overloads pair
// field names with members, and through them the record functions know these plain structs. Inputs
// are built before each timed loop, so making the rows does not count.
struct Entry {
  std::string date;
  std::string meal_type;
  std::string name;
  std::string food_unique_id;
  double quantity = 0, calories = 0, fat_g = 0, protein_g = 0, carbohydrates_g = 0;
};
// The type_identity tag names the type without needing an Entry. An unqualified call finds this
// overload through the tag's template argument, so it belongs in the same namespace as Entry.
constexpr auto describe(std::type_identity<Entry>) {
  using namespace fodrik::record;
  return std::tuple{field("date", &Entry::date),
                    field("meal_type", &Entry::meal_type),
                    field("name", &Entry::name),
                    field("food_unique_id", &Entry::food_unique_id, OmitEmpty),
                    field("quantity", &Entry::quantity),
                    field("calories", &Entry::calories),
                    field("fat_g", &Entry::fat_g),
                    field("protein_g", &Entry::protein_g),
                    field("carbohydrates_g", &Entry::carbohydrates_g)};
}

struct ListResult {
  std::vector<Entry> results;
  std::int64_t count = 0;
};
constexpr auto describe(std::type_identity<ListResult>) {
  using namespace fodrik::record;
  return std::tuple{field("results", &ListResult::results), field("count", &ListResult::count)};
}

struct NoArgs {};
// An empty tuple means no fields, which matches the empty object BM_FrameResult passes as
// arguments.
constexpr auto describe(std::type_identity<NoArgs>) { return std::tuple{}; }

ListResult makeResult(int n) {
  ListResult r;
  for (int i = 0; i < n; ++i) {
    // Days run from 10 to 29 and then repeat (row 19 gives 29, row 20 gives 10 again), so they
    // have two digits without padding. The <, > and & in the name and 70.0 / 3, which has no short
    // decimal form, keep the rows from being all easy text.
    r.results.push_back(Entry{"2024-01-" + std::to_string(10 + i % 20), "Dinner", "Pizza <large> & salad #" + std::to_string(i),
                              "0123456789abcdef0123456789abcdef", 1.5, 612.25 + i, 21.5, 30.125, 70.0 / 3});
  }
  r.count = n;
  return r;
}

// The whole framing of one call: encode, validate, canonical text, tool result.
void BM_FrameResult(benchmark::State& state) {
  const ListResult data = makeResult(static_cast<int>(state.range(0)));
  // The handler returns a copy of data, so copying the rows is part of each timed call. It
  // captures by reference, so data must outlive the tool.
  auto tool = fodrik::server::makeTool<NoArgs, ListResult>(
      "t", "", [&](const NoArgs&) -> fodrik::Result<ListResult> { return data; });
  const auto args = fodrik::record::Json::object();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = tool.call(args, {});
    std::string text = fodrik::server::toolResultText(out);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
// The same 1000 rows as in the single steps below; change them together, or the parts no longer
// compare with the whole.
BENCHMARK(BM_FrameResult)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The steps one by one, so the figures show where the time goes.
void BM_Encode(benchmark::State& state) {
  const ListResult data = makeResult(1000);
  // The encoded value is a temporary, so freeing it is timed along with building it.
  for (auto _ : state) benchmark::DoNotOptimize(fodrik::record::encode(data));
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMicrosecond);

void BM_Validate(benchmark::State& state) {
  const auto encoded = *fodrik::record::encode(makeResult(1000));
  // The schema is made once, outside the loop, so only checking against it is timed.
  const auto schema = fodrik::record::outputSchema<ListResult>();
  for (auto _ : state) benchmark::DoNotOptimize(fodrik::server::validate(schema, encoded));
}
BENCHMARK(BM_Validate)->Unit(benchmark::kMicrosecond);

void BM_Canonical(benchmark::State& state) {
  const auto encoded = *fodrik::record::encode(makeResult(1000));
  for (auto _ : state) benchmark::DoNotOptimize(fodrik::record::canonical(encoded));
}
BENCHMARK(BM_Canonical)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
