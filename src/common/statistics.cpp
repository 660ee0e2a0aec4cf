/*
 * Fits a straight line by least squares and inverts the Student t distribution numerically. The
 * quantile search brackets and then bisects the distribution function, which comes from the
 * regularised incomplete beta function, itself a prefactor times a continued fraction. No state is
 * shared; results depend on the arguments alone.
 */
#include "common/statistics.h"

#include <cmath>

namespace fodrik {

LineFit FitLine(std::span<const double> x, std::span<const double> y) {
  LineFit f{.n = x.size()};
  if (f.n == 0) return f;
  const double n = static_cast<double>(f.n);
  double mx = 0, my = 0;
  for (std::size_t i = 0; i < f.n; ++i) mx += x[i], my += y[i];
  mx /= n, my /= n;
  double sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < f.n; ++i) {
    sxx += (x[i] - mx) * (x[i] - mx);
    sxy += (x[i] - mx) * (y[i] - my);
  }
  f.slope = sxx > 0 ? sxy / sxx : 0;
  f.intercept = my - f.slope * mx;
  // Two points leave no degrees of freedom for the residuals, so slopeError stays 0. For x = 1, 2,
  // 3 and y = 2, 4, 9 the slope is 7 / 2 = 3.5, ssr is 1.5 and slopeError is sqrt(1.5 / 1 / 2),
  // about 0.87.
  if (f.n < 3 || sxx <= 0) return f;
  double ssr = 0;
  for (std::size_t i = 0; i < f.n; ++i) {
    const double r = y[i] - (f.intercept + f.slope * x[i]);
    ssr += r * r;
  }
  f.slopeError = std::sqrt(ssr / (n - 2) / sxx);
  return f;
}

namespace {

// The continued fraction of the regularised incomplete beta function,
// evaluated by the modified Lentz method.
double betaFraction(double a, double b, double x) {
  constexpr double kTiny = 1e-300;
  const double qab = a + b, qap = a + 1, qam = a - 1;
  double c = 1, d = 1 - qab * x / qap;
  // Both d and c end up as divisors, so neither may reach zero.
  if (std::fabs(d) < kTiny) d = kTiny;
  d = 1 / d;
  double h = d;
  for (int m = 1; m <= 300; ++m) {
    const double m2 = 2.0 * m;
    double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
    d = 1 + aa * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1 + aa / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1 / d;
    h *= d * c;
    aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
    d = 1 + aa * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1 + aa / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1 / d;
    const double step = d * c;
    h *= step;
    if (std::fabs(step - 1) < 1e-15) break;
  }
  return h;
}

// I_x(a, b).
double incompleteBeta(double a, double b, double x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  const double front =
      std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log1p(-x));
  // The fraction converges quickly below this point; above it, I_x(a, b) = 1 - I_(1-x)(b, a) is
  // used instead.
  if (x < (a + 1) / (a + b + 2)) return front * betaFraction(a, b, x) / a;
  return 1 - front * betaFraction(b, a, 1 - x) / b;
}

double studentTCdf(double t, double df) {
  const double tail = 0.5 * incompleteBeta(df / 2, 0.5, df / (df + t * t));
  return t >= 0 ? 1 - tail : tail;
}

}  // namespace

double StudentTQuantile(double p, double df) {
  if (p == 0.5) return 0;
  if (p < 0.5) return -StudentTQuantile(1 - p, df);
  // The root is positive here; hi doubles until it brackets p, then bisection narrows the gap.
  double lo = 0, hi = 1;
  while (studentTCdf(hi, df) < p && hi < 1e12) hi *= 2;
  for (int i = 0; i < 200 && hi - lo > 1e-12 * (1 + hi); ++i) {
    const double mid = (lo + hi) / 2;
    (studentTCdf(mid, df) < p ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

}  // namespace fodrik
