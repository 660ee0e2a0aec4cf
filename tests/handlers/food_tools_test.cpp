// The food-log editing tools and the remote search through the framing, on a
// small log served by the fake gateway and a fake web host that records what
// the service would be told.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "database/client.h"
#include "database/dates.h"
#include "database/fixture.h"
#include "database/logged_entries.h"
#include "handlers/food_delete.h"
#include "handlers/food_entry.h"
#include "fake_service/fake_service.h"
#include "gwtrpc/client.h"
#include "handlers/handlers.h"
#include "main/tools.h"
#include "server/server.h"

namespace fodrik::handlers {
namespace {

using record::Json;
using Status = server::CallOutcome::Status;

// Day 8474 is 2024-03-15 in the zone of these tests (UTC+1).
constexpr const char* kZone = "CET-1";

// The rows are set up so that wrong lookups show. Coffee Cake has EntryOrder 0 and Coffee 1, so a
// search that took the first partial match for "coffee" would pick the cake. MealType 7 is none of
// the named meals and reads back as Other. The fourth entry has Deleted 1 and must not appear in
// the day. BaseUnits with a Quantity of 1 gives the grams an update falls back on, such as 200 for
// the tea of day 8475.
constexpr const char* kLog = R"(
INSERT INTO ApplicationState (Name, Value) VALUES ('databaseUserId', 4242), ('username', 'ann@example.com');
INSERT INTO ActiveFoods (UniqueId, Name) VALUES
  (X'C0000000000000000000000000000001', 'Coffee Cake'),
  (X'C0000000000000000000000000000002', 'Coffee'),
  (X'C0000000000000000000000000000003', 'Tea');
INSERT INTO FoodLogEntries (Date, MealType, Quantity, MeasureName, Calories, Fat, Protein, Carbohydrates,
                            FoodUniqueId, Deleted, EntryOrder, UniqueId, BaseUnits) VALUES
  (8474, 0, 1, 'slice', 420, 20, 5, 50, X'C0000000000000000000000000000001', 0, 0, X'E0000000000000000000000000000001', 120),
  (8474, 0, 1, 'cup', 5, 0, 0.3, 0, X'C0000000000000000000000000000002', 0, 1, X'E0000000000000000000000000000002', 240),
  (8474, 7, 1, 'cup', 2, 0, 0, 0, X'C0000000000000000000000000000003', 0, 0, X'E0000000000000000000000000000003', 250),
  (8474, 1, 1, 'cup', 9, 0, 0, 0, X'C0000000000000000000000000000002', 1, 2, X'E0000000000000000000000000000009', 240);
INSERT INTO ActiveFoods (UniqueId, Name) VALUES (X'C000000000000000000000000000000A', NULL);
-- 2024-03-16: entries whose food is missing in each way the log can show it
-- (no identifier, one of 8 bytes, one with no ActiveFoods row, one whose row
-- has no name), and a tea with every nutrient stored.
INSERT INTO FoodLogEntries (Date, MealType, Quantity, MeasureName, Calories, Fat, Protein, Carbohydrates,
                            SaturatedFat, Cholesterol, Sodium, Fiber, Sugars, FoodUniqueId, Deleted, EntryOrder,
                            UniqueId, BaseUnits) VALUES
  (8475, 2, 1, 'g', 50, 1, 1, 1, 0, 0, 0, 0, 0, NULL, 0, 0, X'E0000000000000000000000000000004', 100),
  (8475, 2, 1, 'g', 50, 1, 1, 1, 0, 0, 0, 0, 0, X'C000000000000002', 0, 1, X'E0000000000000000000000000000005', 100),
  (8475, 2, 1, 'g', 50, 1, 1, 1, 0, 0, 0, 0, 0, X'C0000000000000000000000000000009', 0, 2,
   X'E0000000000000000000000000000006', 100),
  (8475, 2, 1, 'g', 50, 1, 1, 1, 0, 0, 0, 0, 0, X'C000000000000000000000000000000A', 0, 3,
   X'E0000000000000000000000000000007', 100),
  (8475, 1, 1, 'cup', 100, 3, 4, 5, 1.5, 12, 80, 2, 9, X'C0000000000000000000000000000003', 0, 4,
   X'E0000000000000000000000000000008', 200);
)";

// GoogleTest builds a new fixture for each test, so every test has its own directory, service,
// handler and memory of deleted entries. A deletion made in one test can't hide an entry from the
// next.
class FoodTools : public ::testing::Test {
 protected:
  // The order matters: the service must be running before its url() is handed to the clients, and
  // the database file must be written and named to the service before it can be served. A failed
  // ASSERT leaves SetUp early, with the handler possibly still null.
  void SetUp() override {
    ASSERT_GT(service.start(), 0);
    path = dir.path() + "/served.db";
    ASSERT_TRUE(dbtest::writeLogDatabase(path, kLog));
    service.configure({{"gateway", {{"db_path", path}}}});
    // This is a local, so HOME points at the temporary directory just until SetUp returns. That
    // covers building both clients, and keeps what they look up under HOME then away from the real
    // home directory.
    dbtest::ScopedEnv home("HOME", dir.path());
    auto db = database::Client::New("tok", std::chrono::hours(12), nullptr, {}, {.gatewayUrl = service.url()});
    ASSERT_TRUE(db) << db.error().message;
    // The 300 ms timeout is short so that the time-out test can exceed it with a reply delayed by
    // 1000 ms, without a long wait.
    auto gwt = gwtrpc::Client::New(std::make_shared<SharedToken>("tok"),
                                   {.webUrl = service.url(), .timeout = std::chrono::milliseconds(300)});
    ASSERT_TRUE(gwt) << gwt.error().message;
    // The clock reads the fixture's now on each call instead of a copy taken here. Capturing this
    // is sound because the fixture owns the handler and so outlives it.
    handler = std::make_unique<Handler>(Handler{.gwt = *gwt, .db = *db, .clock = [this] { return now; }});
    server::Server srv({.name = "test", .version = "0"});
    ASSERT_TRUE(app::registerTools(srv, *handler));
    // The server is a local of SetUp, so its tools are copied into the fixture to stay callable
    // afterwards. They still act on *handler, which therefore has to live as long as the map is
    // used.
    for (const auto& t : srv.tools()) tools.emplace(t.name, t);
  }

