// Weight across the log, the scale and the Health export, reconciled into one
// series, and the expenditure that series and the logged intake imply. The
// sources are read through their own clients; putting them side by side is
// this family's work.
#include "handlers/weight_sources.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "applehealth/weight_sources.h"
#include "common/days.h"
#include "common/statistics.h"
#include "database/client.h"
#include "database/energy_balance.h"
#include "database/weight_sources.h"
#include "handlers/health_preamble.h"
#include "renpho/client.h"
#include "renpho/weight_sources.h"
#include "server/server.h"

namespace fodrik::handlers {

namespace {

using server::CallContext;

// Length of the trailing mean, counting the day itself. The method texts below spell out this and
// other constants in words, so a change here needs the same change there.
constexpr int kTrendDays = 7;
constexpr double kKcalPerKg = 7700;
constexpr double kKgPerLb = 0.45359237;
// Share of the median day's calories under which a logged day counts as incomplete.
constexpr double kIncompleteFraction = 0.5;
constexpr std::int64_t kMinCompleteDays = 14;
// Must stay above 2, because the range uses weigh-in days minus 2 degrees of freedom.
constexpr std::int64_t kMinWeighIns = 4;
constexpr double kIntervalLevel = 0.90;

// Sent with the answer, so a reader can tell how the figures were made.
constexpr std::string_view kTrendMethod =
    "trailing 7-day mean: the mean of the reconciled weights of that day and of the 6 days before it that have one";
constexpr std::string_view kTdeeMethod =
    "least-squares line through the reconciled daily weights of the window; expenditure = mean intake of the "
    "complete days - the line's slope x 7700 kcal per kg (0.45359237 kg per lb); the range is the slope's 90 % "
    "interval (Student's t, weigh-in days - 2 degrees of freedom), intake taken as logged; a day logged under half "
    "the median day's calories is incomplete and left out; logged exercise is part of the measured expenditure and "
    "is not added to it";
constexpr std::string_view kFormulaMethod =
    "the log tools' estimate (get_energy_balance): mean intake of the logged days - (last - first weigh-in in the "
    "log) x 3500 kcal per lb / days logged";

// Turns a source into its slot in the three-element arrays. It relies on the enumerators counting
// up from 0: Scale 0, Health 1, Log 2.
constexpr std::size_t index(WeightSource s) { return static_cast<std::size_t>(s); }

// One source's weight for one day; source stays empty for the scale and the log.
struct Reading {
  LocalDay day;
  double lbs = 0;
  std::string source;  // Health's source name
};

// What each source gave over a range, or why it gave nothing; indexed by
// WeightSource.
struct Readings {
  std::array<std::vector<Reading>, 3> of;
  // An empty text means the source was read, even if it had no weights in the range.
  std::array<std::string, 3> unavailable;
};

// Both ends belong to the window.
struct Window {
  LocalDay first, last;
};

// The window runs from today minus days up to today, both included, so 90 days covers 91 dates.
// Only the upper limit is checked here.
Result<Window> windowFor(const Handler& h, std::int64_t days) {
  if (days > kMaxWeightDays)
    return fail("days: " + std::to_string(days) + " is more than the " + std::to_string(kMaxWeightDays) +
                " one answer covers (one row a day); ask for " + std::to_string(kMaxWeightDays) + " days or fewer");
  const LocalDay today = LocalDayOf(h.now());
  return Window{today - std::chrono::days(days), today};
}

// Returns a shared pointer, so the database stays alive while the caller holds the result, even if
// only a raw pointer is passed further down.
Result<std::shared_ptr<const database::Database>> openLog(const Handler& h) {
  if (!h.db) return fail("the log is not available");
  auto db = h.db->GetData();
  if (!db) return fail("failed to get database", db.error());
  return db;
}

// The scale and Health readings from `first` to `last`, and the log's when
// `log` is open (`logUnavailable` says why it is not).
Readings readWeights(const Handler& h, const CallContext& ctx, const database::Database* log,
                     const std::string& logUnavailable, LocalDay first, LocalDay last) {
  // A failing source leaves its reason here and the reading goes on, so one broken source does not
  // cost the others.
  Readings r;
  auto& logDays = r.of[index(WeightSource::Log)];
  if (!log) {
    r.unavailable[index(WeightSource::Log)] = logUnavailable;
  } else if (auto weighIns = database::GetDailyWeighIns(*log, first, last); !weighIns) {
    r.unavailable[index(WeightSource::Log)] = "failed to read weigh-ins: " + weighIns.error().message;
  } else {
    for (const auto& w : *weighIns) logDays.push_back({w.day, w.lbs, {}});
  }

  // A reason recorded on the handler wins over the general text about the missing setting.
  auto& scaleWhy = r.unavailable[index(WeightSource::Scale)];
  if (!h.renpho) {
    scaleWhy = h.renphoUnavailable.empty() ? "no scale CSV is configured (RENPHO_CSV_PATH)" : h.renphoUnavailable;
  } else if (auto list = h.renpho->GetData(); !list) {
    scaleWhy = "failed to load Renpho data: " + list.error().message;
  } else {
    for (const auto& w : renpho::GetDailyWeights(**list, first, last))
      r.of[index(WeightSource::Scale)].push_back({w.day, w.lbs, {}});
  }

  // The context serves to report progress while the export loads.
  auto& healthWhy = r.unavailable[index(WeightSource::Health)];
  if (!h.appleHealth) {
    healthWhy = "no Apple Health export is configured (APPLE_HEALTH_EXPORT_PATH)";
  } else if (auto data = h.appleHealth->GetData(healthLoadProgress(ctx)); !data) {
    healthWhy = "failed to load Apple Health data: " + data.error().message;
  } else {
    // Taken by non-const reference so that the source name can be moved out instead of copied.
    for (auto& m : applehealth::GetDailyBodyMass(**data, first, last))
      r.of[index(WeightSource::Health)].push_back({m.day, m.lbs, std::move(m.source)});
  }
  return r;
}

// One date with what every source said about it. The reconciled weight, its source and the trend
// are filled in by reconcile.
struct DayRow {
  LocalDay day;
  std::array<std::optional<double>, 3> lbs;  // by WeightSource
  std::string healthSource;
  double reconciled = 0;
  WeightSource from{};
  double trend = 0;
};

// One row a day that any source weighed, oldest first: the reconciled value
// is the most preferred source's, the trend the trailing 7-day mean.
std::vector<DayRow> reconcile(const Readings& r, const WeightPriority& priority) {
  // The map keeps the dates in ascending order, which the running sum further down depends on.
  std::map<LocalDay, DayRow> byDay;
  for (std::size_t s = 0; s < r.of.size(); ++s)
    for (const auto& reading : r.of[s]) {
      // Creates the row at the first reading of a date, whichever source it comes from; later
      // sources fill their own slot in the same row.
      auto& row = byDay[reading.day];
      row.day = reading.day;
      // A second reading from the same source on the same date would replace the first.
      row.lbs[s] = reading.lbs;
      if (!reading.source.empty()) row.healthSource = reading.source;
    }
  std::vector<DayRow> rows;
  rows.reserve(byDay.size());
  for (auto& [day, row] : byDay) {
    // The first source in the priority order with a weight that day wins. A row exists only
    // because some source weighed, and the priority names all three, so a value is found.
    for (const auto s : priority)
      if (row.lbs[index(s)]) {
        row.reconciled = *row.lbs[index(s)];
        row.from = s;
        break;
      }
    rows.push_back(std::move(row));
  }
  // Running sum over rows from to i. Rows 7 or more days older than the current one are taken off:
  // with weights on days 1, 3 and 9, day 9 drops day 1 and averages days 3 and 9. The current row
  // is never dropped, so the divisor is at least 1.
  double sum = 0;
  std::size_t from = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    sum += rows[i].reconciled;
    while (rows[from].day <= rows[i].day - std::chrono::days(kTrendDays)) sum -= rows[from++].reconciled;
    rows[i].trend = sum / static_cast<double>(i - from + 1);
  }
  return rows;
}

// The reconciled rows of the window: the trend's run-in days before it are
// read too, so its first days have a whole trailing week.
std::vector<DayRow> windowRows(const Handler& h, const CallContext& ctx, const database::Database* log,
                               const std::string& logUnavailable, Window w, Readings& readings) {
  // Starts 6 days early: a window from 10 March reads from 4 March. The readings handed back
  // therefore include days outside the window, and counts should come from the rows.
  readings = readWeights(h, ctx, log, logUnavailable, w.first - std::chrono::days(kTrendDays - 1), w.last);
  auto rows = reconcile(readings, h.weightPriority);
  // Must follow reconcile, since removing the earlier rows first would cut the trailing means
  // short.
  rows.erase(rows.begin(), std::find_if(rows.begin(), rows.end(), [&](const DayRow& r) { return r.day >= w.first; }));
  return rows;
}

// Why nothing can be said, when no source could be read.
std::optional<Error> noSource(const Handler& h, const Readings& readings) {
  // One readable source is enough to go on, even if it has no weights; the rows are then simply
  // empty.
  if (!std::all_of(readings.unavailable.begin(), readings.unavailable.end(), [](const auto& u) { return !u.empty(); }))
    return std::nullopt;
  std::string why;
  // Joins the reasons in the order of preference, in the form "scale: ...; health: ...".
  for (const auto s : h.weightPriority)
    why += (why.empty() ? "" : "; ") + std::string(WeightSourceName(s)) + ": " + readings.unavailable[index(s)];
  return Error{"no source could be read (" + why + ")"};
}

// Compares the sources day by day. A log that cannot be opened is not fatal here: it becomes one
// more unavailable source, and the call fails only when none could be read.
Result<WeightSources> GetWeightSources(const Handler& h, const GetWeightSourcesArgs& a, const CallContext& ctx) {
  auto w = windowFor(h, a.days);
  if (!w) return fail("failed to get weight sources", w.error());
  auto log = openLog(h);
  Readings readings;
  // The local log variable owns the database behind the raw pointer, so it has to live until the
  // rows are built.
  const auto rows =
      windowRows(h, ctx, log ? log->get() : nullptr, log ? "" : log.error().message, *w, readings);
  if (auto none = noSource(h, readings)) return fail("failed to get weight sources", *none);

  // The days with data are dates on which at least one source weighed, not the length of the
  // window.
  WeightSources out{.start_date = FormatDate(w->first),
                    .end_date = FormatDate(w->last),
                    .days = a.days,
                    .trend = std::string(kTrendMethod),
                    .days_with_data = std::ssize(rows)};
  // Walks the sources by preference, so priority and sources come out in the same order.
  for (const auto s : h.weightPriority) {
    WeightSourceSummary sum{.source = std::string(WeightSourceName(s)), .unavailable = readings.unavailable[index(s)]};
    double offsets = 0;
    for (const auto& row : rows) {
      const auto& v = row.lbs[index(s)];
      if (!v) continue;
      // The rows run oldest first, so the first hit gives the first date and the last one
      // overwrites last_date.
      if (sum.count++ == 0) sum.first_date = FormatDate(row.day);
      sum.last_date = FormatDate(row.day);
      // Adds 1 when this source supplied the reconciled weight, otherwise 0.
      sum.days_chosen += row.from == s;
      // Positive when the source reads heavier. With the scale preferred, 180 on the scale and 182
      // in the log add 0 and 2. A day only the log weighed adds 0 to the log, which pulls its mean
      // towards zero.
      offsets += *v - row.reconciled;
    }
    // Skipped for a source without weights, which would divide by zero.
    if (sum.count > 0) sum.mean_offset_lbs = offsets / static_cast<double>(sum.count);
    out.priority.push_back(sum.source);
    out.sources.push_back(std::move(sum));
  }
  // Walks backwards, so the entries are listed newest first, unlike the rows.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    WeightSourceDay d{.date = FormatDate(it->day),
                      .scale_lbs = it->lbs[index(WeightSource::Scale)],
                      .health_lbs = it->lbs[index(WeightSource::Health)],
                      .log_lbs = it->lbs[index(WeightSource::Log)],
                      .reconciled_lbs = it->reconciled,
                      .reconciled_from = std::string(WeightSourceName(it->from)),
                      .trend_lbs = it->trend,
                      .health_source = it->healthSource};
    // The infinities let the first weight found set both ends.
    double lo = INFINITY, hi = -INFINITY;
    int present = 0;
    for (const auto& v : it->lbs)
      if (v) lo = std::min(lo, *v), hi = std::max(hi, *v), ++present;
    // A spread needs two sources: 180 and 181.5 give 1.5, while a lone weight leaves the field
    // unset.
    if (present >= 2) d.spread_lbs = hi - lo;
    out.entries.push_back(std::move(d));
  }
  return out;
}

