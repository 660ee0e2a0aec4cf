// The transport against the fake web host: what is sent, what counts as
// success, and that nothing is retried.
#include "gwtrpc/client.h"

#include <gtest/gtest.h>

#include <thread>

#include "fake_service/fake_service.h"

namespace fodrik::gwtrpc {
namespace {

// Runs a real client against a fake host started afresh for each test, then looks both at what the
// client returns and at what the host recorded. Tests set the host's next reply with configure,
// make a call, and read the result through requests or count. The token is held by both fixture
// and client, so a test can change it under a live client. The short client timeout keeps the
// time-out test quick.
class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host has to be up first, since the client is built from its URL. A failed ASSERT here
    // keeps the test body from running with a null client.
    ASSERT_GT(service.start(), 0);
    auto c = Client::New(token, {.webUrl = service.url(), .timeout = std::chrono::milliseconds(300)});
    ASSERT_TRUE(c) << c.error().message;
    client = *c;
  }

  std::shared_ptr<SharedToken> token = std::make_shared<SharedToken>("secret-token");
  fake::FakeService service;
  std::shared_ptr<Client> client;
};

TEST_F(Transport, SendsTheWebClientHeadersInOrder) {
  // Looks at the request without sending it, because order can be compared here; the headers the
  // host recorded are only looked up by name further down.
  const auto req = client->httpRequest("7|0|1|x|");
  EXPECT_EQ(req.url, service.url() + "/web/service");
  const http::Headers want = {
      {"Cookie", "fdauth=secret-token; fn_auth=secret-token"},
      {"Content-Type", "text/x-gwt-rpc; charset=UTF-8"},
      {"X-GWT-Module-Base", service.url() + "/web/"},
      {"X-GWT-Permutation", "0AB9850A01E71387F93070D3F406F4C7"},
      {"User-Agent",
       "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/143.0.0.0 Safari/537.36"},
      {"Accept", "*/*"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Origin", service.url()},
      {"Referer", service.url() + "/"},
  };
  EXPECT_EQ(req.headers, want);

  // Holds an escaped separator and a two-byte UTF-8 character, either of which would show if the
  // transport escaped or re-encoded the body.
  const std::string body = "7|0|1|a\\!b|\xC3\xA9|";
  ASSERT_TRUE(client->Call(body));
  const auto got = service.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, body) << "bytes unchanged";
  for (const auto& [k, v] : want) {
    auto it = got[0].headers.find(k);
    ASSERT_NE(it, got[0].headers.end()) << k;
    EXPECT_EQ(it->second, v) << k;
  }
}

TEST_F(Transport, OnlyTheBodyTellsSuccessAndNothingIsRetried) {
  struct Case {
    int status;
    std::string body;
    bool ok;
  };
  // Status and body vary independently: 500 with "//OK" succeeds, while 200 with "//EX" fails.
  // "//O" stops one character short of the marker.
  const std::vector<Case> cases = {
      {200, "//OK[1,[],0,7]", true},
      {500, "//OK", true},
      {200, "//EX[2,0,[\"com.fodrik.AuthException\"],0,7]", false},
      {500, "<html><body>Internal error</body></html>", false},
      {200, "", false},
      {200, "//O", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Clears the record so that the count of 1 below belongs to this case alone.
    service.clearRequests();
    service.configure({{"web", {{"status", c.status}, {"reply", c.body}}}});
    auto got = client->Call("7|0|0|");
    EXPECT_EQ(service.count("/web/service"), 1);
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, c.body);
    } else {
      ASSERT_FALSE(got);
      // The reply is quoted whole, so for an empty body the message ends right after the colon and
      // space.
      EXPECT_EQ(got.error().message, "GWT-RPC error: " + c.body);
    }
  }
}

TEST_F(Transport, TimeOutIsAFailedRequestAndKeepsTheTokenOut) {
  // Four times the fixture's 300 ms timeout, so the client gives up well before the reply.
  service.configure({{"web", {{"delay_ms", 1200}}}});
  auto got = client->Call("7|0|0|");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message.starts_with("making request: ")) << got.error().message;
  // Leaves out the first letter so that "Timed out" and "timed out" both match.
  EXPECT_NE(got.error().message.find("imed out"), std::string::npos) << got.error().message;
  EXPECT_EQ(got.error().message.find("secret-token"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // the fake records once it has answered
  EXPECT_EQ(service.count("/web/service"), 1);
}

TEST_F(Transport, ErrorsOfTheFoodMethodsSayWhichRequestFailed) {
  service.configure({{"web", {{"reply", "//EX[1]"}}}});
  EntryRequest e{.foodName = "Oats", .grams = 40};
  EXPECT_EQ(client->UpdateFoodEntry(e).error().message, "update food entry failed: GWT-RPC error: //EX[1]");
  EXPECT_EQ(client->DeleteFoodEntry(e, "").error().message, "delete food entry failed: GWT-RPC error: //EX[1]");
  EXPECT_EQ(client->SearchFoods("oat", 0, 1, "ann", 0).error().message, "search foods failed: GWT-RPC error: //EX[1]");
  // A bare "//OK" passes as a success, so the failure comes from reading the reply and lacks the
  // "search foods failed" prefix.
  service.configure({{"web", {{"reply", "//OK"}}}});
  EXPECT_EQ(client->SearchFoods("oat", 0, 1, "ann", 0).error().message, "invalid response format");
}

TEST_F(Transport, SearchSendsTheLimitAndReadsTheReply) {
  // Banana has no calories on purpose or otherwise, and the search must still return it with its
  // identifier.
  service.configure({{"web",
                      {{"foods",
                        {{{"name", "Apple"}, {"id", "0102030405060708090a0b0c0d0e0f10"}, {"calories", 52}},
                         {{"name", "Banana"}, {"id", "ffeeddccbbaa99887766554433221100"}}}}}}});
  for (std::int64_t limit : {20, 200}) {
    service.clearRequests();
    auto got = client->SearchFoods("fruit", limit, 7, "ann", 1);
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0].name, "Apple");
    EXPECT_EQ((*got)[0].unique_id, "0102030405060708090a0b0c0d0e0f10");
    EXPECT_EQ((*got)[1].unique_id, "ffeeddccbbaa99887766554433221100");
    const std::string sent = service.requests().at(0).body;
    // The limit is sent as a number near the end of the body, so a limit of 200 gives
    // "|11|12|200|1|1|".
    EXPECT_TRUE(sent.ends_with("|11|12|" + std::to_string(limit > 0 ? limit : 20) + "|1|1|")) << sent;
  }
}

TEST_F(Transport, ReadsTheTokenAtEveryCall) {
  ASSERT_TRUE(client->Call("x|"));
  // Changes the shared token without rebuilding the client; a copy taken when the client was made
  // would still send the old one.
  token->set("renewed");
  ASSERT_TRUE(client->Call("x|"));
  const auto got = service.requests();
  ASSERT_EQ(got.size(), 2u);
  // One token fills both cookies, so both have to change together.
  EXPECT_EQ(got[1].headers.find("Cookie")->second, "fdauth=renewed; fn_auth=renewed");
}

// Needs no fixture, because the refusal comes from New itself, before there is a client to send
// anything.
TEST(ClientNew, RefusesPlainHttpToAnotherHost) {
  auto c = Client::New(std::make_shared<SharedToken>("t"), {.webUrl = "http://example.com"});
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().message.starts_with("web URL: refusing plain http")) << c.error().message;
}

}  // namespace
}  // namespace fodrik::gwtrpc
