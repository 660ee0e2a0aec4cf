/*
 * Turns the text attributes of export elements into compact numeric records and packs them into a
 * HealthData whose views point into storage it keeps alive. A date becomes a UTC instant plus its
 * written offset, a repeated text becomes an id into one shared blob, and a type becomes a Kind
 * number. Builder gathers all this in its Parts, so a position or id means something only within
 * its own builder; append() therefore translates both when it joins builders that read later
 * stretches of the document. finish() comes last: it builds the start-date indexes, moves the
 * Parts to the heap and consumes the builder.
 */
#include "applehealth/reader/health_data.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/days.h"
#include "common/numbers.h"

namespace fodrik::applehealth {

namespace {

// Rounds down where plain division rounds toward zero, so local times before 1970 fall in the
// right day: -1 / 86400 is 0 with remainder -1, the signs differ, and the result is -1.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Reads n digits at p; false when any is not a digit.
bool digits(std::string_view s, std::size_t p, std::size_t n, unsigned& out) {
  if (p + n > s.size()) return false;
  unsigned v = 0;
  for (std::size_t i = p; i < p + n; ++i) {
    // The subtraction is unsigned, so a character below '0' wraps to a huge number and the one
    // test against 9 catches both sides.
    const unsigned c = static_cast<unsigned char>(s[i]) - '0';
    if (c > 9) return false;
    v = v * 10 + c;
  }
  out = v;
  return true;
}

// "YYYY-MM-DD?HH:MM:SS[.fff]" with `sep` between date and clock; on success
// `pos` is just past the seconds and their fraction, and `local` is seconds
// since the epoch of the written wall clock. The fraction is read and dropped.
bool parseDateTime(std::string_view s, char sep, std::size_t& pos, std::int64_t& local) {
  unsigned y, mo, d, h, mi, se;
  // The length test must come first: it is what allows the fixed positions up to 18 to be indexed
  // directly.
  if (s.size() < 19 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || s[10] != sep || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) ||
      s[16] != ':' || !digits(s, 17, 2, se))
    return false;
  using namespace std::chrono;
  const year_month_day date{year{static_cast<int>(y)}, month{mo}, day{d}};
  // ok() turns down days the calendar lacks, such as 30 February. A seconds field of 60 is refused
  // too.
  if (!date.ok() || h > 23 || mi > 59 || se > 59) return false;
  pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t first = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    // A point with no digit after it is an error, not an empty fraction.
    if (pos == first) return false;
  }
  // For 1970-01-02 00:01:05 this is 1 * 86400 + 0 + 60 + 5 = 86465. No offset is applied yet;
  // finish() does that.
  local = std::int64_t{sys_days{date}.time_since_epoch().count()} * 86'400 + std::int64_t{h} * 3600 +
          std::int64_t{mi} * 60 + se;
  return true;
}

// Subtracts the written offset to get from wall clock to UTC. With -0800 the offset is -480
// minutes, so the instant is local + 28800 seconds. `out` is written only once the offset has
// passed its range check.
bool finish(std::int64_t local, int sign, unsigned oh, unsigned om, Stamp& out) {
  if (oh > 23 || om > 59) return false;
  const int offset = sign * static_cast<int>(oh * 60 + om);
  // Four-digit years span some 3.2e11 seconds: nothing here can overflow.
  out.at = Seconds{std::chrono::seconds{local - std::int64_t{offset} * 60}};
  // At most 23 * 60 + 59 = 1439 either way, which fits 16 bits.
  out.offsetMinutes = static_cast<std::int16_t>(offset);
  return true;
}

}  // namespace

std::string_view typeName(Kind k) {
  // A kind read from a snapshot not yet verified may be anything.
  const auto i = static_cast<std::size_t>(k);
  return i < kKinds ? kTypeNames[i] : std::string_view{};
}

std::optional<Kind> kindOf(std::string_view type) {
  // Every identifier shares the "HK" prefix; the length splits most of them apart.
  for (std::size_t i = 0; i < kKinds; ++i)
    if (kTypeNames[i].size() == type.size() && kTypeNames[i] == type) return static_cast<Kind>(i);
  return std::nullopt;
}

