/*
 * Turns a metric name and a number of days into a PNG chart, a summary in words and the plotted
 * series. GetChart fixes the window, PlotOf sends the name to a loader for the food log, the
 * weights or the Apple Health export, and each loader returns a Plot. Summary and Drawn then read
 * the same series, guided by the mark word on each, so text, image and structured result agree. An
 * empty summary stops the drawing, and GetChartTool takes the missing image as the sign to answer
 * in words.
 */
#include "handlers/charts.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

#include "applehealth/body_vitals.h"
#include "applehealth/client.h"
#include "applehealth/health_metrics.h"
#include "applehealth/sleep_activity.h"
#include "chart/widget.h"
#include "common/base64.h"
#include "common/days.h"
#include "common/text.h"
#include "database/charts.h"
#include "database/client.h"
#include "database/dates.h"
#include "database/day_log.h"
#include "handlers/health_preamble.h"
#include "handlers/log_query.h"
#include "handlers/weight_sources.h"
#include "record/canonical.h"

namespace fodrik::handlers {
namespace {

using namespace std::chrono;

// The shortest and longest window, both allowed. GetChart checks them before anything is loaded.
constexpr std::int64_t kMinDays = 7, kMaxDays = 3650;

// Both ends belong to the window, so days is last - first + 1.
struct Window {
  LocalDay first, last;
  std::int64_t days;
};

// One metric's series over the window, and what the summary calls it.
struct Plot {
  std::string label;  // "Calories"
  std::string unit;
  std::vector<ChartSeries> series;
};

// Starts on the left axis; GetChart moves a compared metric to the right one. The mark is "bars",
// "line", "level" or "faint", and MainPoints, Summary and Drawn compare these words literally.
ChartSeries Series(std::string name, std::string unit, std::string mark) {
  return {.name = std::move(name), .unit = std::move(unit), .axis = "left", .mark = std::move(mark), .points = {}};
}

// A date that can't be parsed counts as outside.
bool InWindow(const std::string& date, const Window& w) {
  auto day = database::ParseDate(date);
  return day && *day >= w.first && *day <= w.last;
}

// Gives one stack of three macros in grams, or one calorie bar per day with the budget across it.
// Days absent from the log get no point rather than a zero.
Result<Plot> LogFood(const Handler& h, const Window& w, bool macros) {
  if (!h.db) return fail("the food log is not available: enable a log tool in FODRIK_TOOLS and give the login");
  return queryLog(h, "failed to get food totals", [&](const database::Database& db) -> Result<Plot> {
    auto logged = database::DailyFood(db, DaysSinceEpoch(w.first), DaysSinceEpoch(w.last));
    if (!logged) return std::unexpected(logged.error());
    if (macros) {
      Plot p{.label = "Macros", .unit = "g", .series = {}};
      // The order is fixed: the loop below fills the series by index.
      p.series = {Series("protein", "g", "bars"), Series("carbohydrate", "g", "bars"), Series("fat", "g", "bars")};
      for (const auto& d : *logged) {
        const std::string date = database::DateFromDays(d.day);
        p.series[0].points.push_back({date, d.protein});
        p.series[1].points.push_back({date, d.carbs});
        p.series[2].points.push_back({date, d.fat});
      }
      return p;
    }
    Plot p{.label = "Calories", .unit = "kcal", .series = {Series("intake", "kcal", "bars")}};
    for (const auto& d : *logged) p.series[0].points.push_back({database::DateFromDays(d.day), d.calories});
    // The budget is optional: a failed read or a budget of 0 leaves the level out and the calories
    // are still charted.
    if (auto goals = database::GetGoals(db); goals && goals->calorie_budget > 0) {
      ChartSeries budget = Series("budget", "kcal", "level");
      // The one stored budget is repeated for each day of the window, logged or not, so the level
      // runs the full width.
      for (LocalDay d = w.first; d <= w.last; d += days{1})
        budget.points.push_back({FormatDate(d), static_cast<double>(goals->calorie_budget)});
      p.series.push_back(std::move(budget));
    }
    return p;
  });
}

Result<Plot> Sleep(const Handler& h, const Window& w, const server::CallContext& ctx) {
  return analyseHealth(h, ctx, "failed to get sleep history", [&](const applehealth::HealthData& data) -> Result<Plot> {
    auto history = applehealth::GetSleepHistory(data, w.days, h.now());
    if (!history) return std::unexpected(history.error());
    Plot p{.label = "Sleep", .unit = "h", .series = {}};
    // The bars are stacked, so a night fills either the three stages or "asleep", never both. Deep
    // 1, core 4 and REM 2 make a bar of 7 h; adding the total would double it.
    p.series = {Series("deep", "h", "bars"), Series("core", "h", "bars"), Series("REM", "h", "bars"),
                Series("asleep", "h", "bars")};
    std::vector<applehealth::SleepSummary> nights(history->entries.begin(), history->entries.end());
    // Dates are compared as text, which gives calendar order as long as they are written year
    // first with leading zeros.
    std::sort(nights.begin(), nights.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
    for (const auto& n : nights) {
      if (!InWindow(n.date, w)) continue;
      if (n.has_sleep_stages) {
        p.series[0].points.push_back({n.date, n.deep_sleep_hours});
        p.series[1].points.push_back({n.date, n.core_sleep_hours});
        p.series[2].points.push_back({n.date, n.rem_sleep_hours});
      } else {
        p.series[3].points.push_back({n.date, n.total_asleep_hours});
      }
    }
    // Only the kinds the nights have: a legend of empty series says nothing.
    std::erase_if(p.series, [](const ChartSeries& s) { return s.points.empty(); });
    return p;
  });
}

// A history's days in the window that recorded a value, oldest first.
template <class Entries, class Value>
std::vector<ChartPoint> DaysWithValue(const Entries& entries, const Window& w, Value value) {
  // Zero means nothing was recorded, so such days are left out instead of pulling a line or the
  // lowest value down to 0.
  std::vector<ChartPoint> points;
  for (const auto& d : entries)
    if (const double v = value(d); v > 0 && InWindow(d.date, w)) points.push_back({d.date, v});
  std::sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
  return points;
}

Result<Plot> Steps(const Handler& h, const Window& w, const server::CallContext& ctx) {
  return analyseHealth(h, ctx, "failed to get activity history", [&](const applehealth::HealthData& data) -> Result<Plot> {
    auto history = applehealth::GetActivityHistory(data, w.days, h.now());
    if (!history) return std::unexpected(history.error());
    Plot p{.label = "Steps", .unit = "steps", .series = {Series("steps", "steps", "bars")}};
    p.series[0].points =
        DaysWithValue(history->entries, w, [](const auto& d) { return static_cast<double>(d.steps); });
    return p;
  });
}

// A line rather than bars, so the summary uses these points directly instead of adding them up by
// day.
Result<Plot> RestingHeartRate(const Handler& h, const Window& w, const server::CallContext& ctx) {
  return analyseHealth(h, ctx, "failed to get vitals history", [&](const applehealth::HealthData& data) -> Result<Plot> {
    auto history = applehealth::GetVitalsHistory(data, w.days, h.now());
    if (!history) return std::unexpected(history.error());
    Plot p{.label = "Resting heart rate", .unit = "bpm", .series = {Series("resting heart rate", "bpm", "line")}};
    p.series[0].points =
        DaysWithValue(history->entries, w, [](const auto& d) { return d.resting_heart_rate_bpm; });
    return p;
  });
}

// The reconciled weight as the line, each source beside it, pale.
Result<Plot> Weight(const Handler& h, const Window& w, const server::CallContext& ctx) {
  auto days = ReconciledWeights(h, w.first, w.last, ctx);
  if (!days) return fail("failed to get weight sources", days.error());
  Plot p{.label = "Weight", .unit = "lb", .series = {}};
  // The first three must stand in the order of the sources in d.lbs, which are matched by index
  // below. The reconciled weight is always at index 3.
  p.series = {Series("scale", "lb", "faint"), Series("Apple Health", "lb", "faint"), Series("log", "lb", "faint"),
              Series("weight", "lb", "line")};
  for (const auto& d : *days) {
    const std::string date = FormatDate(d.day);
    // A source without a reading that day leaves a gap in its own series only.
    for (std::size_t s = 0; s < d.lbs.size(); ++s)
      if (d.lbs[s]) p.series[s].points.push_back({date, *d.lbs[s]});
    p.series[3].points.push_back({date, d.reconciled});
  }
  // A source that never weighed in the window would be an empty legend entry.
  std::erase_if(p.series, [](const ChartSeries& s) { return s.points.empty() && s.mark == "faint"; });
  return p;
}

// Any other type the export holds, as get_health_metric reads it: by day, or
// by week or month when a day a point would be too many to read.
Result<Plot> HealthMetric(const Handler& h, std::string_view metric, const Window& w,
                          const server::CallContext& ctx) {
  return analyseHealth(h, ctx, "failed to get health metric", [&](const applehealth::HealthData& data) -> Result<Plot> {
    // Up to 400 days are shown by day, up to 2800 by week and longer windows by month: 365 days
    // give daily points, 3650 give monthly ones.
    const std::string period = w.days <= 400 ? "day" : w.days <= 7 * 400 ? "week" : "month";
    auto series = applehealth::GetHealthMetric(
        data, {.metric = std::string(metric), .days = w.days, .period = period, .statistic = ""}, h.now());
    if (!series) return std::unexpected(series.error());
    Plot p{.label = series->metric, .unit = series->unit, .series = {}};
    // Amounts that add up over a day, such as distances, become bars; measured levels become a
    // line.
    p.series.push_back(Series(series->metric, series->unit, series->cumulative ? "bars" : "line"));
    for (const auto& pt : series->points)
      if (pt.days_with_data > 0 && InWindow(pt.date, w)) p.series[0].points.push_back({pt.date, pt.value});
    return p;
  });
}

// The named metrics match in any letter case. Anything else goes to HealthMetric in its original
// spelling, so an unknown name is reported by that lookup and not here.
Result<Plot> PlotOf(const Handler& h, std::string_view metric, const Window& w, const server::CallContext& ctx) {
  const std::string m = lowerAscii(metric);
  if (m == "weight") return Weight(h, w, ctx);
  if (m == "calories") return LogFood(h, w, false);
  if (m == "macros") return LogFood(h, w, true);
  if (m == "sleep") return Sleep(h, w, ctx);
  if (m == "steps") return Steps(h, w, ctx);
  if (m == "resting_heart_rate") return RestingHeartRate(h, w, ctx);
  return HealthMetric(h, metric, w, ctx);
}

std::string Number(double v, std::string_view unit) {
  char buf[64];
  // Steps, kilocalories and values from 1000 up get no decimals: 182.44 lb prints as 182.4 lb,
  // 1850.6 kcal as 1851 kcal.
  const bool whole = std::abs(v) >= 1000 || unit == "steps" || unit == "kcal";
  std::snprintf(buf, sizeof buf, whole ? "%.0f" : "%.1f", v);
  return std::string(buf) + (unit.empty() ? "" : " " + std::string(unit));
}

// The series a summary speaks of: the line when there is one, else the bars
// of each day added up.
std::vector<ChartPoint> MainPoints(const Plot& p) {
  // For weight this picks the reconciled series, since the sources are marked "faint".
  for (const auto& s : p.series)
    if (s.mark == "line") return s.points;
  // Keyed by date, which both adds up a day's stack and sorts the days. Protein 120, carbohydrate
  // 200 and fat 60 count as 380 g. A "level" is left out, so the budget never adds to the intake.
  std::map<std::string, double> totals;
  for (const auto& s : p.series)
    if (s.mark == "bars")
      for (const auto& pt : s.points) totals[pt.date] += pt.value;
  std::vector<ChartPoint> out;
  for (const auto& [date, v] : totals) out.push_back({date, v});
  return out;
}

std::string Summary(const Plot& p, const Window& w) {
  const auto points = MainPoints(p);
  // The empty text tells GetChart that there is no data. It also guards the front, back and lowest
  // and highest lookups below, which need at least one point.
  if (points.empty()) return "";
  // On equal values the lowest is the earliest such day and the highest the latest.
  auto [lo, hi] = std::minmax_element(points.begin(), points.end(),
                                      [](const ChartPoint& a, const ChartPoint& b) { return a.value < b.value; });
  // Last minus first. A fall prints its own minus sign, so only a rise needs the "+" added below.
  const double change = points.back().value - points.front().value;
  std::string s = p.label + " from " + FormatDate(w.first) + " to " + FormatDate(w.last) + ": " +
                  std::to_string(points.size()) + " days with data. First " + Number(points.front().value, p.unit) +
                  " (" + points.front().date + "), last " + Number(points.back().value, p.unit) + " (" +
                  points.back().date + "), change " + (change > 0 ? "+" : "") + Number(change, p.unit) + ". Lowest " +
                  Number(lo->value, p.unit) + " on " + lo->date + ", highest " + Number(hi->value, p.unit) + " on " +
                  hi->date + ".";
  // Adds a level's last value with its name capitalised, as in "Budget: 2000 kcal." The name must
  // not be empty, because substr(1) would throw.
  for (const auto& series : p.series)
    if (series.mark == "level" && !series.points.empty())
      s += " " + std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(series.name[0])))) +
           series.name.substr(1) + ": " + Number(series.points.back().value, series.unit) + ".";
  return s;
}

