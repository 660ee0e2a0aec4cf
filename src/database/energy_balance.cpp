// Energy-balance analyses: intake, exercise and weight change over a window
// of days, against a calorie budget, intake targets or Mifflin-St Jeor.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "common/numbers.h"
#include "database/columns.h"
#include "database/daily_totals.h"
#include "database/energy_balance.h"

namespace fodrik::database {

namespace {

// Turns a weight change into calories per day: 2 lb lost over 14 days is 2 * 3500 / 14 = 500 a
// day.
constexpr double kCaloriesPerPound = 3500;
constexpr double kKgPerPound = 0.453592;
constexpr double kCmPerInch = 2.54;
// A day counts as low when its total lies strictly between 0 and this value, so exactly 800 is not
// low. The value is also printed in a warning and returned in the tracking result.
constexpr double kLowCalorieThreshold = 800;
// The warning text in trackingCoverage spells this number out, so the two must change together.
constexpr std::int64_t kMinLoggedDays = 7;

// `format` must hold exactly one floating-point conversion, with literal percent signs doubled. It
// is not a literal at the snprintf call, so a mismatch is easy to miss. Text beyond 159 characters
// is cut off.
std::string percentWarning(const char* format, double pct) {
  char buf[160];
  std::snprintf(buf, sizeof buf, format, pct);
  return buf;
}

}  // namespace

// Estimates expenditure as average intake minus the energy of the weight change spread over the
// logged days. With 2000 eaten on average, 2 lb lost and 14 logged days, that is 2000 + 7000 / 14
// = 2500; taking off 300 of exercise leaves 2200 as the resting part. Only a failed intake read
// fails the call.
Result<CalorieCorrelation> GetCalorieCorrelation(const Database& db, std::int64_t days, TimePoint now) {
  const auto today = Today(now);
  const auto first = WindowStart(today, days);
  CalorieCorrelation c{.start_date = DateFromDays(first), .end_date = DateFromDays(today)};
  auto intake = dailyIntake(db, first, today);
  if (!intake) return std::unexpected(intake.error());
  c.days_analyzed = intake->days;
  c.avg_daily_calories = intake->avgCalories;
  c.avg_exercise_calories = exerciseAverage(db, first, today);
  c.avg_net_calories = c.avg_daily_calories - c.avg_exercise_calories;

  const auto start = firstWeighInFrom(db, first);
  const auto end = lastWeighInUntil(db, today);
  // Without both weigh-ins the weight change and the estimates keep their defaults, while the
  // calorie averages are still returned.
  if (start && end) {
    c.weight_change_lbs = *end - *start;
    // The logged days are the divisor below, so an empty log must not get there.
    if (c.days_analyzed > 0) {
      c.estimated_tdee =
          c.avg_daily_calories - (c.weight_change_lbs * kCaloriesPerPound) / static_cast<double>(c.days_analyzed);
      c.estimated_bmr = c.estimated_tdee - c.avg_exercise_calories;
    }
  }
  return c;
}

// Sets intake against the stored budget, then derives expenditure from the weight change. The two
// parts are independent: a missing budget still allows the weight part, and missing weights still
// return the budget part. Unlike GetCalorieCorrelation, the estimate divides by the window length.
Result<DeficitAnalysis> GetDeficitAnalysis(const Database& db, std::int64_t days, TimePoint now) {
  static constexpr std::string_view kBudgetSql = R"(
    SELECT Value FROM UserGoals WHERE Name = 'budget')";
  // Each scalar subquery gives NULL when it finds no row, so the statement still returns one row
  // and a missing weight shows up as an empty optional. On a day with several weigh-ins, both ends
  // take the lowest rowid. The end weight has no lower date bound, so it may predate the window; a
  // single weigh-in inside the window can serve as both ends. The parameters are bound in order:
  // window start, then today.
  static constexpr std::string_view kWeightsSql = R"(
    SELECT (SELECT Weight FROM RecordedWeights WHERE Date >= ? AND Deleted = 0 AND Deleted + 0 = 0
            ORDER BY Date ASC, rowid LIMIT 1) as start_weight,
           (SELECT Weight FROM RecordedWeights WHERE Date <= ? AND Deleted = 0 AND Deleted + 0 = 0
            ORDER BY Date DESC, rowid LIMIT 1) as end_weight)";
  const auto today = Today(now);
  const auto first = WindowStart(today, days);
  const double span = static_cast<double>(days);
  DeficitAnalysis d{.days = days};
  auto intake = dailyIntake(db, first, today);
  if (!intake) return std::unexpected(intake.error());
  d.avg_daily_calories = intake->avgCalories;
  d.avg_exercise_calories = exerciseAverage(db, first, today);
  d.avg_net_calories = d.avg_daily_calories - d.avg_exercise_calories;

  // Stays empty when the row is missing, its value is NULL or does not parse, or the query fails;
  // the target and deficit fields are then left alone.
  std::optional<double> budget;
  (void)db.queryFirst(kBudgetSql, {}, [&](const Row& row) {
    if (auto text = row.text(0)) budget = parseDecimal(*text);  // "about 2000" is no budget, not 0
  });
  if (budget) {
    d.target_calories = *budget;
    d.avg_daily_deficit = *budget - d.avg_daily_calories;
    // Scales by the whole window, not by the logged days: a budget of 2000 against an average of
    // 1700 over 30 days gives 300 a day, 9000 in total and 300 * 7 / 3500 = 0.6 lb a week.
    d.total_deficit = span * d.avg_daily_deficit;
    d.projected_weekly_loss_lbs = d.avg_daily_deficit * 7 / kCaloriesPerPound;
  }

  std::optional<double> start, end;
  auto w = db.queryFirst(kWeightsSql, {first, today}, [&](const Row& row) {
    start = row.real(0);
    end = row.real(1);
  });
  // Unlike the budget read, a failure here fails the call; a weight that is merely absent does
  // not.
  if (!w) return std::unexpected(w.error());
  if (!start || !end) return d;
  d.start_weight_lbs = *start;
  d.end_weight_lbs = *end;
  const double change = *end - *start;
  d.actual_weight_change_lbs = change;
  // The rates divide by the window length, not by the logged days. A window
  // of 0 days only comes from a direct call; it has no rate.
  if (days != 0) {
    d.actual_weekly_rate_lbs = change / span * 7;
    // An unchanged weight leaves the estimates at their defaults; GetEnergyBalance makes no such
    // exception.
    if (change != 0) {
      // A loss has a negative change, so the sign is flipped to add to intake: -2 lb over 28 days
      // with 1800 eaten gives 7000 / 28 + 1800 = 2050.
      d.estimated_tdee = (-change * kCaloriesPerPound) / span + d.avg_daily_calories;
      d.estimated_bmr = d.estimated_tdee - d.avg_exercise_calories;
      // A large gain can push the estimate to zero or below, where a share of it would mean
      // nothing.
      if (d.estimated_tdee > 0) d.exercise_contribution_pct = d.avg_exercise_calories / d.estimated_tdee * 100;
    }
  }
  return d;
}

