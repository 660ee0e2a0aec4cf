// A scale export of twenty years at four weighings a day (about 29 000 rows):
// how long a load takes, and each scale tool called the way the server calls
// it (arguments validated and decoded, the result framed).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "handlers/handlers.h"
#include "handlers/renpho_readings.h"
#include "renpho/client.h"
#include "renpho/parser.h"
#include "server/server.h"

namespace {

using namespace std::chrono;
using fodrik::record::Json;
namespace renpho = fodrik::renpho;

// Writes a synthetic scale export to a temporary directory in two row orders, then times parsing
// it, sorting its time stamps by exchange, and calling the scale tools in this process. The files
// and the served tools are function-local statics, built by the first benchmark that asks for
// them, before its timed loop starts. Setting up the tools reads the files, so the directory is
// completed first and, at exit, removed last.
constexpr int kYears = 20;
// Four a day over 20 * 365 days gives 29,200 rows. The hour is 6 + 4k, so the readings fall at 6,
// 10, 14 and 18; more than five a day would run past hour 23.
constexpr int kPerDay = 4;

const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Deterministic: the same file on every run. Dates in three of the app's
// forms, one of them quoted because it holds a comma; ending yesterday.
std::string generate(bool newestFirst) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> minute(0, 59), second(0, 59), jitter(0, 40);
  const sys_days last = floor<days>(system_clock::now()) - days(1);
  const int total = kYears * 365;
  std::vector<std::string> rows;
  rows.reserve(static_cast<std::size_t>(total) * kPerDay);
  double weight = 200;
  char buf[512];
  for (int d = 0; d < total; ++d) {
    // d = 0 is 7,299 days before the last day and d = total - 1 is the last day itself, so rows
    // are built oldest first.
    const year_month_day ymd{last - days(total - 1 - d)};
    const int y = static_cast<int>(ymd.year());
    const unsigned m = static_cast<unsigned>(ymd.month()), day = static_cast<unsigned>(ymd.day());
    for (int k = 0; k < kPerDay; ++k) {
      // A step lies between -0.205 and +0.195 with a mean of -0.005, so over 29,200 rows the
      // weight drifts down by about 146 on average.
      weight += (jitter(rng) - 20.5) * 0.01;
      const int hour = 6 + k * 4;
      char date[32], time[32];
      // Adding k mixes the forms within a day: day 0 uses forms 0, 1, 2, 0 and day 1 uses 1, 2, 0,
      // 1.
      switch ((d + k) % 3) {
        case 0:
          std::snprintf(date, sizeof date, "%04d-%02u-%02u", y, m, day);
          break;
        case 1:
          std::snprintf(date, sizeof date, "%02u/%02u/%04d", m, day, y);
          break;
        default:
          std::snprintf(date, sizeof date, "\"%s %u, %04d\"", kMonths[m - 1], day, y);
          break;
      }
      // Even readings use a 24-hour clock with seconds, odd ones a 12-hour clock without: k = 3 is
      // hour 18, written as 6 PM.
      if (k % 2 == 0)
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", hour, minute(rng), second(rng));
      else
        std::snprintf(time, sizeof time, "%d:%02d %s", hour > 12 ? hour - 12 : hour, minute(rng),
                      hour >= 12 ? "PM" : "AM");
      const double fat = 18 + weight * 0.02;
      // The 26 values must stay in the order of the header's columns below. The row number is
      // taken before the new row is added, hence the + 1.
      std::snprintf(buf, sizeof buf,
                    "%zu,%s,%s,%.1flb,%.1f,%.1f%%,%.1flb,%.1f%%,%.1flb,%.1f%%,%.1flb,%.1f%%,%.1flb,%.1f%%,%.1flb,"
                    "%.1f%%,%.1flb,%.1flb,%.1f%%,%d,%.0fkcal,%d,%.2f,%.1flb,%s,%s\n",
                    rows.size() + 1, date, time, weight, weight / 7.2, fat, weight * fat / 100, 100 - fat - 5,
                    weight * 0.7, 50 - fat / 2, weight * 0.45, 4.1, weight * 0.04, 17.5, weight * 0.17, 58.0,
                    weight * 0.58, weight * (1 - fat / 100), fat - 2, 9 + d % 3, 1700 + weight - 200, 40 - d / 1000,
                    0.9, 165.0, weight > 200 ? "Overweight" : "Standard", "Standard");
      rows.emplace_back(buf);
    }
  }
  // Whole rows are reversed after numbering, so in the newest-first file the numbers count down
  // from 29,200 to 1.
  if (newestFirst) std::reverse(rows.begin(), rows.end());
  std::string text =
      "No.,Date,Time,Weight,BMI,Body Fat,Fat Mass,Muscle,Muscle Mass,Skeletal Muscle,Skeletal Muscle Mass,Bone,"
      "Bone Mass,Protein,Protein Mass,Body Water,Body Water Mass,Fat-free Mass,Subcutaneous Fat,Visceral Fat,BMR,"
      "Metabolic Age,WHR,Optimal Weight,Weight Level,Body Type\n";
  for (const auto& r : rows) text += r;
  return text;
}

