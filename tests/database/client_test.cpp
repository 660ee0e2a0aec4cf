#include "database/client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>

#include "database/fixture.h"
#include "fake_service/fake_service.h"

namespace fodrik::database {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kTTL = 12h;

class DatabaseClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(service.start(), 0);
    gatewayUrl = service.url();
    served = home.path() + "/served.db";
    serve("INSERT INTO FoodLogEntries (Date, MealType, Quantity, MeasureName, Calories) VALUES (8414, 0, 1, 'g', 100);");
  }

  // Writes the file the gateway hands out.
  void serve(std::string_view sql, std::string_view omit = "") {
    ASSERT_TRUE(dbtest::writeLogDatabase(served, sql, omit));
    service.configure({{"gateway", {{"db_path", served}}}});
  }

  std::shared_ptr<Client> newClient(ReauthFunc reauth = {}) {
    auto c = Client::New("start-token", kTTL, std::move(reauth), [this] { return now; }, {.gatewayUrl = gatewayUrl});
    EXPECT_TRUE(c) << c.error().message;
    return c ? *c : nullptr;
  }

  int downloads() const { return service.count("/user/database"); }

  // Authorization header of the n-th download.
  std::string bearer(std::size_t n) const {
    auto reqs = service.requests();
    if (n >= reqs.size()) return "<none>";
    auto it = reqs[n].headers.find("Authorization");
    return it == reqs[n].headers.end() ? "<none>" : it->second;
  }

  static std::int64_t calories(const Database& db) {
    std::int64_t total = -1;
    auto r = db.queryFirst("SELECT SUM(Calories) FROM FoodLogEntries", {},
                           [&](const Row& row) { total = row.int64(0).value_or(0); });
    EXPECT_TRUE(r) << r.error().message;
    return total;
  }

  dbtest::TempDir home;
  dbtest::ScopedEnv homeEnv{"HOME", home.path()};
  fake::FakeService service;
  std::string gatewayUrl;
  std::string served;
  std::chrono::system_clock::time_point now = std::chrono::system_clock::from_time_t(1700000000);
};

