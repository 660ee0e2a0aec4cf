#include "chart/chart.h"

#include <cairo.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

namespace fodrik::chart {
namespace {

using namespace std::chrono;

struct Colour {
  double r, g, b;
};

// Dark enough on the pale background, told apart without relying on red
// against green alone.
constexpr std::array<Colour, 6> kPalette = {{
    {0.12, 0.40, 0.75},  // blue
    {0.85, 0.42, 0.05},  // orange
    {0.20, 0.60, 0.30},  // green
    {0.60, 0.25, 0.65},  // purple
    {0.75, 0.20, 0.25},  // red
    {0.35, 0.35, 0.35},  // grey
}};
constexpr Colour kBackground{0.96, 0.96, 0.95};
constexpr Colour kText{0.16, 0.16, 0.18};
constexpr Colour kGrid{0.84, 0.84, 0.83};
constexpr const char* kFont = "DejaVu Sans";

constexpr double kTitleSize = 16, kLabelSize = 11.5;

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

void SetColour(cairo_t* cr, Colour c, double alpha = 1) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

double TextWidth(cairo_t* cr, const std::string& text) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, text.c_str(), &e);
  return e.x_advance;
}

// Draws text with its left edge, centre or right edge at x.
enum class Align { Left, Centre, Right };
void Text(cairo_t* cr, const std::string& text, double x, double baseline, Align align) {
  const double w = TextWidth(cr, text);
  if (align == Align::Centre) x -= w / 2;
  if (align == Align::Right) x -= w;
  cairo_move_to(cr, x, baseline);
  cairo_show_text(cr, text.c_str());
}

// A step of 1, 2, 2.5 or 5 times a power of ten giving about `count` ticks.
double NiceStep(double range, double count) {
  const double raw = range / count;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (m * magnitude >= raw * 0.999) return m * magnitude;
  return 10 * magnitude;
}

struct Scale {
  double low, high, step;
};

// A range with round ends around the values; zero included for bars, which
// would mislead drawn from anywhere else.
Scale ScaleFor(double lo, double hi, bool fromZero) {
  if (fromZero) lo = std::min(lo, 0.0), hi = std::max(hi, 0.0);
  if (hi - lo < 1e-9) {
    const double pad = std::max(std::abs(hi) * 0.05, 1.0);
    lo -= fromZero && lo == 0 ? 0 : pad;
    hi += pad;
  }
  const double step = NiceStep(hi - lo, 5);
  return {std::floor(lo / step + 1e-9) * step, std::ceil(hi / step - 1e-9) * step, step};
}

std::string FormatValue(double v, double step) {
  // As many decimals as the step has, so a quarter step reads 179.25.
  int decimals = 0;
  for (double scaled = step; decimals < 3 && std::abs(scaled - std::round(scaled)) > 1e-6; scaled *= 10) ++decimals;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v == 0 ? 0.0 : v);
  std::string s = buf;
  // Thousands apart, as "2,000 kcal" reads.
  const auto digitsEnd = s.find('.') == std::string::npos ? s.size() : s.find('.');
  const std::size_t digitsStart = s[0] == '-' ? 1 : 0;
  if (digitsEnd - digitsStart > 4)
    for (auto i = static_cast<std::ptrdiff_t>(digitsEnd) - 3; i > static_cast<std::ptrdiff_t>(digitsStart); i -= 3)
      s.insert(static_cast<std::size_t>(i), ",");
  return s;
}

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Tick {
  LocalDay day;
  std::string label;
};

enum class Unit { Day, Week, Month, Year };
struct TickStep {
  Unit unit;
  int count;
};

constexpr TickStep kTickSteps[] = {{Unit::Day, 1},   {Unit::Day, 2},   {Unit::Week, 1},  {Unit::Week, 2},
                                   {Unit::Month, 1}, {Unit::Month, 2}, {Unit::Month, 3}, {Unit::Month, 6},
                                   {Unit::Year, 1},  {Unit::Year, 2},  {Unit::Year, 5},  {Unit::Year, 10}};

