// The save, delete and search request texts, compared token by token with
// texts worked out by hand.
#include <gtest/gtest.h>

#include "gwtrpc/client.h"
#include "gwtrpc/golden.h"
#include "support/scoped.h"

namespace fodrik::gwtrpc {
namespace {

using namespace std::chrono;

// The site address given to the client has no "/web/"; the built texts must carry it, as the full
// text in SearchRequest shows.
constexpr std::string_view kBase = "https://web.fodrik.test/web/";

// The clock stands at 2024-01-15 00:00 UTC and a new entry takes the same 16 bytes each time, so
// no token varies from run to run.
std::shared_ptr<Client> fixedClient() {
  auto c = Client::New(
      std::make_shared<SharedToken>("tok"),
      {.webUrl = "https://web.fodrik.test",
       .clock = [] { return sys_days{year{2024} / 1 / 15}; },
       .newEntryId = [] { return SignedBytes{1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6, 7, -7, 127, -128}; }});
  EXPECT_TRUE(c);
  return *c;
}

// The entry described in golden.h, dated 1969-07-20 in the zone the test
// sets (UTC-8).
EntryRequest goldenEntry() {
  // Day number -11487 is one more than the plain count from 2001-01-01 back to 1969-07-20
  // (-11488), as a day west of UTC counts one more. The bars and backslashes in the names exercise
  // escaping, and the food name needs its length of 12 because a plain literal would end at the
  // embedded NUL.
  return EntryRequest{
      .userId = 123456789,
      .userName = "jo|e\\",
      .dayNumber = -11487,
      .entryDate = local_days{year{1969} / 7 / 20},
      .mealType = 3,
      .timezoneHours = -8,
      .foodId = "01234567-89ab-cdef-fedc-ba9876543210",
      .foodName = std::string("Nut\\Bar|\0Mix", 12),
      .foodCategory = "General",
      .grams = 2.5,
      .calories = 1000000,
      .fat = 12.5,
      .protein = 0.0001,
      .carbohydrates = 30,
      .saturatedFat = 1.25,
      .cholesterol = 250,
      .sodium = 0.02,
      .fiber = 3,
      .sugars = 4,
  };
}

void expectTokens(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  // The size check has to be fatal and come first, or the loop could read past the end of a
  // shorter result.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "token " << i;
}

TEST(Payload, SaveRequestMatchesTheHandWorkedText) {
  testing::ScopedEnv tz("TZ", "PST8");
  const std::string text = fixedClient()->buildUpdateFoodPayload(goldenEntry());
  expectTokens(gwtgolden::tokens(text), gwtgolden::lines(gwtgolden::kSave, kBase));
  // A bar closes each of the 239 tokens, so a bar in a name that went out unescaped would raise
  // this count.
  EXPECT_EQ(std::count(text.begin(), text.end(), '|'), 239);
}

TEST(Payload, DeleteRequestMatchesTheHandWorkedText) {
  testing::ScopedEnv tz("TZ", "PST8");
  const std::string text = fixedClient()->buildDeleteFoodPayload(goldenEntry(), "FFEEDDCCBBAA99887766554433221100");
  expectTokens(gwtgolden::tokens(text), gwtgolden::lines(gwtgolden::kDelete, kBase));
  EXPECT_EQ(std::count(text.begin(), text.end(), '|'), 246);
}

TEST(Payload, DateTokensFollowTheCalendarDateOrTheDayNumber) {
  testing::ScopedEnv tz("TZ", "PST8");
  auto e = goldenEntry();
  e.entryDate = local_days{year{2024} / 1 / 15};
  e.dayNumber = 8415;                                      // its day number west of UTC
  const auto save = gwtgolden::tokens(fixedClient()->buildUpdateFoodPayload(e));
  const auto del = gwtgolden::tokens(fixedClient()->buildDeleteFoodPayload(e, ""));
  // Three header tokens and 27 strings come before the data, so this is data token 49, counted
  // from 0. The delete text has 26 strings, hence its different offset.
  EXPECT_EQ(save[3 + 27 + 49], "No9Pjk$") << "the date itself at 00:00 UTC";
  EXPECT_EQ(del[3 + 26 + 48], "NoEZKV$") << "epoch plus 8415 days: 2024-01-16 00:00 UTC";
  // An empty entry identifier is sent as zeros.
  for (std::size_t i = 3 + 26 + 201; i < del.size(); ++i) EXPECT_EQ(del[i], "0");
}

TEST(Payload, EveryRequestCarriesItsOwnNowAndIdentifier) {
  auto c = Client::New(std::make_shared<SharedToken>("tok"), {.webUrl = "https://web.fodrik.test"});
  ASSERT_TRUE(c);
  const auto a = gwtgolden::tokens((*c)->buildUpdateFoodPayload(goldenEntry()));
  const auto b = gwtgolden::tokens((*c)->buildUpdateFoodPayload(goldenEntry()));
  ASSERT_EQ(a.size(), 239u);
  EXPECT_EQ(a[gwtgolden::kSaveNow1], a[gwtgolden::kSaveNow2]);
  std::vector<std::string> idA(a.begin() + gwtgolden::kSaveNewId, a.end());
  std::vector<std::string> idB(b.begin() + gwtgolden::kSaveNewId, b.end());
  EXPECT_NE(idA, idB);
  // The two requests are built at separate moments, so their time tokens may differ and are passed
  // over; the rest ahead of the identifier must match.
  for (std::size_t i = 0; i < gwtgolden::kSaveNewId; ++i) {
    if (i == gwtgolden::kSaveNow1 || i == gwtgolden::kSaveNow2) continue;
    EXPECT_EQ(a[i], b[i]) << "token " << i;
  }
}

TEST(Payload, SearchRequest) {
  const std::string text = fixedClient()->buildSearchFoodsPayload("oat|milk", 200, 42, "ann", -3);
  // The bar in the query is sent as \!, which keeps it from splitting the string. The data refers
  // to the 12 strings by position from 1: after 42 comes 10 for "ann", then -3, then 11 and 12 for
  // the query and "en-US", then 200.
  EXPECT_EQ(text,
            "7|0|12|https://web.fodrik.test/web/|0AB9850A01E71387F93070D3F406F4C7|"
            "com.fodrik.core.client.service.FodrikRemoteService|searchFoods|"
            "com.fodrik.core.client.service.ServiceRequestToken/1076571655|java.lang.String/2004016611|I|Z|"
            "com.fodrik.core.client.model.UserId/4281239478|ann|oat\\!milk|en-US|"
            "1|2|3|4|6|5|6|6|7|8|8|5|0|9|42|10|-3|11|12|200|1|1|");
}

}  // namespace
}  // namespace fodrik::gwtrpc