TEST_F(DatabaseClientTest, NewCreatesThePrivateAccountDirectoryAndDownloadsNothing) {
  auto client = newClient();
  ASSERT_TRUE(client);
  struct stat st{};
  ASSERT_EQ(::stat((home.path() + "/.fodrik-mcp").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(client->cachePath(), home.path() + "/.fodrik-mcp/cache.db");
  EXPECT_EQ(downloads(), 0);
}

TEST_F(DatabaseClientTest, NewFailures) {
  std::ofstream(home.path() + "/file") << "x";
  struct Case {
    std::optional<std::string> home;
    std::string gatewayUrl;
    std::string want;  // prefix of the error
  };
  const Case cases[] = {
      {std::nullopt, service.url(), "getting home directory: "},
      {"", service.url(), "getting home directory: "},
      {home.path() + "/file", service.url(), "creating config directory: mkdir " + home.path() + "/file: "},
      {home.path(), "http://example.com", "gateway URL: FODRIK_GATEWAY_URL: refusing plain http"},
      {home.path(), "ftp://127.0.0.1", "gateway URL: FODRIK_GATEWAY_URL: unsupported URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    dbtest::ScopedEnv h("HOME", c.home);
    auto client = Client::New("t", kTTL, {}, {}, {.gatewayUrl = c.gatewayUrl});
    ASSERT_FALSE(client);
    EXPECT_TRUE(client.error().message.starts_with(c.want)) << client.error().message;
  }
}

TEST_F(DatabaseClientTest, DownloadRequestIsExact) {
  auto client = newClient();
  ASSERT_TRUE(client->GetData());
  auto reqs = service.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/user/database");
  EXPECT_EQ(r.query, "newschema");
  EXPECT_EQ(r.body, "");
  const std::pair<const char*, const char*> want[] = {
      {"Authorization", "Bearer start-token"},
      {"User-Agent", "Fodrik!/17.6.300.5220 (iOS 26.1; iPhone17,2) fodrik-mcp/1.0"},
      {"Content-Type", "application/octet-stream"},
      {"x-Fodrik-Device-Type", "iPhone"},
      {"x-Fodrik-Version", "17.6.300.5220"},
      {"x-Fodrik-HoursFromGMT", "-8"},
      {"Accept", "*/*"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Cache-Control", "no-cache"},
      {"Accept-Encoding", "gzip, deflate, br"},
  };
  for (const auto& [name, value] : want) {
    SCOPED_TRACE(name);
    EXPECT_EQ(r.headers.count(name), 1u);
    auto it = r.headers.find(name);
    ASSERT_NE(it, r.headers.end());
    EXPECT_EQ(it->second, value);
  }
}

TEST_F(DatabaseClientTest, CopyIsReusedUntilTheTimeToLive) {
  auto client = newClient();
  auto first = client->GetData();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(calories(**first), 100);

  now += kTTL - 1s;
  auto second = client->GetData();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->get(), first->get());
  EXPECT_EQ(downloads(), 1);

  // Exactly the time-to-live is stale.
  now += 1s;
  serve("INSERT INTO FoodLogEntries (Date, MealType, Quantity, MeasureName, Calories) VALUES (8415, 1, 1, 'g', 7);");
  auto third = client->GetData();
  ASSERT_TRUE(third);
  EXPECT_EQ(downloads(), 2);
  EXPECT_EQ(calories(**third), 7);
  // The age restarts from the successful load; refresh() always downloads.
  now += kTTL - 1s;
  ASSERT_TRUE(client->GetData());
  EXPECT_EQ(downloads(), 2);
  ASSERT_TRUE(client->refresh());
  EXPECT_EQ(downloads(), 3);
}

// A process's first call takes the cache.db an earlier process left, while
// it is younger than the time-to-live counted from its download, and valid.
TEST_F(DatabaseClientTest, AFreshCopyLeftByAnEarlierProcessIsUsed) {
  struct Case {
    const char* what;
    std::chrono::seconds age;  // of cache.db when the process starts
    bool garbage;              // cache.db is not a database
    bool refresh;              // the first call is refresh() instead of GetData()
    bool reused;
  };
  const Case cases[] = {
      {"a minute old", 60s, false, false, true},
      {"just before the time-to-live", kTTL - 1s, false, false, true},
      {"at the time-to-live", kTTL, false, false, false},
      {"dated after now", -1s, false, false, false},
      {"not a database", 60s, true, false, false},
      {"refresh always downloads", 60s, false, true, false},
  };
  const std::string cache = home.path() + "/.fodrik-mcp/cache.db";
  ASSERT_TRUE(newClient()->GetData());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.garbage) std::ofstream(cache, std::ios::trunc) << std::string(4096, 'x');
    now = std::chrono::file_clock::to_sys(fs::last_write_time(cache)) + c.age;
    const int before = downloads();
    auto client = newClient();
    auto db = c.refresh ? client->refresh() : client->GetData();
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_EQ(calories(**db), 100);
    EXPECT_EQ(downloads() - before, c.reused ? 0 : 1);
    if (!c.reused) continue;
    // Its age counts from its download, not from this process's start.
    now += kTTL - c.age;
    ASSERT_TRUE(client->GetData());
    EXPECT_EQ(downloads() - before, 1);
  }
}

// The entries saved as deleted belong to the copy cache.db holds: a later
// process on it reads them, and a new download drops them.
TEST_F(DatabaseClientTest, DeletedEntriesGoWithTheCopy) {
  const std::string marks = home.path() + "/.fodrik-mcp/deleted.json";
  auto first = newClient();
  EXPECT_EQ(first->deletedPath(), marks);
  auto copy = first->GetData();
  ASSERT_TRUE(copy) << copy.error().message;
  for (const char* id : {"B", "A", "B"}) ASSERT_TRUE(first->addDeleted(id, first->downloadsBegun()));
  EXPECT_EQ(first->deletedOn(**copy), (std::vector<std::string>{"A", "B"}));
  struct stat st{};
  ASSERT_EQ(::stat(marks.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  now = std::chrono::file_clock::to_sys(fs::last_write_time(first->cachePath())) + 1h;
  auto later = newClient();
  auto same = later->GetData();
  ASSERT_TRUE(same);
  EXPECT_EQ(later->deletedOn(**same), (std::vector<std::string>{"A", "B"}));

  auto fresh = later->refresh();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(downloads(), 2);
  EXPECT_FALSE(fs::exists(marks));
  EXPECT_EQ(later->deletedOn(**fresh), std::vector<std::string>{});
  // Neither a deletion confirmed before the new download began nor a process
  // that has not seen it saves anything for the copy cache.db holds now.
  ASSERT_TRUE(later->addDeleted("C", later->downloadOf(**same)));
  ASSERT_TRUE(first->addDeleted("D", first->downloadsBegun()));
  EXPECT_FALSE(fs::exists(marks));
  EXPECT_EQ(later->deletedOn(**same), std::vector<std::string>{});

  // A file written for another copy says nothing; a damaged one is an error
  // and is replaced by the next save.
  std::ofstream(marks) << R"({"copy":"1:2:3:4.000000000","entries":["X"]})";
  EXPECT_EQ(later->deletedOn(**fresh), std::vector<std::string>{});
  std::ofstream(marks, std::ios::trunc) << "{";
  auto damaged = later->deletedOn(**fresh);
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().message.starts_with("reading " + marks + ": invalid JSON at byte 1"))
      << damaged.error().message;
  ASSERT_TRUE(later->addDeleted("E", later->downloadsBegun()));
  EXPECT_EQ(later->deletedOn(**fresh), std::vector<std::string>{"E"});
}

// A download may predate the deletions confirmed after it began: it takes
// them over, in memory and in the file a later process reads. One begun
// after them takes none.
TEST_F(DatabaseClientTest, ADownloadTakesOverTheDeletionsConfirmedAfterItBegan) {
  const std::string marks = home.path() + "/.fodrik-mcp/deleted.json";
  auto client = newClient();
  auto first = client->GetData();
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(client->addDeleted("BEFORE", client->downloadsBegun()));

  service.configure({{"gateway", {{"delay_ms", 300}}}});
  Result<std::shared_ptr<const Database>> second = fail("not run");
  std::thread refresh([&] { second = client->refresh(); });
  for (int i = 0; i < 2000 && client->downloadsBegun() < 2; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(client->addDeleted("DURING", client->downloadsBegun()));
  refresh.join();
  ASSERT_TRUE(second) << second.error().message;
  ASSERT_TRUE(client->addDeleted("AFTER", client->downloadsBegun()));
  EXPECT_EQ(client->deletedOn(**second), (std::vector<std::string>{"AFTER", "DURING"}));
  EXPECT_EQ(client->downloadOf(**first), 1u);
  EXPECT_EQ(client->downloadOf(**second), 2u);
  EXPECT_EQ(client->oldestDownloadHeld(), 1u) << "the first copy is still held";
  *first = nullptr;
  EXPECT_EQ(client->oldestDownloadHeld(), 2u);

  now = std::chrono::file_clock::to_sys(fs::last_write_time(client->cachePath())) + 1h;
  auto later = newClient();
  auto same = later->GetData();
  ASSERT_TRUE(same);
  EXPECT_EQ(downloads(), 2);
  EXPECT_EQ(later->deletedOn(**same), (std::vector<std::string>{"AFTER", "DURING"}));

  service.configure({{"gateway", {{"delay_ms", 0}}}});
  auto third = client->refresh();
  ASSERT_TRUE(third);
  EXPECT_EQ(client->deletedOn(**third), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(marks));
}

TEST_F(DatabaseClientTest, RefusedTokenIsReplacedOnce) {
  for (int refusal : {401, 403}) {
    SCOPED_TRACE(refusal);
    service.clearRequests();
    service.configure({{"gateway", {{"statuses", {refusal, 200}}}}});
    int calls = 0;
    auto client = newClient([&]() -> Result<std::string> {
      ++calls;
      return "new-token";
    });
    auto db = client->GetData();
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(downloads(), 2);
    EXPECT_EQ(bearer(0), "Bearer start-token");
    EXPECT_EQ(bearer(1), "Bearer new-token");
    // The new token stays for later downloads.
    ASSERT_TRUE(client->refresh());
    EXPECT_EQ(bearer(2), "Bearer new-token");
    EXPECT_EQ(calls, 1);
  }
}

TEST_F(DatabaseClientTest, RefusalsAndFailures) {
  fake::FakeService down;
  ASSERT_GT(down.start(), 0);
  const std::string downUrl = down.url();
  down.stop();

  struct Case {
    std::string name;
    std::vector<int> statuses;
    bool withCallback;
    bool callbackFails;
    std::string url;  // "" for the running fake
    std::string want;
    int downloads;
    int calls;
  };
  const Case cases[] = {
      {"401 without callback", {401}, false, false, "", "fetching database: unexpected status: 401", 1, 0},
      {"403 twice", {403, 403}, true, false, "", "fetching database after re-auth: unexpected status: 403", 2, 1},
      {"401 then 500", {401, 500}, true, false, "", "fetching database after re-auth: unexpected status: 500", 2, 1},
      {"callback fails", {401}, true, true, "",
       "fetching database: unexpected status: 401 (re-auth also failed: login failed: bad password)", 1, 1},
      {"500", {500}, true, false, "", "fetching database: unexpected status: 500", 1, 0},
      {"no answer", {}, true, false, downUrl, "fetching database: making request: Post \"" + downUrl, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.clearRequests();
    service.configure({{"gateway", {{"statuses", c.statuses}}}});
    const std::string servedBy = gatewayUrl;
    if (!c.url.empty()) gatewayUrl = c.url;
    int calls = 0;
    ReauthFunc reauth;
    if (c.withCallback) {
      reauth = [&, fails = c.callbackFails]() -> Result<std::string> {
        ++calls;
        if (fails) return fail("login failed: bad password");
        return "second-token";
      };
    }
    auto client = newClient(reauth);
    gatewayUrl = servedBy;
    auto db = client->GetData();
    ASSERT_FALSE(db);
    EXPECT_TRUE(db.error().message.starts_with(c.want)) << db.error().message;
    EXPECT_EQ(downloads(), c.downloads);
    EXPECT_EQ(calls, c.calls);
    // The token obtained before a second refusal stays.
    if (c.calls == 1 && !c.callbackFails) {
      service.configure({{"gateway", {{"statuses", {200}}}}});
      ASSERT_TRUE(client->GetData());
      EXPECT_EQ(bearer(std::size_t(c.downloads)), "Bearer second-token");
    }
  }
  // Nothing half-written is left behind.
  for (const auto& e : fs::directory_iterator(home.path() + "/.fodrik-mcp"))
    EXPECT_EQ(e.path().filename(), "cache.db") << e.path();
}

TEST_F(DatabaseClientTest, BadFilesAreRefusedAndLeaveNoHandle) {
  struct Case {
    std::string name;
    std::optional<std::string> body;  // served instead of a fixture
    std::string omit;
    std::string want;
  };
  const Case cases[] = {
      {"empty body", "", "", "schema validation failed: missing table: FoodLogEntries"},
      {"garbage", std::string(4096, 'x'), "",
       "schema validation failed: checking table FoodLogEntries: file is not a database"},
      {"gzip", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8) + std::string(600, '\0'), "",
       "schema validation failed: checking table FoodLogEntries: file is not a database"},
      {"no EntryOrder", std::nullopt, "FoodLogEntries.EntryOrder",
       "schema validation failed: missing column FoodLogEntries.EntryOrder"},
      {"no Date", std::nullopt, "FoodLogEntries.Date", "schema validation failed: missing column FoodLogEntries.Date"},
      {"no ActiveFoods", std::nullopt, "ActiveFoods", "schema validation failed: missing table: ActiveFoods"},
      {"no weights", std::nullopt, "RecordedWeights", "schema validation failed: missing table: RecordedWeights"},
      {"no exercise Deleted", std::nullopt, "ExerciseLogEntries.Deleted",
       "schema validation failed: missing column ExerciseLogEntries.Deleted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.clearRequests();
    serve("", c.omit);
    service.configure({{"gateway", {{"body", c.body ? nlohmann::json(*c.body) : nlohmann::json()}}}});
    auto client = newClient();
    auto db = client->GetData();
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message, c.want);
    // No handle: the next call downloads again at once.
    ASSERT_FALSE(client->GetData());
    EXPECT_EQ(downloads(), 2);
  }
  // Extra tables and columns, and a missing UniqueId/BaseUnits, are fine.
  service.configure({{"gateway", {{"body", nullptr}}}});
  serve("CREATE TABLE Extra (x); ALTER TABLE ActiveFoods ADD COLUMN More TEXT;", "FoodLogEntries.BaseUnits");
  auto db = newClient()->GetData();
  EXPECT_TRUE(db) << db.error().message;
}

TEST_F(DatabaseClientTest, FailedRefreshDropsTheHandleButNotTheCopyInUse) {
  auto client = newClient();
  auto old = client->GetData();
  ASSERT_TRUE(old);

  service.configure({{"gateway", {{"status", 500}}}});
  auto failed = client->refresh();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "fetching database: unexpected status: 500");
  EXPECT_EQ(calories(**old), 100);  // a caller holding the old copy goes on

  // Fresh by the clock, but there is no handle, so the next call downloads.
  service.configure({{"gateway", {{"status", 200}}}});
  ASSERT_TRUE(client->GetData());
  EXPECT_EQ(downloads(), 3);
}

// The copy is indexed before it replaces cache.db, and the served file is
// left as it was.
TEST_F(DatabaseClientTest, CachedCopyCarriesTheDateIndex) {
  const auto servedSize = fs::file_size(served);
  auto client = newClient();
  auto db = client->GetData();
  ASSERT_TRUE(db) << db.error().message;
  std::string index;
  auto found = (*db)->queryFirst("SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ?",
                                 {"FoodLogEntries"}, [&](const Row& r) { index = r.text(0).value_or(""); });
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_NE(index.find("(Date, Deleted)"), std::string::npos) << index;
  EXPECT_EQ(calories(**db), 100);
  EXPECT_EQ(fs::file_size(served), servedSize);
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(home.path() + "/.fodrik-mcp")) files.push_back(e.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{"cache.db"});
}

// A download the validation refuses must not cost the last good copy: it is
// checked before it takes cache.db's place, and then thrown away.
TEST_F(DatabaseClientTest, RefusedDownloadKeepsTheGoodCache) {
  auto client = newClient();
  ASSERT_TRUE(client->GetData());
  const std::string good = [&] {
    std::ifstream in(client->cachePath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();

  struct Case {
    std::string name;
    std::optional<std::string> body;
    std::string omit;
    std::string want;
  };
  const Case cases[] = {
      {"empty body", "", "", "schema validation failed: missing table: FoodLogEntries"},
      {"garbage", std::string(4096, 'x'), "",
       "schema validation failed: checking table FoodLogEntries: file is not a database"},
      {"gzip", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8) + std::string(600, '\0'), "",
       "schema validation failed: checking table FoodLogEntries: file is not a database"},
      {"no EntryOrder", std::nullopt, "FoodLogEntries.EntryOrder",
       "schema validation failed: missing column FoodLogEntries.EntryOrder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve("", c.omit);
    service.configure({{"gateway", {{"body", c.body ? nlohmann::json(*c.body) : nlohmann::json()}}}});
    auto db = client->refresh();
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message, c.want);
    std::ifstream in(client->cachePath(), std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == good) << "cache.db was replaced";
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(home.path() + "/.fodrik-mcp")) files.push_back(e.path().filename());
    EXPECT_EQ(files, std::vector<std::string>{"cache.db"});
  }
  // The kept file is still a whole, readable log.
  auto kept = Database::Open(client->cachePath());
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(calories(**kept), 100);
}

// A cut download must neither replace cache.db nor leave a temporary file.
TEST_F(DatabaseClientTest, InterruptedDownloadKeepsThePreviousFile) {
  auto client = newClient();
  ASSERT_TRUE(client->GetData());
  const auto before = fs::file_size(client->cachePath());

  serve(R"(WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s WHERE x < 1000)
           INSERT INTO Goals (Name, Value) SELECT 'k' || x, 'v' FROM s;)");
  service.configure({{"gateway", {{"cut_after", 100}}}});
  auto db = client->refresh();
  ASSERT_FALSE(db);
  EXPECT_TRUE(db.error().message.starts_with("fetching database: making request: ")) << db.error().message;
  EXPECT_EQ(fs::file_size(client->cachePath()), before);
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(home.path() + "/.fodrik-mcp")) files.push_back(e.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{"cache.db"});
}

