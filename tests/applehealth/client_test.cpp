#include "applehealth/client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "applehealth/fixture.h"
#include "support/promptly.h"
#include "support/scoped.h"

namespace fodrik::applehealth {
namespace {

using namespace std::chrono_literals;
using test::doc;
using test::rec;

class ClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<Client> client() {
    auto c = Client::New(path, 1h, [this] { return now; });
    EXPECT_TRUE(c);
    return *c;
  }
  void write(std::string_view weight) { test::writeFile(path, doc(rec("BodyMass", weight, "2024-03-01 08:00:00 +0000"))); }
  static double weight(const HealthData& d) { return d[d.of(Kind::BodyMass)[0]].value; }

  testing::TempDir dir;
  testing::ScopedEnv home{"HOME", dir.path()};  // snapshots land in the temporary directory
  std::string path = dir.path() + "/export.xml";
  TimePoint now = test::at("2024-03-10 08:00:00 +0000");
};

TEST_F(ClientTest, ExpandsALeadingTilde) {
  testing::ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ((*Client::New("~/Health//export.xml", 1h))->exportPath(), "/home/someone/Health/export.xml");
  EXPECT_EQ((*Client::New("~", 1h))->exportPath(), "/home/someone");
  EXPECT_EQ((*Client::New("data/../export.xml", 1h))->exportPath(), "data/../export.xml");
  testing::ScopedEnv noHome("HOME", std::nullopt);
  auto c = Client::New("~/export.xml", 1h);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().message.starts_with("expanding home directory: ")) << c.error().message;
}

TEST_F(ClientTest, AMissingFileFailsUntilItAppears) {
  auto c = client();
  auto first = c->GetData();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message,
            "export file not found at " + path + " - please export your Apple Health data first");
  write("180");
  auto second = c->GetData();
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(weight(**second), 180);
}

TEST_F(ClientTest, KeepsTheDocumentForItsLifetimeAndRenewsAnUnchangedFile) {
  write("180");
  auto c = client();
  const auto first = *c->GetData();
  write("181");  // fresh: the file is not looked at
  now += 59min;
  EXPECT_EQ(*c->GetData(), first);
  EXPECT_EQ(c->loads(), 1u);

  const auto refreshed = *c->refresh();  // always reads
  EXPECT_EQ(weight(*refreshed), 181);
  EXPECT_EQ(c->loads(), 2u);

  now += 1h;  // exactly the lifetime: stale, but the file is unchanged
  EXPECT_EQ(*c->GetData(), refreshed);
  EXPECT_EQ(c->loads(), 2u);
  now += 59min;  // renewed, so still fresh
  EXPECT_EQ(*c->GetData(), refreshed);

  write("182");
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + 1s);
  now += 1h;
  EXPECT_EQ(weight(**c->GetData()), 182);
  EXPECT_EQ(c->loads(), 3u);
}

TEST_F(ClientTest, AFailedLoadLeavesThePreviousDocument) {
  const std::string good = doc(rec("BodyMass", "180", "2024-03-01 08:00:00 +0000"));
  const std::pair<std::string_view, std::string> bad[] = {
      {"truncated", good.substr(0, good.size() - 10)},
      {"wrong root", "<Export/>"},
      {"undefined entity", doc(" <Record type=\"&nope;\"/>\n")},
      {"invalid UTF-8", doc(" <Record type=\"\xFF\"/>\n")},
      {"mismatched end tag", doc(" <Record></Me>\n")},
  };
  write("180");
  auto c = client();
  const auto loaded = *c->GetData();
  for (const auto& [name, text] : bad) {
    SCOPED_TRACE(name);
    test::writeFile(path, text);
    auto r = c->refresh();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("parsing export: decoding XML: ")) << r.error().message;
    EXPECT_EQ(*c->GetData(), loaded);  // still fresh, still the old document
  }
  now += 2h;  // a stale cache is not served when the reload fails
  auto stale = c->GetData();
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().message.starts_with("parsing export: decoding XML: "));
  EXPECT_EQ(c->loads(), 1u);
}

