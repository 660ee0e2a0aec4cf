// The food-log editing tools and the remote search through the real binary,
// with the fake service standing in for the gateway and web hosts.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include "e2e/e2e.h"
#include "gwtrpc/golden.h"

namespace fodrik::e2e {
namespace {

// West of UTC without daylight saving, so the golden entry's date token,
// day number and zone hours hold whatever the date.
constexpr const char* kZone = "PST8";
constexpr const char* kToken = "tok-secret-4711";

// 2024-03-15 is day 8475 west of UTC. The days after it hold the entries of
// the parallel-call tests: four coffees on 2024-03-16 (day 8476), three on
// 2024-03-17, and three bagels on 2024-03-18 addressed by identifier.
constexpr const char* kLog = R"(
INSERT INTO ApplicationState (Name, Value) VALUES ('databaseUserId', 123456789), ('username', 'jo|e\@example.com');
INSERT INTO ActiveFoods (UniqueId, Name) VALUES (X'B0000000000000000000000000000001', 'Latte'),
                                               (X'B0000000000000000000000000000002', 'Bagel'),
                                               (X'B0000000000000000000000000000003', 'Coffee');
INSERT INTO FoodLogEntries (Date, MealType, Quantity, MeasureName, Calories, FoodUniqueId, Deleted, EntryOrder,
                            UniqueId, BaseUnits) VALUES
  (8475, 0, 1, 'cup', 190, X'B0000000000000000000000000000001', 0, 1, X'A0000000000000000000000000000002', 355),
  (8475, 0, 1, 'cup', 180, X'B0000000000000000000000000000001', 0, 0, X'A0000000000000000000000000000001', 355),
  (8475, 0, 1, 'piece', 270, X'B0000000000000000000000000000002', 0, 2, X'A00000000000000000000000000000BA', 105),
  (8476, 0, 1, 'cup', 5, X'B0000000000000000000000000000003', 0, 0, X'A0000000000000000000000000000010', 240),
  (8476, 1, 1, 'cup', 5, X'B0000000000000000000000000000003', 0, 1, X'A0000000000000000000000000000011', 240),
  (8476, 2, 1, 'cup', 5, X'B0000000000000000000000000000003', 0, 2, X'A0000000000000000000000000000012', 240),
  (8476, 3, 1, 'cup', 5, X'B0000000000000000000000000000003', 0, 3, X'A0000000000000000000000000000013', 240),
  (8477, 0, 1, 'cup', 5, X'B0000000000000000000000000000003', 0, 0, X'A0000000000000000000000000000020', 240),
  (8477, 0, 1, 'cup', 5, X'B0000000000000000000000000000003', 0, 1, X'A0000000000000000000000000000021', 240),
  (8477, 0, 1, 'cup', 5, X'B0000000000000000000000000000003', 0, 2, X'A0000000000000000000000000000022', 240),
  (8478, 0, 1, 'piece', 270, X'B0000000000000000000000000000002', 0, 0, X'A0000000000000000000000000000030', 105),
  (8478, 0, 1, 'piece', 270, X'B0000000000000000000000000000002', 0, 1, X'A0000000000000000000000000000031', 105),
  (8478, 0, 1, 'piece', 270, X'B0000000000000000000000000000002', 0, 2, X'A0000000000000000000000000000032', 105);
)";

class FoodE2E : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    ASSERT_TRUE(dbtest::writeLogDatabase(dbPath, kLog));
    service.configure({{"gateway", {{"db_path", dbPath}}}});
  }

  std::unique_ptr<testing::Process> startServer(std::map<std::string, std::string> extra = {}) {
    extra.emplace("TZ", kZone);
    extra.emplace("FODRIK_TOKEN", kToken);
    auto p = start(extra);
    initialize(*p);
    return p;
  }

  std::vector<fake::RecordedRequest> web() {
    std::vector<fake::RecordedRequest> out;
    for (auto& r : service.requests())
      if (r.path == "/web/service") out.push_back(std::move(r));
    return out;
  }

  // Ends the server and checks that the token never reached its log.
  void finish(testing::Process& p) {
    p.closeStdin();
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(p.stderrText().find(kToken), std::string::npos) << p.stderrText();
  }
};

