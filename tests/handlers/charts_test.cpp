// get_chart over small logs: what the image, the words and the series say.
#include <gmock/gmock.h>

#include "applehealth/client.h"
#include "handlers/read_tools_test.h"
#include "support/scoped.h"

namespace fodrik::handlers::readtest {
namespace {

// The bytes of standard base64 text.
std::string Unbase64(std::string_view text) {
  // A character's position in this string is its 6-bit value.
  static const std::string kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<unsigned>(kDigits.find(c));
    // count is the number of bits read but not yet written out, and a byte is taken from the top
    // of them once there are 8. For "TW" the values 19 and 22 make 12 bits, 1238; shifting right
    // by 4 gives 77, "M", and 4 bits stay for the next character. Older bits left above them in
    // the accumulator are cut off by the mask.
    if ((count += 6) >= 8) out += static_cast<char>(bits >> (count -= 8) & 0xFF);
  }
  return out;
}

std::uint32_t BigEndian(std::string_view b, std::size_t at) {
  // Each byte goes through unsigned char first, because a plain char of 0x80 or more may be
  // negative and would fill the higher bits with ones. Bytes 00 00 03 20 give 3 * 256 + 32 = 800.
  // The caller must make sure that at + 3 lies inside the text.
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at]) << 24 | static_cast<unsigned char>(b[at + 1]) << 16 |
                                    static_cast<unsigned char>(b[at + 2]) << 8 | static_cast<unsigned char>(b[at + 3]));
}

std::string Food(std::int64_t offset, int calories, int protein = 0) {
  return "INSERT INTO FoodLogEntries (Date, MealType, Calories, Protein, FoodUniqueId) VALUES (" +
         std::to_string(kToday + offset) + ", 1, " + std::to_string(calories) + ", " + std::to_string(protein) +
         ", 'f');\n";
}

TEST_P(ReadToolsTest, ACaloriesChartIsAnImageAndItsNumbersInWords) {
  // The two rows of day -2 must be added up to 1800. The 3000 of day -9 lies outside the seven
  // days -6 to 0; if it leaked in, it would become both the first and the highest value.
  auto log = serve("INSERT INTO Goals (Name, Value) VALUES ('calorieOverride', '2000');\n" + Food(-2, 1000) +
                   Food(-2, 800) + Food(-1, 2200) + Food(0, 1500) + Food(-9, 3000));
  const auto out = log->call("get_chart", R"({"metric":"Calories","days":7})");
  ASSERT_EQ(out.status, Status::Result) << out.text;
  const Json content = Json::parse(out.content);
  ASSERT_EQ(content.size(), 2u) << content;
  EXPECT_EQ(content[0]["type"], "image");
  EXPECT_EQ(content[0]["mimeType"], "image/png");
  const std::string png = Unbase64(content[0]["data"].get<std::string>());
  // The size is checked before the header is read: in a PNG the width is at bytes 16 to 19 and the
  // height at 20 to 23.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(BigEndian(png, 16), 800u);
  EXPECT_EQ(BigEndian(png, 20), 450u);
  EXPECT_LT(png.size(), 100u * 1024);
  EXPECT_EQ(content[1]["text"], "Calories from " + day(-6) + " to " + day(0) + ": 3 days with data. First 1800 kcal (" +
                                    day(-2) + "), last 1500 kcal (" + day(0) + "), change -300 kcal. Lowest 1500 kcal on " +
                                    day(0) + ", highest 2200 kcal on " + day(-1) + ". Budget: 2000 kcal.");

  // The content holds what is shown, the image and its words; the text of the same outcome holds
  // the plotted series as JSON.
  const Json plotted = Json::parse(out.text);
  EXPECT_EQ(plotted["title"], "Calories, " + day(-6) + " to " + day(0));
  ASSERT_EQ(plotted["series"].size(), 2u);
  EXPECT_EQ(plotted["series"][0]["points"],
            Json::parse(R"([{"date":")" + day(-2) + R"(","value":1800},{"date":")" + day(-1) +
                        R"(","value":2200},{"date":")" + day(0) + R"(","value":1500}])"));
  EXPECT_EQ(plotted["series"][1]["mark"], "level");
  // The level has a point on each of the seven days, while the intake series has points only on
  // the three days with entries.
  EXPECT_EQ(plotted["series"][1]["points"].size(), 7u);
}