// A FIFO with no writer, a directory or a device is refused by what it is,
// at once: opening a FIFO for reading would wait for a writer while the
// reload holds the lock every other call needs.
TEST_F(ClientTest, APathThatIsNotARegularFileIsRefusedAtOnce) {
  const std::string fifo = dir.path() + "/fifo.xml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir.path() + "/folder.xml";
  std::filesystem::create_directory(folder);
  for (const std::string& p : {fifo, folder, std::string("/dev/zero")}) {
    SCOPED_TRACE(p);
    auto c = *Client::New(p, 1h, [this] { return now; });
    auto r = testing::promptly(fifo, [&] { return c->GetData(); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "parsing export: opening file: " + p + " is not a regular file");
    auto again = testing::promptly(fifo, [&] { return c->refresh(); });
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, r.error().message);
  }

  // A link is followed: one to a regular file is read as the file.
  write("180");
  const std::string link = dir.path() + "/link.xml";
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  auto linked = (*Client::New(link, 1h, [this] { return now; }))->GetData();
  ASSERT_TRUE(linked) << linked.error().message;
  EXPECT_EQ(weight(**linked), 180);
  const std::string fifoLink = dir.path() + "/fifo-link.xml";
  ASSERT_EQ(::symlink(fifo.c_str(), fifoLink.c_str()), 0);
  auto c = *Client::New(fifoLink, 1h, [this] { return now; });
  auto viaLink = testing::promptly(fifo, [&] { return c->GetData(); });
  ASSERT_FALSE(viaLink);
  EXPECT_EQ(viaLink.error().message, "parsing export: opening file: " + fifoLink + " is not a regular file");
}

// An export replaced by a FIFO: the reload fails at once, other calls are
// not held up, and the document already loaded stays.
TEST_F(ClientTest, AFifoInPlaceOfTheExportKeepsTheLoadedDocument) {
  write("180");
  auto c = client();
  const auto loaded = *c->GetData();
  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto r = testing::promptly(path, [&] { return c->refresh(); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "parsing export: opening file: " + path + " is not a regular file");
  auto kept = testing::promptly(path, [&] { return c->GetData(); });
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, loaded);
  EXPECT_EQ(c->loads(), 1u);
  now += 2h;  // stale: the reload is tried, fails at once, and nothing is replaced
  auto stale = testing::promptly(path, [&] { return c->GetData(); });
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message, r.error().message);
  EXPECT_EQ(c->loads(), 1u);
}

TEST_F(ClientTest, ConcurrentFirstCallsParseOnce) {
  write("180");
  auto c = client();
  std::vector<std::shared_ptr<const HealthData>> got(8);
  {
    std::vector<std::jthread> threads;
    for (auto& g : got) threads.emplace_back([&] { g = *c->GetData(); });
  }
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(c->loads(), 1u);
}

// Told to stop, as the process ends, the client gives up the load under way
// and fails every later one, and still serves what it had loaded.
TEST_F(ClientTest, AStoppedClientEndsItsLoadsAndKeepsItsDocument) {
  write("180");
  auto c = client();
  const auto loaded = *c->GetData();
  std::string records;
  while (records.size() < (std::size_t{24} << 20)) records += rec("BodyMass", "170", "2024-03-02 08:00:00 +0000");
  test::writeFile(path, doc(records));
  c->setProgressPace(0ns, 0ns);
  const auto stopped = c->refresh([&](std::uint64_t, std::uint64_t) { c->stop(); });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "stopped: the server is shutting down");
  EXPECT_EQ(*c->GetData(), loaded);
  write("160");
  const auto later = c->refresh();
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message, "stopped: the server is shutting down");
  EXPECT_EQ(c->loads(), 1u);
}

TEST_F(ClientTest, ReportsProgressOnlyForALongLoad) {
  write("180");
  auto c = client();
  int calls = 0;
  ASSERT_TRUE(c->refresh([&](std::uint64_t, std::uint64_t) { ++calls; }));
  EXPECT_EQ(calls, 0);  // a small file loads well within a second
}

}  // namespace
}  // namespace fodrik::applehealth