// The last 16 tokens of a request: the entry identifier it names.
std::string lastIdentifier(const std::string& body) {
  const auto t = gwtgolden::tokens(body);
  std::string out;
  for (std::size_t i = t.size() - 16; i < t.size(); ++i) out += t[i] + ",";
  return out;
}

bool isDelete(const fake::RecordedRequest& r) { return r.body.find("|deleteFoodLogEntry|") != std::string::npos; }
bool isSave(const fake::RecordedRequest& r) { return r.body.find("|updateFoodLogEntry|") != std::string::npos; }

// Sends every call in one write, so that they all run at once, and returns
// the answers ("result", or the whole answer on an RPC error) by id.
std::map<int, json> callAll(testing::Process& p, const std::vector<json>& calls) {
  std::string text;
  for (const auto& c : calls) text += (text.empty() ? "" : "\n") + c.dump();
  p.send(text);
  std::map<int, json> out;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    json r = p.readJson();
    if (!r.contains("id")) break;  // readJson has reported the time-out
    out[r["id"].get<int>()] = r.contains("result") ? r["result"] : r;
  }
  EXPECT_EQ(out.size(), calls.size());
  return out;
}

std::string answerText(const json& result) {
  return result.contains("content") ? result["content"][0].value("text", "") : result.dump();
}

TEST_F(FoodE2E, AddSendsExactlyTheSaveRequestOnceAndPreviewSendsNothing) {
  auto p = startServer();
  json args = {{"date", "1969-07-20"},
               {"meal_type", "Snack"},
               {"food_unique_id", "01234567-89ab-cdef-fedc-ba9876543210"},
               {"food_name", std::string("Nut\\Bar|\0Mix", 12)},
               {"grams", 2.5},
               {"calories", 1000000},
               {"fat_g", 12.5},
               {"protein_g", 0.0001},
               {"carbohydrates_g", 30},
               {"saturated_fat_g", 1.25},
               {"cholesterol_mg", 250},
               {"sodium_mg", 0.02},
               {"fiber_g", 3},
               {"sugars_g", 4},
               {"preview", true}};
  json preview = call(*p, 1, "add_food_entry", args);
  ASSERT_FALSE(preview.contains("isError")) << preview.dump();
  EXPECT_EQ(preview["structuredContent"]["preview"], true);
  EXPECT_TRUE(web().empty());

  args.erase("preview");
  json added = call(*p, 2, "add_food_entry", args);
  ASSERT_FALSE(added.contains("isError")) << added.dump();
  EXPECT_EQ(added["structuredContent"]["message"],
            "Added " + std::string("Nut\\Bar|\0Mix", 12) +
                " (2g, 1000000 cal) to Snack on 1969-07-20. The log tools show this change after refresh_database.");
  const auto sent = web();
  ASSERT_EQ(sent.size(), 1u);
  auto got = gwtgolden::tokens(sent[0].body);
  auto want = gwtgolden::lines(gwtgolden::kSave, service.url() + "/web/");
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(got[gwtgolden::kSaveNow1], got[gwtgolden::kSaveNow2]);
  EXPECT_FALSE(got[gwtgolden::kSaveNow1].empty());
  // Apart from the now token and the new identifier, byte for byte the golden text.
  for (std::size_t i : {gwtgolden::kSaveNow1, gwtgolden::kSaveNow2}) got[i] = want[i];
  for (std::size_t i = gwtgolden::kSaveNewId; i < got.size(); ++i) got[i] = want[i];
  EXPECT_EQ(got, want);
  EXPECT_EQ(sent[0].headers.find("Cookie")->second, std::string("fdauth=") + kToken + "; fn_auth=" + kToken);
  finish(*p);
}

