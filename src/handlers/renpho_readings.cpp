// Tools over the scale export: latest reading, history, trends and refresh.
#include "handlers/renpho_readings.h"

#include "renpho/client.h"
#include "renpho/renpho_readings.h"
#include "server/server.h"

namespace fodrik::handlers {

namespace {

Error notInitialized(const Handler& h) {
  if (!h.renphoUnavailable.empty()) return Error{h.renphoUnavailable};
  return Error{
      "Renpho client not initialized. Please set RENPHO_CSV_PATH environment variable to your Renpho CSV export file"};
}

Result<renpho::Measurements> loadData(const Handler& h) {
  if (!h.renpho) return std::unexpected(notInitialized(h));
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
  const auto days = a.days <= 0 ? 30 : a.days;
  return renpho::GetHistory(**data, days, h.now());
}

Result<renpho::TrendAnalysis> GetRenphoTrends(const Handler& h, const GetRenphoTrendsArgs& a) {
  auto data = loadData(h);
  if (!data) return std::unexpected(data.error());
  const auto days = a.days <= 0 ? 30 : a.days;
  auto trends = renpho::GetTrends(**data, days, h.now());
  if (!trends) return fail("failed to get trends", trends.error());
  return trends;
}

Result<RefreshRenphoResult> RefreshRenpho(const Handler& h, const RefreshRenphoArgs&) {
  if (!h.renpho) return std::unexpected(notInitialized(h));
  // Re-reads the file even when the cached list is fresh.
  auto data = h.renpho->refresh();
  if (!data) return fail("failed to refresh Renpho data", data.error());
  return RefreshRenphoResult{
      .status = "success", .message = "Renpho data refreshed successfully", .count = std::ssize(**data)};
}

}  // namespace

Result<void> registerRenphoReadingsTools(server::Server& s, const Handler& h) {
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
