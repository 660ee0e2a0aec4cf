#include "applehealth/reader/progress.h"

#include <gtest/gtest.h>

#include <vector>

namespace fodrik::applehealth {
namespace {

using Values = std::vector<std::uint64_t>;

struct Heard {
  explicit Heard(std::uint64_t total = 0) : expectedTotal(total) {}
  Values values;
  ReadProgress callback() {
    return [this](std::uint64_t done, std::uint64_t total) {
      EXPECT_EQ(total, expectedTotal);
      values.push_back(done);
    };
  }
  std::uint64_t expectedTotal;
};

TEST(ProgressMeter, OnePassGrowsAndHoldsTheTotalBackForTheEnd) {
  Heard heard(1000);
  ProgressMeter meter(heard.callback(), 1000);
  for (std::uint64_t at : {0, 100, 100, 50, 400, 1000, 1200}) meter.at(at);
  EXPECT_EQ(heard.values, (Values{100, 400, 999}));  // never back, never repeated, the total kept
  meter.finish();
  meter.finish();
  EXPECT_EQ(heard.values, (Values{100, 400, 999, 1000}));
}

// A reader that starts again from byte 0 is spread over what is left, so it
// keeps moving the value on; a reserve keeps room for such a pass.
TEST(ProgressMeter, APassFromTheStartMovesOnFromWhereTheLastLeftOff) {
  Heard heard(1000);
  ProgressMeter meter(heard.callback(), 1000);
  meter.pass(100);  // the first pass ends at 900
  meter.at(500);
  meter.at(1000);
  EXPECT_EQ(heard.values, (Values{450, 900}));
  meter.pass();  // from 900 to the total
  meter.at(0);
  meter.at(500);
  meter.at(1000);
  meter.finish();
  EXPECT_EQ(heard.values, (Values{450, 900, 950, 999, 1000}));
}

TEST(ProgressMeter, AnUnknownTotalShowsPositionsThatGrow) {
  Heard heard;
  ProgressMeter meter(heard.callback(), 0);
  for (std::uint64_t at : {0, 10, 5, 20}) meter.at(at);
  meter.pass();
  meter.at(15);
  meter.at(30);
  meter.finish();
  EXPECT_EQ(heard.values, (Values{10, 20, 30}));
}

TEST(ProgressMeter, TinyTotalsAndNoCallback) {
  Heard heard(1);
  ProgressMeter one(heard.callback(), 1);
  one.pass(5);
  one.at(1);
  one.finish();
  EXPECT_EQ(heard.values, (Values{1}));
  ProgressMeter silent({}, 100);
  silent.at(50);
  silent.finish();  // nothing to tell, nothing fails
}

}  // namespace
}  // namespace fodrik::applehealth