  // A tool name that was not registered makes at() throw std::out_of_range, so a misspelt or
  // missing tool fails the test instead of adding an empty one to the map.
  server::CallOutcome call(const std::string& tool, const Json& args) { return tools.at(tool).call(args, {}); }
  // A wrong status is recorded without stopping the test, and a null Json is returned. Looking up
  // a key in that null value gives null, so later comparisons fail as well but nothing tries to
  // parse an error text as JSON.
  Json ok(const std::string& tool, const Json& args) {
    auto out = call(tool, args);
    EXPECT_EQ(out.status, Status::Result) << tool << " " << args.dump() << ": " << out.text;
    return out.status == Status::Result ? Json::parse(out.text) : Json();
  }
  // The text is returned whatever the status was, so when a call succeeds unexpectedly the
  // caller's comparison also prints what came back.
  std::string toolError(const std::string& tool, const Json& args) {
    auto out = call(tool, args);
    EXPECT_EQ(out.status, Status::ToolError) << tool << " " << args.dump() << ": " << out.text;
    return out.text;
  }
  // Bodies sent to the web host, in order.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    // One fake service plays both the gateway and the web host, so its record can hold downloads
    // too. Filtering by path keeps the counts in the tests to saves, deletes and searches.
    for (const auto& r : service.requests())
      if (r.path == "/web/service") out.push_back(r.body);
    return out;
  }
  // The value a save request carries under nutrient key `key`
  // ("|24|<key>|25|<value>|"); each nutrient appears under one or more keys.
  static std::string nutrient(const std::string& body, int key) {
    const std::string at = "|24|" + std::to_string(key) + "|25|";
    auto p = body.find(at);
    if (p == std::string::npos) return "<none>";
    p += at.size();
    return body.substr(p, body.find('|', p) - p);
  }
  // Looking at the first 400 characters alone keeps text further on in the body from being taken
  // for the method, and the bars rule out longer names that contain one of these. A shorter body
  // is searched whole.
  static std::string method(const std::string& body) {
    auto fields = body.substr(0, 400);
    for (const char* m : {"updateFoodLogEntry", "deleteFoodLogEntry", "searchFoods"})
      if (fields.find(std::string("|") + m + "|") != std::string::npos) return m;
    return "?";
  }

  // This has to stay the first member. Members are initialised in order of declaration, and now,
  // the last one, calls LocalMidnight, which depends on TZ being set already.
  dbtest::ScopedEnv tz{"TZ", kZone};
  dbtest::TempDir dir;
  std::string path;
  fake::FakeService service;
  // Members are destroyed in reverse order, so the tools go before the handler they call, and the
  // handler goes before the service and the directory it was set up with.
  std::unique_ptr<Handler> handler;
  std::map<std::string, server::Tool> tools;
  // Noon local time is well away from midnight on both sides, so a call without a date means
  // 2024-03-15 in local time and in UTC (11:00) alike.
  TimePoint now = LocalMidnight(*database::ParseDate("2024-03-15")) + std::chrono::hours(12);
};

// A complete, valid set of arguments that the tests vary through with(). The calories are 150.4 so
// that the messages show the rounding to 150.
const Json kOats = {{"meal_type", "breakfast"}, {"food_unique_id", "c0000000000000000000000000000002"},
                    {"food_name", "Oats"},      {"grams", 40},
                    {"calories", 150.4},        {"date", "2024-01-15"}};

// merge_patch follows JSON Merge Patch: a key in changes replaces the one in base, and a null
// value removes it. So {"date", nullptr} yields a call with no date at all. base is taken by
// value, which leaves the shared constants unchanged.
Json with(Json base, const Json& changes) {
  base.merge_patch(changes);
  return base;
}

