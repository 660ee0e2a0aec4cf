/*
 * Runs the SQLite wrapper against a real database file: opening, binding, stepping, reading
 * columns, sharing connections and closing. The fixture writes the file with plain SQL and then
 * opens it through Database::Open, so each test starts with the same two food rows, for days 8414
 * and 8415, and two ApplicationState rows. Expected counts, sums and texts below are worked out
 * from those rows, so changing the inserts means changing them too. Most tests go through query or
 * queryFirst with a row callback; the others take a statement from prepare, bind it and step it
 * themselves.
 */
#include "database/sqlite.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "database/fixture.h"

namespace fodrik::database {
namespace {

class DatabaseSqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.path() + "/log.db";
    // A fatal failure here makes GoogleTest skip the test body, so no test runs with a null db.
    // Columns the inserts leave out are NULL or take their schema default.
    ASSERT_TRUE(dbtest::writeLogDatabase(path, R"(
      INSERT INTO FoodLogEntries (Date, MealType, Quantity, MeasureName, Calories, Fat, FoodUniqueId)
        VALUES (8414, 0, 1.5, 'cup', 120.5, NULL, x'00ff10'),
               (8415, 2, 2, '', NULL, 3, NULL);
      INSERT INTO ApplicationState (Name, Value) VALUES ('username', 'ann'), ('databaseUserId', 42);
    )"));
    auto opened = Database::Open(path);
    ASSERT_TRUE(opened) << opened.error().message;
    db = *opened;
  }

  dbtest::TempDir dir;
  std::string path;
  // Declared after dir, so it is destroyed before dir.
  std::shared_ptr<Database> db;
};

TEST_F(DatabaseSqliteTest, ColumnReadsTellNullFromValues) {
  struct Got {
    std::optional<std::int64_t> date;
    std::optional<double> quantity, calories, fat;
    std::optional<std::string> measure;
    std::optional<std::vector<std::uint8_t>> food;
  };
  // Got's strings and vectors own their bytes, so the rows can be checked after the query has
  // ended.
  std::vector<Got> rows;
  auto r = db->query(
      "SELECT Date, Quantity, Calories, Fat, MeasureName, FoodUniqueId FROM FoodLogEntries ORDER BY Date", {},
      [&](const Row& row) {
        rows.push_back({row.int64(0), row.real(1), row.real(2), row.real(3), row.text(4), row.blob(5)});
      });
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].date, 8414);
  EXPECT_EQ(rows[0].quantity, 1.5);
  EXPECT_EQ(rows[0].calories, 120.5);
  EXPECT_EQ(rows[0].fat, std::nullopt);
  EXPECT_EQ(rows[0].measure, "cup");
  // The leading zero byte shows that blobs are read by length, not up to a terminator.
  EXPECT_EQ(rows[0].food, (std::vector<std::uint8_t>{0x00, 0xff, 0x10}));
  EXPECT_EQ(rows[1].calories, std::nullopt);
  EXPECT_EQ(rows[1].fat, 3.0);
  EXPECT_EQ(rows[1].measure, "");  // empty text is not NULL
  EXPECT_EQ(rows[1].food, std::nullopt);
}

TEST_F(DatabaseSqliteTest, ParametersAreBoundByType) {
  const std::vector<std::uint8_t> id{0x00, 0xff, 0x10};
  struct Case {
    const char* sql;
    std::vector<Param> params;
    const char* want;  // typeof() and value of the first column, "type:value"
  };
  const std::string text = "it's; DROP TABLE x";
  // In most cases the plain ? is parameter 1 and ?1 names it again, so one bound value supplies
  // both the type and the printed text. NULL goes through quote() because joining NULL with ||
  // would make the whole result NULL. The default string_view has a null data pointer yet must
  // arrive as empty text. In the last case the parameters are numbered 1 to 3, and only the 8414
  // row matches, giving "1:n".
  const Case cases[] = {
      {"SELECT typeof(?) || ':' || ?1", {std::int64_t{7}}, "integer:7"},
      {"SELECT typeof(?) || ':' || ?1", {7}, "integer:7"},
      {"SELECT typeof(?) || ':' || ?1", {2.5}, "real:2.5"},
      {"SELECT typeof(?) || ':' || ?1", {text}, "text:it's; DROP TABLE x"},
      {"SELECT typeof(?) || ':' || quote(?1)", {std::string_view()}, "text:''"},
      {"SELECT typeof(?) || ':' || hex(?1)", {Blob(id)}, "blob:00FF10"},
      {"SELECT typeof(?) || ':' || quote(?1)", {nullptr}, "null:NULL"},
      {"SELECT typeof(?) || ':' || quote(?1)", {std::optional<double>()}, "null:NULL"},
      {"SELECT COUNT(*) || ':' || ? FROM FoodLogEntries WHERE Date = ? AND MealType = ?",
       {"n", 8414, std::int64_t{0}}, "1:n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto st = db->prepare(c.sql);
    ASSERT_TRUE(st) << st.error().message;
    ASSERT_TRUE(st->bindAll(std::span<const Param>(c.params)));
    auto more = st->step();
    // Two checks: the step succeeded, and it produced a row.
    ASSERT_TRUE(more && *more);
    EXPECT_EQ(st->text(0).value_or("<null>"), c.want);
  }
}

TEST_F(DatabaseSqliteTest, ErrorsCarrySqliteMessages) {
  auto noTable = db->query("SELECT * FROM Nope", {}, [](const Row&) {});
  ASSERT_FALSE(noTable);
  EXPECT_EQ(noTable.error().message, "no such table: Nope");

  // Goals exists in the fixture, so the statement compiles and the refusal comes from the write
  // itself.
  auto readOnly = db->query("INSERT INTO Goals (Name, Value) VALUES (?, ?)", {"plan", "x"}, [](const Row&) {});
  ASSERT_FALSE(readOnly);
  EXPECT_EQ(readOnly.error().message, "attempt to write a readonly database");

  auto count = db->query("SELECT ?", {1, 2}, [](const Row&) {});
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().message, "statement takes 1 parameters, got 2");

  // The directory exists and only the file is absent, so an open that created missing files would
  // succeed here.
  auto missing = Database::Open(dir.path() + "/absent.db");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "unable to open database file");
}