// Fills the result in stages and returns early when the next stage lacks data, so whatever was
// computed before that point is kept: averages first, then weights and the weekly rate, then the
// estimates.
Result<EnergyBalance> GetEnergyBalance(const Database& db, std::int64_t days, TimePoint now) {
  const auto today = Today(now);
  const auto first = WindowStart(today, days);
  EnergyBalance e{.start_date = DateFromDays(first), .end_date = DateFromDays(today), .days = days};
  auto intake = dailyIntake(db, first, today);
  if (!intake) return std::unexpected(intake.error());
  e.days_logged = intake->days;
  e.avg_food_calories = intake->avgCalories;
  e.avg_exercise_calories = exerciseAverage(db, first, today);
  e.avg_net_calories = e.avg_food_calories - e.avg_exercise_calories;

  const auto start = firstWeighInFrom(db, first);
  const auto end = lastWeighInUntil(db, today);
  if (!start || !end) return e;
  e.start_weight_lbs = *start;
  e.end_weight_lbs = *end;
  e.weight_change_lbs = *end - *start;
  // The rate divides by the window length, whereas the expenditure estimate below divides by the
  // logged days.
  if (days != 0) e.weekly_rate_lbs = e.weight_change_lbs / static_cast<double>(days) * 7;
  if (e.days_logged <= 0) return e;

  e.estimated_tdee =
      e.avg_food_calories - (kCaloriesPerPound * e.weight_change_lbs) / static_cast<double>(e.days_logged);
  e.estimated_bmr = e.estimated_tdee - e.avg_exercise_calories;
  if (e.estimated_tdee > 0) e.exercise_contribution_pct = e.avg_exercise_calories / e.estimated_tdee * 100;
  // Reduces to -3500 * weight change / logged days, so it is positive only when weight was lost.
  e.avg_daily_deficit = e.estimated_tdee - e.avg_food_calories;
  if (e.avg_daily_deficit > 0) {
    // What eating below the resting need explains; exercise makes up the rest.
    const double foodPart = e.estimated_bmr - e.avg_food_calories;
    // The food part equals the deficit minus exercise. With 1800 eaten, an estimate of 2300 and
    // 300 of exercise, the resting need is 2000, so food explains 200 of the 500 deficit: 40%,
    // leaving 60% to exercise. If exercise alone covers the deficit, the food share keeps its
    // default. The cap matters only for a negative exercise average or rounding.
    if (foodPart > 0) e.deficit_from_food_pct = std::min(foodPart / e.avg_daily_deficit * 100, 100.0);
    e.deficit_from_exercise_pct = 100 - e.deficit_from_food_pct;
  }
  return e;
}