TEST_F(FoodTools, AddChecksItsArgumentsInOrderBeforeSendingAnything) {
  struct Case {
    Json changes;
    std::string message;
  };
  // The messages are prefixes, because some errors go on with details. The third case breaks two
  // rules at once, an empty identifier and 0 grams, and expects the complaint about the
  // identifier: that is what pins the order of those two checks. The "oats" and trailing "z" cases
  // cover a wrong length and a non-hexadecimal digit of the right length.
  const std::vector<Case> cases = {
      {{{"date", "2024-1-5"}}, "invalid date format, use YYYY-MM-DD: "},
      {{{"meal_type", "supper"}}, "invalid meal type: supper (use breakfast, lunch, dinner, or snacks)"},
      {{{"food_unique_id", ""}, {"grams", 0}}, "food_unique_id is required"},
      {{{"food_unique_id", "oats"}}, "invalid food_unique_id \"oats\": want 32 hexadecimal digits (dashes allowed)"},
      {{{"food_unique_id", "c000000000000000000000000000000z"}}, "invalid food_unique_id "},
      {{{"food_name", ""}}, "food_name is required"},
      {{{"grams", 0}}, "grams must be positive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.changes.dump());
    EXPECT_TRUE(toolError("add_food_entry", with(kOats, c.changes)).starts_with(c.message));
  }
  // Checked once after the loop: none of the refused calls may have reached the web host.
  EXPECT_TRUE(sent().empty());
}

TEST_F(FoodTools, AddPreviewSendsNothingAndAddSendsOneSave) {
  Json preview = ok("add_food_entry", with(kOats, {{"preview", true}}));
  EXPECT_EQ(preview["message"],
            "PREVIEW: Would add Oats (40g, 150 cal) to breakfast on 2024-01-15. Set preview=false to execute.");
  // A preview is a normal result and not a tool error, so success false is what tells the caller
  // that nothing was saved.
  EXPECT_EQ(preview["success"], false);
  EXPECT_TRUE(sent().empty());

  // The null removes the date from kOats, so the day comes from the fixture's clock: 2024-03-15.
  // The meal name is echoed as the caller wrote it, and the singular "Snack" is accepted too.
  Json added = ok("add_food_entry", with(kOats, {{"meal_type", "Snack"}, {"date", nullptr}}));
  EXPECT_EQ(added["message"],
            "Added Oats (40g, 150 cal) to Snack on 2024-03-15. The log tools show this change after "
            "refresh_database.");
  EXPECT_EQ(added["meal_type"], "Snack");
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(method(sent()[0]), "updateFoodLogEntry");
  EXPECT_NE(sent()[0].find("/4281239478|ann|com."), std::string::npos) << "user name cut before @";

  // From here on the host answers with an exception reply. The tool has to turn that into an error
  // which keeps the host's text, so the caller doesn't take the entry for saved.
  service.configure({{"web", {{"reply", "//EX[1,[\"x\"],0,7]"}}}});
  EXPECT_EQ(toolError("add_food_entry", kOats),
            "failed to add food entry: update food entry failed: GWT-RPC error: //EX[1,[\"x\"],0,7]");
}

// The date token is the calendar date at 00:00 UTC and the day number counts
// from 2001-01-01 (east of UTC here), for dates past the clock's range too.
TEST_F(FoodTools, AddSendsTheDateItWasGiven) {
  // Worked for 2024-01-15: 1705276800000 ms is 19737 days of 86400000 ms since 1970, and
  // 2001-01-01 is day 11323, which leaves 8414. Midnight in the test zone would be 3600000 ms less
  // and fall on the previous UTC day, so using local time would be caught. Likewise 3000-01-01 is
  // 376200 - 11323 = 364877.
  struct Case {
    const char* date;
    std::int64_t millis;
    const char* dayNumber;
  };
  for (const Case& c :
       {Case{"2024-01-15", 1'705'276'800'000, "|8414|"}, Case{"3000-01-01", 32'503'680'000'000, "|364877|"}}) {
    SCOPED_TRACE(c.date);
    // Each round reads sent()[0], so the request of the round before has to be dropped first.
    service.clearRequests();
    ok("add_food_entry", with(kOats, {{"date", c.date}}));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_NE(sent()[0].find("|" + gwtrpc::encodeGWTLong(c.millis) + "|"), std::string::npos);
    EXPECT_NE(sent()[0].find(c.dayNumber), std::string::npos);
  }
}

TEST_F(FoodTools, TimeOutIsAToolErrorAndNotRetried) {
  // The delay of 1000 ms is well over the client's timeout of 300 ms, so the call gives up while
  // the host is still holding its reply.
  service.configure({{"web", {{"delay_ms", 1000}}}});
  const std::string err = toolError("add_food_entry", kOats);
  EXPECT_TRUE(err.starts_with("failed to add food entry: update food entry failed: making request: ")) << err;
  // Waiting beyond the host's delay gives a retry time to show up before the requests are counted.
  // A repeated save could add the food twice, since the first may have been carried out even
  // though its reply came too late.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(FoodTools, UpdateByNumberKeepsItsOldBehaviour) {
  EXPECT_EQ(toolError("update_food_entry", {{"food_name", "Oats"}}), "entry_id is required");
  // With a number there is no lookup in the log: a meal left out reads back as "unknown" instead
  // of a stored one, and one save goes out with no delete after it.
  Json r = ok("update_food_entry", {{"entry_id", 12}, {"food_name", "Oats"}, {"grams", 40}, {"calories", 150}});
  EXPECT_EQ(r["meal_type"], "unknown");
  EXPECT_EQ(r["message"],
            "Updated entry 12: Oats (40g, 150 cal). The log tools show this change after refresh_database.");
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(method(sent()[0]), "updateFoodLogEntry");
}

TEST_F(FoodTools, UpdateByUUIDSavesTheNewValuesThenDeletesTheOldEntry) {
  // The identifier is given in lower case to show that case doesn't matter. Plans and results name
  // it in upper case, while the "already deleted" error at the end repeats the caller's spelling.
  const Json args = {{"entry_uuid", "e0000000000000000000000000000002"}, {"grams", 480}, {"calories", 10}};
  Json preview = ok("update_food_entry", with(args, {{"preview", true}}));
  EXPECT_EQ(preview["message"],
            "PREVIEW: Would update entry E0000000000000000000000000000002: Coffee (480g, 10 cal) on 2024-03-15 - "
            "first save it as a new entry, then delete the old one (Coffee, 5 cal). Set preview=false to execute.");
  EXPECT_TRUE(sent().empty());

  // The new entry is saved before the old one is deleted. If the second request fails, the log
  // holds the food twice, which the caller can put right; the other order could lose the entry
  // altogether.
  Json r = ok("update_food_entry", args);
  EXPECT_EQ(r["meal_type"], "Breakfast") << "left out: the stored meal";
  EXPECT_EQ(r["protein_g"], 0.3) << "left out: the stored value";
  EXPECT_EQ(r["food_unique_id"], "c0000000000000000000000000000002");
  const auto bodies = sent();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(method(bodies[0]), "updateFoodLogEntry");
  EXPECT_EQ(method(bodies[1]), "deleteFoodLogEntry");
  // The delete names the old entry: E0 00 .. 02 as signed bytes at the end.
  EXPECT_TRUE(bodies[1].ends_with("|-32|0|0|0|0|0|0|0|0|0|0|0|0|0|0|2|")) << bodies[1];
  // Its day and meal are the stored ones: day 8474, breakfast.
  EXPECT_NE(bodies[0].find("|8474|1|0|-1|-1|0|0|0|20|0|"), std::string::npos) << bodies[0];

  // The old entry is gone for these tools now.
  EXPECT_TRUE(toolError("update_food_entry", args)
                  .starts_with("entry with UUID e0000000000000000000000000000002 was already deleted"));
}

TEST_F(FoodTools, UpdateByUUIDSaysBothExistWhenTheDeleteFails) {
  // The listed replies are used up in order: the save is accepted and the delete is refused. Later
  // requests get the default reply, so the delete further down succeeds.
  service.configure({{"web", {{"replies", {{{"body", "//OK[1,[],0,7]"}}, {{"body", "//EX[9]"}}}}}}});
  EXPECT_EQ(toolError("update_food_entry", {{"entry_uuid", "E0000000000000000000000000000002"}, {"grams", 480}}),
            "failed to update food entry: the new entry was saved but the old entry E0000000000000000000000000000002 "
            "could not be deleted, so both now exist: delete food entry failed: GWT-RPC error: //EX[9]");
  // The third request can go out because the failed delete released its claim. Had the claim
  // stayed, the tool would call the entry already deleted and the caller could not remove the
  // duplicate.
  EXPECT_EQ(sent().size(), 2u);
  // The old entry is still there, and still free to delete.
  ok("delete_food_entry", {{"entry_uuid", "E0000000000000000000000000000002"}});
  EXPECT_EQ(sent().size(), 3u);
}

// A call claims its entry before sending and lets it go when the request
// fails; a preview claims nothing.
TEST_F(FoodTools, AFailedRequestLeavesTheEntryFreeAndAPreviewClaimsNothing) {
  // all() lists pending claims as well as confirmed deletions, so an empty list means nothing is
  // held. If the database can't be had, the placeholder keeps that failure from passing as an
  // empty list.
  const auto remembered = [this] {
    auto db = handler->db->GetData();
    return db ? handler->deleted->all(*db) : std::vector<std::string>{"<no database>"};
  };
  // The first reply fails the save of the update. The update then stops without sending its
  // delete, so the second reply is left for the delete call that follows.
  service.configure({{"web", {{"replies", {{{"body", "//EX[8]"}}, {{"body", "//EX[9]"}}}}}}});
  EXPECT_EQ(toolError("update_food_entry", {{"entry_uuid", "E0000000000000000000000000000002"}, {"grams", 480}}),
            "failed to update food entry: update food entry failed: GWT-RPC error: //EX[8]");
  EXPECT_EQ(toolError("delete_food_entry", {{"date", "2024-03-15"}, {"food_name", "Coffee"}}),
            "server rejected delete request for 'Coffee' (UUID: E0000000000000000000000000000002): delete food entry "
            "failed: GWT-RPC error: //EX[9]");
  EXPECT_TRUE(remembered().empty());
  ok("delete_food_entry", {{"entry_uuid", "E0000000000000000000000000000002"}, {"preview", true}});
  ok("delete_food_entry", {{"date", "2024-03-15"}, {"food_name", "Coffee"}, {"preview", true}});
  ok("update_food_entry", {{"entry_uuid", "E0000000000000000000000000000002"}, {"preview", true}});
  EXPECT_TRUE(remembered().empty());
  // A refused update lets go of its claim too.
  EXPECT_EQ(toolError("update_food_entry", {{"entry_uuid", "E0000000000000000000000000000002"}, {"grams", -1}}),
            "grams must be positive");
  EXPECT_TRUE(remembered().empty());

  Json deleted = ok("delete_food_entry", {{"date", "2024-03-15"}, {"food_name", "Coffee"}});
  EXPECT_EQ(deleted["entry_uuid"], "E0000000000000000000000000000002");
  EXPECT_EQ(remembered(), std::vector<std::string>{"E0000000000000000000000000000002"});
  // Three requests in all: the refused save, the refused delete and the delete that worked. The
  // three previews and the update with -1 grams sent nothing.
  EXPECT_EQ(sent().size(), 3u);
}

// An entry whose food is missing would be replaced by a food-less one (16
// zero tokens and the name "Unknown"), so the update is refused before
// anything is sent unless the caller names the food.
TEST_F(FoodTools, UpdateByUUIDRefusesAnEntryWithoutAStoredFood) {
  struct Case {
    const char* uuid;
    Json changes;
    std::string message;
  };
  const std::string give = "; give food_unique_id and food_name to update it";
  // Rows 4 to 7 of the log each lack their food in a different way, and each message names its own
  // reason. The preview is refused like the real call, so it can't promise an update that would
  // fail. The last two cases give only half of the food: the other half is still asked for,
  // because a new name with an old identifier, or the reverse, would not describe one food.
  const std::vector<Case> cases = {
      {"E0000000000000000000000000000004", Json::object(),
       "entry E0000000000000000000000000000004 has no stored food (it stores no food identifier)" + give},
      {"E0000000000000000000000000000005", Json::object(),
       "entry E0000000000000000000000000000005 has no stored food (its stored food identifier is 8 bytes, not 16)" +
           give},
      {"E0000000000000000000000000000006", Json::object(),
       "entry E0000000000000000000000000000006 has no stored food (its food C0000000000000000000000000000009 is not "
       "in the log's food list)" +
           give},
      {"e0000000000000000000000000000007", {{"preview", true}},
       "entry E0000000000000000000000000000007 has no stored food (its food C000000000000000000000000000000A is not "
       "in the log's food list)" +
           give},
      {"E0000000000000000000000000000004", {{"food_name", "Oats"}, {"grams", 40}},
       "entry E0000000000000000000000000000004 has no stored food (it stores no food identifier); give "
       "food_unique_id to update it"},
      {"E0000000000000000000000000000006", {{"food_unique_id", "c0000000000000000000000000000003"}},
       "entry E0000000000000000000000000000006 has no stored food (its food C0000000000000000000000000000009 is not "
       "in the log's food list); give food_name to update it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.uuid) + " " + c.changes.dump());
    EXPECT_EQ(toolError("update_food_entry", with({{"entry_uuid", c.uuid}, {"calories", 60}}, c.changes)), c.message);
    EXPECT_TRUE(sent().empty());
  }
  // The lookup says when the name it read is the placeholder.
  auto db = handler->db->GetData();
  ASSERT_TRUE(db) << db.error().message;
  for (const char* id : {"E0000000000000000000000000000004", "E0000000000000000000000000000005",
                         "E0000000000000000000000000000006", "E0000000000000000000000000000007"}) {
    // The lookup itself succeeds for these rows. foodKnown is what tells a missing food apart from
    // one really named "Unknown", so code that replaces an entry must test the flag and not the
    // name.
    auto e = database::FindEntryById(**db, id);
    ASSERT_TRUE(e) << id;
    EXPECT_FALSE(e->foodKnown) << id;
    EXPECT_EQ(e->foodName, "Unknown") << id;
  }
  EXPECT_TRUE(database::FindEntryById(**db, "E0000000000000000000000000000008")->foodKnown);

  // Given the food, the entry is replaced with it.
  Json r = ok("update_food_entry", {{"entry_uuid", "E0000000000000000000000000000004"},
                                    {"food_unique_id", "c0000000000000000000000000000003"},
                                    {"food_name", "Tea"}});
  EXPECT_EQ(r["food_name"], "Tea");
  // Once both the identifier and the name are given, the update goes its normal way: one save,
  // then one delete.
  ASSERT_EQ(sent().size(), 2u);
  // The identifier travels as 16 signed bytes: C0 is 192, sent as 192 - 256 = -64, then fourteen
  // zeros and the final 3. This shows that the caller's food was sent and not sixteen zeros.
  EXPECT_NE(sent()[0].find("|16|16|-64|0|0|0|0|0|0|0|0|0|0|0|0|0|0|3|"), std::string::npos) << sent()[0];
  // A delete still names such an entry's food as the log reads it.
  service.clearRequests();
  // Deleting needs just the entry's own identifier, so a missing food doesn't stand in the way as
  // it does for an update.
  Json d = ok("delete_food_entry", {{"entry_uuid", "E0000000000000000000000000000006"}});
  EXPECT_EQ(d["food_name"], "Unknown");
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(method(sent()[0]), "deleteFoodLogEntry");
}

// A key the caller sends is used even when it is 0; only keys left out take
// the stored values.
TEST_F(FoodTools, UpdateByUUIDSendsAnExplicitZero) {
  Json r = ok("update_food_entry", {{"entry_uuid", "E0000000000000000000000000000008"},
                                    {"calories", 0},
                                    {"fat_g", 0},
                                    {"sodium_mg", 0},
                                    {"sugars_g", 0},
                                    {"fiber_g", 2.25}});
  // The message lists the nutrients the caller gave, zeros included. Protein 4 and carbohydrates 5
  // are carried over from the stored entry and appear in the result fields below but not here. The
  // 200 g were left out too and come from the stored row.
  EXPECT_EQ(r["message"],
            "Updated entry E0000000000000000000000000000008: Tea (200g, 0 cal, fat 0g, sodium 0mg, fiber 2.25g, "
            "sugars 0g) on 2024-03-16 - saved as a new entry, old entry deleted. The log tools show this change "
            "after refresh_database.");
  EXPECT_EQ(r["calories"], 0);
  EXPECT_EQ(r["fat_g"], 0) << r.dump();
  EXPECT_EQ(r["protein_g"], 4) << "left out: the stored value";
  EXPECT_EQ(r["carbohydrates_g"], 5);
  EXPECT_EQ(r["grams"], 200);
  ASSERT_EQ(sent().size(), 2u);
  const std::string save = sent()[0];
  ASSERT_EQ(method(save), "updateFoodLogEntry");
  // Sent as given: calories, fat, sodium, sugars 0 and fiber 2.25.
  EXPECT_EQ(nutrient(save, 9), "0");
  EXPECT_EQ(nutrient(save, 3), "0");
  EXPECT_EQ(nutrient(save, 22), "0");
  // Sugars and fiber are each written under three keys, and the keys must agree. Changing one
  // without the others would send two different values for the same nutrient.
  for (int key : {26, 12, 17}) EXPECT_EQ(nutrient(save, key), "0") << "sugars under key " << key;
  for (int key : {18, 14, 11}) EXPECT_EQ(nutrient(save, key), "2.25") << "fiber under key " << key;
  // Left out: stored protein 4, carbohydrates 5, saturated fat 1.5, cholesterol 12, 200 g.
  EXPECT_EQ(nutrient(save, 13), "4");
  EXPECT_EQ(nutrient(save, 20), "5");
  EXPECT_EQ(nutrient(save, 6), "1.5");
  EXPECT_EQ(nutrient(save, 5), "12");
  EXPECT_EQ(nutrient(save, 0), "200");

  // An explicit grams of 0 is a value too, and not a valid one.
  EXPECT_EQ(toolError("update_food_entry", {{"entry_uuid", "E0000000000000000000000000000002"}, {"grams", 0}}),
            "grams must be positive");
}

TEST_F(FoodTools, DeleteByNameTakesTheExactNameAndReadsItLiterally) {
  // The exact match ignores case and wins over a partial one, even though Coffee Cake stands
  // earlier in the log and contains the same word.
  Json coffee = ok("delete_food_entry", {{"date", "2024-03-15"}, {"food_name", "coffee"}, {"preview", true}});
  EXPECT_EQ(coffee["entry_uuid"], "E0000000000000000000000000000002") << "not Coffee Cake, which comes first";
  EXPECT_EQ(coffee["message"],
            "PREVIEW: Would delete 'Coffee' (5 cal server-stored) from Breakfast. Set "
            "preview=false to execute.");
  Json cake = ok("delete_food_entry", {{"date", "2024-03-15"}, {"food_name", "fee ca"}, {"preview", true}});
  EXPECT_EQ(cake["food_name"], "Coffee Cake") << "a part of a name still matches when nothing matches exactly";
  // In an SQL LIKE pattern the underscore stands for any one character, so "T_a" would match
  // "Tea". The name has to be compared as plain text, or a delete could hit an entry the caller
  // didn't name.
  EXPECT_TRUE(toolError("delete_food_entry", {{"date", "2024-03-15"}, {"food_name", "T_a"}})
                  .starts_with("entry not found for 'T_a' on 2024-03-15. Use entry_uuid from get_daily output for "
                               "precise matching: "));
  Json other = ok("delete_food_entry", {{"entry_uuid", "e0000000000000000000000000000003"}, {"preview", true}});
  EXPECT_EQ(other["message"],
            "PREVIEW: Would delete 'Tea' (2 cal server-stored) from Other. Set preview=false to execute.");
  EXPECT_TRUE(sent().empty());
}

TEST_F(FoodTools, DeleteChecksAndErrors) {
  const std::string needsId =
      "entry_uuid is required for reliable deletion. Alternatively provide (date + food_name) for fallback matching";
  EXPECT_EQ(toolError("delete_food_entry", Json::object()), needsId);
  EXPECT_EQ(toolError("delete_food_entry", {{"date", "2024-03-15"}}), needsId);
  // The meal is checked even though date and name would be enough to find the tea. Ignoring a bad
  // meal could delete the entry of another meal.
  EXPECT_EQ(toolError("delete_food_entry", {{"date", "2024-03-15"}, {"food_name", "Tea"}, {"meal_type", "supper"}}),
            "invalid meal type: supper (use breakfast, lunch, dinner, or snacks)");
  // Without its dashes this would be the identifier of the Coffee entry. Entry identifiers are
  // matched without regard to case but not to dashes, unlike food_unique_id, where dashes are
  // allowed.
  EXPECT_TRUE(
      toolError("delete_food_entry", {{"entry_uuid", "E0000000-0000-0000-0000-000000000002"}})
          .starts_with("entry with UUID E0000000-0000-0000-0000-000000000002 not found (may already be deleted): "));
  // An HTTP failure whose body is not a GWT reply at all still becomes a tool error, with the body
  // quoted so the caller can see what the host said.
  service.configure({{"web", {{"reply", "<html>oops</html>"}, {"status", 500}}}});
  EXPECT_EQ(toolError("delete_food_entry", {{"entry_uuid", "E0000000000000000000000000000003"}}),
            "server rejected delete request for 'Tea' (UUID: E0000000000000000000000000000003): delete food entry "
            "failed: GWT-RPC error: <html>oops</html>");
}

TEST_F(FoodTools, AnEntryIsDeletedOnceUntilTheLogIsDownloadedAgain) {
  const Json byName = {{"date", "2024-03-15"}, {"food_name", "Tea"}};
  Json first = ok("delete_food_entry", byName);
  EXPECT_EQ(first["message"],
            "Deleted 'Tea' (2 cal server-stored) - server confirmed. The log tools show this change after "
            "refresh_database.");
  EXPECT_EQ(first["server_confirmed"], true);
  // The local copy still shows the tea, but it is not found or deleted again.
  EXPECT_TRUE(toolError("delete_food_entry", byName).starts_with("entry not found for 'Tea' on 2024-03-15."));
  EXPECT_TRUE(toolError("delete_food_entry", {{"entry_uuid", "e0000000000000000000000000000003"}})
                  .starts_with("entry with UUID e0000000000000000000000000000003 was already deleted"));
  // Both repeated calls were turned down from memory, so the host was asked to delete the tea
  // once.
  EXPECT_EQ(sent().size(), 1u);

  // A fresh download shows what the service holds; here it still has the
  // entry, so it can be found again.
  ok("refresh_database", Json::object());
  // The new copy began downloading after the deletion was confirmed, so the mark doesn't apply to
  // it. What the new copy shows is believed, and here it still has the tea.
  ok("delete_food_entry", {{"entry_uuid", "e0000000000000000000000000000003"}, {"preview", true}});
}

// Without a store, which would tell when each copy's download began, a call
// still on the copy from before a download must not wipe what the new copy
// remembers, nor see it.
TEST(DeletedEntries, EachCopyKeepsItsOwnMemory) {
  // Only ownership matters here, so the copies need no database behind them.
  auto copyOf = [](std::shared_ptr<int> owner) { return DeletedEntries::Copy(std::move(owner), nullptr); };
  // Copies are told apart by who owns them. The aliasing shared_ptr constructor shares ownership
  // of the int but points at null, so both copies hold the same null pointer and still count as
  // two.
  auto oldOwner = std::make_shared<int>(0), newOwner = std::make_shared<int>(0);
  const auto oldCopy = copyOf(oldOwner), newCopy = copyOf(newOwner);
  DeletedEntries deleted;
  // confirm() is called on the temporary claim within the same statement. Left unconfirmed, the
  // claim would be released as soon as the temporary is destroyed.
  deleted.claim(oldCopy, "A")->confirm();
  deleted.claim(newCopy, "B")->confirm();
  EXPECT_TRUE(deleted.contains(oldCopy, "A"));
  deleted.claim(oldCopy, "C")->confirm();
  EXPECT_TRUE(deleted.contains(newCopy, "B"));
  EXPECT_FALSE(deleted.contains(newCopy, "A"));
  EXPECT_EQ(deleted.all(oldCopy), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(deleted.all(newCopy), (std::vector<std::string>{"B"}));

  // A claim, though, holds on every copy while its request is out.
  auto d = deleted.claim(oldCopy, "D");
  ASSERT_TRUE(d);
  EXPECT_FALSE(deleted.claim(newCopy, "D"));
  EXPECT_EQ(deleted.all(newCopy), (std::vector<std::string>{"B", "D"}));
  d->confirm();
  // Once confirmed, the mark belongs to the copy the claim was made on. With no store to say when
  // the new copy's download began, nothing shows that the deletion also holds there, so D drops
  // out of its list.
  EXPECT_EQ(deleted.all(newCopy), (std::vector<std::string>{"B"}));
  EXPECT_EQ(deleted.all(oldCopy), (std::vector<std::string>{"A", "C", "D"}));
}

TEST(DeletedEntries, AClaimHoldsUntilConfirmedOrReleased) {
  const auto copy = DeletedEntries::Copy(std::make_shared<int>(0), nullptr);
  DeletedEntries deleted;
  {
    auto a = deleted.claim(copy, "A");
    ASSERT_TRUE(a);
    EXPECT_FALSE(deleted.claim(copy, "A")) << "one claim at a time";
    // Destroying the claim that was moved from must not release the entry. If it did, the reset()
    // below would free A while handedOn still stands for a request in progress.
    DeletedEntries::Claim handedOn = std::move(*a);
    a.reset();
    EXPECT_TRUE(deleted.contains(copy, "A")) << "moving hands the claim on";
    EXPECT_EQ(handedOn.entryId(), "A");
  }
  EXPECT_FALSE(deleted.contains(copy, "A")) << "released when dropped unconfirmed";
  deleted.claim(copy, "B")->confirm();
  EXPECT_TRUE(deleted.contains(copy, "B")) << "confirmed: kept";
  EXPECT_FALSE(deleted.claim(copy, "B"));

  // Choosing sees what is taken, and what it chooses is claimed in the same step.
  struct Found {
    std::string entryId;
  };
  // The chooser runs with the list of taken entries and returns its pick, which is claimed before
  // another caller can step in. Choosing first and claiming in a separate call would let two
  // callers pick the same entry. The chooser's type needs no more here than an entryId.
  auto c = deleted.claimFound(copy, [](const std::vector<std::string>& taken) -> Result<Found> {
    EXPECT_EQ(taken, std::vector<std::string>{"B"});
    return Found{"C"};
  });
  ASSERT_TRUE(c);
  EXPECT_EQ(c->first.entryId, "C");
  EXPECT_EQ(c->second.entryId(), "C");
  EXPECT_EQ(deleted.all(copy), (std::vector<std::string>{"B", "C"}));
  // When the chooser fails, the whole call fails and nothing is claimed.
  EXPECT_FALSE(deleted.claimFound(copy, [](const auto&) -> Result<Found> { return fail("no matching entry"); }));
  EXPECT_FALSE(deleted.claimFound(copy, [](const auto&) -> Result<Found> { return Found{"C"}; }))
      << "a chooser that ignores what is taken still never gets a second claim";
  EXPECT_TRUE(deleted.contains(copy, "C")) << "and the first claim stands";
}

// A store whose clock the test moves, with the download start of each copy
// set by the test (0 when not set), that hands every copy the same marks.
struct Saved : DeletedEntries::Store {
  using Stamp = DeletedEntries::Stamp;
  // What saved() hands out. save() doesn't add to it, so a mark that shows up later without being
  // listed here comes from the memory of DeletedEntries and not from the store.
  std::vector<std::string> onFile{"OLD"};
  std::vector<std::string> kept;
  // Runs parallel to kept: the stamp at index i belongs to the identifier at index i.
  std::vector<Stamp> keptAt;
  int reads = 0;
  Stamp clock = 0;
  // Keyed by ownership with owner_less, because the copies in these tests all point at null.
  // Comparing the pointers themselves would make them one key.
  std::map<DeletedEntries::Copy, Stamp, std::owner_less<>> starts;

  Stamp now() override { return clock; }
  Stamp began(const DeletedEntries::Copy& copy) override { return starts.contains(copy) ? starts.at(copy) : 0; }
  Stamp oldestBegun() override { return 0; }
  std::vector<std::string> saved(const DeletedEntries::Copy&) override {
    ++reads;
    return onFile;
  }
  void save(const std::string& entryId, Stamp confirmed) override {
    kept.push_back(entryId);
    keptAt.push_back(confirmed);
  }
};

// Only ownership matters here, so a copy needs no database behind it.
DeletedEntries::Copy newCopy() { return DeletedEntries::Copy(std::make_shared<int>(0), nullptr); }

// With a store, a copy's marks start from what was saved for it, and each
// confirmed deletion (and only that) is saved.
TEST(DeletedEntries, AStoreReadsACopysMarksOnceAndSavesEachConfirmedDeletion) {
  struct Found {
    std::string entryId;
  };
  const auto store = std::make_shared<Saved>();
  const auto copy = newCopy();
  DeletedEntries deleted;
  EXPECT_TRUE(deleted.contains(copy, "OLD", store)) << "deleted by an earlier process";
  EXPECT_FALSE(deleted.claim(copy, "OLD", store));
  // The claim is a temporary that ends with this statement, so A is released again. It must then
  // be missing from both the store and the list below.
  EXPECT_TRUE(deleted.claim(copy, "A", store)) << "released unconfirmed: not saved";
  deleted.claim(copy, "B", store)->confirm();
  deleted.claimFound(copy, [](const auto&) -> Result<Found> { return Found{"C"}; }, store)->second.confirm();
  EXPECT_EQ(store->kept, (std::vector<std::string>{"B", "C"}));
  // The list comes back sorted by identifier: OLD was known first but stands last.
  EXPECT_EQ(deleted.all(copy, store), (std::vector<std::string>{"B", "C", "OLD"}));
  EXPECT_EQ(store->reads, 1) << "read when the copy is first met";

  // A copy whose download began after those confirmations starts from what
  // the store holds for it.
  store->onFile.clear();
  const auto next = newCopy();
  // B and C were confirmed while the clock stood at 0. The first copy has start 0, which is not
  // later, so they hold for it. This one begins at 1, after them, and with onFile emptied it
  // starts with no marks.
  store->starts[next] = 1;
  EXPECT_TRUE(deleted.all(next, store).empty());
  EXPECT_EQ(store->reads, 2);
}

// A mark holds for every copy whose download began by the confirmation, be
// it older or newer than the call's, met before the confirmation or after;
// one begun later shows the deletion itself.
TEST(DeletedEntries, AMarkHoldsForEveryCopyBegunBeforeTheConfirmation) {
  struct Found {
    std::string entryId;
  };
  const auto store = std::make_shared<Saved>();
  store->onFile.clear();
  const auto first = newCopy(), second = newCopy(), third = newCopy();
  // The rule to follow through this test is that a mark applies when the copy's start is not later
  // than the confirmation. X and Y are confirmed at 2 and so cover the copies begun at 1 and 2; Z
  // is confirmed at 3 and covers all three.
  store->starts = {{first, 1}, {second, 2}, {third, 3}};
  DeletedEntries deleted;
  store->clock = 1;
  auto x = deleted.claim(first, "X", store);
  ASSERT_TRUE(x);
  // The second copy's download begins while X's delete is out.
  store->clock = 2;
  EXPECT_FALSE(deleted.claim(second, "X", store)) << "claimed on every copy";
  // The clock moved from 1 to 2 after the claim was made, and the time of the confirmation counts.
  // With the time of the claim, the copy begun at 2 would miss the mark, though its download may
  // still contain X.
  x->confirm();
  EXPECT_EQ(store->keptAt, std::vector<Saved::Stamp>{2}) << "saved with the time of its confirmation";
  EXPECT_TRUE(deleted.contains(second, "X", store));
  // A name lookup on the second copy passes X over.
  auto y = deleted.claimFound(
      second,
      [](const std::vector<std::string>& taken) -> Result<Found> {
        EXPECT_EQ(taken, std::vector<std::string>{"X"});
        return Found{"Y"};
      },
      store);
  ASSERT_TRUE(y);
  y->second.confirm();
  store->clock = 3;
  deleted.claim(third, "Z", store)->confirm();

  // The first copy also has Y and Z, which were claimed through newer copies: a mark spreads to
  // older copies as well, whichever copy the call was on.
  EXPECT_EQ(deleted.all(first, store), (std::vector<std::string>{"X", "Y", "Z"}));
  EXPECT_EQ(deleted.all(second, store), (std::vector<std::string>{"X", "Y", "Z"}));
  EXPECT_EQ(deleted.all(third, store), std::vector<std::string>{"Z"});
  EXPECT_TRUE(deleted.claim(third, "X", store)) << "the third copy shows X itself";
}

TEST(DeletedEntries, ParallelClaimsOfOneEntryLetOneThrough) {
  const auto copy = DeletedEntries::Copy(std::make_shared<int>(0), nullptr);
  DeletedEntries deleted;
  std::atomic<int> won = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      // The winner confirms before its claim goes out of scope. Without that, the claim would be
      // released at the end of the if, and a thread arriving later could win too.
      if (auto c = deleted.claim(copy, "X")) {
        ++won;
        c->confirm();
      }
    });
  // All threads must have finished before won is read, and before the locals they capture by
  // reference go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(won, 1);
}

TEST_F(FoodTools, BulkDeleteReportsEachEntry) {
  // The first two entries name the same tea in different case, so the second must be found to be a
  // repeat. The third has a date but no name, so it fails for want of an identifier.
  Json r = ok("bulk_delete_food_entries", {{"entries",
                                            {{{"entry_uuid", "e0000000000000000000000000000003"}, {"preview", true}},
                                             {{"entry_uuid", "E0000000000000000000000000000003"}},
                                             {{"date", "2024-03-15"}}}},
                                           {"verbose", true}});
  EXPECT_EQ(r["total_requested"], 3);
  EXPECT_EQ(r["succeeded"], 1);
  EXPECT_EQ(r["failed"], 2);
  // index counts from 0 and refers to the caller's entries array, so 1 is the second entry. The
  // message says "in this batch" to tell a repeat within the call from an entry deleted earlier.
  EXPECT_EQ(r["errors"][0], Json::parse(R"({"index":1,"identifier":"entry_uuid:E0000000000000000000000000000003",
      "message":"entry with UUID E0000000000000000000000000000003 was already deleted in this batch"})"));
  EXPECT_EQ(r["errors"][1]["identifier"], "");
  EXPECT_EQ(r["results"][0]["server_confirmed"], true) << "a preview flag inside a bulk entry is ignored";
  // With verbose set, results has a row for each requested entry, failed ones included, while only
  // the first led to a request.
  EXPECT_EQ(r["results"].size(), 3u);
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(toolError("bulk_delete_food_entries", {{"entries", Json::array()}}),
            "entries array is required and must not be empty");
}

TEST_F(FoodTools, SearchRemoteFoodsPairsNamesWithIdentifiers) {
  service.configure({{"web",
                      {{"foods",
                        {{{"name", "Oat Milk"}, {"id", "0102030405060708090a0b0c0d0e0f10"}},
                         {{"name", "Oat Milk 1/2 cup"}, {"id", "1102030405060708090a0b0c0d0e0f10"}}}}}}});
  // A negative limit is accepted and not reported as an error. The fake foods carry no nutrients,
  // so the figures in the result are 0.
  Json r = ok("search_remote_foods", {{"query", "oat milk"}, {"limit", -5}});
  EXPECT_EQ(r, Json::parse(R"({"query":"oat milk","count":1,"results":[{"name":"Oat Milk",
      "unique_id":"0102030405060708090a0b0c0d0e0f10","calories":0,"fat_g":0,"protein_g":0,"carbohydrates_g":0}]})"));
  ASSERT_EQ(sent().size(), 1u);
  // 4242 is the databaseUserId stored in kLog, so the search takes the user from the downloaded
  // database and not from its arguments.
  EXPECT_TRUE(sent()[0].ends_with("|4242|10|1|11|12|20|1|1|")) << sent()[0];
  EXPECT_EQ(toolError("search_remote_foods", {{"query", ""}}), "query is required");
  // The reply starts like a success but has no content after the prefix. It must be reported as an
  // error and not as a search that found nothing.
  service.configure({{"web", {{"reply", "//OK"}}}});
  EXPECT_EQ(toolError("search_remote_foods", {{"query", "x"}}), "failed to search foods: invalid response format");
}

TEST_F(FoodTools, GetDailyShowsTheEntryIdentifiers) {
  Json day = ok("get_daily", {{"date", "2024-03-15"}});
  // Three of the four rows stored for the day: the one marked Deleted is left out. The identifiers
  // have the form that the update and delete tools take as entry_uuid, so they can be passed on as
  // they are.
  ASSERT_EQ(day["entries"].size(), 3u);
  EXPECT_EQ(day["entries"][0]["entry_uuid"], "E0000000000000000000000000000001");
  EXPECT_EQ(day["entries"][1]["entry_uuid"], "E0000000000000000000000000000002");
}

}  // namespace
}  // namespace fodrik::handlers
