#include "renpho/client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/promptly.h"
#include "support/scoped.h"

namespace fodrik::renpho {
namespace {

using namespace std::chrono;

constexpr std::string_view kHeader = "No.,Date,Time,Weight\n";

class ClientTest : public ::testing::Test {
 protected:
  // Replaces the file whole, the way an export lands.
  void write(std::string_view text) {
    const std::string tmp = path + ".tmp";
    std::ofstream(tmp, std::ios::binary) << text;
    std::filesystem::rename(tmp, path);
  }

  // A file of `n` readings, the newest weighing `newest`.
  void writeReadings(int n, double newest) {
    std::string text(kHeader);
    for (int i = 0; i < n; ++i) {
      const year_month_day d{sys_days(2024y / 1 / 1) + days(i)};
      char date[16];
      std::snprintf(date, sizeof date, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                    static_cast<unsigned>(d.day()));
      text += std::to_string(i + 1) + "," + date + ",08:00," + std::to_string(newest + (n - 1 - i)) + "\n";
    }
    write(text);
  }

  std::shared_ptr<Client> client() {
    auto c = Client::New(path, hours(1), [this] { return now; });
    EXPECT_TRUE(c) << c.error().message;
    return c ? *c : nullptr;
  }

  testing::TempDir dir;
  std::string path = dir.path() + "/renpho.csv";
  TimePoint now = sys_days(2024y / 3 / 20);
};

TEST_F(ClientTest, NewExpandsHomeAndRequiresTheFile) {
  writeReadings(1, 180);
  testing::ScopedEnv home("HOME", dir.path() + "/");
  auto expanded = Client::New("~/sub/../renpho.csv", hours(1));
  ASSERT_TRUE(expanded) << expanded.error().message;
  EXPECT_EQ((*expanded)->csvPath(), path);

  auto missing = Client::New("~/absent.csv", hours(1));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "CSV file not found at " + dir.path() + "/absent.csv");

  testing::ScopedEnv noHome("HOME", std::nullopt);
  auto homeless = Client::New("~/renpho.csv", hours(1));
  ASSERT_FALSE(homeless);
  EXPECT_EQ(homeless.error().message.rfind("expanding home directory: ", 0), 0u) << homeless.error().message;
  EXPECT_TRUE(Client::New(path, hours(1)));  // no "~", no home needed
}

TEST_F(ClientTest, CachesForTheLifetimeAndRefreshReadsAtOnce) {
  writeReadings(2, 180);
  auto c = client();
  auto first = c->GetData();
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_EQ((*first)->size(), 2u);

  writeReadings(3, 170);
  now += minutes(59);
  auto cached = c->GetData();
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->get(), first->get());  // the file is not touched

  now += minutes(1);  // exactly one hour old is stale
  auto reloaded = c->GetData();
  ASSERT_TRUE(reloaded);
  EXPECT_EQ((*reloaded)->size(), 3u);

  writeReadings(4, 160);
  auto refreshed = c->refresh();
  ASSERT_TRUE(refreshed);
  EXPECT_EQ((*refreshed)->size(), 4u);
  EXPECT_EQ((*refreshed)->front().weight_lbs, 160);
  // A caller holding an earlier list still sees it whole.
  EXPECT_EQ((*first)->size(), 2u);
  EXPECT_EQ((*first)->front().weight_lbs, 180);
}

TEST_F(ClientTest, FailedReloadsKeepThePreviousList) {
  writeReadings(2, 180);
  auto c = client();
  auto first = c->GetData();
  ASSERT_TRUE(first);

  std::string broken(kHeader);
  broken += "1,2024-03-10,08:00,180\n2,2024-03-11\n";
  write(broken);
  auto failed = c->refresh();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "parsing CSV: reading CSV: record on line 3: wrong number of fields");
  auto still = c->GetData();
  ASSERT_TRUE(still);
  EXPECT_EQ(still->get(), first->get());

  std::filesystem::remove(path);
  auto gone = c->refresh();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "CSV file not found at " + path + " - please export your Renpho data first");
  now += hours(2);  // stale now: every call tries again and reports the failure
  auto stale = c->GetData();
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message, gone.error().message);

  writeReadings(1, 150);
  auto back = c->GetData();
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)->front().weight_lbs, 150);
}

// What is not a regular file is refused at once, before anything is read: a
// FIFO would wait for a writer (and then read as an empty export), a device
// like /dev/zero would never end.
TEST_F(ClientTest, APathThatIsNotARegularFileIsRefusedAtOnce) {
  const std::string fifo = dir.path() + "/fifo.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir.path() + "/folder.csv";
  std::filesystem::create_directory(folder);
  for (const std::string& p : {fifo, folder, std::string("/dev/zero")}) {
    SCOPED_TRACE(p);
    auto c = Client::New(p, hours(1), [this] { return now; });
    ASSERT_TRUE(c) << c.error().message;  // it exists
    auto r = testing::promptly(fifo, [&] { return (*c)->GetData(); });
    ASSERT_FALSE(r) << (*r)->size() << " readings";
    EXPECT_EQ(r.error().message, "parsing CSV: opening file: " + p + " is not a regular file");
  }

  // A link is followed: one to a regular file is read as the file.
  writeReadings(2, 180);
  const std::string link = dir.path() + "/link.csv";
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  auto linked = (*Client::New(link, hours(1)))->GetData();
  ASSERT_TRUE(linked) << linked.error().message;
  EXPECT_EQ((*linked)->size(), 2u);
}

// A file past 256 MiB is refused by its size before it is read (this one is
// sparse: it takes no disk).
TEST_F(ClientTest, AnOversizedFileIsRefusedUnread) {
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, (off_t{256} << 20) + 1), 0);
    ::close(fd);
  }
  auto c = client();
  auto r = c->GetData();
  ASSERT_FALSE(r) << (*r)->size() << " readings";
  EXPECT_EQ(r.error().message, "parsing CSV: opening file: " + path + " is larger than 256 MiB");
}

// Whatever makes a reload fail, the list already held stays: a FIFO in place
// of the export (once read as an empty list when a writer came and went), an
// oversized file, a directory.
TEST_F(ClientTest, EveryFailedReloadKeepsTheList) {
  writeReadings(3, 180);
  auto c = client();
  const auto held = *c->GetData();
  ASSERT_EQ(held->size(), 3u);
  const auto check = [&](const std::string& why) {
    SCOPED_TRACE(why);
    auto r = testing::promptly(path, [&] { return c->refresh(); });
    ASSERT_FALSE(r) << (*r)->size() << " readings";
    EXPECT_NE(r.error().message.find(why), std::string::npos) << r.error().message;
    auto kept = c->GetData();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->get(), held.get());
  };
  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  check("is not a regular file");
  std::filesystem::remove(path);
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, (off_t{300} << 20)), 0);
    ::close(fd);
  }
  check("is larger than 256 MiB");
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  check("is not a regular file");
}

// Readers and reloads at once: every list a reader gets is one whole file.
TEST_F(ClientTest, ConcurrentReadersSeeWholeLists) {
  writeReadings(50, 100);
  auto c = Client::New(path, nanoseconds(1));  // always stale: every GetData reloads
  ASSERT_TRUE(c);
  std::atomic<bool> bad{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        auto data = t == 0 ? (*c)->refresh() : (*c)->GetData();
        if (!data || (*data)->size() != 50 || (*data)->front().weight_lbs != 100) bad = true;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(bad);
}

}  // namespace
}  // namespace fodrik::renpho
