/*
 * Compares two parsed documents field by field and answers with a text: empty when they agree,
 * else the first difference in words. The comparing helpers, apart from the one for single
 * numbers, answer the same way, so a caller hands a non-empty text up at once, often with its own
 * prefix such as "record 3 ". Counts are compared before elements, which keeps an index bounded by
 * the first document in range for the second. againstExpat then takes expat's result as the
 * reference, while reading, named and TextSource settle how the scanner gets its bytes.
 */
#pragma once
// Whether two readers produced the same document, judged through the public
// interface only. Text ids are the reader's own business, so texts are
// compared by what they say. Also the scanner held to expat, as the scanner
// tests and the export fuzzer both judge it.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "applehealth/reader/health_data.h"
#include "applehealth/reader/scanner.h"
#include "common/error.h"

namespace fodrik::applehealth::test {

namespace detail {

// The quotes make an empty text or a stray space at the end visible in a message, as in unit "" vs
// "lb".
inline std::string inQuotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

inline std::string formName(DateForm f) {
  switch (f) {
    case DateForm::Export:
      return "export";
    case DateForm::RFC3339:
      return "rfc3339";
    case DateForm::Invalid:
      return "invalid";
  }
  // Reached only when f equals none of the cases above; without it control could run off the end
  // of a function that must return a string.
  return "?";
}

// Checks form, then instant, then offset, and stops at the first that differs. Equal instants with
// different offsets therefore still count as a difference.
inline std::string sameStamp(std::string_view what, DateForm fa, Seconds ta, std::int16_t offa, DateForm fb, Seconds tb,
                             std::int16_t offb) {
  if (fa != fb) return std::string(what) + " form " + formName(fa) + " vs " + formName(fb);
  // An unparsed date carries no instant worth comparing.
  if (fa == DateForm::Invalid) return "";
  if (ta != tb)
    return std::string(what) + " " + std::to_string(ta.time_since_epoch().count()) + " vs " +
           std::to_string(tb.time_since_epoch().count());
  if (offa != offb) return std::string(what) + " offset " + std::to_string(offa) + " vs " + std::to_string(offb);
  return "";
}

// Order counts, not just membership: {4, 7} against {7, 4} under the name "of(X)" gives "of(X)[0]:
// 4 vs 7".
inline std::string samePositions(std::string_view what, std::span<const std::uint32_t> a,
                                 std::span<const std::uint32_t> b) {
  // Has to come before the loop, whose index is bounded by a alone but also reads b.
  if (a.size() != b.size())
    return std::string(what) + ": " + std::to_string(a.size()) + " vs " + std::to_string(b.size()) + " records";
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i])
      return std::string(what) + "[" + std::to_string(i) + "]: " + std::to_string(a[i]) + " vs " + std::to_string(b[i]);
  return "";
}

// The index i must be below the size of both documents; sameDocument compares the sizes before it
// calls this.
inline std::string sameRecord(const HealthData& a, const HealthData& b, std::uint32_t i) {
  const auto& x = a[i];
  const auto& y = b[i];
  const std::string at = "record " + std::to_string(i) + " ";
  // Each kind is turned into a name by the document it came from, so the check does not rest on
  // both numbering their kinds alike.
  if (a.TypeName(x.kind) != b.TypeName(y.kind))
    return at + "kind " + std::string(a.TypeName(x.kind)) + " vs " + std::string(b.TypeName(y.kind));
  if (auto d = sameStamp("start", x.startForm, x.startAt, x.startOffset, y.startForm, y.startAt, y.startOffset);
      !d.empty())
    return at + d;
  if (auto d = sameStamp("end", x.endForm, x.endAt, x.endOffset, y.endForm, y.endAt, y.endOffset); !d.empty())
    return at + d;
  // The flag decides which field counts: value when set, valueText when not. Once the flags agree,
  // testing that of x is enough for the two checks below.
  if (x.hasValue != y.hasValue)
    return at + "hasValue " + std::to_string(x.hasValue) + " vs " + std::to_string(y.hasValue);
  // Bit for bit: a reader that lost the sign of -0 did read differently.
  if (x.hasValue && std::bit_cast<std::uint64_t>(x.value) != std::bit_cast<std::uint64_t>(y.value))
    return at + "value " + std::to_string(x.value) + " vs " + std::to_string(y.value);
  if (!x.hasValue && a.text(x.valueText) != b.text(y.valueText))
    return at + "value text " + inQuotes(a.text(x.valueText)) + " vs " + inQuotes(b.text(y.valueText));
  if (a.text(x.source) != b.text(y.source))
    return at + "source " + inQuotes(a.text(x.source)) + " vs " + inQuotes(b.text(y.source));
  if (a.text(x.unit) != b.text(y.unit))
    return at + "unit " + inQuotes(a.text(x.unit)) + " vs " + inQuotes(b.text(y.unit));
  return "";
}