TEST_F(FoodE2E, BulkAddSendsEveryGoodEntryAndReportsTheBadOne) {
  auto p = startServer();
  json entry = {{"date", "2024-03-15"}, {"meal_type", "lunch"}, {"food_unique_id", "b0000000000000000000000000000002"},
                {"food_name", "Bagel"}, {"grams", 105},         {"calories", 270}};
  json bad = entry;
  bad["food_name"] = "";
  json r = call(*p, 1, "bulk_add_food_entries", {{"entries", {entry, bad, entry}}});
  EXPECT_EQ(r["structuredContent"], json::parse(R"({"total_requested":3,"succeeded":2,"failed":1,
      "errors":[{"index":1,"message":"food_name is required"}]})"));
  EXPECT_EQ(web().size(), 2u);

  json verbose = call(*p, 2, "bulk_add_food_entries", {{"entries", {bad, entry}}, {"verbose", true}});
  EXPECT_EQ(verbose["structuredContent"]["results"], json::parse(R"([
      {"index":0,"success":false,"message":"food_name is required"},
      {"index":1,"success":true,"message":"Added Bagel (105g, 270 cal) to lunch on 2024-03-15. )"
                                          R"(The log tools show this change after refresh_database.","date":"2024-03-15",
       "meal_type":"lunch","food_name":"Bagel","food_unique_id":"b0000000000000000000000000000002","grams":105,
       "calories":270}])"));
  finish(*p);
}

TEST_F(FoodE2E, DeletesTheEntryGetDailyShows) {
  auto p = startServer();
  json day = call(*p, 1, "get_daily", {{"date", "2024-03-15"}});
  const json& entries = day["structuredContent"]["entries"];
  ASSERT_EQ(entries.size(), 3u) << day.dump();
  EXPECT_EQ(entries[2]["name"], "Bagel");
  const std::string uuid = entries[2]["entry_uuid"];
  EXPECT_EQ(uuid, "A00000000000000000000000000000BA");

  json r = call(*p, 2, "delete_food_entry", {{"entry_uuid", uuid}});
  EXPECT_EQ(r["structuredContent"]["message"],
            "Deleted 'Bagel' (270 cal server-stored) - server confirmed. The log tools show this change after "
            "refresh_database.");
  const auto sent = web();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(lastIdentifier(sent[0].body), "-96,0,0,0,0,0,0,0,0,0,0,0,0,0,0,-70,");
  // Day 8475 as stored, breakfast, 105 base units.
  EXPECT_NE(sent[0].body.find("|8475|-8|0|-1|12|0|0|0|18|0|19|3|20|21|1.05|1.05|22|30|"), std::string::npos);
  finish(*p);
}