// Takes a copy because it sorts. An even count averages the middle pair: 1800, 2000, 2200 and 2600
// give 2100. An empty list gives 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// Estimates expenditure as mean intake minus the energy stored as weight. Intake comes from the
// log alone, so here an unreadable log ends the call, unlike in GetWeightSources.
Result<TdeeEstimate> GetTdeeEstimate(const Handler& h, const GetTdeeEstimateArgs& a, const CallContext& ctx) {
  constexpr std::string_view kStep = "failed to get TDEE estimate";
  auto w = windowFor(h, a.days);
  if (!w) return fail(kStep, w.error());
  auto log = openLog(h);
  if (!log) return fail(kStep, log.error());
  const database::Database& db = **log;
  auto calories = database::GetDailyCalories(db, w->first, w->last);
  if (!calories) return fail(kStep, calories.error());
  Readings readings;
  const auto rows = windowRows(h, ctx, &db, "", *w, readings);

  TdeeEstimate t{.start_date = FormatDate(w->first),
                 .end_date = FormatDate(w->last),
                 .days = a.days,
                 .weigh_in_days = std::ssize(rows),
                 .method = std::string(kTdeeMethod),
                 .formula_method = std::string(kFormulaMethod)};

  // The median is taken over every logged day, before any is judged incomplete; with a median of
  // 2000 kcal the limit is 1000.
  std::vector<double> logged;
  for (const auto& c : *calories) logged.push_back(c.calories);
  t.median_intake_kcal = median(logged);
  t.incomplete_below_kcal = kIncompleteFraction * t.median_intake_kcal;
  double intake = 0;
  // Walks the calendar and the calorie list side by side. The list must be oldest first with one
  // entry a date inside the window; an entry out of order would hold the iterator back and mark
  // the later days as not logged.
  auto next = calories->begin();
  for (LocalDay d = w->first; d <= w->last; d += std::chrono::days(1)) {
    if (next == calories->end() || next->day != d) {
      t.left_out.push_back({.date = FormatDate(d), .reason = "nothing logged"});
      continue;
    }
    const double kcal = (next++)->calories;
    // A day at exactly half the median is complete. The test for zero matters when the median is
    // 0, because the limit is then 0 and would let an empty day through.
    if (kcal <= 0 || kcal < t.incomplete_below_kcal) {
      t.left_out.push_back({.date = FormatDate(d), .reason = "incomplete", .calories = kcal});
      continue;
    }
    intake += kcal;
    ++t.complete_days;
  }

  // Both shortages are gathered before returning, so the caller learns of them in one answer.
  if (t.complete_days < kMinCompleteDays)
    t.missing.push_back(std::to_string(t.complete_days) + " complete days of logged intake; " +
                        std::to_string(kMinCompleteDays) + " are needed");
  if (t.weigh_in_days < kMinWeighIns)
    t.missing.push_back(std::to_string(t.weigh_in_days) + " days with a weigh-in from any source; " +
                        std::to_string(kMinWeighIns) + " are needed");

  // Done before the early return below, so the comparison figure can appear even when the main
  // estimate cannot. A failed query, no logged days or two zero weights leave it unset without
  // failing the call.
  if (auto e = database::GetEnergyBalance(db, a.days, h.now());
      e && e->days_logged > 0 && (e->start_weight_lbs != 0 || e->end_weight_lbs != 0))
    t.formula_tdee_kcal = e->estimated_tdee;

  // Too little data is a normal answer with a status, not an error; the estimate's own figures are
  // left unset.
  if (!t.missing.empty()) {
    t.status = "not enough data";
    return t;
  }
  t.status = "ok";
  std::vector<double> x, y;
  for (const auto& row : rows) {
    // Days since the window's start, so gaps between weigh-ins keep their true width and the slope
    // is in pounds per day.
    x.push_back(static_cast<double>((row.day - w->first).count()));
    y.push_back(row.reconciled);
  }
  const LineFit fit = FitLine(x, y);
  const double avgIntake = intake / static_cast<double>(t.complete_days);
  // Comes to about 3492.66 kcal per pound.
  const double kcalPerLbDay = kKcalPerKg * kKgPerLb;
  // A 90 % interval leaves 5 % on either side, hence the 0.95 quantile. The weigh-in check above
  // lets at least 4 rows through, so there are 2 or more degrees of freedom.
  const double halfWidth = StudentTQuantile(0.5 + kIntervalLevel / 2, static_cast<double>(fit.n - 2)) * fit.slopeError;
  t.avg_intake_kcal = avgIntake;
  t.weight_change_lbs_per_week = fit.slope * 7;
  t.stored_kcal_per_day = fit.slope * kcalPerLbDay;
  // Losing weight raises the estimate: 2200 kcal eaten at -0.1 lb a day stores about -349 kcal,
  // giving 2549.
  t.tdee_kcal = avgIntake - fit.slope * kcalPerLbDay;
  // The steeper slope gives the lower end, as more stored energy means less spent. With a half
  // width of 0.05 in the same example, the range is about 2375 to 2724.
  t.tdee_low_kcal = avgIntake - (fit.slope + halfWidth) * kcalPerLbDay;
  t.tdee_high_kcal = avgIntake - (fit.slope - halfWidth) * kcalPerLbDay;
  return t;
}

}  // namespace