// Queries started on the old copy finish on it, even mid-statement, and new
// statements on the old handle still read the old file.
TEST_F(DatabaseClientTest, RefreshDoesNotPullTheCopyFromUnderAQuery) {
  serve(R"(INSERT INTO FoodLogEntries (Date, MealType, Quantity, MeasureName, Calories)
           VALUES (1, 0, 1, 'g', 1), (2, 0, 1, 'g', 2), (3, 0, 1, 'g', 3);)");
  auto client = newClient();
  auto old = client->GetData();
  ASSERT_TRUE(old);
  auto st = (*old)->prepare("SELECT Calories FROM FoodLogEntries ORDER BY Date");
  ASSERT_TRUE(st);
  auto more = st->step();
  ASSERT_TRUE(more && *more);
  std::int64_t sum = *st->int64(0);

  serve("INSERT INTO FoodLogEntries (Date, MealType, Quantity, MeasureName, Calories) VALUES (9, 0, 1, 'g', 1000);");
  auto fresh = client->refresh();
  ASSERT_TRUE(fresh) << fresh.error().message;
  EXPECT_NE(fresh->get(), old->get());

  while ((more = st->step()) && *more) sum += *st->int64(0);
  ASSERT_TRUE(more) << more.error().message;
  EXPECT_EQ(sum, 6);
  EXPECT_EQ(calories(**old), 6);
  EXPECT_EQ(calories(**fresh), 1000);
}