// Compares bits, not values: 0.0 and -0.0 differ, while two NaNs with the same bits are equal,
// which == would deny.
inline bool sameNumber(double x, double y) { return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y); }

// Workouts are paired by index, so the same workouts in another order are reported as a
// difference.
inline std::string sameWorkouts(const HealthData& a, const HealthData& b) {
  const auto wa = a.Workouts(), wb = b.Workouts();
  if (wa.size() != wb.size()) return "workouts " + std::to_string(wa.size()) + " vs " + std::to_string(wb.size());
  for (std::size_t i = 0; i < wa.size(); ++i) {
    const auto &x = wa[i], &y = wb[i];
    const std::string at = "workout " + std::to_string(i) + " ";
    if (auto d = sameStamp("start", x.startForm, x.startAt, x.startOffset, y.startForm, y.startAt, y.startOffset);
        !d.empty())
      return at + d;
    if (auto d = sameStamp("end", x.endForm, x.endAt, x.endOffset, y.endForm, y.endAt, y.endOffset); !d.empty())
      return at + d;
    if (!sameNumber(x.duration, y.duration) || !sameNumber(x.totalDistance, y.totalDistance) ||
        !sameNumber(x.totalEnergy, y.totalEnergy))
      return at + "values differ";
    // Each id is looked up in its own document, p in a and q in b. The first pair is spelled out
    // so that the list's type can be deduced for the braces after it.
    for (auto [p, q] : {std::pair{x.activity, y.activity}, {x.source, y.source}, {x.durationUnit, y.durationUnit},
                        {x.distanceUnit, y.distanceUnit}, {x.energyUnit, y.energyUnit}})
      if (a.text(p) != b.text(q)) return at + "text " + inQuotes(a.text(p)) + " vs " + inQuotes(b.text(q));
    // Statistics belong to one workout and are fetched through its document; the size check keeps
    // sb[j] in range.
    const auto sa = a.Statistics(x), sb = b.Statistics(y);
    if (sa.size() != sb.size()) return at + "statistics " + std::to_string(sa.size()) + " vs " + std::to_string(sb.size());
    for (std::size_t j = 0; j < sa.size(); ++j)
      if (a.text(sa[j].type) != b.text(sb[j].type) || a.text(sa[j].unit) != b.text(sb[j].unit) ||
          !sameNumber(sa[j].sum, sb[j].sum) || !sameNumber(sa[j].average, sb[j].average) ||
          !sameNumber(sa[j].minimum, sb[j].minimum) || !sameNumber(sa[j].maximum, sb[j].maximum))
        return at + "statistic " + std::to_string(j) + " differs";
  }
  return "";
}

}  // namespace detail

