#include "chart/widget.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace fodrik::chart {
namespace {

std::string SourceFile() {
  std::ifstream in(FODRIK_WIDGET_SOURCE, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(Widget, IsTheSourceFileByteForByte) {
  const std::string source = SourceFile();
  ASSERT_GT(source.size(), 1000u) << "cannot read " << FODRIK_WIDGET_SOURCE;
  EXPECT_EQ(WidgetHtml(), source);
}

// Hosts load the view under a policy that allows nothing from elsewhere, and
// it must tell no one what it shows; the browser test would only notice a
// blocked load, not a network call made on a hover.
TEST(Widget, ReferencesNothingOutsideItself) {
  const std::string html(WidgetHtml());
  struct Case {
    const char* what;
    const char* pattern;
  };
  const Case kCases[] = {
      {"an external script, style, image or frame", R"(\b(src|href|srcset|action)\s*=)"},
      {"a CSS import or url()", R"(@import|url\s*\()"},
      {"a network call", R"(\b(fetch|XMLHttpRequest|WebSocket|EventSource|sendBeacon|importScripts)\b)"},
      {"an absolute URL other than the SVG namespace", R"(https?://(?!www\.w3\.org/2000/svg"))"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::smatch m;
    EXPECT_FALSE(std::regex_search(html, m, std::regex(c.pattern, std::regex::ECMAScript | std::regex::icase)))
        << "found: " << m.str();
  }
}

}  // namespace
}  // namespace fodrik::chart
