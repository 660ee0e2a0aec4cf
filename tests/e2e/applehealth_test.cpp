#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "applehealth/reader/zip_writer.h"
#include "e2e/e2e.h"

namespace fodrik::e2e {
namespace {

using namespace std::chrono_literals;

std::string exportText() {
  std::string text = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE HealthData [
<!ELEMENT HealthData ANY>
]>
<HealthData locale="en_US">
)";
  for (int i = 0; i < 200; ++i)
    text += R"( <Record type="HKQuantityTypeIdentifierBodyMass" sourceName="Scale" unit="lb" startDate="2024-03-01 08:00:00 -0800" endDate="2024-03-01 08:00:00 -0800" value="180"/>
)";
  return text + "</HealthData>\n";
}

// The lines before the answer to `id`, and the answer.
std::pair<std::vector<json>, json> untilAnswer(testing::Process& p, int id) {
  std::vector<json> before;
  for (;;) {
    json m = p.readJson();
    if (m.is_null() || m.value("id", json()) == id) return {before, m};
    before.push_back(m);
  }
}

// An export of a few MiB whose last lines the fast scanner leaves to expat,
// which then reads the whole file again.
std::string exportExpatFinishes() {
  std::string text = exportText();
  const std::string record = text.substr(text.find(" <Record"), text.find("/>\n") + 3 - text.find(" <Record"));
  std::string records;
  while (records.size() < (std::size_t{3} << 20)) records += record;
  return text.insert(text.rfind("</HealthData>"), records + " <?late instruction?>\n");
}

// Progress goes out (here at every step, by the test pace) only when the call
// asked for it; its values only grow and end at the file's size, through the
// scanner's reading and expat's reading after it.
TEST_F(E2E, ALoadReportsProgressOnlyWhenAskedAndEndsAtTheSize) {
  const std::string path = home.path() + "/export.xml";
  const std::string text = exportExpatFinishes();
  std::ofstream(path, std::ios::binary) << text;
  auto p = start({{"FODRIK_TOKEN", "tok"},
                  {"APPLE_HEALTH_EXPORT_PATH", path},
                  {"FODRIK_TEST_APPLE_HEALTH_PROGRESS_MS", "0"}});
  initialize(*p);

  p->send(request(1, "tools/call",
                  {{"name", "get_body_composition"}, {"arguments", json::object()}, {"_meta", {{"progressToken", "load"}}}}));
  auto [notes, answer] = untilAnswer(*p, 1);
  EXPECT_EQ(answer["result"]["structuredContent"]["weight_lbs"], 180) << answer.dump();
  ASSERT_GE(notes.size(), 3u);
  double last = 0;
  for (const auto& n : notes) {
    EXPECT_EQ(n["method"], "notifications/progress");
    EXPECT_EQ(n["params"]["progressToken"], "load");
    EXPECT_EQ(n["params"]["message"], "Loading Apple Health export");
    EXPECT_EQ(n["params"]["total"], text.size());
    EXPECT_GT(n["params"]["progress"].get<double>(), last) << n.dump();
    EXPECT_LE(n["params"]["progress"].get<double>(), static_cast<double>(text.size())) << n.dump();
    last = n["params"]["progress"].get<double>();
  }
  EXPECT_EQ(last, static_cast<double>(text.size()));

  p->send(toolCall(2, "refresh_apple_health"));
  auto [quiet, refreshed] = untilAnswer(*p, 2);
  EXPECT_EQ(refreshed["result"]["structuredContent"]["status"], "success") << refreshed.dump();
  EXPECT_TRUE(quiet.empty());
  p->closeStdin();
  EXPECT_EQ(p->wait(), 0);
}

// A phone set to another language names the document in that language.
TEST_F(E2E, AnArchiveFromAPhoneInAnotherLanguageIsRead) {
  const std::string path = home.path() + "/export.zip";
  std::ofstream(path, std::ios::binary) << applehealth::test::zipArchive(
      {{.name = "apple_health_export/export_cda.xml", .data = "<ClinicalDocument/>"},
       {.name = "apple_health_export/exportar.xml", .data = exportText()}});
  auto p = start({{"FODRIK_TOKEN", "tok"}, {"APPLE_HEALTH_EXPORT_PATH", path}});
  initialize(*p);
  const json got = call(*p, 1, "get_body_composition");
  EXPECT_EQ(got["structuredContent"]["weight_lbs"], 180) << got.dump();
  p->closeStdin();
  EXPECT_EQ(p->wait(), 0);
}

// The answers to the given ids, in whatever order they come.
std::map<int, json> answers(testing::Process& p, std::initializer_list<int> ids) {
  std::map<int, json> got;
  while (got.size() < ids.size()) {
    json m = p.readJson(10s);
    if (m.is_null()) break;
    if (m.contains("id")) got[m["id"].get<int>()] = m.contains("result") ? m["result"] : m;
  }
  return got;
}

