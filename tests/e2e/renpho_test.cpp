#include <gmock/gmock.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include <sys/stat.h>

#include "e2e/e2e.h"

namespace fodrik::e2e {
namespace {

using namespace std::chrono;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kNotInitialized =
    "Renpho client not initialized. Please set RENPHO_CSV_PATH environment variable to your Renpho CSV export file";

class Renpho : public E2E {
 protected:
  std::string accountDir() { return home.path() + "/.fodrik-mcp"; }

  // Replaces `path` whole, the way a new export lands.
  static void writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path + ".tmp", std::ios::binary) << text;
    std::filesystem::rename(path + ".tmp", path);
  }

  // An export of `n` readings six hours apart, oldest first, the newest
  // yesterday at 07:00 UTC weighing `newest`.
  static std::string exportOf(int n, double newest) {
    const auto last = floor<days>(system_clock::now()) - days(1) + hours(7);
    std::string text = "No.,Date,Time,Weight(lb),BMI,Body Fat(%)\n";
    for (int i = 0; i < n; ++i) {
      const auto t = last - hours(6) * (n - 1 - i);
      const year_month_day d{floor<days>(t)};
      const hh_mm_ss hms{t - floor<days>(t)};
      char row[128];
      std::snprintf(row, sizeof row, "%d,%04d-%02u-%02u,%02ld:%02ld:%02ld,%.1f lb,24.1,21.5%%\n", i + 1,
                    static_cast<int>(d.year()), static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()),
                    static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                    static_cast<long>(hms.seconds().count()), newest + ((n - 1 - i) % 7) * 0.5);
      text += row;
    }
    return text;
  }

  static json structured(const json& r) {
    EXPECT_FALSE(r.contains("isError")) << r.dump();
    return r["structuredContent"];
  }
};

TEST_F(Renpho, DefaultExportIsFoundAtStartUpAndReadOnFirstUse) {
  const std::string path = accountDir() + "/renpho.csv";
  writeFile(path, exportOf(3, 181.5) + "4,2024.03.07,08:00,150,20,20\n");
  auto p = start({{"FODRIK_TOKEN", "tok"}});
  initialize(*p);

  const json latest = structured(call(*p, 1, "get_renpho_latest"));
  EXPECT_EQ(latest["weight_lbs"], 181.5);
  EXPECT_EQ(latest["time"], "07:00:00");
  EXPECT_EQ(latest["body_fat_percent"], 21.5);
  EXPECT_EQ(structured(call(*p, 2, "refresh_renpho"))["count"], 3);

  p->closeStdin();
  EXPECT_EQ(p->wait(), 0);
  const std::string log = p->stderrText();
  const auto found = log.find("Using Renpho CSV from default location: ~/.fodrik-mcp/renpho.csv\n");
  const auto enabled = log.find("Renpho integration enabled: " + path + "\n");
  ASSERT_NE(found, std::string::npos) << log;
  ASSERT_NE(enabled, std::string::npos) << log;
  EXPECT_LT(found, enabled);
  // The unreadable row is reported on stderr once per load, by its record number.
  EXPECT_THAT(log, HasSubstr(" Warning: skipping line 5: parsing date/time: unable to parse date: 2024.03.07 08:00\n"));
}

TEST_F(Renpho, MissingConfiguredExportIsNamedByEveryTool) {
  // An empty variable counts as unset; the config file names a file that
  // is not there, and the default file is then not considered.
  writeFile(accountDir() + "/config", "RENPHO_CSV_PATH=~/exports/renpho.csv\n");
  writeFile(accountDir() + "/renpho.csv", exportOf(2, 180));
  auto p = start({{"FODRIK_TOKEN", "tok"}, {"RENPHO_CSV_PATH", ""}});
  initialize(*p);
  int id = 1;
  for (const char* tool : {"get_renpho_latest", "get_renpho_history", "get_renpho_trends", "refresh_renpho"}) {
    SCOPED_TRACE(tool);
    const json r = call(*p, id++, tool);
    EXPECT_EQ(r["isError"], true) << r.dump();
    // The setting is there: the answer names the file, not the setting.
    EXPECT_EQ(r["content"][0]["text"], "Renpho CSV not found at " + home.path() + "/exports/renpho.csv");
    EXPECT_FALSE(r.contains("structuredContent"));
  }
  p->closeStdin();
  EXPECT_EQ(p->wait(), 0);
  const std::string log = p->stderrText();
  EXPECT_THAT(log, HasSubstr(" Using Renpho CSV path from ~/.fodrik-mcp/config\n"));
  EXPECT_THAT(log, HasSubstr(" Warning: Failed to initialize Renpho client: CSV file not found at " + home.path() +
                             "/exports/renpho.csv\n"));
  EXPECT_THAT(log, Not(HasSubstr("Renpho integration enabled")));
  EXPECT_THAT(log, Not(HasSubstr("default location")));

  // With nothing configured anywhere the tools ask for the setting.
  std::filesystem::remove(accountDir() + "/config");
  std::filesystem::remove(accountDir() + "/renpho.csv");
  auto unset = start({{"FODRIK_TOKEN", "tok"}});
  initialize(*unset);
  EXPECT_EQ(call(*unset, 1, "get_renpho_latest")["content"][0]["text"], kNotInitialized);
  unset->closeStdin();
  EXPECT_EQ(unset->wait(), 0);
}