// Judges each logged day against the targets that are switched on; a target of 0 or less is off.
// Days without entries produce no row, so they neither break nor extend a streak and are not part
// of the rates or averages.
Result<ComplianceScore> GetComplianceScore(const Database& db, std::int64_t days, double calorieTarget,
                                           double proteinTarget, double tolerance, TimePoint now) {
  // No zero is put in for a missing sum: a day whose entries all lack
  // calories or protein cannot be judged, and the row read fails. "+Date"
  // keeps the date index from being walked backwards for the order, which
  // would add up each day's entries in reverse.
  static constexpr std::string_view kSql = R"(
    SELECT Date, SUM(Calories) as daily_calories, SUM(Protein) as daily_protein
    FROM FoodLogEntries
    WHERE Date BETWEEN ? AND ? AND Deleted = 0
    GROUP BY Date
    ORDER BY +Date DESC)";
  struct Intake {
    double calories = 0;
    double protein = 0;
  };
  const auto today = Today(now);
  const auto first = WindowStart(today, days);
  ComplianceScore s{.days = days, .calorie_target = calorieTarget, .protein_target_g = proteinTarget};

  std::vector<Intake> rows;  // newest first
  auto r = db.query(kSql, {first, today}, [&](const Row& row) {
    Columns col(row);
    rows.push_back({.calories = col.real(1), .protein = col.real(2)});
    return col.status();
  });
  if (!r) return std::unexpected(r.error());
  if (rows.empty()) return s;

  const bool hasCalorieTarget = calorieTarget > 0;
  const bool hasProteinTarget = proteinTarget > 0;
  // The tolerance is a fraction: 0.1 on 2000 calories accepts about 1800 to 2200. Protein has only
  // a lower bound, so 150 g accepts anything from about 135 g up.
  const double calorieLow = calorieTarget * (1 - tolerance);
  const double calorieHigh = (1 + tolerance) * calorieTarget;
  const double proteinLow = (1 - tolerance) * proteinTarget;
  double calories = 0, protein = 0;
  std::int64_t run = 0;
  bool current = true;  // still in the run that starts with the newest day
  for (const auto& day : rows) {
    calories += day.calories;
    protein += day.protein;
    const bool calorieOk = hasCalorieTarget && calorieLow <= day.calories && day.calories <= calorieHigh;
    const bool proteinOk = hasProteinTarget && day.protein >= proteinLow;
    s.days_within_calorie_target += calorieOk;
    s.days_within_protein_target += proteinOk;
    // A target that is off cannot fail a day; with both off, every logged day counts.
    const bool counts = (!hasCalorieTarget || calorieOk) && (!hasProteinTarget || proteinOk);
    run = counts ? run + 1 : 0;
    s.longest_compliance_streak = std::max(s.longest_compliance_streak, run);
    // Relies on the newest-first order. For the days ok, ok, miss, ok, ok, ok the current streak
    // freezes at 2 while the longest goes on to reach 3.
    if (!counts) current = false;
    if (current) s.current_compliance_streak = run;
  }
  // Nonzero, because an empty result has already returned above.
  const double n = static_cast<double>(rows.size());
  s.avg_calories = calories / n;
  s.avg_protein_g = protein / n;
  if (hasCalorieTarget) s.calorie_compliance_rate = static_cast<double>(s.days_within_calorie_target) / n * 100;
  if (hasProteinTarget) s.protein_compliance_rate = static_cast<double>(s.days_within_protein_target) / n * 100;
  return s;
}