TEST_F(DatabaseSqliteTest, CallbackErrorStopsTheQuery) {
  int seen = 0;
  auto r = db->query("SELECT Date FROM FoodLogEntries", {}, [&](const Row&) -> Result<void> {
    ++seen;
    return fail("enough");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "enough");
  // Two rows match, so a count of 1 shows that the error kept the second from being delivered.
  EXPECT_EQ(seen, 1);

  std::optional<std::string> name;
  auto found = db->queryFirst("SELECT Value FROM ApplicationState WHERE Name = ?", {"username"},
                              [&](const Row& row) { name = row.text(0); });
  ASSERT_TRUE(found);
  EXPECT_TRUE(*found);
  EXPECT_EQ(name, "ann");
  // Finding no row is a success holding false, not an error.
  auto none = db->queryFirst("SELECT Value FROM ApplicationState WHERE Name = ?", {"nobody"}, [](const Row&) {});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// More threads than connections, each holding a statement across steps: they
// must queue for a connection, never share one.
TEST_F(DatabaseSqliteTest, ConcurrentQueriesQueueForConnections) {
  constexpr int kThreads = Database::kDefaultConnections * 3;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        std::int64_t sum = 0;
        auto r = db->query("SELECT Date + ? FROM FoodLogEntries ORDER BY Date", {t}, [&](const Row& row) {
          sum += *row.int64(0);
          // Yielding in mid-statement invites other threads to run while this connection is still
          // in use.
          std::this_thread::yield();
        });
        // Each of the two rows adds t once: for t = 2 the sum is 8416 + 8417 = 16833.
        if (!r || sum != 8414 + 8415 + 2 * t) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// A connection keeps its prepared statements; each use of one must still
// start from the first row with only the values given for that use. One
// connection makes every call reuse the same statement.
TEST_F(DatabaseSqliteTest, KeptStatementsStartAfreshOnEachUse) {
  auto opened = Database::Open(path, 1);
  ASSERT_TRUE(opened) << opened.error().message;
  auto& one = **opened;
  constexpr std::string_view kSql = "SELECT Date, ? FROM FoodLogEntries WHERE Date >= ? ORDER BY Date";
  auto dates = [&](std::int64_t from) {
    std::vector<std::int64_t> out;
    auto r = one.query(kSql, {"x", from}, [&](const Row& row) { out.push_back(*row.int64(0)); });
    EXPECT_TRUE(r) << r.error().message;
    return out;
  };
  // Stopped after its first row, then run again from the start.
  std::int64_t first = 0;
  auto found = one.queryFirst(kSql, {"x", 8415}, [&](const Row& row) { first = *row.int64(0); });
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(first, 8415);
  // Both rows must come back: a bound of 8415 left over from the call above would give only one.
  EXPECT_EQ(dates(0), (std::vector<std::int64_t>{8414, 8415}));
  EXPECT_EQ(dates(8415), (std::vector<std::int64_t>{8415}));
  {
    // A value left unbound is NULL, whatever the last use bound.
    auto st = one.prepare(kSql);
    ASSERT_TRUE(st);
    // Parameters count from 1 and columns from 0, so this sets the lower date bound, while
    // isNull(1) reads the column fed by the unbound parameter 1. The bound itself must be set,
    // since a comparison with NULL matches no row.
    ASSERT_TRUE(st->bind(2, 0));
    auto more = st->step();
    ASSERT_TRUE(more && *more);
    EXPECT_TRUE(st->isNull(1));
  }
  // A failed step leaves the statement usable.
  auto bad = one.query("SELECT abs(-9223372036854775807 - ?)", {1}, [](const Row&) {});
  // Binding 1 gives -9223372036854775808, whose absolute value does not fit in 64 bits. Binding 0
  // to the same SQL text below gives 9223372036854775807, which does.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "integer overflow");
  std::int64_t v = 0;
  ASSERT_TRUE(one.queryFirst("SELECT abs(-9223372036854775807 - ?)", {0}, [&](const Row& row) { v = *row.int64(0); }));
  EXPECT_EQ(v, 9223372036854775807);
  // Succeeds because st ended with its block; statements the connection merely keeps do not count
  // as in use.
  EXPECT_TRUE(one.close());
}

TEST_F(DatabaseSqliteTest, CloseRefusesWhileAStatementIsOpen) {
  {
    auto st = db->prepare("SELECT 1");
    ASSERT_TRUE(st);
    auto busy = db->close();
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message, "database is still in use");
  }
  // The refused close left the database open, so closing works once st has gone out of scope.
  ASSERT_TRUE(db->close());
  auto after = db->prepare("SELECT 1");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message, "database is closed");
}

}  // namespace
}  // namespace fodrik::database
