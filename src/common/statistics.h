#pragma once
// The little statistics the estimates need: a straight-line least-squares fit
// with its slope's standard error, and the Student t quantile for an interval.
#include <cstddef>
#include <span>

namespace fodrik {

struct LineFit {
  std::size_t n = 0;
  double slope = 0;
  double intercept = 0;
  // The slope's standard error: sqrt(residual variance / Sxx), the residual
  // variance taken over n - 2 degrees of freedom. 0 when n < 3.
  double slopeError = 0;
};

// Ordinary least squares of y on x; x and y have the same length and x holds
// at least two distinct values (otherwise the slope is 0).
LineFit FitLine(std::span<const double> x, std::span<const double> y);

// The value t with P(T <= t) = p for Student's t with `df` degrees of freedom
// (df >= 1, 0 < p < 1), to about 1e-9.
double StudentTQuantile(double p, double df);

}  // namespace fodrik
