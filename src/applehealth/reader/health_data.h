#pragma once
// The parsed export: the top-level records of the types some analysis reads
// (of every type, when a load asks for all), and the workouts when asked,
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
// Kinds past the named ones stand for the other types of one export,
// numbered in the order the document first names them (HealthData::TypeName
// tells which); records of types past the last number are not kept.
inline constexpr std::size_t kMaxKinds = 256;

// What a load keeps beyond the named kinds' records. Keeping more costs
// memory and load time, so a load keeps only what its enabled tools read.
struct Keep {
  bool allTypes = false;  // records of every type
  bool workouts = false;  // Workout elements with their statistics
  bool operator==(const Keep&) const = default;
  Keep& operator|=(Keep o) {
    allTypes |= o.allTypes;
    workouts |= o.workouts;
    return *this;
  }
  std::uint8_t Bits() const { return static_cast<std::uint8_t>((allTypes ? 1 : 0) | (workouts ? 2 : 0)); }
};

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

  // A Workout element. Values are as written, NaN when absent or not a
  // number; texts are interned ("" when absent).
  struct Workout {
    Seconds startAt{};  // valid unless startForm is Invalid
    Seconds endAt{};    // valid unless endForm is Invalid
    double duration = 0, totalDistance = 0, totalEnergy = 0;
    std::uint32_t activity = 0, source = 0, durationUnit = 0, distanceUnit = 0, energyUnit = 0;
    std::uint32_t firstStatistic = 0, statistics = 0;  // its WorkoutStatistics children
    std::int16_t startOffset = 0, endOffset = 0;       // minutes
    DateForm startForm = DateForm::Invalid;
    DateForm endForm = DateForm::Invalid;
    std::uint8_t reserved[6]{};  // written to snapshots, so never left undefined

    Stamp start() const { return {startAt, startOffset}; }
    Stamp end() const { return {endAt, endOffset}; }
  };
  static_assert(sizeof(Workout) == 80);

  // A kind, source and unit some record has: what a document holds of each
  // type, known without a pass over the records. Gathered when every type is
  // kept.
  struct Origin {
    std::uint32_t kind = 0, source = 0, unit = 0;  // texts interned
    auto operator<=>(const Origin&) const = default;
  };

  // A WorkoutStatistics child of a workout; NaN for a value not written.
  struct WorkoutStatistic {
    double sum = 0, average = 0, minimum = 0, maximum = 0;
    std::uint32_t type = 0, unit = 0;  // interned
  };
  static_assert(sizeof(WorkoutStatistic) == 40);

  std::size_t size() const { return records_.size(); }
  const Record& operator[](std::uint32_t i) const { return records_[i]; }
  // Positions of one kind's records, in document order.
  std::span<const std::uint32_t> of(Kind k) const { return byKind_[static_cast<std::size_t>(k)]; }
  // Whether a kind's records all have a start date and come in order of it,
  // as exports write them; otherwise byStart() orders those with a start date.
  bool startOrdered(Kind k) const { return ordered_[static_cast<std::size_t>(k)]; }
  std::span<const std::uint32_t> byStart(Kind k) const { return byStart_[static_cast<std::size_t>(k)]; }
  // The kinds in use: the named ones, then this export's other types when
  // all were kept.
  std::size_t KindCount() const { return kKinds + otherTypes_; }
  // The HealthKit identifier of any kind of this document; "" for none.
  std::string_view TypeName(Kind k) const {
    const auto i = static_cast<std::size_t>(k);
    return i < kKinds ? kTypeNames[i] : i < KindCount() ? text(typeTexts_[i - kKinds]) : std::string_view{};
  }
  // The kind of an identifier in this document.
  std::optional<Kind> KindOf(std::string_view type) const;
  // What the load that made this document kept.
  Keep Kept() const { return keep_; }
  // Every distinct kind, source and unit of the records, in that order; empty
  // unless every type was kept.
  std::span<const Origin> Origins() const { return origins_; }
  // The workouts in document order, when they were kept.
  std::span<const Workout> Workouts() const { return workouts_; }
  std::span<const WorkoutStatistic> Statistics(const Workout& w) const {
    if (w.firstStatistic > statistics_.size() || w.statistics > statistics_.size() - w.firstStatistic) return {};
    return statistics_.subspan(w.firstStatistic, w.statistics);
  }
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
  std::array<std::span<const std::uint32_t>, kMaxKinds> byKind_{};
  std::array<std::span<const std::uint32_t>, kMaxKinds> byStart_{};
  std::array<bool, kMaxKinds> ordered_{};
  // The identifiers of the kinds past the named ones, as text ids.
  std::array<std::uint32_t, kMaxKinds - kKinds> typeTexts_{};
  std::size_t otherTypes_ = 0;
  Keep keep_;
  std::span<const Workout> workouts_;
  std::span<const WorkoutStatistic> statistics_;
  std::span<const Origin> origins_;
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
  explicit Builder(Keep keep = {});
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  // Whether a record of this type is kept; a reader may skip the rest of a
  // record that is not, telling skipped().
  bool wanted(std::string_view type) { return kindFor(type).has_value(); }
  void skipped() { ++recordsRead_; }
  void record(std::string_view type, std::string_view source, std::string_view unit, std::string_view start,
              std::string_view end, std::string_view value);
  void me(Me m);

  // Whether Workout elements are read at all; a reader that reads none
  // costs nothing for them.
  bool WantsWorkouts() const { return keep_.workouts; }
  // The attributes of a Workout element kept, as written.
  struct WorkoutText {
    std::string_view activity, source, start, end, duration, durationUnit, totalDistance, distanceUnit,
        totalEnergy, energyUnit;
  };
  void AddWorkout(const WorkoutText& w);
  // A WorkoutStatistics child of the last workout added; dropped when there
  // is none.
  struct StatisticText {
    std::string_view type, sum, average, minimum, maximum, unit;
  };
  void AddStatistic(const StatisticText& s);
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
  // The kind of an identifier not named, numbered on first sight; none once
  // every number is taken.
  std::optional<Kind> otherKind(std::string_view type);
  std::string lastType_;
  std::optional<Kind> lastKind_;
  Keep keep_;

  // What a parse fills; finish() hands it to the document as its storage.
  struct Parts {
    std::vector<HealthData::Record> records;
    std::array<std::vector<std::uint32_t>, kMaxKinds> byKind;
    std::array<std::vector<std::uint32_t>, kMaxKinds> byStart;
    std::vector<std::uint32_t> typeTexts;  // of the kinds past the named ones
    std::vector<HealthData::Workout> workouts;
    std::vector<HealthData::WorkoutStatistic> statistics;
    std::vector<HealthData::Origin> origins;  // sorted by finish()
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
  Last source_, unit_, value_, other_;
  // The origins seen, as one word each; consecutive records mostly share one.
  void addOrigin(Kind kind, std::uint32_t source, std::uint32_t unit);
  std::unordered_map<std::uint64_t, std::uint32_t> originIds_;
  HealthData::Origin lastOrigin_{~0u, 0, 0};
  bool meSeen_ = false;
};

}  // namespace fodrik::applehealth
