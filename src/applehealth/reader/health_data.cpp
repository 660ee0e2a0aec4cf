#include "applehealth/reader/health_data.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "common/days.h"
#include "common/numbers.h"

namespace fodrik::applehealth {

namespace {

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Reads n digits at p; false when any is not a digit.
bool digits(std::string_view s, std::size_t p, std::size_t n, unsigned& out) {
  if (p + n > s.size()) return false;
  unsigned v = 0;
  for (std::size_t i = p; i < p + n; ++i) {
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
  if (s.size() < 19 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || s[10] != sep || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) ||
      s[16] != ':' || !digits(s, 17, 2, se))
    return false;
  using namespace std::chrono;
  const year_month_day date{year{static_cast<int>(y)}, month{mo}, day{d}};
  if (!date.ok() || h > 23 || mi > 59 || se > 59) return false;
  pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t first = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == first) return false;
  }
  local = std::int64_t{sys_days{date}.time_since_epoch().count()} * 86'400 + std::int64_t{h} * 3600 +
          std::int64_t{mi} * 60 + se;
  return true;
}

bool finish(std::int64_t local, int sign, unsigned oh, unsigned om, Stamp& out) {
  if (oh > 23 || om > 59) return false;
  const int offset = sign * static_cast<int>(oh * 60 + om);
  // Four-digit years span some 3.2e11 seconds: nothing here can overflow.
  out.at = Seconds{std::chrono::seconds{local - std::int64_t{offset} * 60}};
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

std::int64_t Stamp::day() const { return floorDiv(local(), 86'400); }
std::int64_t Stamp::minute() const { return floorDiv(local(), 60); }

bool parseExportDate(std::string_view s, Stamp& out) {
  std::size_t p;
  std::int64_t local;
  if (!parseDateTime(s, ' ', p, local)) return false;
  unsigned oh, om;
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

Builder::Builder() {
  parts_.textEnds = {0, 0};
  ids_.emplace("", 0);
}

std::uint32_t Builder::intern(Last& last, std::string_view text) {
  if (text == last.text) return last.id;
  auto it = ids_.find(text);
  if (it == ids_.end()) {
    const auto id = static_cast<std::uint32_t>(parts_.textEnds.size() - 1);
    parts_.textBlob.append(text);
    parts_.textEnds.push_back(parts_.textBlob.size());
    it = ids_.emplace(std::string(text), id).first;
  }
  last.id = it->second;
  last.text.assign(text);
  return last.id;
}

std::optional<Kind> Builder::kindFor(std::string_view type) {
  if (type != lastType_) {
    lastType_.assign(type);
    lastKind_ = kindOf(type);
  }
  return lastKind_;
}

void Builder::record(std::string_view type, std::string_view source, std::string_view unit, std::string_view start,
                     std::string_view end, std::string_view value) {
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
  const auto pos = static_cast<std::uint32_t>(parts_.records.size());
  parts_.records.push_back(r);
  parts_.byKind[static_cast<std::size_t>(*kind)].push_back(pos);
}

void Builder::me(Me m) {
  me_ = std::move(m);
  meSeen_ = true;
}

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
    std::vector<std::uint32_t> ids(from.textEnds.empty() ? 0 : from.textEnds.size() - 1);
    Last last;
    for (std::uint32_t i = 0; i < ids.size(); ++i) ids[i] = intern(last, from.text(i));
    const auto offset = static_cast<std::uint32_t>(parts_.records.size());
    for (HealthData::Record r : from.records) {
      r.source = ids[r.source];
      r.unit = ids[r.unit];
      if (!r.hasValue) r.valueText = ids[r.valueText];
      parts_.records.push_back(r);
    }
    for (std::size_t k = 0; k < kKinds; ++k)
      for (const auto pos : from.byKind[k]) parts_.byKind[k].push_back(pos + offset);
    recordsRead_ += b->recordsRead_;
    if (b->meSeen_) me(std::move(b->me_));
    from = Parts{};
    b->recordsRead_ = 0;
  }
}

HealthData Builder::finish() && {
  HealthData data;
  parts_.records.shrink_to_fit();
  for (std::size_t k = 0; k < kKinds; ++k) {
    auto& positions = parts_.byKind[k];
    positions.shrink_to_fit();
    const auto& records = parts_.records;
    bool ordered = true;
    for (std::size_t i = 0; i < positions.size() && ordered; ++i)
      ordered = records[positions[i]].startForm != DateForm::Invalid &&
                (i == 0 || records[positions[i - 1]].startAt <= records[positions[i]].startAt);
    data.ordered_[k] = ordered;
    if (ordered) continue;
    auto& index = parts_.byStart[k];
    for (const auto pos : positions)
      if (records[pos].startForm != DateForm::Invalid) index.push_back(pos);
    std::stable_sort(index.begin(), index.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return records[a].startAt < records[b].startAt; });
    index.shrink_to_fit();
  }
  parts_.textEnds.shrink_to_fit();
  parts_.textBlob.shrink_to_fit();

  std::size_t held = sizeof(HealthData) + sizeof(Parts) + parts_.records.capacity() * sizeof(HealthData::Record) +
                     parts_.textEnds.capacity() * sizeof(std::uint64_t);
  if (parts_.textBlob.capacity() > 15) held += parts_.textBlob.capacity() + 1;
  for (std::size_t k = 0; k < kKinds; ++k)
    held += (parts_.byKind[k].capacity() + parts_.byStart[k].capacity()) * sizeof(std::uint32_t);

  // The views point into the heap buffers, which stay put when the parts move.
  auto parts = std::make_shared<Parts>(std::move(parts_));
  data.records_ = parts->records;
  for (std::size_t k = 0; k < kKinds; ++k) {
    data.byKind_[k] = parts->byKind[k];
    data.byStart_[k] = parts->byStart[k];
  }
  data.textEnds_ = parts->textEnds;
  data.textBlob_ = parts->textBlob;
  data.me_ = std::move(me_);
  data.recordsRead_ = recordsRead_;
  data.heldBytes_ = held;
  data.storage_ = std::move(parts);
  return data;
}

}  // namespace fodrik::applehealth
