// Drawing a chart of ten years of daily points, the longest window a chart
// takes, as a line with a faint source beside it and as stacked bars.
#include <benchmark/benchmark.h>

#include <cmath>

#include "chart/chart.h"

namespace {

using namespace fodrik;
using namespace std::chrono;

// Sine waves of 3650 daily points are made into figures before the timed loop, and the loop only
// calls chart::Render on them, so building the points is not part of the figures. The start date
// is fixed, so every run draws the same data. Both benchmarks share Wave for their series and Draw
// for the loop, which also reports the size of the PNG.
constexpr LocalDay kFirst{year{2015} / January / 1};
constexpr int kDays = 3650;

chart::Series Wave(std::string name, chart::Mark mark, double level, double swing) {
  chart::Series s{.name = std::move(name), .mark = mark, .axis = chart::Axis::Left, .points = {}};
  // A full swing takes about 107 days (2 pi times 17), so ten years hold some 34 waves. With level
  // 180 and swing 3 the values stay between 177 and 183.
  for (int i = 0; i < kDays; ++i) s.points.push_back({kFirst + days{i}, level + swing * std::sin(i / 17.0)});
  return s;
}

void Draw(benchmark::State& state, const chart::Figure& figure) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto image = chart::Render(figure);
    if (!image) state.SkipWithError(image.error().message.c_str());
    // Nothing leaves the loop after a failed render, so the image is tested again before its bytes
    // are touched, and a failure counts as 0.
    bytes = image ? image->png.size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["png_kb"] = static_cast<double>(bytes) / 1024;
}

void BM_Chart_TenYearsOfLines(benchmark::State& state) {
  // The last day is kDays - 1 after the first, the date of the last point Wave makes: 2024-12-28.
  Draw(state, {.title = "Weight, ten years", .first = kFirst, .last = kFirst + days{kDays - 1}, .leftUnit = "lb",
               .rightUnit = "",
               .series = {Wave("log", chart::Mark::FaintLine, 181, 4), Wave("weight", chart::Mark::Line, 180, 3)}});
}

void BM_Chart_TenYearsOfStackedBars(benchmark::State& state) {
  Draw(state, {.title = "Macros, ten years", .first = kFirst, .last = kFirst + days{kDays - 1}, .leftUnit = "g",
               .rightUnit = "",
               .series = {Wave("protein", chart::Mark::StackedBars, 120, 20),
                          Wave("carbohydrate", chart::Mark::StackedBars, 200, 40),
                          Wave("fat", chart::Mark::StackedBars, 70, 15)}});
}

}  // namespace

BENCHMARK(BM_Chart_TenYearsOfLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chart_TenYearsOfStackedBars)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