// Owns the temporary directory and both exports for the length of the run; failing to create the
// directory aborts.
struct Files {
  std::string dir, oldestFirst, newestFirst;
  Files() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char tmpl[] = "/tmp/fodrik-renpho-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    oldestFirst = dir + "/oldest-first.csv";
    newestFirst = dir + "/newest-first.csv";
    // Each temporary stream is closed at the end of its statement, so the file is flushed before a
    // benchmark opens it.
    std::ofstream(oldestFirst) << generate(false);
    std::ofstream(newestFirst) << generate(true);
  }
  ~Files() {
    // The error_code overload reports failure without throwing a filesystem error out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Files& files() {
  static Files f;
  return f;
}

// Argument 0 loads the oldest-first file and 1 the newest-first. The path is fetched ahead of the
// loop, which keeps generating the files out of the measured time.
void BM_LoadExport(benchmark::State& state) {
  const std::string& path = state.range(0) == 0 ? files().oldestFirst : files().newestFirst;
  std::size_t rows = 0;
  for (auto _ : state) {
    auto list = renpho::ParseCSV(path);
    if (!list) {
      state.SkipWithError(list.error().message.c_str());
      return;
    }
    rows = list->size();
    benchmark::DoNotOptimize(list->data());
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetLabel(state.range(0) == 0 ? "oldest first" : "newest first");
}
BENCHMARK(BM_LoadExport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The plain exchange sort the ordering must agree with, on the export's time
// stamps alone: what a load would cost with it.
void BM_ExchangeSortForComparison(benchmark::State& state) {
  auto list = renpho::ParseCSV(files().oldestFirst);
  if (!list) {
    state.SkipWithError(list.error().message.c_str());
    return;
  }
  std::vector<std::pair<std::int64_t, std::uint32_t>> base;
  // The second member is the row's position in the parsed list, since the size is read before the
  // element is added.
  for (const auto& m : *list) base.emplace_back(m.date.time_since_epoch().count(), base.size());
  std::reverse(base.begin(), base.end());  // back to file order: oldest first
  for (auto _ : state) {
    // The sort works in place, so each iteration needs a fresh unsorted copy; the copy is part of
    // the measured time.
    auto a = base;
    for (std::size_t p = 0; p + 1 < a.size(); ++p)
      for (std::size_t q = p + 1; q < a.size(); ++q)
        if (a[p].first < a[q].first) std::swap(a[p], a[q]);
    benchmark::DoNotOptimize(a.data());
  }
}
// For 29,200 rows the sort makes about 426 million comparisons, so one iteration is enough.
BENCHMARK(BM_ExchangeSortForComparison)->Iterations(1)->Unit(benchmark::kMillisecond);

// Members are destroyed in reverse order, so the server goes before the handler and client it was
// set up with. Holding the server and handler by pointer keeps their addresses fixed when the
// struct is moved.
struct Served {
  std::shared_ptr<renpho::Client> client;
  std::unique_ptr<fodrik::handlers::Handler> handler;
  std::unique_ptr<fodrik::server::Server> server;
  std::map<std::string, const fodrik::server::Tool*> tools;
};

Served& served() {
  static Served s = [] {
    Served s;
    auto c = renpho::Client::New(files().oldestFirst, hours(1));
    // Fetching the data once here makes an unreadable export stop the run during setup, not inside
    // a timed call.
    if (!c || !(*c)->GetData()) std::abort();
    s.client = *c;
    s.handler = std::make_unique<fodrik::handlers::Handler>(fodrik::handlers::Handler{.renpho = s.client});
    s.server = std::make_unique<fodrik::server::Server>(fodrik::server::Options{.name = "bench", .version = "0"});
    if (!fodrik::handlers::registerFamily(*s.server, fodrik::handlers::renphoReadingsTools(), *s.handler)) std::abort();
    for (const auto& t : s.server->tools()) s.tools[t.name] = &t;
    return s;
  }();
  return s;
}

// The argument text is parsed to JSON once, outside the loop; at() throws if no tool has the given
// name. The size counter reports the last result.
void BM_Tool(benchmark::State& state, const char* name, const char* args) {
  const auto* tool = served().tools.at(name);
  const Json arguments = Json::parse(args);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = tool->call(arguments, {});
    if (out.status != fodrik::server::CallOutcome::Status::Result) {
      state.SkipWithError(out.text.c_str());
      return;
    }
    bytes = out.text.size();
    benchmark::DoNotOptimize(out.text.data());
  }
  state.counters["result_bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_Tool, latest, "get_renpho_latest", "{}")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Tool, history_30_days, "get_renpho_history", "{}")->Unit(benchmark::kMicrosecond);
// 7305 days is twenty years with five leap days, slightly more than the 7,300 days generated, so
// the window spans the whole export.
BENCHMARK_CAPTURE(BM_Tool, history_20_years, "get_renpho_history", R"({"days":7305})")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tool, trends_30_days, "get_renpho_trends", "{}")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Tool, trends_20_years, "get_renpho_trends", R"({"days":7305})")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Tool, refresh, "refresh_renpho", "{}")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
