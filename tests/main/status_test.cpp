#include "main/status.h"

#include <gtest/gtest.h>

#include <fstream>

#include "applehealth/client.h"
#include "renpho/client.h"
#include "support/scoped.h"

namespace fodrik::app {
namespace {

TEST(Status, SaysWhatIsHeldWithoutLoadingIt) {
  testing::TempDir dir;
  const std::string exportPath = dir.path() + "/export.xml", csvPath = dir.path() + "/scale.csv";
  std::ofstream(exportPath) << R"(<?xml version="1.0"?>
<HealthData locale="en_US">
 <Record type="HKQuantityTypeIdentifierBodyMass" sourceName="Scale" unit="lb" startDate="2024-03-01 07:00:00 -0800" endDate="2024-03-01 07:00:00 -0800" value="180"/>
 <Record type="HKQuantityTypeIdentifierStepCount" sourceName="Phone" unit="count" startDate="2024-03-05 08:00:00 -0800" endDate="2024-03-05 09:00:00 -0800" value="900"/>
</HealthData>
)";
  std::ofstream(csvPath) << "No.,Date,Time,Weight(lb)\n1,2024-03-02,07:00:00,181 lb\n2,2024-03-09,07:00:00,180 lb\n";
  Settings settings;
  settings.appleHealthExportPath = exportPath;
  settings.renphoCsvPath = csvPath;
  settings.credentials.password = "hunter2";
  handlers::Handler h;
  h.appleHealth = *applehealth::Client::New(exportPath, std::chrono::hours(1));
  h.renpho = *renpho::Client::New(csvPath, std::chrono::hours(1));

  record::Json s = Status(h, settings, 12);
  EXPECT_EQ(s["tools_enabled"], 12);
  EXPECT_EQ(s["log"], (record::Json{{"configured", false}}));
  EXPECT_EQ(s["apple_health"]["loaded"], nullptr);
  EXPECT_EQ(s["apple_health"]["note"], "not loaded yet; the first Health call loads it");
  EXPECT_EQ(h.appleHealth->loads(), 0u) << "reading the status must not load the export";
  EXPECT_EQ(s["scale"]["readings"], 2);
  EXPECT_EQ(s["scale"]["first"], "2024-03-02");
  EXPECT_EQ(s["scale"]["last"], "2024-03-09");

  ASSERT_TRUE(h.appleHealth->GetData());
  s = Status(h, settings, 12);
  const auto& loaded = s["apple_health"]["loaded"];
  EXPECT_EQ(loaded["records"], 2);
  EXPECT_EQ(loaded["types"], 2);
  EXPECT_EQ(loaded["first"], "2024-03-01");
  EXPECT_EQ(loaded["last"], "2024-03-05");
  EXPECT_EQ(s["apple_health"]["path"], exportPath);
  EXPECT_EQ(s.dump().find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace fodrik::app
