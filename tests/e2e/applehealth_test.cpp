#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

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

// Feeds the export through a named pipe over about two seconds, the way a
// slow disk or a network share would.
std::jthread trickle(const std::string& fifo) {
  return std::jthread([fifo] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    const std::string text = exportText();
    const std::size_t piece = text.size() / 20 + 1;
    for (std::size_t at = 0; at < text.size(); at += piece) {
      const auto part = std::string_view(text).substr(at, piece);
      if (::write(fd, part.data(), part.size()) != static_cast<ssize_t>(part.size())) break;
      std::this_thread::sleep_for(100ms);
    }
    ::close(fd);
  });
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

TEST_F(E2E, ASlowLoadReportsProgressOnlyWhenAsked) {
  const std::string fifo = home.path() + "/export.xml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto p = start({{"FODRIK_TOKEN", "tok"}, {"APPLE_HEALTH_EXPORT_PATH", fifo}});
  initialize(*p);

  {
    auto writer = trickle(fifo);
    p->send(request(1, "tools/call",
                    {{"name", "get_body_composition"}, {"arguments", json::object()}, {"_meta", {{"progressToken", "load"}}}}));
    auto [notes, answer] = untilAnswer(*p, 1);
    EXPECT_EQ(answer["result"]["structuredContent"]["weight_lbs"], 180) << answer.dump();
    ASSERT_GE(notes.size(), 2u);
    double last = 0;
    for (const auto& n : notes) {
      EXPECT_EQ(n["method"], "notifications/progress");
      EXPECT_EQ(n["params"]["progressToken"], "load");
      EXPECT_EQ(n["params"]["message"], "Loading Apple Health export");
      EXPECT_GT(n["params"]["progress"].get<double>(), last);
      last = n["params"]["progress"].get<double>();
    }
  }
  {
    auto writer = trickle(fifo);
    p->send(toolCall(2, "refresh_apple_health"));
    auto [notes, answer] = untilAnswer(*p, 2);
    EXPECT_EQ(answer["result"]["structuredContent"]["status"], "success") << answer.dump();
    EXPECT_TRUE(notes.empty());
  }
  p->closeStdin();
  EXPECT_EQ(p->wait(), 0);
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

}  // namespace
}  // namespace fodrik::e2e
