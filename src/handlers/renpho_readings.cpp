// Tools over the scale export: latest reading, history, trends and refresh.
#include "handlers/renpho_readings.h"

#include "renpho/client.h"
#include "renpho/renpho_readings.h"
#include "server/server.h"

namespace fodrik::handlers {

namespace {

// Chooses the message for a null h.renpho. A reason stored in renphoUnavailable comes first, so
// the general hint about RENPHO_CSV_PATH appears only when no such reason was recorded.
Error notInitialized(const Handler& h) {
  if (!h.renphoUnavailable.empty()) return Error{h.renphoUnavailable};
  return Error{
      "Renpho client not initialized. Please set RENPHO_CSV_PATH environment variable to your Renpho CSV export file"};
}

// First step of the latest, history and trends tools. The client pointer is tested before it is
// used, and a load failure gets its prefix here, so callers pass the error on unchanged. On
// success callers write **data: once to open the Result, once to follow the pointer inside it.
Result<renpho::Measurements> loadData(const Handler& h) {
  if (!h.renpho) return std::unexpected(notInitialized(h));
  auto data = h.renpho->GetData();
  if (!data) return fail("failed to load Renpho data", data.error());
  return data;
}

// Two kinds of failure stay apart: a load error already carries its wording from loadData, while
// an error from the analysis gets the prefix below.
Result<renpho::LatestReading> GetRenphoLatest(const Handler& h, const GetRenphoLatestArgs&) {
  auto data = loadData(h);
  if (!data) return std::unexpected(data.error());
  auto latest = renpho::GetLatest(**data);
  if (!latest) return fail("failed to get latest reading", latest.error());
  return latest;
}

// The window is set by a.days and the handler's clock, h.now(), rather than the system clock read
// here. The result of the analysis is returned directly, with no step prefix of its own.
Result<renpho::History> GetRenphoHistory(const Handler& h, const GetRenphoHistoryArgs& a) {
  auto data = loadData(h);
  if (!data) return std::unexpected(data.error());
  return renpho::GetHistory(**data, a.days, h.now());
}

// Same path as the history tool, but the analysis can fail after a good load, so its error is
// prefixed.
Result<renpho::TrendAnalysis> GetRenphoTrends(const Handler& h, const GetRenphoTrendsArgs& a) {
  auto data = loadData(h);
  if (!data) return std::unexpected(data.error());
  auto trends = renpho::GetTrends(**data, a.days, h.now());
  if (!trends) return fail("failed to get trends", trends.error());
  return trends;
}

// Does not go through loadData, which would ask for the cached list, so it has to repeat the null
// check before calling the client.
Result<RefreshRenphoResult> RefreshRenpho(const Handler& h, const RefreshRenphoArgs&) {
  if (!h.renpho) return std::unexpected(notInitialized(h));
  // Re-reads the file even when the cached list is fresh.
  auto data = h.renpho->refresh();
  if (!data) return fail("failed to refresh Renpho data", data.error());
  // The count is the length of the list just re-read, not the number of new readings.
  return RefreshRenphoResult{
      .status = "success", .message = "Renpho data refreshed successfully", .count = std::ssize(**data)};
}

}  // namespace

// Ties each function above to its public tool name.
std::span<const ToolRow> renphoReadingsTools() {
  static constexpr ToolRow kTools[] = {
      tool<GetRenphoLatest>({.name = "get_renpho_latest",
                             .title = "Latest scale reading",
                             .description = "Get latest detailed body composition reading from Renpho scale including muscle mass, skeletal "
                                            "muscle, bone mass, protein, body water, visceral fat, BMR, and metabolic age",
                             .annotations = kLocalRead}),
      tool<GetRenphoHistory>({.name = "get_renpho_history",
                              .title = "Scale history",
                              .description = "Get Renpho body composition history for the last N days (default 30). Includes weight, body fat, "
                                             "muscle mass, skeletal muscle, bone mass, body water, visceral fat, BMR, and metabolic age",
                              .annotations = kLocalRead}),
      tool<GetRenphoTrends>({.name = "get_renpho_trends",
                             .title = "Scale trends",
                             .description = "Analyze Renpho body composition trends over time (default 30 days). Shows changes in weight, body "
                                            "fat, muscle mass, skeletal muscle, visceral fat, BMR, and metabolic age",
                             .annotations = kLocalRead}),
      tool<RefreshRenpho>({.name = "refresh_renpho",
                           .title = "Reload scale export",
                           .description = "Force refresh of the Renpho CSV data cache to get latest exported data",
                           .annotations = kLocalRead}),
  };
  // The span points into a static array, so it stays valid after the return; a plain local array
  // would leave it dangling.
  return kTools;
}

}  // namespace fodrik::handlers