TEST_F(DatabaseClientTest, CloseDropsTheHandle) {
  auto client = newClient();
  ASSERT_TRUE(client->Close());  // nothing open
  auto held = client->GetData();
  ASSERT_TRUE(held);
  ASSERT_TRUE(client->Close());
  EXPECT_EQ(calories(**held), 100);  // closes only when its last user is done
  held->reset();
  ASSERT_TRUE(client->GetData());
  EXPECT_EQ(downloads(), 2);
  ASSERT_TRUE(client->Close());
}

// Calls that found the copy stale each download in turn; calls running
// alongside a refresh always get a usable handle.
TEST_F(DatabaseClientTest, ConcurrentCalls) {
  // Once armed, the clock holds the next two freshness tests until both are
  // under way, so both callers see the stale copy.
  std::latch bothTesting(2);
  std::atomic<bool> armed{false};
  std::atomic<int> held{0};
  auto made = Client::New(
      "start-token", kTTL, {},
      [&] {
        if (armed && held.fetch_add(1) < 2) bothTesting.arrive_and_wait();
        return now;
      },
      {.gatewayUrl = gatewayUrl});
  ASSERT_TRUE(made) << made.error().message;
  auto client = *made;
  ASSERT_TRUE(client->GetData());
  now += kTTL;
  armed = true;
  {
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 2; ++i) threads.emplace_back([&] { ok += client->GetData().has_value(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 2);
    EXPECT_EQ(downloads(), 3);
  }
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0}, queries{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 6; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        auto db = client->GetData();
        if (!db || calories(**db) != 100) ++failures;
        ++queries;
      }
    });
  }
  for (int i = 0; i < 5; ++i) {
    auto r = client->refresh();
    EXPECT_TRUE(r) << r.error().message;
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(queries.load(), 0);
}

}  // namespace
}  // namespace fodrik::database
