#pragma once
// Shared set-up of the read tool tests: a log database served by the fake
// gateway to a real database client, a Handler whose clock says "today" is
// day kToday, and the tools called through the framing, so every result is
// checked as the JSON a client receives.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "database/client.h"
#include "database/dates.h"
#include "database/fixture.h"
#include "fake_service/fake_service.h"
#include "gwtrpc/client.h"
#include "handlers/day_log.h"
#include "handlers/handlers.h"
#include "handlers/summaries.h"
#include "main/tools.h"
#include "server/server.h"
#include "support/files.h"

namespace fodrik::handlers::readtest {

using record::Json;
using Status = server::CallOutcome::Status;

// The day fixture.sql treats as today.
inline constexpr std::int64_t kToday = 8474;

// POSIX zone texts (no zone database needed), one each side of UTC, both
// with daylight saving. Note the POSIX sign: "CET-1" is east of UTC.
inline constexpr const char* kWest = "PST8PDT,M3.2.0,M11.1.0";
inline constexpr const char* kEast = "CET-1CEST,M3.5.0,M10.5.0/3";

// "YYYY-MM-DD" of today + offset in the current zone.
inline std::string day(std::int64_t offset) { return database::DateFromDays(kToday + offset); }

using fodrik::testing::readFile;

// Every tool of one Handler by name, registered exactly as start-up does it.
inline std::map<std::string, server::Tool> registeredTools(const Handler& h) {
  server::Server srv({.name = "test", .version = "0"});
  EXPECT_TRUE(app::registerTools(srv, h));
  std::map<std::string, server::Tool> tools;
  for (const auto& t : srv.tools()) tools.emplace(t.name, t);
  return tools;
}

// Expected input-schema pieces: a described property, and an object of them.
inline Json prop(std::string_view type, std::string_view description) {
  return Json{{"type", type}, {"description", description}};
}
// A property with the default its field declares.
inline Json withDefault(Json property, Json value) {
  property["default"] = std::move(value);
  return property;
}
inline Json object(Json props, Json required = nullptr) {
  Json s = {{"type", "object"}, {"properties", std::move(props)}, {"additionalProperties", false}};
  if (!required.is_null()) s["required"] = std::move(required);
  return s;
}

// One served log database with its own client, Handler and tools.
class Served {
 public:
  // Serves a log database holding `sql`, or answers every download with
  // `status` when it is not 200.
  // `omit` leaves a table or column out of the schema (see writeLogDatabase).
  Served(const std::string& sql, const Clock& clock, int status = 200, std::string_view omit = "") {
    const std::string path = dir_.path() + "/served.db";
    if (dbtest::writeLogDatabase(path, sql, omit)) serve(path, clock, status);
  }
  // Serves the log database file at `path` as it is.
  struct File {
    std::string path;
  };
  Served(const File& file, const Clock& clock) { serve(file.path, clock, 200); }

  server::CallOutcome call(const std::string& tool, const std::string& args) {
    auto it = tools_.find(tool);
    if (it == tools_.end()) {
      ADD_FAILURE() << "no tool " << tool;
      return {};
    }
    return it->second.call(Json::parse(args), {});
  }

  // The result JSON of a call expected to succeed; null after a failure.
  Json ok(const std::string& tool, const std::string& args = "{}") {
    auto out = call(tool, args);
    if (out.status != Status::Result) {
      ADD_FAILURE() << tool << " " << args << " failed: " << out.text;
      return nullptr;
    }
    return Json::parse(out.text);
  }

  // Every tool as registered, by name.
  const std::map<std::string, server::Tool>& tools() const { return tools_; }

  // Gives the tools the Health and scale clients (and the weight priority) of
  // `extra` beside the log, and a web client of the fake service.
  void attach(const Handler& extra) {
    handler_->appleHealth = extra.appleHealth;
    handler_->renpho = extra.renpho;
    handler_->renphoUnavailable = extra.renphoUnavailable;
    handler_->weightPriority = extra.weightPriority;
    auto gwt = gwtrpc::Client::New(std::make_shared<SharedToken>("test-token"), {.webUrl = service_.url()});
    ASSERT_TRUE(gwt) << gwt.error().message;
    handler_->gwt = *gwt;
    tools_ = registeredTools(*handler_);
  }

  // The tool error text of a call expected to fail in its handler.
  std::string toolError(const std::string& tool, const std::string& args = "{}") {
    auto out = call(tool, args);
    EXPECT_EQ(out.status, Status::ToolError) << tool << " " << args << " gave " << out.text;
    return out.text;
  }

 private:
  void serve(const std::string& path, const Clock& clock, int status) {
    if (service_.start() <= 0) {
      ADD_FAILURE() << "fake service did not start";
      return;
    }
    service_.configure({{"gateway", {{"db_path", path}, {"status", status}}}});
    // The client takes HOME at creation; its own HOME keeps its cache file apart.
    dbtest::ScopedEnv home("HOME", dir_.path());
    auto client = database::Client::New("test-token", std::chrono::hours(12), nullptr, {},
                                        {.gatewayUrl = service_.url()});
    if (!client) {
      ADD_FAILURE() << client.error().message;
      return;
    }
    client_ = *client;
    handler_ = std::make_unique<Handler>(Handler{.db = client_, .clock = clock});
    tools_ = registeredTools(*handler_);
  }

  dbtest::TempDir dir_;
  fake::FakeService service_;
  std::shared_ptr<database::Client> client_;
  std::unique_ptr<Handler> handler_;
  std::map<std::string, server::Tool> tools_;
};

// Runs in each zone: the fixture's log served to a Handler whose today is
// kToday, plus one whose database cannot be reached.
class ReadToolsTest : public ::testing::TestWithParam<const char*> {
 protected:
  ReadToolsTest() : tz_("TZ", GetParam()) {
    // Noon local time of day kToday, whatever the zone.
    now = LocalMidnight(*database::ParseDate(day(0))) + std::chrono::hours(12);
  }

  // The fixture's log.
  Served& log() {
    if (!log_) log_ = std::make_unique<Served>(readFile(FODRIK_HANDLERS_FIXTURE), clock_);
    return *log_;
  }
  // A log database holding only `sql` (after the schema).
  std::unique_ptr<Served> serve(const std::string& sql, std::string_view omit = "") {
    return std::make_unique<Served>(sql, clock_, 200, omit);
  }
  // The log database file at `path`, served as it is.
  std::unique_ptr<Served> serveFile(const std::string& path) {
    return std::make_unique<Served>(Served::File{path}, clock_);
  }
  // A gateway that answers every download with 500.
  Served& unreachable() {
    if (!down_) down_ = std::make_unique<Served>("", clock_, 500);
    return *down_;
  }

  std::chrono::system_clock::time_point now;

 private:
  dbtest::ScopedEnv tz_;
  Clock clock_ = [this] { return now; };
  std::unique_ptr<Served> log_;
  std::unique_ptr<Served> down_;
};

inline constexpr std::string_view kDown = "failed to get database: fetching database: unexpected status: 500";

}  // namespace fodrik::handlers::readtest