// The dates a person reads on an axis of this step: "Mar 3" for days and
// weeks, "Mar" for months (with the year at January and on the first label),
// "2024" for years.
std::vector<Tick> TicksOf(TickStep step, LocalDay first, LocalDay last) {
  std::vector<Tick> out;
  const year_month_day from{first};
  auto dayLabel = [](LocalDay d) {
    const year_month_day ymd{d};
    return std::string(kMonths[static_cast<unsigned>(ymd.month()) - 1]) + " " +
           std::to_string(static_cast<unsigned>(ymd.day()));
  };
  switch (step.unit) {
    case Unit::Day:
      for (LocalDay d = first; d <= last; d += days{step.count}) out.push_back({d, dayLabel(d)});
      break;
    case Unit::Week: {
      // Mondays, so the ticks of one chart and the next line up.
      LocalDay d = first + (weekday{Monday} - weekday{first});
      for (; d <= last; d += days{7 * step.count}) out.push_back({d, dayLabel(d)});
      break;
    }
    case Unit::Month: {
      year_month ym = from.year() / from.month();
      if (from.day() != day{1}) ym += months{1};
      // Align to the step, so quarters begin in January, April, ...
      while ((static_cast<unsigned>(ym.month()) - 1) % static_cast<unsigned>(step.count) != 0) ym += months{1};
      for (;; ym += months{step.count}) {
        const LocalDay d{ym / 1};
        if (d > last) break;
        std::string label = kMonths[static_cast<unsigned>(ym.month()) - 1];
        if (out.empty() || ym.month() == January) label += " " + std::to_string(static_cast<int>(ym.year()));
        out.push_back({d, label});
      }
      break;
    }
    case Unit::Year: {
      int y = static_cast<int>(from.year()) + (from.month() == January && from.day() == day{1} ? 0 : 1);
      y += (step.count - y % step.count) % step.count;
      for (;; y += step.count) {
        const LocalDay d{year{y} / January / 1};
        if (d > last) break;
        out.push_back({d, std::to_string(y)});
      }
      break;
    }
  }
  return out;
}

// The finest step whose labels fit side by side with room between them.
std::vector<Tick> DateTicks(cairo_t* cr, LocalDay first, LocalDay last, double width) {
  constexpr double kGap = 18;
  std::vector<Tick> ticks;
  for (const auto step : kTickSteps) {
    ticks = TicksOf(step, first, last);
    double widest = 0;
    for (const auto& t : ticks) widest = std::max(widest, TextWidth(cr, t.label));
    const double n = static_cast<double>((last - first).count() + 1);
    const double spacing = width / n * static_cast<double>(step.unit == Unit::Day    ? step.count
                                                           : step.unit == Unit::Week ? 7 * step.count
                                                           : step.unit == Unit::Month ? 28 * step.count
                                                                                      : 365 * step.count);
    if (spacing >= widest + kGap) return ticks;
  }
  return ticks;
}

struct Extent {
  double lo = INFINITY, hi = -INFINITY;
  bool bars = false;
  void Add(double v) { lo = std::min(lo, v), hi = std::max(hi, v); }
  bool Empty() const { return lo > hi; }
};

// At most one point a pixel column (the mean of the days it covers): no eye
// sees more, and a decade of days would cost a stroke or a bar each.
std::vector<Point> Thinned(const std::vector<Point>& points, const Frame& f) {
  std::vector<Point> out;
  double sum = 0;
  int n = 0;
  long column = 0;
  LocalDay middle{};
  auto flush = [&] {
    if (n > 0) out.push_back({middle, sum / n});
  };
  for (const auto& p : points) {
    if (p.day < f.first || p.day > f.last) continue;
    const long c = std::lround(std::floor(f.X(p.day)));
    if (n > 0 && c == column) {
      sum += p.value;
      ++n;
      continue;
    }
    flush();
    column = c, sum = p.value, n = 1, middle = p.day;
  }
  flush();
  return out;
}

// cairo's own PNG writer tries all five row filters on every row, which
// costs more than the drawing; one filter suits a chart's flat areas and
// straight edges as well.
Result<void> WritePng(cairo_surface_t* surface, std::string& out) {
  struct Writer {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    ~Writer() { png_destroy_write_struct(&png, &info); }
  } w;
  if (!w.png || !w.info) return fail("writing PNG: out of memory");
  png_structp png = w.png;
  png_infop info = w.info;
  // libpng reports its errors by longjmp; nothing below owns a destructor
  // that the jump would skip.
  if (setjmp(png_jmpbuf(png))) return fail("writing PNG: libpng failed");
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t length) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), length);
      },
      nullptr);
  const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_write_info(png, info);
  // cairo keeps a pixel as a native 32-bit xRGB word: B, G, R, x in memory here.
  png_set_bgr(png);
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) png_write_row(png, data + static_cast<std::ptrdiff_t>(y) * stride);
  png_write_end(png, nullptr);
  return {};
}

}  // namespace

double Frame::X(LocalDay day) const {
  const double n = static_cast<double>((last - first).count() + 1);
  return left + (static_cast<double>((day - first).count()) + 0.5) * width / n;
}

