#pragma once
// What is configured and how fresh each source is, as check reports it and
// as the fodrik://status resource shows it: no secret, and nothing loaded or
// downloaded to say it.
#include <cstdint>
#include <optional>
#include <string>

#include "common/time.h"
#include "handlers/handlers.h"
#include "main/settings.h"
#include "record/json_record.h"
#include "server/prompts.h"

namespace fodrik::applehealth {
class HealthData;
}

namespace fodrik::app {

// The records of an export the tools read, and the days they span.
struct HealthSpan {
  std::size_t records = 0;
  std::size_t types = 0;
  std::optional<std::int64_t> first, last;  // day numbers
};
HealthSpan SpanOf(const applehealth::HealthData& data);

// A scale reading's date as written (kept as UTC).
std::string ScaleDay(std::chrono::sys_seconds t);

// The status document: the server, the tools enabled, and per source whether
// it is configured, what the server holds of it and since when.
record::Json Status(const handlers::Handler& h, const Settings& settings, std::size_t toolsEnabled);

// The status as the fodrik://status resource; `h` and `settings` must outlive
// the server.
server::Resource StatusResource(const handlers::Handler& h, const Settings& settings, std::size_t toolsEnabled);

}  // namespace fodrik::app