// One second before the epoch at offset 0 gives day -1 and minute -1, so minuteOfDay() is -1 +
// 1440 = 1439, or 23:59.
std::int64_t Stamp::day() const { return floorDiv(local(), 86'400); }
std::int64_t Stamp::minute() const { return floorDiv(local(), 60); }

bool parseExportDate(std::string_view s, Stamp& out) {
  std::size_t p;
  std::int64_t local;
  if (!parseDateTime(s, ' ', p, local)) return false;
  unsigned oh, om;
  // The exact length is tested before any indexing and also rejects trailing text. Without a
  // fraction p is 19, so the whole text must be 25 characters.
  if (s.size() != p + 6 || s[p] != ' ' || (s[p + 1] != '+' && s[p + 1] != '-') || !digits(s, p + 2, 2, oh) ||
      !digits(s, p + 4, 2, om))
    return false;
  return finish(local, s[p + 1] == '-' ? -1 : 1, oh, om, out);
}

bool parseRFC3339Date(std::string_view s, Stamp& out) {
  std::size_t p;
  std::int64_t local;
  if (!parseDateTime(s, 'T', p, local)) return false;
  if (s.size() == p + 1 && s[p] == 'Z') return finish(local, 1, 0, 0, out);
  unsigned oh, om;
  if (s.size() != p + 6 || (s[p] != '+' && s[p] != '-') || !digits(s, p + 1, 2, oh) || s[p + 3] != ':' ||
      !digits(s, p + 4, 2, om))
    return false;
  return finish(local, s[p] == '-' ? -1 : 1, oh, om, out);
}

// The separators differ (a space or 'T'), so a text can match at most one form. On Invalid `out`
// keeps what the caller had in it.
DateForm parseDate(std::string_view text, Stamp& out) {
  if (parseExportDate(text, out)) return DateForm::Export;
  if (parseRFC3339Date(text, out)) return DateForm::RFC3339;
  return DateForm::Invalid;
}

std::string formatDay(std::int64_t day) { return FormatDate(LocalDay{std::chrono::days{day}}); }

std::string formatClock(const Stamp& s) {
  const int minutes = s.minuteOfDay();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", minutes / 60, minutes % 60);
  return buf;
}

std::optional<Kind> HealthData::KindOf(std::string_view type) const {
  if (auto k = kindOf(type)) return k;
  // The position in the list is the number: the first type that is not named is kind 27, the next
  // 28, matching what otherKind() handed out.
  for (std::size_t i = 0; i < otherTypes_; ++i)
    if (text(typeTexts_[i]) == type) return static_cast<Kind>(kKinds + i);
  return std::nullopt;
}

Builder::Builder(Keep keep) : keep_(keep) {
  // The table holds one more end than there are texts, so that text i runs from end i to end i +
  // 1. The two zeros make id 0 the empty text, which fields left at their default 0 rely on.
  parts_.textEnds = {0, 0};
  ids_.emplace("", 0);
}

// Gives equal texts equal ids across all fields; `last` only saves the lookup. A fresh Last
// already pairs "" with id 0, so an empty text needs no special case.
std::uint32_t Builder::intern(Last& last, std::string_view text) {
  if (text == last.text) return last.id;
  auto it = ids_.find(text);
  if (it == ids_.end()) {
    // The id must be taken before the new end is pushed. With ends {0, 0}, a first text "count"
    // gets id 1, and the ends become {0, 0, 5}.
    const auto id = static_cast<std::uint32_t>(parts_.textEnds.size() - 1);
    parts_.textBlob.append(text);
    parts_.textEnds.push_back(parts_.textBlob.size());
    it = ids_.emplace(std::string(text), id).first;
  }
  last.id = it->second;
  last.text.assign(text);
  return last.id;
}

// Remembers a refusal as well as a kind, so a run of unwanted records costs one comparison each.
// When all types are kept, asking about a new type also assigns its number, even through wanted().
std::optional<Kind> Builder::kindFor(std::string_view type) {
  if (type != lastType_) {
    lastType_.assign(type);
    lastKind_ = kindOf(type);
    if (!lastKind_ && keep_.allTypes && !type.empty()) lastKind_ = otherKind(type);
  }
  return lastKind_;
}

std::optional<Kind> Builder::otherKind(std::string_view type) {
  auto& types = parts_.typeTexts;
  const std::uint32_t id = intern(other_, type);
  for (std::size_t i = 0; i < types.size(); ++i)
    if (types[i] == id) return static_cast<Kind>(kKinds + i);
  // Kind is one byte: with 27 named kinds there is room for 229 others, the last being 255. Types
  // already numbered are found above and still work when the list is full.
  if (types.size() == kMaxKinds - kKinds) return std::nullopt;
  types.push_back(id);
  return static_cast<Kind>(kKinds + types.size() - 1);
}

namespace {
double numberOrNaN(std::string_view text) {
  const auto n = parseDecimal(text);
  return n ? *n : std::numeric_limits<double>::quiet_NaN();
}
}  // namespace

void Builder::AddWorkout(const WorkoutText& t) {
  HealthData::Workout w;
  Stamp s, e;
  w.startForm = parseDate(t.start, s);
  w.endForm = parseDate(t.end, e);
  w.startAt = s.at, w.startOffset = s.offsetMinutes;
  w.endAt = e.at, w.endOffset = e.offsetMinutes;
  w.duration = numberOrNaN(t.duration);
  w.totalDistance = numberOrNaN(t.totalDistance);
  w.totalEnergy = numberOrNaN(t.totalEnergy);
  // Activities have no remembered slot of their own. The id comes out the same either way, since
  // ids_ decides it.
  Last last;
  w.activity = intern(last, t.activity);
  w.source = intern(source_, t.source);
  w.durationUnit = intern(unit_, t.durationUnit);
  w.distanceUnit = intern(unit_, t.distanceUnit);
  w.energyUnit = intern(unit_, t.energyUnit);
  // The workout's statistics will start here. If 3 are held already and two AddStatistic() calls
  // follow, the workout covers entries 3 and 4.
  w.firstStatistic = static_cast<std::uint32_t>(parts_.statistics.size());
  parts_.workouts.push_back(w);
}

// Statistics carry no link to their workout, only its range does, so a workout's children must all
// be added before the next AddWorkout().
void Builder::AddStatistic(const StatisticText& t) {
  if (parts_.workouts.empty()) return;
  HealthData::WorkoutStatistic s;
  s.sum = numberOrNaN(t.sum);
  s.average = numberOrNaN(t.average);
  s.minimum = numberOrNaN(t.minimum);
  s.maximum = numberOrNaN(t.maximum);
  s.type = intern(other_, t.type);
  s.unit = intern(unit_, t.unit);
  parts_.statistics.push_back(s);
  ++parts_.workouts.back().statistics;
}

void Builder::record(std::string_view type, std::string_view source, std::string_view unit, std::string_view start,
                     std::string_view end, std::string_view value) {
  // Counted before the type is judged, so a reader calls either skipped() or record() for an
  // element, not both. A record with unreadable dates is still kept, marked by its forms.
  ++recordsRead_;
  const auto kind = kindFor(type);
  if (!kind) return;
  HealthData::Record r;
  r.value = 0;  // a text id fills only half of it; the rest is written to snapshots
  r.kind = *kind;
  r.source = intern(source_, source);
  r.unit = intern(unit_, unit);
  Stamp s, e;
  r.startForm = parseDate(start, s);
  r.endForm = parseDate(end, e);
  r.startAt = s.at, r.startOffset = s.offsetMinutes;
  r.endAt = e.at, r.endOffset = e.offsetMinutes;
  const auto number = parseDecimal(value);
  r.hasValue = number.has_value();
  if (number) r.value = *number;
  if (!r.hasValue) r.valueText = intern(value_, value);
  // Taken before the push, this is the index the record is about to get.
  const auto pos = static_cast<std::uint32_t>(parts_.records.size());
  if (keep_.allTypes) addOrigin(*kind, r.source, r.unit);
  parts_.records.push_back(r);
  parts_.byKind[static_cast<std::size_t>(*kind)].push_back(pos);
}

void Builder::addOrigin(Kind kind, std::uint32_t source, std::uint32_t unit) {
  const HealthData::Origin o{static_cast<std::uint32_t>(kind), source, unit};
  if (o == lastOrigin_) return;
  lastOrigin_ = o;
  // Text ids fit 28 bits in any document this reader can hold in memory.
  const std::uint64_t key = std::uint64_t{o.kind} << 56 | std::uint64_t{source} << 28 | unit;
  if (originIds_.emplace(key, 0).second) parts_.origins.push_back(o);
}

void Builder::me(Me m) {
  me_ = std::move(m);
  meSeen_ = true;
}

// Works by translation: for each later builder it maps old text ids and kinds to this builder's,
// then copies the lists through those maps. The parts must be given in document order, because
// positions, type numbers and the order of workouts follow from it.
void Builder::append(std::span<Builder* const> later) {
  // One allocation per list, however many parts there are.
  std::size_t records = parts_.records.size();
  std::array<std::size_t, kKinds> perKind{};
  for (std::size_t k = 0; k < kKinds; ++k) perKind[k] = parts_.byKind[k].size();
  for (const Builder* b : later) {
    records += b->parts_.records.size();
    for (std::size_t k = 0; k < kKinds; ++k) perKind[k] += b->parts_.byKind[k].size();
  }
  parts_.records.reserve(records);
  for (std::size_t k = 0; k < kKinds; ++k) parts_.byKind[k].reserve(perKind[k]);

  for (Builder* b : later) {
    Parts& from = b->parts_;
    // An emptied builder has no ends at all, not even the leading pair, so the count must not go
    // below zero.
    std::vector<std::uint32_t> ids(from.textEnds.empty() ? 0 : from.textEnds.size() - 1);
    Last last;
    for (std::uint32_t i = 0; i < ids.size(); ++i) ids[i] = intern(last, from.text(i));
    // The other types take this builder's numbers, in the order first seen
    // over both; a type past the last number loses its records here.
    std::array<std::optional<Kind>, kMaxKinds> kinds;
    for (std::size_t k = 0; k < kKinds; ++k) kinds[k] = static_cast<Kind>(k);
    bool dropping = false;
    for (std::size_t i = 0; i < from.typeTexts.size(); ++i) {
      kinds[kKinds + i] = otherKind(from.text(from.typeTexts[i]));
      dropping |= !kinds[kKinds + i];
    }
    const auto offset = static_cast<std::uint32_t>(parts_.records.size());
    // Positions move only when records are dropped.
    std::vector<std::uint32_t> moved;
    if (dropping) moved.reserve(from.records.size());
    for (HealthData::Record r : from.records) {
      const auto kind = kinds[static_cast<std::size_t>(r.kind)];
      // Pushed for dropped records too, so that old positions still index it. With 10 records held
      // and the middle one of three dropped, it holds 10, 11, 11; the dropped entry is not read,
      // since its kind is skipped below.
      if (dropping) moved.push_back(static_cast<std::uint32_t>(parts_.records.size()));
      if (!kind) continue;
      r.kind = *kind;
      r.source = ids[r.source];
      r.unit = ids[r.unit];
      // The value and the text id share storage, so translating a record that has a number would
      // overwrite part of that number.
      if (!r.hasValue) r.valueText = ids[r.valueText];
      parts_.records.push_back(r);
    }
    for (std::size_t k = 0; k < kMaxKinds; ++k) {
      if (from.byKind[k].empty() || !kinds[k]) continue;
      auto& to = parts_.byKind[static_cast<std::size_t>(*kinds[k])];
      for (const auto pos : from.byKind[k]) to.push_back(dropping ? moved[pos] : pos + offset);
    }
    // Must be read before this part's statistics are appended: a workout starting at 2 moves to 7
    // when 5 are already held.
    const auto statistics = static_cast<std::uint32_t>(parts_.statistics.size());
    for (HealthData::Workout w : from.workouts) {
      w.activity = ids[w.activity];
      w.source = ids[w.source];
      w.durationUnit = ids[w.durationUnit];
      w.distanceUnit = ids[w.distanceUnit];
      w.energyUnit = ids[w.energyUnit];
      w.firstStatistic += statistics;
      parts_.workouts.push_back(w);
    }
    // Goes through addOrigin() again because two parts may have seen the same combination under
    // different ids.
    for (const auto& o : from.origins)
      if (const auto kind = kinds[o.kind]) addOrigin(*kind, ids[o.source], ids[o.unit]);
    for (HealthData::WorkoutStatistic s : from.statistics) {
      s.type = ids[s.type];
      s.unit = ids[s.unit];
      parts_.statistics.push_back(s);
    }
    recordsRead_ += b->recordsRead_;
    // A later Me replaces an earlier one, as it would in a single pass. A part without one leaves
    // the earlier in place.
    if (b->meSeen_) me(std::move(b->me_));
    from = Parts{};
    b->recordsRead_ = 0;
  }
}

HealthData Builder::finish() && {
  HealthData data;
  parts_.records.shrink_to_fit();
  parts_.workouts.shrink_to_fit();
  parts_.statistics.shrink_to_fit();
  std::sort(parts_.origins.begin(), parts_.origins.end());
  parts_.origins.shrink_to_fit();
  originIds_ = {};
  for (std::size_t k = 0; k < kMaxKinds; ++k) {
    auto& positions = parts_.byKind[k];
    positions.shrink_to_fit();
    const auto& records = parts_.records;
    // A kind with no records counts as ordered, and equal starts do not break the order. The
    // previous record's form needs no test, as the loop has already accepted it.
    bool ordered = true;
    for (std::size_t i = 0; i < positions.size() && ordered; ++i)
      ordered = records[positions[i]].startForm != DateForm::Invalid &&
                (i == 0 || records[positions[i - 1]].startAt <= records[positions[i]].startAt);
    data.ordered_[k] = ordered;
    // byStart stays empty for an ordered kind, so callers must ask startOrdered() before they
    // choose an index.
    if (ordered) continue;
    auto& index = parts_.byStart[k];
    for (const auto pos : positions)
      if (records[pos].startForm != DateForm::Invalid) index.push_back(pos);
    // Stable, so records with the same start stay in document order: starts 10, 5, none, 5 at
    // positions 0 to 3 give 1, 3, 0.
    std::stable_sort(index.begin(), index.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return records[a].startAt < records[b].startAt; });
    index.shrink_to_fit();
  }
  parts_.textEnds.shrink_to_fit();
  parts_.textBlob.shrink_to_fit();

  // Measured after the shrinking, since it counts capacities, and before the move below empties
  // the lists.
  std::size_t held = sizeof(HealthData) + sizeof(Parts) + parts_.records.capacity() * sizeof(HealthData::Record) +
                     parts_.textEnds.capacity() * sizeof(std::uint64_t) +
                     parts_.workouts.capacity() * sizeof(HealthData::Workout) +
                     parts_.statistics.capacity() * sizeof(HealthData::WorkoutStatistic) +
                     parts_.typeTexts.capacity() * sizeof(std::uint32_t) +
                     parts_.origins.capacity() * sizeof(HealthData::Origin);
  if (parts_.textBlob.capacity() > 15) held += parts_.textBlob.capacity() + 1;
  for (std::size_t k = 0; k < kMaxKinds; ++k)
    held += (parts_.byKind[k].capacity() + parts_.byStart[k].capacity()) * sizeof(std::uint32_t);

  // The views point into the heap buffers, which stay put when the parts move.
  auto parts = std::make_shared<Parts>(std::move(parts_));
  // Views are taken from the moved Parts, not from parts_: a short text blob may live inside the
  // string object itself, whose address changes with the move.
  data.records_ = parts->records;
  data.workouts_ = parts->workouts;
  data.statistics_ = parts->statistics;
  data.origins_ = parts->origins;
  data.otherTypes_ = parts->typeTexts.size();
  // Fits the fixed array because otherKind() stops at the same limit.
  std::copy(parts->typeTexts.begin(), parts->typeTexts.end(), data.typeTexts_.begin());
  data.keep_ = keep_;
  for (std::size_t k = 0; k < kMaxKinds; ++k) {
    data.byKind_[k] = parts->byKind[k];
    data.byStart_[k] = parts->byStart[k];
  }
  data.textEnds_ = parts->textEnds;
  data.textBlob_ = parts->textBlob;
  data.me_ = std::move(me_);
  data.recordsRead_ = recordsRead_;
  data.heldBytes_ = held;
  // Moved last, as `parts` is null afterwards. From here the document owns what its views point
  // into.
  data.storage_ = std::move(parts);
  return data;
}

}  // namespace fodrik::applehealth
