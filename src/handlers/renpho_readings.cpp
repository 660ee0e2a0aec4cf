// Tools over the scale export: latest reading, history, trends and refresh.
#include "handlers/handlers.h"
#include "record/record.h"
#include "renpho/client.h"
#include "renpho/renpho_readings.h"
#include "server/server.h"

namespace fodrik::handlers {

struct GetRenphoLatestArgs {};
constexpr auto describe(std::type_identity<GetRenphoLatestArgs>) { return std::tuple{}; }

struct GetRenphoHistoryArgs {
  std::int64_t days = 0;
};
constexpr auto describe(std::type_identity<GetRenphoHistoryArgs>) {
  using namespace record;
  return std::tuple{
      field("days", &GetRenphoHistoryArgs::days, OmitEmpty, "Number of days of Renpho history (default 30)")};
}

struct GetRenphoTrendsArgs {
  std::int64_t days = 0;
};
constexpr auto describe(std::type_identity<GetRenphoTrendsArgs>) {
  using namespace record;
  return std::tuple{
      field("days", &GetRenphoTrendsArgs::days, OmitEmpty, "Number of days to analyze for trends (default 30)")};
}

struct RefreshRenphoArgs {};
constexpr auto describe(std::type_identity<RefreshRenphoArgs>) { return std::tuple{}; }

struct RefreshRenphoResult {
  std::string status;
  std::string message;
  std::int64_t count = 0;
};
constexpr auto describe(std::type_identity<RefreshRenphoResult>) {
  using namespace record;
  using T = RefreshRenphoResult;
  return std::tuple{field("status", &T::status), field("message", &T::message), field("count", &T::count)};
}

namespace {

constexpr std::int64_t kDefaultDays = 30;

Error notInitialized() {
  return Error{
      "Renpho client not initialized. Please set RENPHO_CSV_PATH environment variable to your Renpho CSV export file"};
}

Result<renpho::Measurements> loadData(const Handler& h) {
  if (!h.renpho) return std::unexpected(notInitialized());
  auto data = h.renpho->GetData();
  if (!data) return fail("failed to load Renpho data", data.error());
  return data;
}

Result<renpho::LatestReading> GetRenphoLatest(const Handler& h, const GetRenphoLatestArgs&) {
  auto data = loadData(h);
  if (!data) return std::unexpected(data.error());
  auto latest = renpho::GetLatest(**data);
  if (!latest) return fail("failed to get latest reading", latest.error());
  return latest;
}

Result<renpho::History> GetRenphoHistory(const Handler& h, const GetRenphoHistoryArgs& a) {
  auto data = loadData(h);
  if (!data) return std::unexpected(data.error());
  return renpho::GetHistory(**data, a.days <= 0 ? kDefaultDays : a.days, h.now());
}

Result<renpho::TrendAnalysis> GetRenphoTrends(const Handler& h, const GetRenphoTrendsArgs& a) {
  auto data = loadData(h);
  if (!data) return std::unexpected(data.error());
  auto trends = renpho::GetTrends(**data, a.days <= 0 ? kDefaultDays : a.days, h.now());
  if (!trends) return fail("failed to get trends", trends.error());
  return trends;
}

Result<RefreshRenphoResult> RefreshRenpho(const Handler& h, const RefreshRenphoArgs&) {
  if (!h.renpho) return std::unexpected(notInitialized());
  // Re-reads the file even when the cached list is fresh.
  auto data = h.renpho->refresh();
  if (!data) return fail("failed to refresh Renpho data", data.error());
  return RefreshRenphoResult{
      .status = "success", .message = "Renpho data refreshed successfully", .count = std::ssize(**data)};
}

}  // namespace

Result<void> registerRenphoTools(server::Server& s, const Handler& h) {
  return firstError({
      s.addTool("get_renpho_latest",
                "Get latest detailed body composition reading from Renpho scale including muscle mass, skeletal "
                "muscle, bone mass, protein, body water, visceral fat, BMR, and metabolic age",
                GetRenphoLatest, h),
      s.addTool("get_renpho_history",
                "Get Renpho body composition history for the last N days (default 30). Includes weight, body fat, "
                "muscle mass, skeletal muscle, bone mass, body water, visceral fat, BMR, and metabolic age",
                GetRenphoHistory, h),
      s.addTool("get_renpho_trends",
                "Analyze Renpho body composition trends over time (default 30 days). Shows changes in weight, body "
                "fat, muscle mass, skeletal muscle, visceral fat, BMR, and metabolic age",
                GetRenphoTrends, h),
      s.addTool("refresh_renpho", "Force refresh of the Renpho CSV data cache to get latest exported data",
                RefreshRenpho, h),
  });
}

}  // namespace fodrik::handlers
