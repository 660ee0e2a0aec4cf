#pragma once
// Charts drawn as PNG images with cairo: dated series on one or two value
// axes, as lines or stacked bars, on a neutral background that reads in a
// light and a dark chat alike.
#include <string>
#include <vector>

#include "common/days.h"
#include "common/error.h"

namespace fodrik::chart {

// The image's size in pixels.
inline constexpr int kWidth = 800;
inline constexpr int kHeight = 450;

enum class Axis { Left, Right };

enum class Mark {
  Line,         // a line through the points, with dots when they are few
  FaintLine,    // the same, pale: a source beside the series that matters
  StackedBars,  // one bar a day; the bars of every such series stack in order
  Level,        // a reference that steps from day to day, such as a budget
};

struct Point {
  LocalDay day;
  double value;
};

struct Series {
  std::string name;
  Mark mark = Mark::Line;
  Axis axis = Axis::Left;
  std::vector<Point> points;  // by day, at most one a day
};

struct Figure {
  std::string title;
  LocalDay first, last;   // the window the x axis spans
  std::string leftUnit;   // "lb", "kcal", ...
  std::string rightUnit;  // only when a series uses the right axis
  std::vector<Series> series;
};

// Where the plot was drawn: the area inside the axes and what its edges stand
// for, so a reader of the image can find a value's pixel.
struct Frame {
  double left = 0, top = 0, width = 0, height = 0;
  LocalDay first, last;
  double leftLow = 0, leftHigh = 1, rightLow = 0, rightHigh = 1;

  // The centre of a day's column.
  double X(LocalDay day) const;
  double Y(double value, Axis axis) const;
};

// A date label as drawn under the plot, from its left to its right edge.
struct Label {
  std::string text;
  double left, right;
};

struct Image {
  std::string png;
  Frame frame;
  std::vector<Label> dateLabels;
};

// Fails when the window is empty or backwards, or cairo cannot draw.
Result<Image> Render(const Figure& figure);

}  // namespace fodrik::chart
