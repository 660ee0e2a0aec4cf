/*
 * Builds the status document, one section per source, each opening with "configured" and returning
 * early when there is nothing more to tell. The log and Health sections look at what their clients
 * already hold through Peek, while the scale section asks for its rows with GetData. Status takes
 * the time once and passes it on, so both ages are measured from the same moment. StatusResource
 * wraps this in a callback that builds the document anew for each read.
 */
#include "main/status.h"

#include <filesystem>

#include "applehealth/client.h"
#include "applehealth/reader/health_data.h"
#include "common/days.h"
#include "database/client.h"
#include "database/day_log.h"
#include "main/wiring.h"
#include "record/canonical.h"
#include "renpho/client.h"

namespace fodrik::app {

using record::Json;

HealthSpan SpanOf(const applehealth::HealthData& d) {
  HealthSpan span{.records = d.size(), .types = 0, .first = std::nullopt, .last = std::nullopt};
  // A kind adds to the type count only when the export holds at least one record of it.
  for (std::size_t k = 0; k < applehealth::kKinds; ++k)
    span.types += d.of(static_cast<applehealth::Kind>(k)).empty() ? 0 : 1;
  for (std::uint32_t i = 0; i < d.size(); ++i) {
    // Such a record still counts in `records` but not in the day range, so first and last can be
    // empty while records is above 0.
    if (d[i].startForm == applehealth::DateForm::Invalid) continue;
    const auto day = d[i].start().day();
    if (!span.first || day < *span.first) span.first = day;
    if (!span.last || day > *span.last) span.last = day;
  }
  return span;
}

std::string ScaleDay(std::chrono::sys_seconds t) {
  // floor rounds towards the past, so a time before 1970 keeps its own day: -1 s falls on day -1,
  // where truncation would give day 0.
  return FormatDate(LocalDay{std::chrono::floor<std::chrono::days>(t).time_since_epoch()});
}

namespace {

double HoursSince(TimePoint then, TimePoint now) {
  const double hours = std::chrono::duration<double, std::ratio<3600>>(now - then).count();
  // Rounds to one decimal: 5000 s is 1.389 h, times ten 13.89, rounded 14, so 1.4.
  return std::round(hours * 10) / 10;
}

Json LogStatus(const handlers::Handler& h, TimePoint now) {
  // "configured" means here that a database client exists; the other two sections go by the path
  // in the settings.
  Json out = {{"configured", h.db != nullptr}};
  if (!h.db) return out;
  if (auto held = h.db->Peek()) {
    Json copy = {{"downloaded_at", formatRFC3339(held->madeAt)}, {"age_hours", HoursSince(held->madeAt, now)}};
    // When the span cannot be read, the copy is still reported with its date and age. An empty log
    // gives entries 0 and neither first nor last.
    if (auto span = database::GetLogSpan(*held->value)) {
      copy["entries"] = span->entries;
      if (span->entries > 0) copy["first"] = span->first, copy["last"] = span->last;
    }
    out["copy"] = std::move(copy);
  } else {
    // With an error_code, exists() returns false on a failed lookup instead of throwing, so the
    // status still comes out.
    std::error_code ec;
    out["copy"] = nullptr;
    out["note"] = std::filesystem::exists(h.db->cachePath(), ec)
                      ? "a copy from an earlier run is on disk; the first log call opens it, or downloads a new one "
                        "when it is over 12 hours old"
                      : "not downloaded yet; the first log call downloads it";
  }
  return out;
}

Json HealthStatus(const handlers::Handler& h, const Settings& settings, TimePoint now) {
  Json out = {{"configured", !settings.appleHealthExportPath.empty()}};
  if (settings.appleHealthExportPath.empty()) return out;
  out["path"] = settings.appleHealthExportPath;
  // A path can be set without a usable client; "configured" then stays true and the note makes the
  // difference.
  if (!h.appleHealth) {
    out["note"] = "the export cannot be used; fodrik-mcp check says why";
    return out;
  }
  if (auto held = h.appleHealth->Peek()) {
    const HealthSpan span = SpanOf(*held->value);
    Json loaded = {{"records", span.records},
                   {"types", span.types},
                   {"loaded_at", formatRFC3339(held->madeAt)},
                   {"age_hours", HoursSince(held->madeAt, now)}};
    // SpanOf sets first and last together, so testing one is enough to read both.
    if (span.first) loaded["first"] = applehealth::formatDay(*span.first), loaded["last"] = applehealth::formatDay(*span.last);
    out["loaded"] = std::move(loaded);
  } else {
    out["loaded"] = nullptr;
    out["note"] = "not loaded yet; the first Health call loads it";
  }
  return out;
}

Json ScaleStatus(const handlers::Handler& h, const Settings& settings) {
  Json out = {{"configured", !settings.renphoCsvPath.empty()}};
  if (settings.renphoCsvPath.empty()) return out;
  out["path"] = settings.renphoCsvPath;
  if (!h.renpho) {
    out["note"] = h.renphoUnavailable.empty() ? "the CSV cannot be used" : h.renphoUnavailable;
    return out;
  }
  // The CSV is small and read in milliseconds, so its facts are always current.
  auto rows = h.renpho->GetData();
  // A failed read becomes a note in this section, and the rest of the document is unaffected.
  if (!rows) {
    out["note"] = "parsing CSV: " + rows.error().message;
    return out;
  }
  out["readings"] = (*rows)->size();
  // Relies on the rows running from newest to oldest: back() supplies the first day and front()
  // the last.
  if (!(*rows)->empty()) out["first"] = ScaleDay((*rows)->back().date), out["last"] = ScaleDay((*rows)->front().date);
  return out;
}

}  // namespace

record::Json Status(const handlers::Handler& h, const Settings& settings, std::size_t toolsEnabled) {
  const TimePoint now = h.now();
  return Json{{"server", {{"name", kServerName}, {"version", kServerVersion}}},
              {"tools_enabled", toolsEnabled},
              {"log", LogStatus(h, now)},
              {"apple_health", HealthStatus(h, settings, now)},
              {"scale", ScaleStatus(h, settings)}};
}

server::Resource StatusResource(const handlers::Handler& h, const Settings& settings, std::size_t toolsEnabled) {
  return {.uri = "fodrik://status",
          .name = "status",
          .title = "Fodrik status",
          .description = "What is configured and how fresh each source is: the log copy's date and entries, the "
                         "Apple Health export's path and records, the scale CSV's readings. No secrets.",
          .mimeType = "application/json",
          .listed = true,
          .read = [&h, &settings, toolsEnabled]() -> Result<std::string> {
            // The handler and settings are read through references, so a read shows their present
            // state; toolsEnabled is a copy fixed when the resource was made.
            return record::canonical(Status(h, settings, toolsEnabled));
          }};
}

}  // namespace fodrik::app