// A server started again on the same copy of the log refuses what the one
// before it deleted, or replaced by an update, as that one would have; a new
// download lets the marks go with the copy. The fake service's copies never
// reflect a deletion, so the last delete is sent again.
TEST_F(FoodE2E, DeletesHoldAcrossARestartOnTheSameCopy) {
  const std::string deleted = "A00000000000000000000000000000BA", replaced = "A0000000000000000000000000000030";
  const std::string marks = home.path() + "/.fodrik-mcp/deleted.json";
  {
    auto p = startServer();
    ASSERT_FALSE(call(*p, 1, "delete_food_entry", {{"entry_uuid", deleted}}).contains("isError"));
    ASSERT_FALSE(call(*p, 2, "update_food_entry", {{"entry_uuid", replaced}, {"grams", 210}}).contains("isError"));
    finish(*p);
  }
  ASSERT_EQ(web().size(), 3u);
  struct stat st{};
  EXPECT_EQ(::stat(marks.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  service.clearRequests();
  auto p = startServer();
  int id = 1;
  for (const auto& [tool, uuid] : {std::pair{"delete_food_entry", deleted}, std::pair{"delete_food_entry", replaced},
                                   std::pair{"update_food_entry", deleted}}) {
    SCOPED_TRACE(std::string(tool) + " " + uuid);
    json args = {{"entry_uuid", uuid}};
    if (std::string_view(tool) == "update_food_entry") args["grams"] = 1;
    EXPECT_EQ(answerText(call(*p, id++, tool, args)),
              "entry with UUID " + uuid +
                  " was already deleted (the local copy of the log shows it until refresh_database downloads it "
                  "again)");
  }
  EXPECT_TRUE(web().empty());
  EXPECT_EQ(service.count("/user/database"), 0) << "the copy the first server downloaded";

  ASSERT_FALSE(call(*p, id++, "refresh_database").contains("isError"));
  EXPECT_FALSE(std::filesystem::exists(marks));
  json again = call(*p, id++, "delete_food_entry", {{"entry_uuid", deleted}});
  EXPECT_EQ(again["structuredContent"]["server_confirmed"], true) << again.dump();
  EXPECT_EQ(web().size(), 1u);
  finish(*p);
}

// A delete cancelled after it went to the service is not answered, yet the
// service deleted the entry, so it stays deleted for the calls after it.
TEST_F(FoodE2E, ACancelledDeleteKeepsItsMark) {
  const std::string uuid = "A00000000000000000000000000000BA";
  service.configure({{"web", {{"delay_ms", 1000}}}});
  auto p = startServer();
  ASSERT_EQ(call(*p, 1, "get_daily", {{"date", "2024-03-15"}})["structuredContent"]["entries"].size(), 3u);
  p->send(toolCall(2, "delete_food_entry", {{"entry_uuid", uuid}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  p->send(json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 2}}}});
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // the service has answered
  EXPECT_EQ(answerText(call(*p, 3, "delete_food_entry", {{"entry_uuid", uuid}})),
            "entry with UUID " + uuid +
                " was already deleted (the local copy of the log shows it until refresh_database downloads it "
                "again)");
  finish(*p);
  EXPECT_EQ(web().size(), 1u) << "one delete went to the service";
}

// The web host answers a delete after 2 s, and refresh_database is called
// 0.5 s after it is sent: the copy that refresh downloads began before the
// service confirmed the delete, so it may still show the entry (the fake
// service's copies always do). Returns the delete's answer; the refresh has
// answered first.
json deleteAcrossARefresh(testing::Process& p, int id, const json& args) {
  p.send(toolCall(id, "delete_food_entry", args));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  p.send(toolCall(id + 1, "refresh_database"));
  std::vector<json> answers;
  for (int i = 0; i < 2; ++i) answers.push_back(p.readJson());
  EXPECT_EQ(answers[0]["id"], id + 1) << "the refresh ends while the delete is out";
  EXPECT_FALSE(answers[0]["result"].contains("isError")) << answers[0].dump();
  EXPECT_EQ(answers[1]["id"], id);
  return answers[1]["result"];
}

// A delete the service confirms after a refresh began holds for the copy that
// refresh brought too, in this server and in one started again on that copy.
TEST_F(FoodE2E, ADeleteOutDuringARefreshHoldsForTheNewCopy) {
  const std::string uuid = "A00000000000000000000000000000BA";
  const std::string alreadyDeleted = "entry with UUID " + uuid +
                                     " was already deleted (the local copy of the log shows it until "
                                     "refresh_database downloads it again)";
  service.configure({{"web", {{"delay_ms", 2000}}}});
  {
    auto p = startServer();
    ASSERT_EQ(call(*p, 1, "get_daily", {{"date", "2024-03-15"}})["structuredContent"]["entries"].size(), 3u);
    json first = deleteAcrossARefresh(*p, 2, {{"entry_uuid", uuid}});
    EXPECT_EQ(first["structuredContent"]["server_confirmed"], true) << first.dump();
    EXPECT_EQ(answerText(call(*p, 4, "delete_food_entry", {{"entry_uuid", uuid}})), alreadyDeleted);
    finish(*p);
  }
  ASSERT_EQ(service.count("/user/database"), 2);
  ASSERT_EQ(web().size(), 1u);
  EXPECT_EQ(lastIdentifier(web()[0].body), "-96,0,0,0,0,0,0,0,0,0,0,0,0,0,0,-70,");

  auto p = startServer();
  EXPECT_EQ(answerText(call(*p, 1, "delete_food_entry", {{"entry_uuid", uuid}})), alreadyDeleted);
  EXPECT_EQ(service.count("/user/database"), 2) << "the copy the refresh brought";
  EXPECT_EQ(web().size(), 1u);
  finish(*p);
}

// Deletes by name on either side of such a refresh take different entries.
TEST_F(FoodE2E, NameDeletesAcrossARefreshTakeDifferentEntries) {
  const json latte = {{"date", "2024-03-15"}, {"food_name", "Latte"}};
  service.configure({{"web", {{"delay_ms", 2000}}}});
  {
    auto p = startServer();
    ASSERT_EQ(call(*p, 1, "get_daily", {{"date", "2024-03-15"}})["structuredContent"]["entries"].size(), 3u);
    json first = deleteAcrossARefresh(*p, 2, latte);
    EXPECT_EQ(first["structuredContent"]["server_confirmed"], true) << first.dump();
    json second = call(*p, 4, "delete_food_entry", latte);
    EXPECT_EQ(second["structuredContent"]["server_confirmed"], true) << second.dump();
    EXPECT_NE(second["structuredContent"]["entry_uuid"], first["structuredContent"]["entry_uuid"]);
    finish(*p);
  }
  const auto sent = web();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(lastIdentifier(sent[0].body), "-96,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,");
  EXPECT_EQ(lastIdentifier(sent[1].body), "-96,0,0,0,0,0,0,0,0,0,0,0,0,0,0,2,");

  // Started again on the same copy, no latte is left to delete.
  auto p = startServer();
  EXPECT_TRUE(answerText(call(*p, 1, "delete_food_entry", latte)).starts_with("entry not found for 'Latte'"));
  EXPECT_EQ(web().size(), 2u);
  finish(*p);
}

TEST_F(FoodE2E, BulkDeleteByNameTakesEachEntryOnce) {
  auto p = startServer();
  const json latte = {{"date", "2024-03-15"}, {"food_name", "Latte"}, {"meal_type", "breakfast"}};
  json r = call(*p, 1, "bulk_delete_food_entries", {{"entries", {latte, latte, latte}}});
  const json& out = r["structuredContent"];
  EXPECT_EQ(out["succeeded"], 2);
  EXPECT_EQ(out["failed"], 1);
  ASSERT_EQ(out["errors"].size(), 1u);
  EXPECT_EQ(out["errors"][0]["index"], 2);
  EXPECT_EQ(out["errors"][0]["identifier"], "food_name:Latte");
  EXPECT_TRUE(out["errors"][0]["message"].get<std::string>().starts_with(
      "entry not found for 'Latte' on 2024-03-15. Use entry_uuid from get_daily output for precise matching: "));
  const auto sent = web();
  ASSERT_EQ(sent.size(), 2u);
  // The smaller entry order first.
  EXPECT_EQ(lastIdentifier(sent[0].body), "-96,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,");
  EXPECT_EQ(lastIdentifier(sent[1].body), "-96,0,0,0,0,0,0,0,0,0,0,0,0,0,0,2,");
  finish(*p);
}

// Calls run in parallel, and the web host here answers only after 300 ms, so
// every call has looked its entry up before the first answer comes back. An
// entry is still deleted only once: parallel name deletes take different
// entries, and one delete more than there are entries finds none.
//
// The log is downloaded first, so that the parallel calls share one copy:
// parallel calls that each find no copy download one each, and the fake
// service's copies never reflect a deletion.
TEST_F(FoodE2E, ParallelNameDeletesTakeEachEntryOnce) {
  service.configure({{"web", {{"delay_ms", 300}}}});
  auto p = startServer();
  ASSERT_EQ(call(*p, 100, "get_daily", {{"date", "2024-03-16"}})["structuredContent"]["entries"].size(), 4u);
  struct Case {
    const char* date;
    int calls;
    std::set<std::string> entries;  // identifiers as the delete requests carry them
  };
  const Case cases[] = {
      {"2024-03-16", 4,
       {"-96,0,0,0,0,0,0,0,0,0,0,0,0,0,0,16,", "-96,0,0,0,0,0,0,0,0,0,0,0,0,0,0,17,",
        "-96,0,0,0,0,0,0,0,0,0,0,0,0,0,0,18,", "-96,0,0,0,0,0,0,0,0,0,0,0,0,0,0,19,"}},
      {"2024-03-17", 4,
       {"-96,0,0,0,0,0,0,0,0,0,0,0,0,0,0,32,", "-96,0,0,0,0,0,0,0,0,0,0,0,0,0,0,33,",
        "-96,0,0,0,0,0,0,0,0,0,0,0,0,0,0,34,"}},
  };
  int id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    service.clearRequests();
    std::vector<json> calls;
    for (int i = 0; i < c.calls; ++i)
      calls.push_back(toolCall(id++, "delete_food_entry", {{"date", c.date}, {"food_name", "Coffee"}}));
    int succeeded = 0;
    std::set<std::string> answered;
    for (const auto& [callId, r] : callAll(*p, calls)) {
      if (r.contains("isError")) {
        EXPECT_TRUE(answerText(r).starts_with("entry not found for 'Coffee' on " + std::string(c.date) +
                                              ". Use entry_uuid from get_daily output for precise matching: "))
            << answerText(r);
        continue;
      }
      ++succeeded;
      EXPECT_EQ(r["structuredContent"]["message"],
                "Deleted 'Coffee' (5 cal server-stored) - server confirmed. The log tools show this change after "
                "refresh_database.");
      answered.insert(r["structuredContent"]["entry_uuid"].get<std::string>());
    }
    EXPECT_EQ(succeeded, std::ssize(c.entries));
    EXPECT_EQ(answered.size(), c.entries.size()) << "each answer names its own entry";
    std::multiset<std::string> deleted;
    for (const auto& r : web()) {
      EXPECT_TRUE(isDelete(r));
      deleted.insert(lastIdentifier(r.body));
    }
    EXPECT_EQ(deleted, std::multiset<std::string>(c.entries.begin(), c.entries.end()))
        << "every coffee deleted, each once";
  }
  finish(*p);
}