// Empty when equal, else the first difference found ("a vs b").
inline std::string sameDocument(const HealthData& a, const HealthData& b) {
  using namespace detail;
  if (a.recordsRead() != b.recordsRead())
    return "recordsRead " + std::to_string(a.recordsRead()) + " vs " + std::to_string(b.recordsRead());
  // Guards the record loop below, which counts up to a.size() and reads both documents.
  if (a.size() != b.size()) return "size " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
  for (std::uint32_t i = 0; i < a.size(); ++i)
    if (auto d = sameRecord(a, b, i); !d.empty()) return d;
  if (a.KindCount() != b.KindCount())
    return "kinds " + std::to_string(a.KindCount()) + " vs " + std::to_string(b.KindCount());
  // The same number k is asked of both documents, with the name for messages taken from a. Unlike
  // the record check, this does depend on how the kinds are numbered: records filed under another
  // number give differing position lists.
  for (std::size_t k = 0; k < a.KindCount(); ++k) {
    const auto kind = static_cast<Kind>(k);
    const std::string name(a.TypeName(kind));
    if (auto d = samePositions("of(" + name + ")", a.of(kind), b.of(kind)); !d.empty()) return d;
    if (a.startOrdered(kind) != b.startOrdered(kind)) return "startOrdered(" + name + ") differs";
    if (auto d = samePositions("byStart(" + name + ")", a.byStart(kind), b.byStart(kind)); !d.empty()) return d;
  }
  if (auto d = sameWorkouts(a, b); !d.empty()) return d;
  if (a.Origins().size() != b.Origins().size())
    return "origins " + std::to_string(a.Origins().size()) + " vs " + std::to_string(b.Origins().size());
  for (std::size_t i = 0; i < a.Origins().size(); ++i) {
    // Origins are paired by index too, and their kinds and texts are compared as names and words,
    // never as raw ids.
    const auto &x = a.Origins()[i], &y = b.Origins()[i];
    if (a.TypeName(static_cast<Kind>(x.kind)) != b.TypeName(static_cast<Kind>(y.kind)) ||
        a.text(x.source) != b.text(y.source) || a.text(x.unit) != b.text(y.unit))
      return "origin " + std::to_string(i) + " differs";
  }
  // The fields of Me are compared directly, without a lookup through text().
  const Me& x = a.me();
  const Me& y = b.me();
  if (x.dateOfBirth != y.dateOfBirth)
    return "me dateOfBirth " + inQuotes(x.dateOfBirth) + " vs " + inQuotes(y.dateOfBirth);
  if (x.biologicalSex != y.biologicalSex)
    return "me biologicalSex " + inQuotes(x.biologicalSex) + " vs " + inQuotes(y.biologicalSex);
  if (x.bloodType != y.bloodType) return "me bloodType " + inQuotes(x.bloodType) + " vs " + inQuotes(y.bloodType);
  if (x.fitzpatrickSkinType != y.fitzpatrickSkinType)
    return "me fitzpatrickSkinType " + inQuotes(x.fitzpatrickSkinType) + " vs " + inQuotes(y.fitzpatrickSkinType);
  return "";
}

// How the scanner reads: small blocks put seams inside every token, and
// parts read in parallel (0: picked by size) start at guessed places.
inline ScanOptions reading(std::size_t blockBytes, unsigned parts) {
  // Only these two options are set; the others keep the defaults of ScanOptions.
  ScanOptions o;
  o.blockBytes = blockBytes;
  o.parts = parts;
  return o;
}

// Labels a run by its settings, for example "blockBytes 7, parts 3", so that a failure can be
// repeated with the same seams.
inline std::string named(const ScanOptions& o) {
  return "blockBytes " + std::to_string(o.blockBytes) + ", parts " + std::to_string(o.parts);
}

// A document handed out in order, a few bytes at a time, as an inflater
// would: the scanner reads it a round at a time.
class TextSource final : public BlockSource {
 public:
  // Keeps a view and no copy, so the text must outlive the source. A chunk of 0 would make each
  // read return 0 without moving on.
  TextSource(std::string_view text, std::size_t chunk) : text_(text), chunk_(chunk) {}
  long read(char* dst, std::size_t n) override {
    // The smallest of the three limits wins. With 10 bytes of text, a chunk of 4 and n of 100, the
    // reads return 4, 4, 2 and then 0 for as long as it is asked.
    n = std::min({n, chunk_, text_.size() - at_});
    std::memcpy(dst, text_.data() + at_, n);
    at_ += n;
    return static_cast<long>(n);
  }

 private:
  std::string_view text_;
  std::size_t chunk_, at_ = 0;
};

// How a scanner's reading parts from expat's, as "kind: detail"; empty when
// it declined (which is always allowed) or read the same document.
inline std::string againstExpat(const Scanned& scanned, const Result<HealthData>& expat) {
  // The order of the checks matters: a decline ends the matter before expat's result is looked at,
  // and both results must hold a document before sameDocument may dereference them.
  if (!scanned) return "";
  if (!expat) return "accepts what expat refuses: " + expat.error().message;
  if (auto d = sameDocument(*scanned, *expat); !d.empty()) return "reads differently: " + d;
  return "";
}

}  // namespace fodrik::applehealth::test