double Frame::Y(double value, Axis axis) const {
  const double lo = axis == Axis::Left ? leftLow : rightLow, hi = axis == Axis::Left ? leftHigh : rightHigh;
  return top + height - (value - lo) / (hi - lo) * height;
}

Result<Image> Render(const Figure& figure) {
  if (figure.last < figure.first) return fail("drawing chart: the window ends before it begins");
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight), cairo_surface_destroy);
  Context owned(cairo_create(surface.get()), cairo_destroy);
  cairo_t* cr = owned.get();
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
    return fail(std::string("drawing chart: ") + cairo_status_to_string(cairo_status(cr)));

  // What each axis must show: the values of its lines and the totals of its
  // stacked bars, day by day.
  Extent extents[2];
  std::map<LocalDay, double> stacks[2];
  for (const auto& s : figure.series) {
    auto& e = extents[s.axis == Axis::Right];
    for (const auto& p : s.points) {
      if (p.day < figure.first || p.day > figure.last) continue;
      if (s.mark == Mark::StackedBars) {
        e.bars = true;
        e.Add(stacks[s.axis == Axis::Right][p.day] += p.value);
      } else {
        e.Add(p.value);
      }
    }
  }
  const bool twoAxes = !extents[1].Empty();

  Frame f;
  f.first = figure.first;
  f.last = figure.last;
  f.left = 62;
  f.top = 66;
  f.width = kWidth - f.left - (twoAxes ? 62 : 22);
  f.height = kHeight - f.top - 34;
  std::optional<Scale> scales[2];
  for (int a = 0; a < 2; ++a) {
    if (extents[a].Empty()) continue;
    scales[a] = ScaleFor(extents[a].lo, extents[a].hi, extents[a].bars);
  }
  if (scales[0]) f.leftLow = scales[0]->low, f.leftHigh = scales[0]->high;
  if (scales[1]) f.rightLow = scales[1]->low, f.rightHigh = scales[1]->high;

  SetColour(cr, kBackground);
  cairo_paint(cr);
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, kTitleSize);
  SetColour(cr, kText);
  Text(cr, figure.title, 16, 26, Align::Left);
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, kLabelSize);

  // Grid and value labels: the left axis's ticks, and the right axis's at
  // the same heights so one grid serves both.
  cairo_set_line_width(cr, 1);
  const int axisForGrid = scales[0] ? 0 : 1;
  if (const auto& s = scales[axisForGrid]) {
    const double ticks = std::round((s->high - s->low) / s->step);
    for (int i = 0; i <= static_cast<int>(ticks); ++i) {
      const double v = s->low + s->step * i;
      const double y = std::round(f.Y(v, axisForGrid == 0 ? Axis::Left : Axis::Right)) + 0.5;
      SetColour(cr, kGrid);
      cairo_move_to(cr, f.left, y);
      cairo_line_to(cr, f.left + f.width, y);
      cairo_stroke(cr);
      SetColour(cr, kText);
      if (axisForGrid == 0) Text(cr, FormatValue(v, s->step), f.left - 8, y + 4, Align::Right);
      if (twoAxes && scales[0]) {
        const double rv = f.rightLow + (f.rightHigh - f.rightLow) * i / ticks;
        Text(cr, FormatValue(rv, (f.rightHigh - f.rightLow) / ticks), f.left + f.width + 8, y + 4, Align::Left);
      } else if (axisForGrid == 1) {
        Text(cr, FormatValue(v, s->step), f.left + f.width + 8, y + 4, Align::Left);
      }
    }
  }
  SetColour(cr, kText);
  if (!figure.leftUnit.empty() && scales[0]) Text(cr, figure.leftUnit, f.left - 8, f.top - 8, Align::Right);
  if (!figure.rightUnit.empty() && twoAxes) Text(cr, figure.rightUnit, f.left + f.width + 8, f.top - 8, Align::Left);

  // Date labels, thinned to fit, and never past the image's edges.
  std::vector<Label> dateLabels;
  double lastRight = -INFINITY;
  for (const auto& t : DateTicks(cr, figure.first, figure.last, f.width)) {
    const double x = f.X(t.day), w = TextWidth(cr, t.label);
    const double at = std::clamp(x - w / 2, 4.0, kWidth - 4.0 - w);
    if (at < lastRight + 8) continue;
    lastRight = at + w;
    dateLabels.push_back({t.label, at, at + w});
    SetColour(cr, kGrid);
    cairo_move_to(cr, std::round(x) + 0.5, f.top + f.height);
    cairo_line_to(cr, std::round(x) + 0.5, f.top + f.height + 5);
    cairo_stroke(cr);
    SetColour(cr, kText);
    Text(cr, t.label, at, f.top + f.height + 20, Align::Left);
  }

  cairo_save(cr);
  cairo_rectangle(cr, f.left, f.top - 4, f.width, f.height + 8);
  cairo_clip(cr);
  const double column = f.width / static_cast<double>((figure.last - figure.first).count() + 1);

  // Bars first, so lines stay visible over them.
  std::map<LocalDay, double> base[2];
  for (std::size_t i = 0; i < figure.series.size(); ++i) {
    const auto& s = figure.series[i];
    if (s.mark != Mark::StackedBars) continue;
    const Axis axis = s.axis;
    SetColour(cr, kPalette[i % kPalette.size()]);
    const double barWidth = std::max(1.0, column * 0.8);
    for (const auto& p : Thinned(s.points, f)) {
      double& below = base[axis == Axis::Right][p.day];
      const double y0 = f.Y(below, axis), y1 = f.Y(below + p.value, axis);
      below += p.value;
      cairo_rectangle(cr, f.X(p.day) - barWidth / 2, y1, barWidth, y0 - y1);
    }
    cairo_fill(cr);
  }
  for (const Mark pass : {Mark::Level, Mark::FaintLine, Mark::Line}) {
    for (std::size_t i = 0; i < figure.series.size(); ++i) {
      const auto& s = figure.series[i];
      if (s.mark != pass) continue;
      const std::vector<Point> points = Thinned(s.points, f);
      if (points.empty()) continue;
      SetColour(cr, kPalette[i % kPalette.size()], pass == Mark::FaintLine ? 0.4 : 1);
      if (pass == Mark::Level) {
        const double dash[] = {6, 4};
        cairo_set_dash(cr, dash, 2, 0);
        cairo_set_line_width(cr, 1.5);
        for (std::size_t k = 0; k < points.size(); ++k) {
          const double x = f.X(points[k].day), y = f.Y(points[k].value, s.axis);
          if (k == 0) cairo_move_to(cr, x - column / 2, y);
          else cairo_line_to(cr, x - column / 2, y);
          cairo_line_to(cr, x + column / 2, y);
        }
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
        continue;
      }
      cairo_set_line_width(cr, pass == Mark::FaintLine ? 1.5 : 2.2);
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      for (std::size_t k = 0; k < points.size(); ++k) {
        const double x = f.X(points[k].day), y = f.Y(points[k].value, s.axis);
        if (k == 0) cairo_move_to(cr, x, y);
        else cairo_line_to(cr, x, y);
      }
      cairo_stroke(cr);
      // Few points read better as dots on the line; one point is only a dot.
      if (points.size() <= 90) {
        for (const auto& p : points) {
          cairo_arc(cr, f.X(p.day), f.Y(p.value, s.axis), pass == Mark::FaintLine ? 2 : 3, 0, 2 * M_PI);
          cairo_fill(cr);
        }
      }
    }
  }
  cairo_restore(cr);

  // The axes' frame, then the legend when more than one series is drawn.
  SetColour(cr, kText, 0.6);
  cairo_set_line_width(cr, 1);
  cairo_move_to(cr, f.left - 0.5, f.top);
  cairo_line_to(cr, f.left - 0.5, f.top + f.height + 0.5);
  cairo_line_to(cr, f.left + f.width, f.top + f.height + 0.5);
  if (twoAxes) cairo_line_to(cr, f.left + f.width, f.top);
  cairo_stroke(cr);
  if (figure.series.size() > 1) {
    double x = f.left + f.width;
    for (std::size_t i = figure.series.size(); i-- > 0;) {
      const auto& s = figure.series[i];
      const double w = TextWidth(cr, s.name);
      x -= w;
      SetColour(cr, kText);
      Text(cr, s.name, x, 42, Align::Left);
      x -= 16;
      SetColour(cr, kPalette[i % kPalette.size()], s.mark == Mark::FaintLine ? 0.4 : 1);
      cairo_rectangle(cr, x, 33, 11, 11);
      cairo_fill(cr);
      x -= 14;
    }
  }

  cairo_surface_flush(surface.get());
  Image image{.png = {}, .frame = f, .dateLabels = std::move(dateLabels)};
  if (auto written = WritePng(surface.get(), image.png); !written) return fail("drawing chart", written.error());
  return image;
}

}  // namespace fodrik::chart
