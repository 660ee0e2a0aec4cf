#pragma once
// The parsed export: the top-level records of the types some analysis reads,
// held compactly. Texts that repeat (sources, units, category values) are
// interned, each date is parsed once into an instant and its written offset,
// and records are indexed by type in document order. Immutable once built.
// The arrays are views: into the vectors a parse filled, or into a snapshot
// file mapped in place (snapshot.h), which is why records hold offsets and
// text ids, never pointers.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fodrik::applehealth {

// The record types the tools read; records of any other type are not kept.
enum class Kind : std::uint8_t {
  BodyMass,
  BodyFatPercentage,
  LeanBodyMass,
  BodyMassIndex,
  RestingHeartRate,
  HeartRateVariabilitySDNN,
  BloodPressureSystolic,
  BloodPressureDiastolic,
  VO2Max,
  OxygenSaturation,
  RespiratoryRate,
  SleepAnalysis,
  StepCount,
  DistanceWalkingRunning,
  FlightsClimbed,
  AppleExerciseTime,
  AppleStandTime,
  ActiveEnergyBurned,
  BasalEnergyBurned,
  WalkingSpeed,
  WalkingStepLength,
  WalkingAsymmetryPercentage,
  WalkingDoubleSupportPercentage,
  AppleWalkingSteadiness,
  StairAscentSpeed,
  StairDescentSpeed,
  TimeInDaylight,
};
inline constexpr std::size_t kKinds = 27;

// The HealthKit identifiers of the kinds, in their order.
inline constexpr std::array<std::string_view, kKinds> kTypeNames{
    "HKQuantityTypeIdentifierBodyMass",
    "HKQuantityTypeIdentifierBodyFatPercentage",
    "HKQuantityTypeIdentifierLeanBodyMass",
    "HKQuantityTypeIdentifierBodyMassIndex",
    "HKQuantityTypeIdentifierRestingHeartRate",
    "HKQuantityTypeIdentifierHeartRateVariabilitySDNN",
    "HKQuantityTypeIdentifierBloodPressureSystolic",
    "HKQuantityTypeIdentifierBloodPressureDiastolic",
    "HKQuantityTypeIdentifierVO2Max",
    "HKQuantityTypeIdentifierOxygenSaturation",
    "HKQuantityTypeIdentifierRespiratoryRate",
    "HKCategoryTypeIdentifierSleepAnalysis",
    "HKQuantityTypeIdentifierStepCount",
    "HKQuantityTypeIdentifierDistanceWalkingRunning",
    "HKQuantityTypeIdentifierFlightsClimbed",
    "HKQuantityTypeIdentifierAppleExerciseTime",
    "HKQuantityTypeIdentifierAppleStandTime",
    "HKQuantityTypeIdentifierActiveEnergyBurned",
    "HKQuantityTypeIdentifierBasalEnergyBurned",
    "HKQuantityTypeIdentifierWalkingSpeed",
    "HKQuantityTypeIdentifierWalkingStepLength",
    "HKQuantityTypeIdentifierWalkingAsymmetryPercentage",
    "HKQuantityTypeIdentifierWalkingDoubleSupportPercentage",
    "HKQuantityTypeIdentifierAppleWalkingSteadiness",
    "HKQuantityTypeIdentifierStairAscentSpeed",
    "HKQuantityTypeIdentifierStairDescentSpeed",
    "HKQuantityTypeIdentifierTimeInDaylight",
};

// The HealthKit identifier of a kind ("" for no kind), and the kind of an identifier.
std::string_view typeName(Kind k);
std::optional<Kind> kindOf(std::string_view type);

// Instants are whole seconds since the Unix epoch: every four-digit year
// fits, and whole seconds are all an export writes (a fraction is dropped).
using Seconds = std::chrono::sys_seconds;

// An instant with the zone offset it was written with.
struct Stamp {
  Seconds at{};
  std::int16_t offsetMinutes = 0;

  // Whole days, and whole minutes, since 1970-01-01 00:00 of the written local time.
  std::int64_t day() const;
  std::int64_t minute() const;
  // Minutes since the written local midnight.
  int minuteOfDay() const { return static_cast<int>(minute() - day() * 1440); }
  // Seconds since 1970-01-01 00:00 of the written local time.
  std::int64_t local() const { return at.time_since_epoch().count() + std::int64_t{offsetMinutes} * 60; }
};

// How a date text parsed: in the export's own form, only as RFC 3339, or not at all.
enum class DateForm : std::uint8_t { Export, RFC3339, Invalid };

// "2024-03-09 22:41:07 -0800" (the seconds may carry a fraction).
bool parseExportDate(std::string_view text, Stamp& out);
// "2024-03-09T22:41:07Z" or "...+01:00" (the seconds may carry a fraction).
bool parseRFC3339Date(std::string_view text, Stamp& out);
// The export form, else RFC 3339.
DateForm parseDate(std::string_view text, Stamp& out);

// "YYYY-MM-DD" of a day number, and "HH:MM" of a stamp in its own offset.
std::string formatDay(std::int64_t day);
std::string formatClock(const Stamp& s);

// The four characteristics of the Me element: read and kept, not reported.
struct Me {
  std::string dateOfBirth;
  std::string biologicalSex;
  std::string bloodType;
  std::string fitzpatrickSkinType;
};

