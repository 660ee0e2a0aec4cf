/*
 * Lists the record types an export holds and turns any one of them into a series by day, week or
 * month. A request is checked first, its metric name is resolved to a type that has records, and
 * the number of points is bounded before any record is read. Records are then grouped by day and
 * the days by period, with each value converted to one reporting unit on the way. Whether a type
 * is cumulative steers the rest: amounts are totalled per day with overlaps between sources
 * removed, readings are taken one by one.
 */
#include "applehealth/health_metrics.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>

#include "applehealth/series.h"
#include "common/days.h"
#include "common/text.h"

namespace fodrik::applehealth {

namespace {

constexpr std::string_view kPrefixes[] = {"HKQuantityTypeIdentifier", "HKCategoryTypeIdentifier",
                                          "HKCorrelationTypeIdentifier", "HKDataTypeIdentifier"};

// These compare plain ASCII ranges, so the result does not depend on the locale and a byte above
// 127 is simply none of the three.
bool upper(char c) { return c >= 'A' && c <= 'Z'; }
bool lower(char c) { return c >= 'a' && c <= 'z'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// Types whose records are amounts over their interval, added up per day; the
// others are readings, averaged.
bool isCumulative(Kind k, std::string_view identifier) {
  switch (k) {
    case Kind::StepCount:
    case Kind::DistanceWalkingRunning:
    case Kind::FlightsClimbed:
    case Kind::AppleExerciseTime:
    case Kind::AppleStandTime:
    case Kind::ActiveEnergyBurned:
    case Kind::BasalEnergyBurned:
    case Kind::TimeInDaylight:
      return true;
    default:
      break;
  }
  std::string_view name = identifier;
  // Types without a Kind named above are judged by identifier. Category and correlation types stop
  // here and count as readings.
  if (!name.starts_with("HKQuantityTypeIdentifier")) return false;
  name.remove_prefix(std::string_view("HKQuantityTypeIdentifier").size());
  static constexpr std::string_view kAddedUp[] = {"AppleMoveTime",       "PushCount",    "SwimmingStrokeCount",
                                                  "NikeFuel",            "InhalerUsage", "NumberOfAlcoholicBeverages",
                                                  "NumberOfTimesFallen"};
  // Whole families are matched by their start or end, so "DietaryWater" and "DistanceCycling" are
  // added up without being listed; the names in kAddedUp must match exactly.
  if (name.starts_with("Dietary") || name.starts_with("Distance") || name.ends_with("EnergyBurned")) return true;
  return std::find(std::begin(kAddedUp), std::end(kAddedUp), name) != std::end(kAddedUp);
}

// A written value times the factor is the value in `unit`; the default leaves numbers as they are.
struct Conversion {
  double factor = 1;
  std::string unit;
};

// The unit a type is reported in, by the unit a record was written in:
// masses in pounds, distances added up in miles, fractions in percent and
// energy in kcal, the named kinds as their own tools report them, and
// anything else as written.
Conversion conversionOf(Kind k, std::string_view unit, bool cumulative) {
  switch (k) {
    case Kind::BodyMass:
    case Kind::LeanBodyMass:
      return {reportFactor(k, unit), "lb"};
    case Kind::BodyFatPercentage:
    case Kind::OxygenSaturation:
    case Kind::WalkingAsymmetryPercentage:
    case Kind::WalkingDoubleSupportPercentage:
    case Kind::AppleWalkingSteadiness:
      return {reportFactor(k, unit), "%"};
    case Kind::WalkingSpeed:
      return {reportFactor(k, unit), "mi/hr"};
    case Kind::WalkingStepLength:
      return {reportFactor(k, unit), "in"};
    case Kind::StairAscentSpeed:
    case Kind::StairDescentSpeed:
      return {reportFactor(k, unit), "ft/min"};
    default:
      break;
  }
  // Reached only by kinds the switch does not name. A record of 70 kg becomes 70 / 0.45359237,
  // about 154.32 lb.
  if (unit == "kg") return {1 / 0.45359237, "lb"};
  // Grams that are added up stay grams: 50 g of dietary protein is not turned into a fraction of a
  // pound.
  if (unit == "g" && !cumulative) return {1 / 453.59237, "lb"};
  if (unit == "st") return {14, "lb"};
  if (unit == "%") return {100, "%"};
  if (unit == "kJ") return {1 / 4.184, "kcal"};
  if (unit == "Cal") return {1, "kcal"};
  // Only lengths that are added up become miles, so 5 km gives about 3.11 mi, while a length that
  // is a reading, such as a height in cm, falls through and keeps its unit.
  if (cumulative) {
    if (unit == "km") return {1 / 1.609344, "mi"};
    if (unit == "m") return {1 / 1609.344, "mi"};
    if (unit == "ft") return {1 / 5280.0, "mi"};
    if (unit == "yd") return {1 / 1760.0, "mi"};
  }
  return {1, std::string(unit)};
}

// Day number of the first day of the period a day is in.
std::int64_t periodStart(std::int64_t day, std::string_view period) {
  using namespace std::chrono;
  if (period == "week") {
    // Weeks start on Monday; day 0 was a Thursday.
    const std::int64_t weekday = ((day + 3) % 7 + 7) % 7;
    // The second modulo keeps the weekday in 0 to 6 for days before 1970 as well. Day 0 gives
    // weekday 3 and so week start -3, a Monday; day -4 gives (-1 + 7) % 7 = 6 and so -10, the
    // Monday before.
    return day - weekday;
  }
  if (period == "month") {
    const year_month_day ymd{sys_days{days{day}}};
    return sys_days{ymd.year() / ymd.month() / 1}.time_since_epoch().count();
  }
  return day;
}

// Expects a start that periodStart returned. A month is advanced on the calendar and not by a
// fixed number of days, so December rolls over into January of the next year.
std::int64_t nextPeriod(std::int64_t start, std::string_view period) {
  using namespace std::chrono;
  if (period == "week") return start + 7;
  if (period == "month") {
    const year_month_day ymd{sys_days{days{start}}};
    return sys_days{(ymd.year() / ymd.month() / 1) + months{1}}.time_since_epoch().count();
  }
  return start + 1;
}

// The type a name stands for among the types the export holds, matched on
// the readable name in any case or on the identifier.
std::optional<Kind> resolve(const HealthData& data, std::string_view metric) {
  const std::string wanted = lowerAscii(trimSpace(metric));
  for (std::size_t k = 0; k < data.KindCount(); ++k) {
    const auto kind = static_cast<Kind>(k);
    // A type without records is passed over here, so asking for it ends in the "no metric" message
    // instead of an empty series.
    if (data.of(kind).empty()) continue;
    const auto id = data.TypeName(kind);
    if (id == trimSpace(metric) || ReadableName(id) == wanted || lowerAscii(id) == wanted) return kind;
  }
  return std::nullopt;
}

// Up to three readable names nearest to the one asked for. The pairs sort by distance and then by
// name, so ties come out alphabetically. An empty result means that no type has records, which
// GetHealthMetric relies on to choose its message.
std::string closest(const HealthData& data, std::string_view metric) {
  const std::string wanted = lowerAscii(trimSpace(metric));
  std::vector<std::pair<std::size_t, std::string>> names;
  for (std::size_t k = 0; k < data.KindCount(); ++k) {
    const auto kind = static_cast<Kind>(k);
    if (data.of(kind).empty()) continue;
    std::string name = ReadableName(data.TypeName(kind));
    names.emplace_back(editDistance(wanted, name), std::move(name));
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < 3; ++i) out += (i ? ", " : "") + names[i].second;
  return out;
}

}  // namespace

std::string ReadableName(std::string_view id) {
  for (const auto p : kPrefixes)
    if (id.starts_with(p) && id.size() > p.size()) {
      // The size test above leaves an identifier that is nothing but a prefix whole, so the name
      // cannot become empty through this step.
      id.remove_prefix(p.size());
      break;
    }
  std::string out;
  // "HeartRateVariabilitySDNN" becomes "heart_rate_variability_sdnn": S follows a small letter and
  // starts a word, while D, N and N follow capitals with no small letter after them. In "VO2Max"
  // the M follows a digit, which gives "vo2_max".
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    // A word starts at a capital after a small letter or digit, and at the
    // last capital of a run that a small letter follows ("SDNN", "VO2Max").
    const bool starts = i > 0 && upper(c) &&
                        (lower(id[i - 1]) || digit(id[i - 1]) || (upper(id[i - 1]) && i + 1 < id.size() && lower(id[i + 1])));
    if (starts) out += '_';
    out += lowerAscii(c);
  }
  return out;
}

Result<HealthMetricList> ListHealthMetrics(const HealthData& data) {
  HealthMetricList list;
  // The origins are sorted by kind, so each kind's are together.
  const auto origins = data.Origins();
  std::size_t o = 0;
  // Kinds and origins are walked together, with `o` only ever moving forward, so the origins are
  // passed over once in all. Origins of a kind without records are left behind by the `continue`
  // and skipped in the next round.
  for (std::size_t k = 0; k < data.KindCount(); ++k) {
    const auto kind = static_cast<Kind>(k);
    const auto records = data.of(kind);
    while (o < origins.size() && origins[o].kind < k) ++o;
    if (records.empty()) continue;
    HealthMetric m;
    m.identifier = data.TypeName(kind);
    m.name = ReadableName(m.identifier);
    m.records = std::ssize(records);
    std::set<std::string_view> units, sources;
    for (; o < origins.size() && origins[o].kind == k; ++o) {
      if (const auto u = data.text(origins[o].unit); !u.empty()) units.insert(u);
      const auto s = data.text(origins[o].source);
      sources.insert(s.empty() ? "Unknown" : s);
    }
    m.units.assign(units.begin(), units.end());
    m.sources.assign(sources.begin(), sources.end());
    // Only the two ends are wanted, but they are the earliest and latest only in start order. Both
    // dates are days on which a record starts, not ends.
    const auto ordered = data.startOrdered(kind) ? records : data.byStart(kind);
    if (!ordered.empty()) {
      m.first_date = formatDay(data[ordered.front()].start().day());
      m.last_date = formatDay(data[ordered.back()].start().day());
    }
    list.metrics.push_back(std::move(m));
  }
  if (list.metrics.empty()) return fail("no records found in the export");
  std::sort(list.metrics.begin(), list.metrics.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  list.count = std::ssize(list.metrics);
  return list;
}

Result<MetricSeries> GetHealthMetric(const HealthData& data, const MetricQuery& q, TimePoint now) {
  const std::string period = q.period.empty() ? "day" : lowerAscii(q.period);
  if (period != "day" && period != "week" && period != "month")
    return fail("period must be \"day\", \"week\" or \"month\", not \"" + q.period + "\"");
  const std::string statistic = lowerAscii(q.statistic);
  if (!statistic.empty() && statistic != "sum" && statistic != "average" && statistic != "min" && statistic != "max")
    return fail("statistic must be \"sum\", \"average\", \"min\" or \"max\", not \"" + q.statistic + "\"");
  const auto kind = resolve(data, q.metric);
  if (!kind) {
    const std::string near = closest(data, q.metric);
    if (near.empty()) return fail("no records found in the export");
    return fail("no metric \"" + q.metric + "\" in the export; the closest are " + near +
                " (list_health_metrics lists them all)");
  }

  const auto look = LookBack(now, q.days);
  const std::int64_t firstDay = look.startDay.time_since_epoch().count();
  const std::int64_t lastDay = look.endDay.time_since_epoch().count();
  std::int64_t periods = 0;
  // Counts calendar periods whether or not they hold records, so the limit applies to the longest
  // series possible. For days 0 to 9 by week the starts are -3 and 4, as 11 lies past the end,
  // which makes two points.
  for (std::int64_t p = periodStart(firstDay, period); p <= lastDay; p = nextPeriod(p, period)) ++periods;
  if (periods > kMaxSeriesPoints) {
    const std::string longer = period == "day" ? "\"week\" or \"month\"" : "\"month\"";
    return fail("the series would have " + std::to_string(periods) + " points, more than " +
                std::to_string(kMaxSeriesPoints) + "; ask for a longer period (" +
                (period == "month" ? std::string("or fewer days") : longer) + ")");
  }

  const std::string identifier(data.TypeName(*kind));
  const bool cumulative = isCumulative(*kind, identifier);
  const auto w = recordWindow(now, q.days);

  MetricSeries s;
  s.metric = ReadableName(identifier);
  s.identifier = identifier;
  s.period = period;
  s.cumulative = cumulative;
  // Has to be settled before the note below, which spells the statistic out.
  s.statistic = !statistic.empty() ? statistic : cumulative ? "sum" : "average";
  s.start_date = w.start_date;
  s.end_date = w.end_date;
  s.note = cumulative ? "Each day's records are added up; where two sources recorded the same time, it counts once. " +
                            std::string(s.statistic == "sum" ? "A period's value is the total of its days."
                                                             : "A period's value is the " + s.statistic +
                                                                   " of its daily totals.")
                      : "A period's value is the " + s.statistic + " of its records; min and max are theirs.";

  // Records by day. They come in start order, so a day's mostly come
  // together and the map is looked up once per day.
  std::map<std::int64_t, std::vector<std::uint32_t>> byDay;
  // Points into byDay. A std::map does not move its elements when others are inserted, so the
  // pointer stays good as new days are added.
  std::vector<std::uint32_t>* today = nullptr;
  std::int64_t todayIs = 0;
  std::vector<std::uint32_t> sourceIds;
  std::optional<std::uint32_t> firstUnit;
  windowOf(data, *kind, w.startAt, w.endAt, [&](std::uint32_t pos) {
    const auto& r = data[pos];
    if (const auto day = r.start().day(); !today || day != todayIs) today = &byDay[day], todayIs = day;
    today->push_back(pos);
    if (std::find(sourceIds.begin(), sourceIds.end(), r.source) == sourceIds.end()) sourceIds.push_back(r.source);
    if (!firstUnit) firstUnit = r.unit;
  });
  // Past this check at least one record was seen, so firstUnit holds a value and can be
  // dereferenced.
  if (byDay.empty())
    return fail("no " + s.metric + " records between " + w.start_date + " and " + w.end_date);
  // The unit reported is the first record's, converted.
  s.unit = conversionOf(*kind, data.text(*firstUnit), cumulative).unit;
  std::set<std::string_view> sources;
  for (const auto id : sourceIds) sources.insert(data.text(id).empty() ? "Unknown" : data.text(id));
  s.sources.assign(sources.begin(), sources.end());
  // Factors by unit, worked out once for each.
  std::vector<std::pair<std::uint32_t, double>> factors;
  // Brings records written in different units onto one scale: for energy, 418.4 kJ and 100 kcal
  // both count as 100 kcal. The lambda adds to `factors` as new units turn up, so a unit's text is
  // looked up only at its first record.
  const auto valueOf = [&](const HealthData::Record& r) {
    for (const auto& [unit, factor] : factors)
      if (unit == r.unit) return r.value * factor;
    factors.emplace_back(r.unit, conversionOf(*kind, data.text(r.unit), cumulative).factor);
    return r.value * factors.back().second;
  };

  struct Acc {
    std::int64_t days = 0, records = 0;
    Series values;  // of the records, or of the daily totals when added up
  };
  std::map<std::int64_t, Acc> byPeriod;
  for (const auto& [day, positions] : byDay) {
    auto& acc = byPeriod[periodStart(day, period)];
    ++acc.days;
    acc.records += std::ssize(positions);
    if (cumulative) {
      // One value per day goes in, so a period's average is over days with records: 4000 and 8000
      // steps give sum 12000 and average 6000. A day without records is left out and does not
      // count as 0.
      acc.values.add(Seconds{}, DedupedTotal(data, positions, valueOf));
    } else {
      // Each reading counts equally, so days with more readings weigh more: 60 on one day and 70,
      // 80, 90 on the next average 75, not the 70 that the two daily averages would give.
      for (const auto pos : positions) acc.values.add(data[pos].startAt, valueOf(data[pos]));
    }
  }
  // The map yields periods in date order, and one without records gets no point. The date is the
  // period's first day, which can lie before the window: a window that opens on a Thursday has its
  // first week dated the Monday before.
  for (const auto& [start, acc] : byPeriod) {
    MetricPoint p;
    p.date = formatDay(start), p.days_with_data = acc.days, p.records = acc.records;
    const auto& v = acc.values;
    p.value = s.statistic == "sum" ? v.sum : s.statistic == "min" ? v.min : s.statistic == "max" ? v.max : v.average();
    // Left unset for added-up types, whose extremes would be those of daily totals and not of
    // records.
    if (!cumulative) p.min = v.min, p.max = v.max;
    s.points.push_back(std::move(p));
  }
  s.count = std::ssize(s.points);
  return s;
}

}  // namespace fodrik::applehealth
