#include "common/statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace fodrik {
namespace {

TEST(StatisticsTest, StudentTQuantilesMatchTheTables) {
  struct Case {
    double p, df, t;
  };
  // Printed t tables, one-sided 95 % and 97.5 %, and the lower tail.
  constexpr Case kCases[] = {
      {0.95, 1, 6.313752}, {0.95, 2, 2.919986}, {0.95, 5, 2.015048},  {0.95, 10, 1.812461},
      {0.95, 30, 1.697261}, {0.95, 1000, 1.646379}, {0.975, 3, 3.182446}, {0.05, 4, -2.131847},
      {0.5, 7, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "p " << c.p << " df " << c.df);
    EXPECT_NEAR(StudentTQuantile(c.p, c.df), c.t, 1e-6);
  }
}

TEST(StatisticsTest, LineFitGivesSlopeAndItsStandardError) {
  // A line of slope -0.1 plus residuals +-0.2 that are orthogonal to it:
  // Sxx 500, residual sum of squares 0.16 over 2 degrees of freedom.
  const std::vector<double> x{0, 10, 20, 30}, y{200.2, 198.8, 197.8, 197.2};
  const LineFit f = FitLine(x, y);
  EXPECT_EQ(f.n, 4u);
  EXPECT_NEAR(f.slope, -0.1, 1e-12);
  EXPECT_NEAR(f.intercept, 200, 1e-12);
  EXPECT_NEAR(f.slopeError, std::sqrt(0.08 / 500), 1e-12);

  // Two points fix the line and leave nothing to estimate its error from;
  // one x value fixes no slope at all.
  const std::vector<double> two{1, 3}, twoY{5, 9};
  EXPECT_EQ(FitLine(two, twoY).slope, 2);
  EXPECT_EQ(FitLine(two, twoY).slopeError, 0);
  const std::vector<double> same{4, 4, 4}, sameY{1, 2, 3};
  EXPECT_EQ(FitLine(same, sameY).slope, 0);
}

}  // namespace
}  // namespace fodrik
