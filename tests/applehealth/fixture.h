#pragma once
// Small hand-written exports: a record is one line, a document wraps them in
// the prolog and root element a real export has.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <string_view>

#include "applehealth/reader/health_data.h"
#include "applehealth/reader/parser.h"
#include "common/time.h"

namespace fodrik::applehealth::test {

inline std::string doc(std::string_view records) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE HealthData [
<!ELEMENT HealthData (ExportDate,Me,(Record|Correlation)*)>
<!ATTLIST HealthData locale CDATA #REQUIRED>
]>
<HealthData locale="en_US">
 <ExportDate value="2024-03-10 08:00:00 -0800"/>
 <Me HKCharacteristicTypeIdentifierDateOfBirth="1980-01-02" HKCharacteristicTypeIdentifierBiologicalSex="HKBiologicalSexFemale" HKCharacteristicTypeIdentifierBloodType="HKBloodTypeNotSet" HKCharacteristicTypeIdentifierFitzpatrickSkinType="HKFitzpatrickSkinTypeNotSet"/>
)") + std::string(records) +
         "</HealthData>\n";
}

// One Record line; `type` is the identifier without its "HKQuantityTypeIdentifier" prefix
// unless it already starts with "HK".
inline std::string rec(std::string_view type, std::string_view value, std::string_view start,
                       std::string_view end = "", std::string_view source = "Watch", std::string_view unit = "") {
  std::string t = type.starts_with("HK") ? std::string(type) : "HKQuantityTypeIdentifier" + std::string(type);
  std::string line = " <Record type=\"" + t + "\" sourceName=\"" + std::string(source) + "\" sourceVersion=\"10.1\"";
  if (!unit.empty()) line += " unit=\"" + std::string(unit) + "\"";
  line += " creationDate=\"" + std::string(start) + "\" startDate=\"" + std::string(start) + "\" endDate=\"" +
          std::string(end.empty() ? start : end) + "\" value=\"" + std::string(value) + "\"/>\n";
  return line;
}

inline HealthData parse(std::string_view records, Keep keep = {}) {
  auto d = ParseExportText(doc(records), keep);
  EXPECT_TRUE(d) << d.error().message;
  return d ? std::move(*d) : HealthData{};
}

inline void writeFile(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A fixed "now" given as an export-form time stamp.
inline TimePoint at(std::string_view stamp) {
  Stamp s;
  EXPECT_TRUE(parseExportDate(stamp, s)) << stamp;
  return TimePoint(s.at);
}

}  // namespace fodrik::applehealth::test