// Parallel calls on one entry identifier: one succeeds, the others answer
// that the entry was already deleted, and the service hears of it once.
TEST_F(FoodE2E, ParallelCallsOnOneEntryIdentifierSucceedOnce) {
  service.configure({{"web", {{"delay_ms", 300}}}});
  auto p = startServer();
  ASSERT_EQ(call(*p, 100, "get_daily", {{"date", "2024-03-18"}})["structuredContent"]["entries"].size(), 3u);
  struct Case {
    std::string uuid;
    std::string identifier;  // as the delete request carries it
    std::vector<std::string> tools;
  };
  const Case cases[] = {
      {"A0000000000000000000000000000030", "-96,0,0,0,0,0,0,0,0,0,0,0,0,0,0,48,",
       {"delete_food_entry", "delete_food_entry", "delete_food_entry", "delete_food_entry"}},
      {"A0000000000000000000000000000031", "-96,0,0,0,0,0,0,0,0,0,0,0,0,0,0,49,",
       {"update_food_entry", "update_food_entry", "update_food_entry", "update_food_entry"}},
      {"A0000000000000000000000000000032", "-96,0,0,0,0,0,0,0,0,0,0,0,0,0,0,50,",
       {"update_food_entry", "delete_food_entry", "update_food_entry", "delete_food_entry"}},
  };
  int id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uuid);
    service.clearRequests();
    std::map<int, std::string> toolOf;
    std::vector<json> calls;
    for (const auto& tool : c.tools) {
      json args = {{"entry_uuid", c.uuid}};
      if (tool == "update_food_entry") args["grams"] = 210;
      toolOf[id] = tool;
      calls.push_back(toolCall(id++, tool, args));
    }
    std::vector<std::string> winners;
    for (const auto& [callId, r] : callAll(*p, calls)) {
      if (!r.contains("isError")) {
        winners.push_back(toolOf[callId]);
        continue;
      }
      EXPECT_EQ(answerText(r), "entry with UUID " + c.uuid +
                                   " was already deleted (the local copy of the log shows it until "
                                   "refresh_database downloads it again)");
    }
    EXPECT_EQ(winners.size(), 1u) << "exactly one call succeeds";
    int deletes = 0, saves = 0;
    for (const auto& r : web()) {
      if (isDelete(r)) {
        ++deletes;
        EXPECT_EQ(lastIdentifier(r.body), c.identifier);
      }
      saves += isSave(r);
    }
    EXPECT_EQ(deletes, 1);
    // One save when the call that won was an update, none when it was a delete.
    EXPECT_EQ(saves, std::ranges::count(winners, "update_food_entry"));
  }
  finish(*p);
}