TEST_P(ReadToolsTest, AChartComparesOnASecondAxisAndAnEmptyWindowIsSaidInWords) {
  auto log = serve(Food(-1, 2000, 150) + Food(0, 1600, 120));
  const auto both = log->call("get_chart", R"({"metric":"calories","compare":"macros","days":14})");
  ASSERT_EQ(both.status, Status::Result) << both.text;
  const Json plotted = Json::parse(both.text);
  std::vector<std::string> axes;
  // Name and axis are joined so that one comparison checks the order of the series as well as the
  // side each is drawn on.
  for (const auto& s : plotted["series"]) axes.push_back(s["name"].get<std::string>() + ":" + s["axis"].get<std::string>());
  EXPECT_EQ(axes, (std::vector<std::string>{"intake:left", "protein:right", "carbohydrate:right", "fat:right"}));
  const Json content = Json::parse(both.content);
  EXPECT_THAT(content[1]["text"].get<std::string>(), ::testing::HasSubstr("\nMacros from "));

  // The only entry is 30 days back, outside the seven-day window. That is still a Result and not a
  // tool error, but its content is a single text item with no image.
  auto empty = serve(Food(-30, 2000));
  const auto none = empty->call("get_chart", R"({"metric":"macros","days":7})");
  ASSERT_EQ(none.status, Status::Result) << none.text;
  EXPECT_EQ(Json::parse(none.content),
            Json::parse(R"([{"type":"text","text":"No macros data from )" + day(-6) + " to " + day(0) +
                        R"(: nothing to chart."}])"));

  struct Case {
    const char* args;
    const char* error;
  };
  // Six days is just under the smallest span of 7. The sleep metric needs the health export, and
  // no health client has been attached to this log.
  const Case cases[] = {
      {R"({"metric":"calories","days":6})", "failed to draw chart: days: a chart spans from 7 to 3650 days"},
      {R"({"metric":"sleep"})", "failed to draw chart: Apple Health client not initialized. Please set "
                                "APPLE_HEALTH_EXPORT_PATH environment variable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(empty->toolError("get_chart", c.args), c.error);
  }
}

TEST_P(ReadToolsTest, AnyMetricOfTheExportCanBeCharted) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/export.xml";
  std::string records;
  for (int back : {5, 2, 1})
    for (int bpm : {60, 70})
      records += R"(<Record type="HKQuantityTypeIdentifierHeartRate" sourceName="Watch" unit="count/min" startDate=")" +
                 day(-back) + " 08:0" + std::to_string(bpm / 10) + R"(:00 +0000" endDate=")" + day(-back) + " 08:0" +
                 std::to_string(bpm / 10) + R"(:00 +0000" value=")" + std::to_string(bpm) + R"("/>)" + "\n";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the client is given its path.
  std::ofstream(path) << "<?xml version=\"1.0\"?>\n<HealthData locale=\"en_US\">\n" + records + "</HealthData>\n";
  // The client shares the test's clock, so both it and the chart window work from the same today.
  auto health = applehealth::Client::New(path, std::chrono::hours(1), [this] { return now; });
  ASSERT_TRUE(health);
  (*health)->SetKeep({.allTypes = true});
  auto log = serve("");
  log->attach(Handler{.appleHealth = *health});

  const auto out = log->call("get_chart", R"({"metric":"heart_rate","days":7})");
  ASSERT_EQ(out.status, Status::Result) << out.text;
  const Json plotted = Json::parse(out.text);
  ASSERT_EQ(plotted["series"].size(), 1u);
  EXPECT_EQ(plotted["series"][0]["mark"], "line");
  EXPECT_EQ(plotted["series"][0]["points"].size(), 3u);
  // Each of the three days has a reading of 60 at 08:06 and one of 70 at 08:07, and the chart
  // plots their mean, 65.
  EXPECT_EQ(plotted["series"][0]["points"][0]["value"], 65);
  EXPECT_THAT(log->toolError("get_chart", R"({"metric":"hart_rate"})"),
              ::testing::HasSubstr("no metric \"hart_rate\" in the export; the closest are heart_rate"));
}

TEST_P(ReadToolsTest, AWeightChartDrawsTheReconciledWeightWithEachSourceBesideIt) {
  // The weigh-ins are 20 days, 3 days and 0 days back, all inside the 30-day window, which runs
  // from day -29 because today counts as one of the days.
  auto log = serve(
      "INSERT INTO RecordedWeights (Date, Weight, LastUpdated, Deleted) VALUES (" + std::to_string(kToday - 20) +
      ", 182.0, 1, 0), (" + std::to_string(kToday - 3) + ", 180.5, 2, 0), (" + std::to_string(kToday) + ", 180.0, 3, 0);");
  const auto out = log->call("get_chart", R"({"metric":"weight","days":30})");
  ASSERT_EQ(out.status, Status::Result) << out.text;
  const Json plotted = Json::parse(out.text);
  std::vector<std::string> names;
  for (const auto& s : plotted["series"]) names.push_back(s["name"].get<std::string>() + ":" + s["mark"].get<std::string>());
  // With no health client attached the log is the only source, so one faint series stands beside
  // the reconciled line. The faint one comes first, which is why the weight is read from index 1
  // below.
  EXPECT_EQ(names, (std::vector<std::string>{"log:faint", "weight:line"}));
  // Days without a weigh-in get no point: three weigh-ins on three dates give three points, not
  // thirty.
  EXPECT_EQ(plotted["series"][1]["points"].size(), 3u);
  EXPECT_EQ(Json::parse(out.content)[1]["text"],
            "Weight from " + day(-29) + " to " + day(0) + ": 3 days with data. First 182.0 lb (" + day(-20) +
                "), last 180.0 lb (" + day(0) + "), change -2.0 lb. Lowest 180.0 lb on " + day(0) +
                ", highest 182.0 lb on " + day(-20) + ".");
}

}  // namespace
}  // namespace fodrik::handlers::readtest