// Gives other code the reconciled series for a range it chooses, so the day limit of windowFor
// does not apply. An unreadable log is tolerated, and the error for no source at all is returned
// without a step prefix.
Result<std::vector<ReconciledDay>> ReconciledWeights(const Handler& h, LocalDay first, LocalDay last,
                                                     const server::CallContext& ctx) {
  auto log = openLog(h);
  Readings readings;
  const auto rows =
      windowRows(h, ctx, log ? log->get() : nullptr, log ? "" : log.error().message, Window{first, last}, readings);
  if (auto none = noSource(h, readings)) return std::unexpected(*none);
  std::vector<ReconciledDay> out;
  out.reserve(rows.size());
  // The weights are listed scale, Health, log, whatever the priority setting says.
  for (const auto& r : rows)
    out.push_back({.day = r.day,
                   .lbs = {r.lbs[index(WeightSource::Scale)], r.lbs[index(WeightSource::Health)],
                           r.lbs[index(WeightSource::Log)]},
                   .reconciled = r.reconciled,
                   .trend = r.trend});
  return out;
}

// Lists the two tools, both marked as read-only and repeatable. Their descriptions restate the
// defaults, minimums and constants used above, so those texts must follow any change in the
// numbers.
std::span<const ToolRow> weightSourcesTools() {
  static constexpr server::Annotations kLocalRead{.readOnly = true, .idempotent = true, .openWorld = false};
  static constexpr ToolRow kTools[] = {
      tool<GetWeightSources>(
          {.name = "get_weight_sources",
           .title = "Weight across sources",
           .description =
               "Compare your weight in the food log, the Renpho scale CSV and the Apple Health export day by day, "
               "with one reconciled series and its trend. Each day: every source's weight in pounds, the spread "
               "between them, the reconciled weight (the scale's, else Health's, else the log's, unless "
               "FODRIK_WEIGHT_PRIORITY sets another order) and its trend, the trailing 7-day mean of the "
               "reconciled weights. Then per source: days weighed, first and last date, and the mean offset from "
               "the reconciled weight. Answers 'my scale and my log disagree' with numbers (default 90 days)",
           .annotations = kLocalRead}),
      tool<GetTdeeEstimate>(
          {.name = "get_tdee_estimate",
           .title = "TDEE from intake and weight trend",
           .description =
               "Estimate total daily energy expenditure (TDEE) from logged intake and the reconciled weight trend, "
               "with a 90% range. A least-squares line through the daily weights of the window (default 56 days) "
               "at 7700 kcal per kg, its slope's 90% interval, the days used and why others were left out (a day "
               "logged under half the median intake is incomplete), beside the log tools' formula estimate. Needs "
               "14 complete days and 4 weigh-ins, else says what is missing. Logged exercise is never added on top",
           .annotations = kLocalRead}),
  };
  // The array is static, so the span outlives this call.
  return kTools;
}

}  // namespace fodrik::handlers
