/*
 * Builds the ready-made prompts offered to clients, fitted to the tools that are enabled. Prompts
 * goes through a table and keeps the entries whose required tools are all present, calling each
 * one's maker. The maker returns a prompt whose message callback runs later, when the prompt is
 * requested: it checks the arguments, fills in a Plan and passes it to Render. Render drops the
 * steps that have no enabled tool and numbers the rest. A bad argument ends in an error instead of
 * a text.
 */
#include "handlers/prompts.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "common/numbers.h"
#include "database/dates.h"

namespace fodrik::handlers {
namespace {

// One step of a prompt's plan: what to call and what to take from it. A step
// offers alternatives in order of preference; the first enabled one is used.
struct Step {
  // These are views, not copies, so they must point at text that outlives the step; the plans
  // below use string literals. Put the preferred tool first.
  std::vector<std::string_view> tools;
  std::string text;  // "{tool}" stands for the chosen tool
};

// The opening and closing are always written out, whichever steps survive.
struct Plan {
  std::string opening;
  std::vector<Step> steps;
  std::string closing;
};

// Turns a plan into the final text: the opening, the numbered steps, then the closing. If no step
// has an enabled tool, the opening and closing are joined with nothing between them.
std::string Render(const Plan& plan, const std::set<std::string>& enabled) {
  std::string out = plan.opening + "\n";
  int n = 0;
  for (const auto& step : plan.steps) {
    // The search stops at the first match, so list order is preference. With get_renpho_latest
    // disabled and the other two enabled, get_body_composition is chosen. The view is turned into
    // a std::string because the set looks up only by its key type.
    auto tool = std::find_if(step.tools.begin(), step.tools.end(),
                             [&](std::string_view t) { return enabled.contains(std::string(t)); });
    if (tool == step.tools.end()) continue;
    std::string text = step.text;
    // Replaces only the first "{tool}", whose length is the 6, so a step's text can use the
    // placeholder once. Texts that name their tool outright pass through unchanged.
    if (auto at = text.find("{tool}"); at != std::string::npos) text.replace(at, 6, *tool);
    // The number rises only for steps that are written, so a skipped step leaves no gap: when the
    // second of three is dropped, the third is numbered 2.
    out += std::to_string(++n) + ". " + text + "\n";
  }
  return out + plan.closing;
}

// True for an empty list, so an entry with no needs would be offered whatever is enabled.
bool AllEnabled(std::span<const std::string_view> tools, const std::set<std::string>& enabled) {
  return std::all_of(tools.begin(), tools.end(), [&](std::string_view t) { return enabled.contains(std::string(t)); });
}

// A whole number argument within bounds, or its default when left out.
Result<std::int64_t> Count(const server::PromptArguments& args, std::string_view name, std::int64_t fallback,
                           std::int64_t low, std::int64_t high) {
  auto it = args.find(name);
  // An empty value counts as left out. The fallback is returned without a range check, so callers
  // must pass one that lies within their own bounds.
  if (it == args.end() || it->second.empty()) return fallback;
  auto n = parseWholeNumber(it->second);
  // The parse result is tested before it is read. Both bounds are inclusive: with 1 to 12, a value
  // of 12 passes, while 13 and 0 give the error, which names the argument and the range.
  if (!n || *n < low || *n > high)
    return fail(std::string(name) + ": expected a whole number from " + std::to_string(low) + " to " +
                std::to_string(high));
  return *n;
}

// Adds an "s" for every count but 1: "1 week", "4 weeks". It suits only words with a regular
// plural.
std::string Plural(std::int64_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

// Ends the closing of all four prompts, so a change here alters each of them.
const std::string kBrief =
    "If a call fails or has no data for the period, say so in one line and go on with the rest. Quote the numbers "
    "the tools give; do not estimate what they do not say.";

// The callback keeps its own copy of the enabled set, because it may run long after the set passed
// in is gone. The first step is listed under get_daily alone but its text also calls get_goals,
// which is why the table in Prompts requires both.
server::Prompt DailyCheckIn(const std::set<std::string>& enabled) {
  return {
      .name = "daily_check_in",
      .title = "Daily check-in",
      .description = "Today's food log against the goals, last night's sleep and the latest weigh-in, in a few lines",
      .arguments = {{.name = "date", .description = "The day to check, YYYY-MM-DD (default: today)", .required = false}},
      .message = [enabled](const server::PromptArguments& args) -> Result<std::string> {
        // Two wordings of the same default: "today" reads well in the opening, while "today's
        // date" tells the model to fill in the actual date in the tool call. A given date replaces
        // both.
        std::string day = "today", date = "today's date";
        if (auto it = args.find("date"); it != args.end() && !it->second.empty()) {
          // Parsing serves only as a check; the prompt quotes the text as the user typed it.
          if (auto parsed = database::ParseDate(it->second); !parsed)
            return fail("date: expected a date as YYYY-MM-DD");
          day = date = it->second;
        }
        const Plan plan{
            .opening = "Give me my daily check-in for " + day + ".",
            .steps =
                {
                    {{"get_daily"}, "Call get_daily with date " + date +
                                        " and get_goals, and compare my calories, protein, carbohydrate and fat "
                                        "with my goals: what is left, or how far over."},
                    {{"get_sleep_history"},
                     "Call get_sleep_history with days 1 for last night's sleep: time asleep, and deep and REM sleep "
                     "where recorded."},
                    {{"get_renpho_latest", "get_body_composition", "get_weight"},
                     "Call {tool} for my latest weigh-in, and say how it compares with a week before when the "
                     "data shows it."},
                },
            .closing = "Answer in at most six short lines, numbers first, and end with one practical suggestion for "
                       "the rest of the day. " +
                       kBrief,
        };
        return Render(plan, enabled);
      },
  };
}

// Tools that take weeks get the number itself and those that take days get it times seven, so that
// all steps cover the same span.
server::Prompt WeeklyReview(const std::set<std::string>& enabled) {
  return {
      .name = "weekly_review",
      .title = "Weekly review",
      .description = "The last weeks of eating, targets hit, logging, activity and sleep, with goals for next week",
      .arguments = {{.name = "weeks", .description = "How many weeks back, 1 to 12 (default: 1)", .required = false}},
      .message = [enabled](const server::PromptArguments& args) -> Result<std::string> {
        auto weeks = Count(args, "weeks", 1, 1, 12);
        // The error is passed on unwrapped, as Count has already named the argument.
        if (!weeks) return std::unexpected(weeks.error());
        // For example, 2 weeks becomes "14".
        const std::string days = std::to_string(*weeks * 7);
        const Plan plan{
            .opening = "Review my last " + Plural(*weeks, "week") + ".",
            .steps =
                {
                    {{"get_weekly_summary"}, "Call get_weekly_summary with weeks " + std::to_string(*weeks) +
                                                 ": average calories and macros, exercise, and weight change."},
                    {{"get_compliance_score"},
                     "Call get_compliance_score with days " + days + ": how often I hit my calorie and protein targets."},
                    {{"get_streaks"}, "Call get_streaks: my current logging streak."},
                    {{"get_activity_history"}, "Call get_activity_history with days " + days + ": average steps and active energy."},
                    {{"get_sleep_history"}, "Call get_sleep_history with days " + days + ": average time asleep."},
                },
            .closing = "Answer with what went well, what slipped, and two concrete goals for next week, in under "
                       "twelve lines. " +
                       kBrief,
        };
        return Render(plan, enabled);
      },
  };
}

// Two steps offer alternatives with the same "days" wording, so either tool fits the sentence. The
// minimum of two weeks leaves a span long enough to show a trend.
server::Prompt PlateauCheck(const std::set<std::string>& enabled) {
  return {
      .name = "plateau_check",
      .title = "Plateau check",
      .description = "Why the weight has stopped moving: intake, tracking accuracy and energy balance over the weeks",
      .arguments = {{.name = "weeks", .description = "How many weeks to look at, 2 to 26 (default: 4)", .required = false}},
      .message = [enabled](const server::PromptArguments& args) -> Result<std::string> {
        auto weeks = Count(args, "weeks", 4, 2, 26);
        if (!weeks) return std::unexpected(weeks.error());
        const std::string days = std::to_string(*weeks * 7);
        const Plan plan{
            .opening = "My weight seems to have stopped moving. Check the last " + Plural(*weeks, "week") +
                       " and tell me why.",
            .steps =
                {
                    {{"get_weight_sources", "get_weight"},
                     "Call {tool} with days " + days + ": is the weight really flat, judged by its trend rather "
                                                         "than single weigh-ins?"},
                    {{"get_weekly_summary"}, "Call get_weekly_summary with weeks " + std::to_string(*weeks) +
                                                 ": has the average intake crept up?"},
                    {{"get_tracking_accuracy"},
                     "Call get_tracking_accuracy with days " + days +
                         ": does the logged intake fit the weight change, or are entries likely missing?"},
                    {{"get_tdee_estimate", "get_energy_balance"},
                     "Call {tool} with days " + days + ": what the expenditure is, and the real deficit."},
                },
            .closing = "Answer with the most likely reason first, the numbers behind it, and one change to try for the "
                       "next two weeks. A flat trend over less than three weeks may be water; say so if it applies. " +
                       kBrief,
        };
        return Render(plan, enabled);
      },
  };
}

// Works in days throughout, so the number goes into the texts without conversion. The dashboard
// step takes no days and covers whatever span that tool uses.
server::Prompt HealthSummary(const std::set<std::string>& enabled) {
  return {
      .name = "health_summary",
      .title = "Apple Health summary",
      .description = "What the Apple Health export shows: activity, sleep, heart and body trends, and workouts",
      .arguments = {{.name = "days", .description = "How many days back, 7 to 365 (default: 30)", .required = false}},
      .message = [enabled](const server::PromptArguments& args) -> Result<std::string> {
        auto n = Count(args, "days", 30, 7, 365);
        if (!n) return std::unexpected(n.error());
        const std::string days = std::to_string(*n);
        const Plan plan{
            .opening = "Summarise my Apple Health data for the last " + days + " days.",
            .steps =
                {
                    {{"get_health_dashboard"}, "Call get_health_dashboard for the overview."},
                    {{"get_activity_history"}, "Call get_activity_history with days " + days + ": steps and active energy, and their trend."},
                    {{"get_sleep_history"}, "Call get_sleep_history with days " + days + ": average sleep and how regular it is."},
                    {{"get_heart_rate_trend"}, "Call get_heart_rate_trend with days " + days + ": resting heart rate and HRV."},
                    {{"get_body_composition_trend"}, "Call get_body_composition_trend with days " + days + "."},
                    {{"get_workouts"}, "Call get_workouts with days " + days + ": what I trained and how often."},
                },
            .closing = "Answer with the three things most worth knowing, then a short line per area. " + kBrief,
        };
        return Render(plan, enabled);
      },
  };
}

struct Entry {
  std::vector<std::string_view> needs;  // every one must be enabled for the prompt to be offered
  // A plain function pointer is enough, since the makers keep no state of their own.
  server::Prompt (*make)(const std::set<std::string>&);
};

}  // namespace

std::vector<server::Prompt> Prompts(const std::set<std::string>& enabledTools) {
  // Needs list the tools a prompt cannot do without; others named in its plan merely drop out when
  // disabled. PlateauCheck requires get_weight, the fallback of its first step, so that step is
  // present even without get_weight_sources.
  const Entry entries[] = {
      {{"get_daily", "get_goals"}, DailyCheckIn},
      {{"get_weekly_summary"}, WeeklyReview},
      {{"get_weekly_summary", "get_weight"}, PlateauCheck},
      {{"get_health_dashboard"}, HealthSummary},
  };
  std::vector<server::Prompt> out;
  // Prompts come out in table order. With none of the needed tools enabled the result is empty,
  // which is not an error.
  for (const auto& e : entries)
    if (AllEnabled(e.needs, enabledTools)) out.push_back(e.make(enabledTools));
  return out;
}

}  // namespace fodrik::handlers