// Translates the mark and axis words into the renderer's enums. An unknown mark becomes a plain
// line and an unknown axis the left one. Points whose date can't be parsed are left out.
chart::Series Drawn(const ChartSeries& s) {
  chart::Series out{.name = s.name,
                    .mark = s.mark == "bars"    ? chart::Mark::StackedBars
                            : s.mark == "level" ? chart::Mark::Level
                            : s.mark == "faint" ? chart::Mark::FaintLine
                                                : chart::Mark::Line,
                    .axis = s.axis == "right" ? chart::Axis::Right : chart::Axis::Left,
                    .points = {}};
  for (const auto& p : s.points)
    if (auto day = database::ParseDate(p.date)) out.points.push_back({*day, p.value});
  return out;
}

}  // namespace

Result<Chart> GetChart(const Handler& h, const GetChartArgs& args, const server::CallContext& ctx) {
  // Out of range is an error, not clamped, so a direct caller that leaves days at 0 gets this
  // message.
  if (args.days < kMinDays || args.days > kMaxDays)
    return fail("days: a chart spans from " + std::to_string(kMinDays) + " to " + std::to_string(kMaxDays) + " days");
  const LocalDay today = LocalDayOf(h.now());
  // One day less than asked is subtracted because today counts: 7 days ending on the 10th start on
  // the 4th.
  const Window w{.first = today - days{args.days - 1}, .last = today, .days = args.days};

  auto main = PlotOf(h, args.metric, w, ctx);
  if (!main) return std::unexpected(main.error());
  std::optional<Plot> second;
  if (!args.compare.empty()) {
    auto other = PlotOf(h, args.compare, w, ctx);
    // A compared metric that fails to load fails the whole chart, even though the first one is
    // ready.
    if (!other) return std::unexpected(other.error());
    for (auto& s : other->series) s.axis = "right";
    second = std::move(*other);
  }

  Chart c;
  // The second label is lowered to read as part of a phrase, as in "Weight and calories".
  c.plotted = {.title = main->label + (second ? " and " + lowerAscii(second->label) : "") + ", " + FormatDate(w.first) +
                        " to " + FormatDate(w.last),
               .metric = lowerAscii(args.metric),
               .first = FormatDate(w.first),
               .last = FormatDate(w.last),
               .series = main->series};
  // The main metric's series come first, in the result and in the drawing. Both plots are copied,
  // since their units and points are read again below.
  if (second) c.plotted.series.insert(c.plotted.series.end(), second->series.begin(), second->series.end());
  c.summary = Summary(*main, w);
  // If the main metric has no points, the summary stays empty and nothing is drawn, even when the
  // compared one has data. The reverse case still draws and merely omits the second text.
  if (second && !c.summary.empty()) {
    if (auto more = Summary(*second, w); !more.empty()) c.summary += "\n" + more;
  }
  if (c.summary.empty()) return c;  // nothing to draw: the caller says so in words

  chart::Figure figure{.title = c.plotted.title,
                   .first = w.first,
                   .last = w.last,
                   .leftUnit = main->unit,
                   .rightUnit = second ? second->unit : "",
                   .series = {}};
  for (const auto& s : c.plotted.series) figure.series.push_back(Drawn(s));
  auto image = chart::Render(figure);
  if (!image) return std::unexpected(image.error());
  c.png = std::move(image->png);
  return c;
}