// The hours are not logged times: each meal type stands for a fixed hour in the statement, and
// codes outside 0 to 3 count as 12. A day with types 0 and 2 runs from 8 to 18, a window of 10
// hours and a fast of 14. A day with a single meal type has a window of 0.
Result<EatingWindow> GetEatingWindow(const Database& db, std::int64_t days, TimePoint now) {
  static constexpr std::string_view kSql = R"(
    SELECT Date,
           MIN(CASE MealType WHEN 0 THEN 8.0 WHEN 1 THEN 12.0 WHEN 2 THEN 18.0 WHEN 3 THEN 15.0 ELSE 12.0 END)
             as first_meal,
           MAX(CASE MealType WHEN 0 THEN 8.0 WHEN 1 THEN 12.0 WHEN 2 THEN 18.0 WHEN 3 THEN 15.0 ELSE 12.0 END)
             as last_meal
    FROM FoodLogEntries
    WHERE Date BETWEEN ? AND ? AND Deleted = 0
    GROUP BY Date
    HAVING COUNT(*) > 0)";
  const auto today = Today(now);
  const auto first = WindowStart(today, days);
  EatingWindow w;
  w.days = days;
  double firsts = 0, lasts = 0;
  std::int64_t n = 0;
  auto r = db.query(kSql, {first, today}, [&](const Row& row) {
    Columns col(row);
    firsts += col.real(1);
    lasts += col.real(2);
    ++n;
    return col.status();
  });
  if (!r) return std::unexpected(r.error());
  // Keeps the divisions below from dividing by zero; the result then carries only `days`.
  if (n == 0) return w;
  w.avg_first_meal_hour = firsts / static_cast<double>(n);
  w.avg_last_meal_hour = lasts / static_cast<double>(n);
  w.avg_eating_window_hours = w.avg_last_meal_hour - w.avg_first_meal_hour;
  w.avg_fasting_hours = 24 - w.avg_eating_window_hours;
  w.avg_first_meal_time = formatHour(w.avg_first_meal_hour);
  w.avg_last_meal_time = formatHour(w.avg_last_meal_hour);
  return w;
}

namespace {

// Step one of tracking accuracy: how many days of the window are logged,
// how many look too low, and the average over the logged ones.
Result<void> trackingCoverage(const Database& db, std::int64_t first, std::int64_t today, TrackingAccuracy& t) {
  // Needs `t.days` set and the counters at zero on entry. The later steps use the logged-day count
  // and average stored here.
  static constexpr std::string_view kDailySql = R"(
    SELECT Date, SUM(COALESCE(Calories, 0)) as daily_cals
    FROM FoodLogEntries
    WHERE Date BETWEEN ? AND ? AND Deleted = 0
    GROUP BY Date
    ORDER BY Date)";
  auto& warnings = t.data_quality_warnings;
  double total = 0;
  auto r = db.query(kDailySql, {first, today}, [&](const Row& row) {
    Columns col(row);
    const double cals = col.real(1);
    total += cals;
    ++t.days_logged;
    // A logged day that sums to 0 still counts as logged, but not as low.
    if (cals > 0 && cals < kLowCalorieThreshold) ++t.days_low_calories;
    return col.status();
  });
  if (!r) return std::unexpected(r.error());