TEST_F(Renpho, RefreshReadsTheReplacedExportWhileRunningCallsKeepTheirList) {
  const std::string path = home.path() + "/scale/export.csv";
  constexpr int kOld = 12000, kNew = 15000;
  writeFile(path, exportOf(kOld, 180));
  auto p = start({{"FODRIK_TOKEN", "tok"}, {"RENPHO_CSV_PATH", path}});
  initialize(*p);
  EXPECT_EQ(structured(call(*p, 1, "get_renpho_latest"))["weight_lbs"], 180);

  writeFile(path, exportOf(kNew, 170));
  // Within the hour the cached list answers.
  EXPECT_EQ(structured(call(*p, 2, "get_renpho_latest"))["weight_lbs"], 180);

  // A long history call and a refresh at once: the history is one whole
  // list, old or new, never a mixture or freed memory.
  p->send(toolCall(3, "get_renpho_history", {{"days", 100000}}));
  p->send(toolCall(4, "refresh_renpho"));
  std::map<int, json> answers;
  for (int i = 0; i < 2; ++i) {
    json r = p->readJson();
    answers[r["id"].get<int>()] = r["result"];
  }
  const json history = structured(answers[3]);
  const auto& entries = history["entries"];
  ASSERT_EQ(entries.size(), history["count"].get<std::size_t>());
  if (history["count"] == kOld)
    EXPECT_EQ(entries[0]["weight_lbs"], 180);
  else if (history["count"] == kNew)
    EXPECT_EQ(entries[0]["weight_lbs"], 170);
  else
    ADD_FAILURE() << "history of " << history["count"] << " readings";
  EXPECT_EQ(structured(answers[4])["count"], kNew);

  EXPECT_EQ(structured(call(*p, 5, "get_renpho_latest"))["weight_lbs"], 170);

  std::filesystem::remove(path);
  const json gone = call(*p, 6, "refresh_renpho");
  EXPECT_EQ(gone["content"][0]["text"],
            "failed to refresh Renpho data: CSV file not found at " + path + " - please export your Renpho data first");
  // The failed refresh kept the list it had.
  EXPECT_EQ(structured(call(*p, 7, "get_renpho_latest"))["weight_lbs"], 170);

  p->closeStdin();
  EXPECT_EQ(p->wait(), 0);
  EXPECT_THAT(p->stderrText(), HasSubstr(" Renpho integration enabled: " + path + "\n"));
}

// A FIFO in place of the export (nobody writes to it) is refused at once, and
// the readings already loaded stay; a FIFO from the start, or /dev/zero, is
// refused the same way rather than waited on or read without end.
TEST_F(Renpho, AnExportThatIsNotARegularFileIsRefusedAtOnceAndKeepsTheReadings) {
  const std::string path = home.path() + "/scale/export.csv";
  writeFile(path, exportOf(5, 180));
  auto p = start({{"FODRIK_TOKEN", "tok"}, {"RENPHO_CSV_PATH", path}});
  initialize(*p);
  EXPECT_EQ(structured(call(*p, 1, "get_renpho_latest"))["weight_lbs"], 180);

  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  p->send(toolCall(2, "refresh_renpho"));
  p->send(toolCall(3, "get_renpho_latest"));
  std::map<int, json> got;
  for (int i = 0; i < 2; ++i) {
    json r = p->readJson(seconds(10));
    if (r.is_null()) break;
    got[r["id"].get<int>()] = r["result"];
  }
  ASSERT_EQ(got.size(), 2u) << "calls waited on the FIFO";
  EXPECT_EQ(got[2]["content"][0]["text"],
            "failed to refresh Renpho data: parsing CSV: opening file: " + path + " is not a regular file");
  EXPECT_EQ(structured(got[3])["weight_lbs"], 180);
  p->closeStdin();
  EXPECT_EQ(p->wait(), 0);

  for (const std::string& where : {path, std::string("/dev/zero")}) {
    SCOPED_TRACE(where);
    auto q = start({{"FODRIK_TOKEN", "tok"}, {"RENPHO_CSV_PATH", where}});
    initialize(*q);
    q->send(toolCall(4, "get_renpho_history"));
    const json r = q->readJson(seconds(10));
    ASSERT_FALSE(r.is_null()) << "the call waited";
    EXPECT_EQ(r["result"]["content"][0]["text"],
              "failed to load Renpho data: parsing CSV: opening file: " + where + " is not a regular file");
    q->closeStdin();
    EXPECT_EQ(q->wait(), 0);
  }
}

}  // namespace
}  // namespace fodrik::e2e