TEST_F(FoodE2E, SearchesTheCatalogue) {
  service.configure({{"web",
                      {{"foods",
                        {{{"name", "Bagel, plain"}, {"id", "b0000000000000000000000000000002"}},
                         {{"name", "Sesame Bagel"}, {"id", "b0000000000000000000000000000003"}}}}}}});
  auto p = startServer();
  json r = call(*p, 1, "search_remote_foods", {{"query", "bagel"}, {"limit", 5}});
  // The name with a comma falls apart in the reply and is lost.
  EXPECT_EQ(r["structuredContent"]["count"], 1);
  EXPECT_EQ(r["structuredContent"]["results"][0]["name"], "Sesame Bagel");
  ASSERT_EQ(web().size(), 1u);
  EXPECT_TRUE(web()[0].body.ends_with("|123456789|10|-8|11|12|5|1|1|")) << web()[0].body;
  finish(*p);
}

TEST_F(FoodE2E, TransportFaultsAreToolErrorsWithTheWholeChainAndAreNotRetried) {
  auto p = startServer();
  const json entry = {{"meal_type", "lunch"},
                      {"food_unique_id", "b0000000000000000000000000000002"},
                      {"food_name", "Bagel"},
                      {"grams", 105},
                      {"calories", 270}};
  struct Case {
    int status;
    std::string body;
  };
  const Case cases[] = {{500, "<html><body>Internal Server Error</body></html>"},
                        {200, "//EX[2,1,[\"com.fodrik.core.client.AuthException/1\",\"expired\"],0,7]"},
                        {200, ""}};
  int id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    service.clearRequests();
    service.configure({{"web", {{"status", c.status}, {"reply", c.body}}}});
    json r = call(*p, id++, "add_food_entry", entry);
    EXPECT_EQ(r, json({{"content",
                        {{{"type", "text"},
                          {"text", "failed to add food entry: update food entry failed: GWT-RPC error: " + c.body}}}},
                       {"isError", true}}));
    EXPECT_EQ(web().size(), 1u);
  }
  finish(*p);
}

TEST_F(FoodE2E, WritesUseTheTokenOfARe_Authentication) {
  // The gateway accepts only the token of a fresh login; the start-up token is refused.
  service.configure({{"gateway", {{"token", "fake-access-token-1"}}}});
  auto p = startServer({{"FODRIK_USERNAME", "demo@example.com"}, {"FODRIK_PASSWORD", "demo-password"}});
  json r = call(*p, 1, "add_food_entry",
                {{"meal_type", "lunch"},
                 {"food_unique_id", "b0000000000000000000000000000002"},
                 {"food_name", "Bagel"},
                 {"grams", 105},
                 {"calories", 270}});
  ASSERT_FALSE(r.contains("isError")) << r.dump();
  ASSERT_EQ(web().size(), 1u);
  EXPECT_EQ(web()[0].headers.find("Cookie")->second, "fdauth=fake-access-token-1; fn_auth=fake-access-token-1");
  finish(*p);
}

}  // namespace
}  // namespace fodrik::e2e