  // The window holds days + 1 day numbers, so a full log misses -1 days.
  t.days_missed = t.days - t.days_logged;
  if (t.days != 0) t.days_missed_pct = static_cast<double>(t.days_missed) / static_cast<double>(t.days) * 100;
  t.has_sufficient_data = t.days_logged >= kMinLoggedDays;
  if (!t.has_sufficient_data) {
    char buf[120];
    std::snprintf(buf, sizeof buf, "Only %lld days of food data logged (need at least 7 for reliable analysis)",
                  static_cast<long long>(t.days_logged));
    warnings.emplace_back(buf);
  }
  const double logged = static_cast<double>(t.days_logged);
  if (t.days_logged > 0) t.avg_tracked_calories = total / logged;
  if (t.days_missed_pct > 20)
    warnings.push_back(
        percentWarning("%.0f%% of days have no food logged - this may skew accuracy estimates", t.days_missed_pct));
  // Measured against the logged days, not the window: 3 low days out of 20 are 15% and warn, 2 are
  // exactly 10% and do not.
  if (t.days_logged > 0 && static_cast<double>(t.days_low_calories) / logged * 100 > 10) {
    char buf[120];
    std::snprintf(buf, sizeof buf, "%lld days have under %.0f calories - these may have missed meals",
                  static_cast<long long>(t.days_low_calories), kLowCalorieThreshold);
    warnings.emplace_back(buf);
  }
  return {};
}

// Step two: the weight change over the window and the TDEE it implies.
void trackingWeightChange(const Database& db, std::int64_t first, std::int64_t today, TrackingAccuracy& t) {
  // Set before the weight check, so the exercise average is reported even without weigh-ins.
  t.avg_exercise_calories = exerciseAverage(db, first, today);
  const auto start = firstWeighInFrom(db, first);
  const auto end = lastWeighInUntil(db, today);
  // GetTrackingAccuracy reads this flag to decide whether the formula step may run, since that
  // step averages both weights.
  t.has_weight_data = start && end;
  if (!t.has_weight_data) {
    t.data_quality_warnings.emplace_back("No weight data available - cannot calculate TDEE from weight loss");
    return;
  }
  t.start_weight_lbs = *start;
  t.end_weight_lbs = *end;
  t.weight_change_lbs = *end - *start;
  if (t.days_logged > 0) {
    t.calculated_tdee =
        t.avg_tracked_calories - (kCaloriesPerPound * t.weight_change_lbs) / static_cast<double>(t.days_logged);
    t.calculated_bmr = t.calculated_tdee - t.avg_exercise_calories;
  }
}

// Step three: the Mifflin-St Jeor estimate beside the calculated TDEE.
Result<void> trackingFormula(const Database& db, std::int64_t age, std::string_view sex,
                             std::string_view activityLevel, TrackingAccuracy& t) {
  static constexpr std::string_view kHeightSql = R"(
    SELECT Value FROM Goals WHERE Name = 'heightInches')";
  auto& warnings = t.data_quality_warnings;
  std::optional<std::int64_t> height;
  auto h = db.queryFirst(kHeightSql, {}, [&](const Row& row) {
    if (auto text = row.text(0)) height = parseWholeNumber(*text);
  });
  if (!h) return std::unexpected(h.error());
  // Covers a missing row, a value that is not a whole number, and zero or less. This ends the step
  // with a warning, not an error, so the rest of the result survives.
  if (!height || *height <= 0) {
    warnings.emplace_back("Height not set in goals - cannot calculate formula-based BMR for comparison");
    return {};
  }
  // Uses the midpoint of the start and end weights, so the formula describes the window as a whole
  // and not one end of it.
  const double weightKg = (0.5 * (t.start_weight_lbs + t.end_weight_lbs)) * kKgPerPound;
  const double heightCm = kCmPerInch * static_cast<double>(*height);
  t.formula_bmr = MifflinStJeorBMR(weightKg, heightCm, age, sex);
  t.activity_multiplier = ActivityMultiplier(activityLevel);
  t.formula_tdee = t.formula_bmr * t.activity_multiplier;
  // The calculated value has no estimate behind it when no day was logged, and the formula value
  // is a divisor below.
  if (t.calculated_tdee > 0 && t.formula_tdee > 0) {
    t.tdee_difference = t.formula_tdee - t.calculated_tdee;
    // With 2500 from the formula and 2000 calculated, the gap is 500, or 20%, which warns; the
    // score is 80. With 3000 calculated the figure is -20%, which gives the other warning, and the
    // ratio of 120 also scores 80. From a ratio of 200 up the score is 0.
    t.estimated_under_report_pct = t.tdee_difference / t.formula_tdee * 100;
    const double ratio = t.calculated_tdee / t.formula_tdee * 100;
    // Over-reporting costs as much as under-reporting.
    t.tracking_accuracy_score = ratio <= 100 ? ratio : std::max(100 - (ratio - 100), 0.0);
    if (t.estimated_under_report_pct > 15)
      warnings.push_back(percentWarning("Estimated %.0f%% under-reporting - you may be eating more than logged",
                                        t.estimated_under_report_pct));
    else if (t.estimated_under_report_pct < -15)
      warnings.emplace_back(
          "Calculated TDEE exceeds formula estimate - could indicate high NEAT or formula underestimate");
  }
  return {};
}

}  // namespace