class HealthData {
 public:
  // 40 bytes: the stamps are kept apart from their offsets so nothing pads.
  struct Record {
    Seconds startAt{};  // valid unless startForm is Invalid
    Seconds endAt{};    // valid unless endForm is Invalid
    union {
      double value;             // when hasValue
      std::uint32_t valueText;  // interned text otherwise
    };
    std::uint32_t source = 0;  // interned
    std::uint32_t unit = 0;    // interned
    std::int16_t startOffset = 0, endOffset = 0;  // minutes
    Kind kind{};
    DateForm startForm = DateForm::Invalid;
    DateForm endForm = DateForm::Invalid;
    bool hasValue = false;

    Stamp start() const { return {startAt, startOffset}; }
    Stamp end() const { return {endAt, endOffset}; }
  };
  static_assert(sizeof(Record) == 40);

  std::size_t size() const { return records_.size(); }
  const Record& operator[](std::uint32_t i) const { return records_[i]; }
  // Positions of one kind's records, in document order.
  std::span<const std::uint32_t> of(Kind k) const { return byKind_[static_cast<std::size_t>(k)]; }
  // Whether a kind's records all have a start date and come in order of it,
  // as exports write them; otherwise byStart() orders those with a start date.
  bool startOrdered(Kind k) const { return ordered_[static_cast<std::size_t>(k)]; }
  std::span<const std::uint32_t> byStart(Kind k) const { return byStart_[static_cast<std::size_t>(k)]; }
  // "" for an id past the table: a mapped snapshot's records are trusted
  // only once its checksum has been verified, which for a large one runs
  // after first use.
  std::string_view text(std::uint32_t id) const {
    if (id >= textCount()) return {};
    const auto from = textEnds_[id], to = textEnds_[id + 1];
    return from <= to && to <= textBlob_.size() ? textBlob_.substr(from, to - from) : std::string_view{};
  }
  std::size_t textCount() const { return textEnds_.empty() ? 0 : textEnds_.size() - 1; }
  const Me& me() const { return me_; }

  // Every top-level Record element read, kept or not.
  std::uint64_t recordsRead() const { return recordsRead_; }
  // Bytes held by the document: heap bytes after a parse, the mapped file's
  // bytes (plus the little on the heap) when it was opened from a snapshot.
  std::size_t heldBytes() const { return heldBytes_; }
  // Whether the document is a snapshot file mapped in place.
  bool mapped() const { return mapped_; }

 private:
  friend class Builder;
  friend class SnapshotFormat;
  // Keeps alive what the views below point into: the vectors a parse
  // filled, or a mapped file. Moving a HealthData leaves it where it is.
  std::shared_ptr<const void> storage_;
  std::span<const Record> records_;
  std::array<std::span<const std::uint32_t>, kKinds> byKind_{};
  std::array<std::span<const std::uint32_t>, kKinds> byStart_{};
  std::array<bool, kKinds> ordered_{};
  // Text i is textBlob_[textEnds_[i], textEnds_[i + 1]); id 0 is "".
  std::span<const std::uint64_t> textEnds_;
  std::string_view textBlob_;
  Me me_;
  std::uint64_t recordsRead_ = 0;
  std::size_t heldBytes_ = sizeof(HealthData);
  bool mapped_ = false;
};

// Builds a HealthData from the attributes of top-level elements, whatever
// reads the XML.
class Builder {
 public:
  Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  // Whether a record of this type is kept; a reader may skip the rest of a
  // record that is not, telling skipped().
  bool wanted(std::string_view type) { return kindFor(type).has_value(); }
  void skipped() { ++recordsRead_; }
  void record(std::string_view type, std::string_view source, std::string_view unit, std::string_view start,
              std::string_view end, std::string_view value);
  void me(Me m);
  // Appends what other builders read from the parts of the document after
  // this one's, in order, as if this builder had read them too; they are
  // left empty.
  void append(std::span<Builder* const> later);
  HealthData finish() &&;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Consecutive records mostly repeat the previous text, so each field
  // remembers its last one and skips the hash lookup.
  struct Last {
    std::uint32_t id = 0;
    std::string text;
  };
  std::uint32_t intern(Last& last, std::string_view text);
  // Records come grouped by type, so the last answer is nearly always the one.
  std::optional<Kind> kindFor(std::string_view type);
  std::string lastType_;
  std::optional<Kind> lastKind_;

  // What a parse fills; finish() hands it to the document as its storage.
  struct Parts {
    std::vector<HealthData::Record> records;
    std::array<std::vector<std::uint32_t>, kKinds> byKind;
    std::array<std::vector<std::uint32_t>, kKinds> byStart;
    std::vector<std::uint64_t> textEnds;
    std::string textBlob;
    std::string_view text(std::uint32_t id) const {
      return std::string_view(textBlob).substr(textEnds[id], textEnds[id + 1] - textEnds[id]);
    }
  };
  Parts parts_;
  Me me_;
  std::uint64_t recordsRead_ = 0;
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> ids_;
  Last source_, unit_, value_;
  bool meSeen_ = false;
};

}  // namespace fodrik::applehealth
