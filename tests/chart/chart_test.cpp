/*
 * Draws figures, decodes the PNG with cairo and checks the pixels. Ramp builds the series, Render
 * returns the image together with its Frame and date labels, and the Frame turns a day and a value
 * into the pixel position where Decoded looks for the series' colour. The picture and the reported
 * geometry are thus tested against each other. Label spacing and the refused window are checked
 * without looking at pixels.
 */
#include "chart/chart.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace fodrik::chart {
namespace {

using namespace std::chrono;

// 2024 is a leap year, so 89 days later is 30 March, the end date in the first test's title.
constexpr LocalDay kStart{year{2024} / January / 1};

// The PNG read back, so the test sees what a client would.
struct Decoded {
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface{nullptr, cairo_surface_destroy};
  int width = 0, height = 0;

  // If decoding fails, width and height stay 0. Near then skips every position and returns false,
  // so a broken image shows up as a failed expectation and not as a read outside the pixel data.
  explicit Decoded(const std::string& png) {
    struct Reader {
      const std::string* png;
      std::size_t at = 0;
    } reader{&png};
    // Cairo asks for the data piece by piece, so the reader keeps its position between calls. The
    // lambda has to be captureless to convert to a C callback, which is why its state travels
    // through the closure pointer.
    surface.reset(cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
          auto* r = static_cast<Reader*>(closure);
          if (r->png->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
          std::memcpy(data, r->png->data() + r->at, length);
          r->at += length;
          return CAIRO_STATUS_SUCCESS;
        },
        &reader));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return;
    width = cairo_image_surface_get_width(surface.get());
    height = cairo_image_surface_get_height(surface.get());
  }

  // 0xRRGGBB at a pixel.
  std::uint32_t At(int x, int y) const {
    // Rows are addressed by the stride because cairo may pad them beyond 4 * width. There is no
    // bounds check here; callers must pass a position inside the image.
    const auto* row = cairo_image_surface_get_data(surface.get()) + y * cairo_image_surface_get_stride(surface.get());
    std::uint32_t pixel;
    std::memcpy(&pixel, row + 4 * x, 4);
    return pixel & 0xFFFFFF;
  }

  // Whether a pixel within `radius` of (x, y) is close to the colour.
  bool Near(double x, double y, std::uint32_t colour, int radius = 2) const {
    for (int dy = -radius; dy <= radius; ++dy)
      for (int dx = -radius; dx <= radius; ++dx) {
        const int px = static_cast<int>(std::lround(x)) + dx, py = static_cast<int>(std::lround(y)) + dy;
        if (px < 0 || py < 0 || px >= width || py >= height) continue;
        const std::uint32_t p = At(px, py);
        // Sum of the differences of the three channels, from 0 to 765. White against kBlue gives
        // 224 + 153 + 64 = 441 and kOrange against kBlue 369, both far above the limit of 60,
        // which still admits slightly blended line pixels.
        int distance = 0;
        for (int shift : {0, 8, 16})
          distance += std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((colour >> shift) & 0xFF));
        if (distance < 60) return true;
      }
    return false;
  }
};

// The first three series' colours.
constexpr std::uint32_t kBlue = 0x1F66BF, kOrange = 0xD96B0D, kGreen = 0x33994D;

// Gives n consecutive days the values start, start + perDay and so on; a perDay of 0 makes a flat
// series.
Series Ramp(std::string name, LocalDay from, int n, double start, double perDay, Mark mark = Mark::Line,
            Axis axis = Axis::Left) {
  Series s{.name = std::move(name), .mark = mark, .axis = axis, .points = {}};
  for (int i = 0; i < n; ++i) s.points.push_back({from + days{i}, start + perDay * i});
  return s;
}

TEST(Chart, ALineSitsWhereItsValuesSay) {
  Figure figure{.title = "Weight, 2024-01-01 to 2024-03-30", .first = kStart, .last = kStart + days{89},
            .leftUnit = "lb", .rightUnit = "", .series = {Ramp("weight", kStart, 90, 180, -0.1)}};
  auto image = Render(figure);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_LT(image->png.size(), 100u * 1024);
  const Decoded png(image->png);
  ASSERT_EQ(png.width, 800);
  ASSERT_EQ(png.height, 450);
  const Frame& f = image->frame;
  // The scale holds the values with round ends.
  EXPECT_LE(f.leftLow, 171.1);
  EXPECT_GE(f.leftHigh, 180);
  for (int i : {0, 30, 61, 89}) {
    SCOPED_TRACE(i);
    const double x = f.X(kStart + days{i}), y = f.Y(180 - 0.1 * i, Axis::Left);
    EXPECT_GT(x, f.left);
    EXPECT_LT(x, f.left + f.width);
    EXPECT_TRUE(png.Near(x, y, kBlue));
    // Nothing blue 30 pixels above or below the point shows that a thin line was drawn and not a
    // filled area.
    EXPECT_FALSE(png.Near(x, y - 30, kBlue, 1));
    EXPECT_FALSE(png.Near(x, y + 30, kBlue, 1));
  }
}