// Runs the steps in a fixed order on one shared result: coverage supplies the logged days and
// average intake that the weight step needs, and the weight step supplies the weights and
// calculated expenditure that the formula step compares. Warnings pile up in that same order.
Result<TrackingAccuracy> GetTrackingAccuracy(const Database& db, std::int64_t days, std::int64_t age,
                                             std::string_view sex, std::string_view activityLevel, TimePoint now) {
  const auto today = Today(now);
  const auto first = WindowStart(today, days);
  TrackingAccuracy t{.start_date = DateFromDays(first),
                     .end_date = DateFromDays(today),
                     .days = days,
                     .low_calorie_threshold = kLowCalorieThreshold,
                     .data_quality_warnings = {}};
  if (auto r = trackingCoverage(db, first, today, t); !r) return std::unexpected(r.error());
  trackingWeightChange(db, first, today, t);
  // Without a usable age, sex or weights the formula fields keep their defaults and the call still
  // succeeds.
  if (age > 0 && !sex.empty() && t.has_weight_data) {
    if (auto r = trackingFormula(db, age, sex, activityLevel, t); !r) return std::unexpected(r.error());
  }
  // A negative age, or missing weights, has its own explanation (or none).
  if (age == 0 || sex.empty())
    t.data_quality_warnings.emplace_back("Provide age and sex parameters to compare against formula-based BMR estimates");
  return t;
}

std::string formatHour(double hour) {
  // Hours of a day only; anything else has no clock text.
  if (!(std::fabs(hour) < 1e9)) return {};
  const auto h = static_cast<long long>(hour);
  const auto minutes = static_cast<long long>((hour - static_cast<double>(h)) * 60);
  long long shown = h > 12 ? h - 12 : h;
  if (shown == 0) shown = 12;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lld:%02lld %s", shown, minutes, h < 12 ? "AM" : "PM");
  return buf;
}

// For 80 kg, 180 cm and age 40 the base is 1125 + 800 - 200 = 1725, giving 1730 for "male" or "m"
// and 1564 otherwise. The match is exact and case-sensitive, so "Male" takes the second branch.
double MifflinStJeorBMR(double weightKg, double heightCm, std::int64_t age, std::string_view sex) {
  const double base = (6.25 * heightCm + 10 * weightKg) - 5 * static_cast<double>(age);
  return sex == "male" || sex == "m" ? 5 + base : base - 161;
}

// Names are matched exactly; an empty or unknown level falls through to the lowest factor, 1.2,
// and is not reported as an error.
double ActivityMultiplier(std::string_view level) {
  if (level == "light") return 1.375;
  if (level == "moderate") return 1.55;
  if (level == "active") return 1.725;
  if (level == "very_active") return 1.9;
  return 1.2;
}

}  // namespace fodrik::database
