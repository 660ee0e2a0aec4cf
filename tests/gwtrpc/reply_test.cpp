// The search reply reader: strings, identifier runs and their pairing.
#include <gtest/gtest.h>

#include "gwtrpc/client.h"

namespace fodrik::gwtrpc {
namespace {

// 16 comma-separated bytes first..first+15.
std::string run(int first) {
  // The trailing comma lets runs and other items be joined directly: run(1) is "1,2,...,16,".
  std::string s;
  for (int i = 0; i < 16; ++i) s += std::to_string(first + i) + ",";
  return s;
}
std::string hexRun(int first) {
  // The identifier expected from run(first): the same 16 numbers, passed through bytesToHex.
  std::vector<int> v;
  for (int i = 0; i < 16; ++i) v.push_back(first + i);
  return bytesToHex(v);
}

struct Case {
  std::string name;
  std::string reply;
  std::vector<std::pair<std::string, std::string>> want;  // name, unique_id
};

TEST(ParseFoodSearchResponse, PicksNamesAndPairsThemWithIdentifiers) {
  const std::string cls = R"("com.fodrik.core.client.model.FoodIdentifier/2763145970")";
  // Names and identifiers pair by position, and a name left without an identifier gets an empty
  // one. Any 16 integers in a row count, so 1 to 17 yields both 1..16 and 2..17, while an item
  // such as 1.5 breaks the run. The comma cases show the strings being walked from the last one
  // back: in "Apple", "Mac, cheese", "Pear" only "Pear" is reached before the walk ends.
  const std::vector<Case> cases = {
      {"empty list", "//OK[]", {}},
      {"filtered strings keep their order",
       "//OK[" + run(1) + "9.5," + run(20) + "0.0,[" + cls + R"(,"Apple","en-US","All Foods","Banana"],0,7])",
       {{"Apple", hexRun(1)}, {"Banana", hexRun(20)}}},
      {"names with . or / are left out",
       "//OK[" + run(1) + "1.5,[" + cls + R"(,"Milk 1/2 cup","St. Louis Ribs","Oats"],0,7])",
       {{"Oats", hexRun(1)}}},
      {"a comma ends the walk when strings follow it",
       "//OK[" + run(1) + R"(1.5,["Apple","Mac, cheese","Pear"],0,7])",
       {{"Pear", hexRun(1)}}},
      {"a comma in the last string is skipped",
       "//OK[" + run(1) + R"(1.5,["Apple","Pear","Mac, cheese"],0,7])",
       {{"Apple", hexRun(1)}, {"Pear", ""}}},
      {"17 integers give two overlapping identifiers; zeros give none",
       "//OK[" + run(1) + "17,1.5,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1.5,[" + R"("A","B","C"],0,7])",
       {{"A", hexRun(1)}, {"B", hexRun(2)}, {"C", ""}}},
      {"more names than identifiers",
       "//OK[" + run(1) + R"(1.5,["One","Two"],0,7])",
       {{"One", hexRun(1)}, {"Two", ""}}},
      {"out of range and signed items", "//OK[" + run(1) + "128,-128,+1,[" + R"("X"],0,7])", {{"X", hexRun(1)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseFoodSearchResponse(c.reply);
    ASSERT_TRUE(got) << got.error().message;
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& r : *got) {
      pairs.emplace_back(r.name, r.unique_id);
      // A search reply supplies no nutrient values here, so these fields are expected to stay at
      // zero.
      EXPECT_EQ(r.calories + r.fat_g + r.protein_g + r.carbohydrates_g, 0);
    }
    EXPECT_EQ(pairs, c.want);
  }
}

TEST(ParseFoodSearchResponse, RefusesWhatIsNotAListReply) {
  struct Bad {
    std::string_view reply, message;
  };
  // The prefix decides the message: text that starts with "//OK" but holds no closed list is
  // "invalid", while any other start is "unexpected", even when a well-formed list follows it.
  constexpr Bad kBad[] = {{"//OK", "invalid response format"},
                          {"//OK[1,2", "invalid response format"},
                          {"//EX[2,[\"x\"],0,7]", "unexpected response format"},
                          {"//O", "unexpected response format"}};
  for (const auto& b : kBad) {
    auto got = parseFoodSearchResponse(b.reply);
    // This must be fatal, since error() may only be read when the result holds no value.
    ASSERT_FALSE(got) << b.reply;
    EXPECT_EQ(got.error().message, b.message) << b.reply;
  }
}

}  // namespace
}  // namespace fodrik::gwtrpc