Result<server::Presented<GetChartResult>> GetChartTool(const Handler& h, const GetChartArgs& args,
                                                       const server::CallContext& ctx) {
  auto chart = GetChart(h, args, ctx);
  if (!chart) return fail("failed to draw chart", chart.error());
  record::Json content = record::Json::array();
  // GetChart leaves png empty only when it found nothing to draw; a failed rendering has already
  // returned as an error.
  if (chart->png.empty()) {
    content.push_back({{"type", "text"},
                       {"text", "No " + chart->plotted.metric + " data from " + chart->plotted.first + " to " +
                                    chart->plotted.last + ": nothing to chart."}});
  } else {
    // The image travels inside JSON, so its bytes go as Base64 text.
    content.push_back({{"type", "image"}, {"data", Base64(chart->png)}, {"mimeType", "image/png"}});
    content.push_back({{"type", "text"}, {"text", chart->summary}});
  }
  // plotted is moved away only now, because the "nothing to chart" text above still reads it.
  return server::Presented<GetChartResult>{.structured = std::move(chart->plotted),
                                           .content = record::canonical(content)};
}

std::span<const ToolRow> chartsTools() {
  // Keep asks for all types of the export, since any of them can be named as a metric. The view
  // links the tool to the chart widget.
  static constexpr ToolRow kTools[] = {
      tool<GetChartTool>({.name = "get_chart",
                          .title = "Chart",
                          .description = "Draw a chart of one metric over the last N days (default 90), optionally "
                                         "against a second metric on its own axis: an image, a summary in numbers "
                                         "(first, last, change, lowest and highest with dates) and the plotted series",
                          .annotations = kLocalRead,
                          .view = chart::kWidgetUri},
                         applehealth::Keep{.allTypes = true}),
  };
  return kTools;
}

}  // namespace fodrik::handlers