TEST(Chart, DateLabelsFitAtEveryWindowLength) {
  for (int length : {7, 14, 30, 90, 180, 365, 730, 1825, 3650}) {
    SCOPED_TRACE(length);
    // Starts on 18 January, so the window does not begin on a month or year boundary where a label
    // would fall naturally.
    const LocalDay first = kStart + days{17};
    // The last day belongs to the window, hence length - 1: seven days run from 18 to 24 January.
    Figure figure{.title = "Steps", .first = first, .last = first + days{length - 1}, .leftUnit = "steps",
              .rightUnit = "", .series = {Ramp("steps", first, length, 4000, 1)}};
    auto image = Render(figure);
    ASSERT_TRUE(image) << image.error().message;
    const auto& labels = image->dateLabels;
    EXPECT_GE(labels.size(), 3u);
    EXPECT_LE(labels.size(), 14u);
    for (std::size_t i = 0; i < labels.size(); ++i) {
      EXPECT_GE(labels[i].left, 0);
      EXPECT_LE(labels[i].right, 800);
      if (i > 0) EXPECT_GE(labels[i].left, labels[i - 1].right + 8) << labels[i].text;
    }
  }
  // What a person reads: days in a short window, months with their year in a
  // long one, years over a decade.
  auto labelsOf = [](LocalDay first, int length) {
    Figure figure{.title = "t", .first = first, .last = first + days{length - 1}, .leftUnit = "", .rightUnit = "",
              .series = {Ramp("s", first, length, 1, 0)}};
    std::vector<std::string> out;
    const auto image = Render(figure);
    for (const auto& l : image->dateLabels) out.push_back(l.text);
    return out;
  };
  EXPECT_EQ(labelsOf(kStart, 7).front(), "Jan 1");
  // The first label need not be the month the window starts in: 1 July lies before 15 July.
  EXPECT_EQ(labelsOf(LocalDay{year{2023} / July / 15}, 365).front(), "Sep 2023");
  EXPECT_EQ(labelsOf(kStart, 3650).front(), "2024");
}

TEST(Chart, BarsStackAndASecondSeriesTakesTheRightAxis) {
  Figure figure{.title = "Macros and weight", .first = kStart, .last = kStart + days{13}, .leftUnit = "g",
            .rightUnit = "lb",
            .series = {Ramp("protein", kStart, 14, 100, 0, Mark::StackedBars),
                       Ramp("carbohydrate", kStart, 14, 200, 0, Mark::StackedBars),
                       Ramp("weight", kStart, 14, 180, -0.5, Mark::Line, Axis::Right)}};
  auto image = Render(figure);
  ASSERT_TRUE(image) << image.error().message;
  const Decoded png(image->png);
  const Frame& f = image->frame;
  // Bars show their value by their length, so the left scale must start exactly at 0; the right
  // one only has to enclose 173.5 to 180.
  EXPECT_EQ(f.leftLow, 0);
  EXPECT_GE(f.leftHigh, 300);
  EXPECT_LE(f.rightLow, 173.5);
  EXPECT_GE(f.rightHigh, 180);
  const double x = f.X(kStart + days{3});
  // Protein from 0 to 100, carbohydrate stacked on it up to 300.
  EXPECT_TRUE(png.Near(x, f.Y(50, Axis::Left), kBlue, 0));
  // With radius 0 a single pixel decides. 200 lies inside the carbohydrate part, which spans 100
  // to 300, and 330 lies above the whole stack.
  EXPECT_TRUE(png.Near(x, f.Y(200, Axis::Left), kOrange, 0));
  EXPECT_FALSE(png.Near(x, f.Y(330, Axis::Left), kOrange, 0));
  // The line on its own axis: 178.5 on day 3, far from where the left
  // axis would put it.
  EXPECT_TRUE(png.Near(x, f.Y(178.5, Axis::Right), kGreen));
  // Without this distance the check before it could also pass for a line drawn on the left axis.
  EXPECT_GT(std::abs(f.Y(178.5, Axis::Right) - f.Y(178.5, Axis::Left)), 50);
}

TEST(Chart, AWindowThatEndsBeforeItBeginsIsRefused) {
  // One day short is the smallest invalid window; with first equal to last it would still hold a
  // day.
  Figure figure{.title = "t", .first = kStart, .last = kStart - days{1}, .leftUnit = "", .rightUnit = "", .series = {}};
  auto image = Render(figure);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().message, "drawing chart: the window ends before it begins");
}

}  // namespace
}  // namespace fodrik::chart