std::string errorText(const json& result) {
  EXPECT_EQ(result.value("isError", false), true) << result.dump();
  return result["content"][0].value("text", "");
}

// A FIFO as the export (nobody writes to it) is refused at once: the reload
// does not wait in open() holding the lock every Health call needs, so the
// other calls answer too, from the document already loaded.
TEST_F(E2E, AnExportThatIsAFifoIsRefusedWithoutHoldingUpOtherCalls) {
  const std::string path = home.path() + "/export.xml";
  std::ofstream(path) << exportText();
  auto p = start({{"FODRIK_TOKEN", "tok"}, {"APPLE_HEALTH_EXPORT_PATH", path}});
  initialize(*p);
  EXPECT_EQ(call(*p, 1, "get_body_composition")["structuredContent"]["weight_lbs"], 180);

  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  p->send(toolCall(2, "refresh_apple_health"));
  p->send(toolCall(3, "get_body_composition"));
  p->send(toolCall(4, "get_vitals"));
  auto got = answers(*p, {2, 3, 4});
  ASSERT_EQ(got.size(), 3u) << "calls waited on the FIFO";
  EXPECT_EQ(errorText(got[2]),
            "failed to refresh Apple Health data: parsing export: opening file: " + path + " is not a regular file");
  EXPECT_EQ(got[3]["structuredContent"]["weight_lbs"], 180) << got[3].dump();  // the loaded document stays
  EXPECT_EQ(errorText(got[4]), "failed to get vitals: no vitals data found");  // analysed, not refused
  p->closeStdin();
  EXPECT_EQ(p->wait(), 0);

  // With nothing loaded yet, every call answers with the refusal.
  auto q = start({{"FODRIK_TOKEN", "tok"}, {"APPLE_HEALTH_EXPORT_PATH", path}});
  initialize(*q);
  q->send(toolCall(5, "get_body_composition"));
  q->send(toolCall(6, "get_sleep_history"));
  q->send(toolCall(7, "refresh_apple_health"));
  auto refused = answers(*q, {5, 6, 7});
  ASSERT_EQ(refused.size(), 3u) << "calls waited on the FIFO";
  const std::string cause = "parsing export: opening file: " + path + " is not a regular file";
  EXPECT_EQ(errorText(refused[5]), "failed to load Apple Health data: " + cause);
  EXPECT_EQ(errorText(refused[6]), "failed to load Apple Health data: " + cause);
  EXPECT_EQ(errorText(refused[7]), "failed to refresh Apple Health data: " + cause);
  q->closeStdin();
  EXPECT_EQ(q->wait(), 0);
}

