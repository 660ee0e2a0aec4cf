/*
 * Checks the guided prompts built from a set of enabled tool names: which prompts are offered, in
 * what order, and what text each one produces. Each check passes a tool set to Prompts, picks an
 * entry by name and calls its message function with string arguments, which yields either the text
 * or an error. The tool sets are shared constants, and no server, log or export is opened.
 */
#include "handlers/prompts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fodrik::handlers {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::set<std::string> kLog = {"get_daily", "get_goals", "get_weekly_summary", "get_weight",
                                    "get_compliance_score", "get_streaks", "get_tracking_accuracy",
                                    "get_energy_balance"};
const std::set<std::string> kHealth = {"get_health_dashboard", "get_sleep_history", "get_activity_history",
                                       "get_body_composition", "get_heart_rate_trend"};

// Takes the first set by value, so merging leaves the shared constants unchanged for the other
// checks.
std::set<std::string> Both(std::set<std::string> a, const std::set<std::string>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// Keeps the order of the list, so the comparisons below pin the order of the prompts as well as
// their presence.
std::vector<std::string> Names(const std::vector<server::Prompt>& prompts) {
  std::vector<std::string> out;
  for (const auto& p : prompts) out.push_back(p.name);
  return out;
}

// The result refers into the given vector. With a temporary vector it is valid only until the end
// of the full expression, so callers there invoke message at once and keep just its result.
const server::Prompt& Named(const std::vector<server::Prompt>& prompts, std::string_view name) {
  for (const auto& p : prompts)
    if (p.name == name) return p;
  // A missing name throws, which fails the test instead of returning a dangling reference.
  throw std::runtime_error("no prompt " + std::string(name));
}

TEST(Prompts, OnlyThoseWhoseToolsAreEnabledAndOnlyTheirEnabledSteps) {
  EXPECT_EQ(Names(Prompts(Both(kLog, kHealth))),
            (std::vector<std::string>{"daily_check_in", "weekly_review", "plateau_check", "health_summary"}));
  EXPECT_EQ(Names(Prompts(kLog)), (std::vector<std::string>{"daily_check_in", "weekly_review", "plateau_check"}));
  EXPECT_EQ(Names(Prompts(kHealth)), (std::vector<std::string>{"health_summary"}));

  // Without Health, the check-in leaves out sleep and takes the weight from
  // the log; with it, from the export.
  auto logOnly = Named(Prompts(kLog), "daily_check_in").message({});
  ASSERT_TRUE(logOnly);
  EXPECT_THAT(*logOnly, Not(HasSubstr("get_sleep_history")));
  EXPECT_THAT(*logOnly, HasSubstr("2. Call get_weight for my latest weigh-in"));
  auto withHealth = Named(Prompts(Both(kLog, kHealth)), "daily_check_in").message({{"date", "2024-03-05"}});
  ASSERT_TRUE(withHealth);
  EXPECT_THAT(*withHealth, HasSubstr("daily check-in for 2024-03-05."));
  EXPECT_THAT(*withHealth, HasSubstr("1. Call get_daily with date 2024-03-05 and get_goals"));
  EXPECT_THAT(*withHealth, HasSubstr("2. Call get_sleep_history with days 1"));
  // Step numbers follow the steps kept: the sleep step takes number 2 here, moving the weigh-in to
  // 3, while with the log alone it was 2.
  EXPECT_THAT(*withHealth, HasSubstr("3. Call get_body_composition for my latest weigh-in"));

  // The estimate from the weight trend comes first when it is offered.
  auto plateau = Named(Prompts(Both(kLog, {"get_tdee_estimate", "get_weight_sources"})), "plateau_check")
                     .message({{"weeks", "6"}});
  ASSERT_TRUE(plateau);
  // Weeks become days for the tools: 6 weeks × 7 = 42.
  EXPECT_THAT(*plateau, HasSubstr("1. Call get_weight_sources with days 42"));
  EXPECT_THAT(*plateau, HasSubstr("4. Call get_tdee_estimate with days 42"));
}

TEST(Prompts, ArgumentsAreCheckedAndDefaulted) {
  const auto prompts = Prompts(Both(kLog, kHealth));
  struct Case {
    std::string_view prompt;
    server::PromptArguments args;
    std::string_view says;  // in the message, or the whole error
    bool ok;
  };
  // Covers defaults, conversion (3 weeks gives 21 days), values outside the range on either side,
  // text that is no number, and a well-formed date that the calendar lacks.
  const Case cases[] = {
      {"weekly_review", {}, "Review my last 1 week.", true},
      {"weekly_review", {{"weeks", "3"}}, "get_compliance_score with days 21", true},
      {"weekly_review", {{"weeks", "0"}}, "weeks: expected a whole number from 1 to 12", false},
      {"weekly_review", {{"weeks", "two"}}, "weeks: expected a whole number from 1 to 12", false},
      {"plateau_check", {}, "the last 4 weeks", true},
      {"health_summary", {{"days", "400"}}, "days: expected a whole number from 7 to 365", false},
      {"daily_check_in", {}, "daily check-in for today.", true},
      {"daily_check_in", {{"date", "2024-02-30"}}, "date: expected a date as YYYY-MM-DD", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.prompt) + " " + std::string(c.says));
    auto message = Named(prompts, c.prompt).message(c.args);
    // Must stop here on a mismatch, since the lines below read the text or the error according to
    // c.ok.
    ASSERT_EQ(message.has_value(), c.ok);
    if (c.ok) EXPECT_THAT(*message, HasSubstr(std::string(c.says)));
    else EXPECT_EQ(message.error().message, c.says);
  }
}

}  // namespace
}  // namespace fodrik::handlers
