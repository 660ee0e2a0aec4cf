#pragma once
// get_chart: one metric (and another beside it) over a window, drawn as a PNG
// with a summary in numbers and the plotted series for clients that draw
// their own.
#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "chart/chart.h"
#include "handlers/handlers.h"
#include "record/record.h"

namespace fodrik::handlers {

struct GetChartArgs {
  std::string metric;
  std::int64_t days = 0;
  std::string compare;
};
constexpr auto describe(std::type_identity<GetChartArgs>) {
  using namespace record;
  using T = GetChartArgs;
  return std::tuple{
      field("metric", &T::metric,
            "What to chart: weight, calories, macros, sleep, steps, resting_heart_rate, or any metric "
            "get_health_metric accepts (a readable name such as heart_rate, or an identifier)"),
      field("days", &T::days, "Days to chart, ending today, from 7 to 3650 (default 90)",
            Default{.value = 90, .negativeToo = true}),
      field("compare", &T::compare, OmitEmpty, "A second metric drawn against its own axis, e.g. calories beside weight")};
}

struct ChartPoint {
  std::string date;
  double value = 0;
};
constexpr auto describe(std::type_identity<ChartPoint>) {
  using namespace record;
  return std::tuple{field("date", &ChartPoint::date), field("value", &ChartPoint::value)};
}

struct ChartSeries {
  std::string name;
  std::string unit;
  std::string axis;  // "left" or "right"
  std::string mark;  // "line", "faint", "bars" (stacked in order) or "level"
  std::vector<ChartPoint> points;
};
constexpr auto describe(std::type_identity<ChartSeries>) {
  using namespace record;
  using T = ChartSeries;
  return std::tuple{field("name", &T::name), field("unit", &T::unit), field("axis", &T::axis),
                    field("mark", &T::mark), field("points", &T::points)};
}

struct GetChartResult {
  std::string title;
  std::string metric;
  std::string first;
  std::string last;
  std::vector<ChartSeries> series;
};
constexpr auto describe(std::type_identity<GetChartResult>) {
  using namespace record;
  using T = GetChartResult;
  return std::tuple{field("title", &T::title), field("metric", &T::metric), field("first", &T::first),
                    field("last", &T::last), field("series", &T::series)};
}

// A chart ready to be sent: what it plots, what it says in numbers, and the
// drawing.
struct Chart {
  GetChartResult plotted;
  std::string summary;  // "" when the window holds no data
  std::string png;
};

Result<Chart> GetChart(const Handler& h, const GetChartArgs& args, const server::CallContext& ctx);

// get_chart: the image and the summary as content, the series as structured
// content; an empty window answers in words alone.
Result<server::Presented<GetChartResult>> GetChartTool(const Handler& h, const GetChartArgs& args,
                                                       const server::CallContext& ctx);

std::span<const ToolRow> chartsTools();

}  // namespace fodrik::handlers