TEST_F(E2E, AStaleCacheOfAnUnchangedFileIsNotParsedAgain) {
  const std::string path = home.path() + "/export.xml";
  std::ofstream(path) << exportText();
  auto p = start({{"FODRIK_TOKEN", "tok"},
                  {"APPLE_HEALTH_EXPORT_PATH", path},
                  {"FODRIK_TEST_APPLE_HEALTH_TTL_MS", "100"}});
  initialize(*p);
  EXPECT_EQ(call(*p, 1, "get_body_composition")["structuredContent"]["weight_lbs"], 180);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(call(*p, 2, "get_body_composition")["structuredContent"]["weight_lbs"], 180);

  std::ofstream(path) << std::string(exportText()).replace(exportText().find("180"), 3, "170");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(call(*p, 3, "get_vitals_history")["structuredContent"]["count"], 0);

  p->closeStdin();
  EXPECT_EQ(p->wait(), 0);
  const std::string log = p->stderrText();
  auto count = [&](std::string_view needle) {
    int n = 0;
    for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_NE(log.find("Apple Health integration enabled: " + path), std::string::npos) << log;
  EXPECT_EQ(count("Loaded Apple Health export"), 2) << log;  // the first call and the changed file
  EXPECT_EQ(count("Apple Health export unchanged"), 1) << log;
}

// A later process answers from the snapshot the first one wrote, with the
// same answer, until the export changes; a refresh reads the export again
// and rewrites the snapshot.
TEST_F(E2E, ALaterProcessAnswersFromTheSnapshotUntilTheExportChanges) {
  const std::string path = home.path() + "/export.xml";
  std::ofstream(path) << exportText();
  const auto env = std::map<std::string, std::string>{{"FODRIK_TOKEN", "tok"}, {"APPLE_HEALTH_EXPORT_PATH", path}};
  const auto count = [](const std::string& log, std::string_view needle) {
    int n = 0;
    for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  };
  // One process: its first answer, and its log.
  const auto session = [&](const std::vector<std::string>& tools) {
    auto p = start(env);
    initialize(*p);
    std::vector<json> got;
    for (const auto& tool : tools) got.push_back(call(*p, static_cast<int>(got.size()) + 1, tool));
    p->closeStdin();
    EXPECT_EQ(p->wait(), 0);
    return std::pair{got, p->stderrText()};
  };
  const auto snapshotDir = home.path() + "/.fodrik-mcp/health";
  const auto snapshotIno = [&] {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(snapshotDir)) files.push_back(e.path());
    EXPECT_EQ(files.size(), 1u);
    struct stat st{};
    return files.size() == 1 && ::stat(files[0].c_str(), &st) == 0 ? st.st_ino : 0;
  };

  auto [parsed, firstLog] = session({"get_body_composition"});
  EXPECT_EQ(parsed[0]["structuredContent"]["weight_lbs"], 180) << parsed[0].dump();
  EXPECT_EQ(count(firstLog, "Loaded Apple Health export"), 1) << firstLog;
  EXPECT_EQ(count(firstLog, "Using Apple Health snapshot"), 0) << firstLog;

  auto [mapped, secondLog] = session({"get_body_composition"});
  EXPECT_EQ(mapped[0], parsed[0]);
  EXPECT_EQ(count(secondLog, "Loaded Apple Health export"), 0) << secondLog;
  EXPECT_EQ(count(secondLog, "Using Apple Health snapshot " + snapshotDir + "/"), 1) << secondLog;
  EXPECT_THAT(secondLog, ::testing::HasSubstr(".snapshot (200 records)"));

  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + 1s);
  auto [touched, thirdLog] = session({"get_body_composition"});
  EXPECT_EQ(touched[0], parsed[0]);
  EXPECT_EQ(count(thirdLog, "rejected (the export has changed since it was written), reading the export"), 1)
      << thirdLog;
  EXPECT_EQ(count(thirdLog, "Loaded Apple Health export"), 1) << thirdLog;

  const auto before = snapshotIno();
  auto [refreshed, fourthLog] = session({"get_body_composition", "refresh_apple_health"});
  EXPECT_EQ(refreshed[0], parsed[0]);
  EXPECT_EQ(refreshed[1]["structuredContent"]["status"], "success") << refreshed[1].dump();
  EXPECT_EQ(count(fourthLog, "Using Apple Health snapshot"), 1) << fourthLog;
  EXPECT_EQ(count(fourthLog, "Loaded Apple Health export"), 1) << fourthLog;
  EXPECT_NE(snapshotIno(), before);  // rewritten

  auto [last, fifthLog] = session({"get_body_composition"});
  EXPECT_EQ(last[0], parsed[0]);
  EXPECT_EQ(count(fifthLog, "Using Apple Health snapshot"), 1) << fifthLog;
}

// When the assistant goes away during a load, the load stops and the process
// ends at once, the calls waiting on the load answering first. The export
// here takes expat a minute or more: a small archive of a long run of line
// breaks, which the scanner leaves to it.
TEST_F(E2E, ClosingTheInputEndsALoadUnderWay) {
  const std::string path = home.path() + "/export.zip";
  const std::string text = exportText();
  std::ofstream(path, std::ios::binary) << applehealth::test::zipArchive({applehealth::test::repeatedEntry(
      "apple_health_export/export.xml", text.substr(0, text.rfind("</HealthData>")), std::string(1 << 20, '\n'),
      2048, "</HealthData>\n")});
  auto p = start({{"FODRIK_TOKEN", "tok"},
                  {"APPLE_HEALTH_EXPORT_PATH", path},
                  {"FODRIK_TEST_APPLE_HEALTH_PROGRESS_MS", "0"}});
  initialize(*p);
  p->send(request(1, "tools/call",
                  {{"name", "get_body_composition"}, {"arguments", json::object()}, {"_meta", {{"progressToken", "load"}}}}));
  // The first report can take a while on a loaded machine under the
  // sanitizers; only the end after the close is timed.
  const json first = p->readJson(120s);
  ASSERT_EQ(first["method"], "notifications/progress") << first.dump();  // the load is under way
  // Sent only now: a call without a progress token that began the load
  // first would leave the other waiting without a report.
  p->send(toolCall(2, "get_vitals"));
  p->closeStdin();
  auto got = answers(*p, {1, 2});
  const std::string stopped = "failed to load Apple Health data: stopped: the server is shutting down";
  EXPECT_EQ(errorText(got[1]), stopped);
  EXPECT_EQ(errorText(got[2]), stopped);
  EXPECT_EQ(p->wait(10s), 0);  // not when the load would have ended
}

}  // namespace
}  // namespace fodrik::e2e
