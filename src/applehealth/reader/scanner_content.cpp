#include "applehealth/reader/scanner_content.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "applehealth/reader/scanner_bytes.h"
#include "common/utf8.h"

namespace fodrik::applehealth::detail {

namespace {

// A reference at p ("&...;"): advances p past it and tells what it stands
// for; false when it is not one of the five predefined entities or a
// character reference to an XML character.
bool readReference(const char*& p, std::uint32_t& value) {
  const char* q = p + 1;
  if (*q == '#') {
    ++q;
    std::uint32_t v = 0;
    const char* first;
    if (*q == 'x') {
      first = ++q;
      for (;; ++q) {
        const unsigned c = byte(q);
        unsigned d;
        if (c - '0' < 10) d = c - '0';
        else if ((c | 0x20) - 'a' < 6) d = (c | 0x20) - 'a' + 10;
        else break;
        v = v * 16 + d;
        if (v > 0x10FFFF) return false;
      }
    } else {
      first = q;
      for (unsigned d; (d = byte(q) - unsigned{'0'}) < 10; ++q) {
        v = v * 10 + d;
        if (v > 0x10FFFF) return false;
      }
    }
    if (q == first || *q != ';' || !xmlChar(v)) return false;
    value = v;
    p = q + 1;
    return true;
  }
  struct Named {
    std::string_view text;
    char value;
  };
  static constexpr Named kNamed[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}};
  for (const auto& n : kNamed) {
    // The bytes compared stop at the first mismatch, and every text ends at a
    // sentinel that matches none of these, so nothing past it is read.
    std::size_t i = 0;
    while (i < n.text.size() && q[i] == n.text[i]) ++i;
    if (i == n.text.size()) {
      value = static_cast<unsigned char>(n.value);
      p = q + i;
      return true;
    }
  }
  return false;
}

// The reader lives in an unnamed namespace so that its helpers stay local to
// this file, free for the compiler to fold into the loops that call them.
class Reader {
 public:
  Reader(bool rootClosed, Keep keep) : builder_(keep), depth_(rootClosed ? 0 : 1) {
    stack_.resize(8);
    stack_[0] = "HealthData";
  }

  Step scan(const char*& p, const char* end, const char* limit, bool eof) {
    limit_ = limit;
    eof_ = eof;
    return closed() ? epilogue(p, end) : content(p, end);
  }

  bool closed() const { return depth_ == 0; }
  bool atTopLevel() const { return depth_ == 1; }
  Builder& builder() { return builder_; }
  const char* reason() const { return reason_; }
  HealthData finish() && { return std::move(builder_).finish(); }

 private:
  Step decline(const char* why) {
    reason_ = why;
    return Step::Decline;
  }

  // Stops at `end`, or past it after a comment or CDATA section that ran on:
  // the text after those is read in the next block, where its end is known.
  Step content(const char*& p, const char* end) {
    while (p < end) {
      // Between tags there is nearly always only an indent.
      while (cls(p) & kSpace) ++p;
      if (*p != '<') p = findInText(p);
      if (p >= end) break;
      Step s = Step::Done;
      switch (*p) {
        case '<':
          if (p[1] == '/') {
            s = endTag(p);
            if (s == Step::Done && closed()) return epilogue(p, end);
          } else if (p[1] == '!') {
            s = p[2] == '-' ? comment(p) : cdata(p);
          } else if (p[1] == '?') {
            return decline("processing instruction");
          } else {
            s = startTag(p);
          }
          break;
        case '&': {
          std::uint32_t v;
          if (!readReference(p, v)) return decline("reference");
          break;
        }
        case ']':
          if (p[1] == ']' && p[2] == '>') return decline("]]> in text");
          ++p;
          break;
        default: {
          const int n = charLength(p);
          if (!n) return decline("character");
          p += n;
        }
      }
      if (s != Step::Done) return s;
    }
    return Step::Done;
  }

  // After the root: white space and comments only.
  Step epilogue(const char*& p, const char* end) {
    while (p < end) {
      while (cls(p) & kSpace) ++p;
      if (p >= end) break;
      if (p[0] != '<' || p[1] != '!' || p[2] != '-') return decline("after the root element");
      if (const Step s = comment(p); s != Step::Done) return s;
    }
    return Step::Done;
  }

  // Length of the UTF-8 sequence of an XML character at p, or 0. Refusing
  // U+FFFE and U+FFFF as well is stricter than needed, which is safe: expat
  // then decides.
  int charLength(const char* p) const {
    const std::size_t n = utf8::sequenceLength({p, static_cast<std::size_t>(limit_ - p)});
    if (n == 3 && byte(p) == 0xEF && byte(p + 1) == 0xBF && byte(p + 2) >= 0xBE) return 0;
    return static_cast<int>(n);
  }

  // Comments and CDATA sections run on past the last '<' of a block, so a
  // character there may be cut by the block's end; the next block decides.
  bool cutCharacter(const char* q) const { return !eof_ && limit_ - q < 4; }

  // "<!--" ... "-->" with no "--" inside.
  Step comment(const char*& p) {
    if (p[3] != '-') return decline("markup");
    const char* q = p + 4;
    for (;;) {
      q = findInBody(q, '-');
      if (*q == '-') {
        if (q[1] != '-') {
          ++q;
          continue;
        }
        if (q[2] != '>') return q + 2 >= limit_ && !eof_ ? Step::More : decline("-- in comment");
        p = q + 3;
        return Step::Done;
      }
      if (q >= limit_) return eof_ ? decline("unclosed comment") : Step::More;
      const int n = charLength(q);
      if (!n) return cutCharacter(q) ? Step::More : decline("character");
      q += n;
    }
  }

  // "<![CDATA[" ... "]]>", inside an element only.
  Step cdata(const char*& p) {
    static constexpr std::string_view kOpen = "<![CDATA[";
    for (std::size_t i = 2; i < kOpen.size(); ++i)
      if (p[i] != kOpen[i]) return decline("markup");
    const char* q = p + kOpen.size();
    for (;;) {
      q = findInBody(q, ']');
      if (*q == ']') {
        if (q[1] == ']' && q[2] == '>') {
          p = q + 3;
          return Step::Done;
        }
        if (q + 2 >= limit_ && !eof_) return Step::More;
        ++q;
        continue;
      }
      if (q >= limit_) return eof_ ? decline("unclosed CDATA section") : Step::More;
      const int n = charLength(q);
      if (!n) return cutCharacter(q) ? Step::More : decline("character");
      q += n;
    }
  }

  // An ASCII name at p; end of it in `after`.
  bool name(const char* p, const char*& after) {
    if (!(cls(p) & kNameStart)) return false;
    p = skipNameChars(p + 1);
    after = p;
    return byte(p) < 0x80;
  }

  Step endTag(const char*& p) {
    const char* n = p + 2;
    const char* q;
    if (!name(n, q)) return decline("end tag");
    const std::string_view tag(n, static_cast<std::size_t>(q - n));
    while (cls(q) & kSpace) ++q;
    if (*q != '>') return decline("end tag");
    if (depth_ == 0 || stack_[depth_ - 1] != tag) return decline("mismatched end tag");
    --depth_;
    p = q + 1;
    return Step::Done;
  }

  // The fields of the element being read that something keeps.
  enum Field : std::uint8_t {
    kNone,
    kType,
    kSource,
    kUnit,
    kStart,
    kEnd,
    kValue,
    kBirth,
    kSex,
    kBlood,
    kSkin,
    kActivity,
    kDuration,
    kDurationUnit,
    kDistance,
    kDistanceUnit,
    kEnergy,
    kEnergyUnit,
    kSum,
    kAverage,
    kMinimum,
    kMaximum,
    kFields
  };
  struct Raw {
    const char* begin = nullptr;
    const char* end = nullptr;
    bool plain = true;  // no reference and no white space to normalise
  };

  static Field recordField(std::string_view n) {
    switch (n.size()) {
      case 4:
        return n == "type" ? kType : n == "unit" ? kUnit : kNone;
      case 5:
        return n == "value" ? kValue : kNone;
      case 7:
        return n == "endDate" ? kEnd : kNone;
      case 9:
        return n == "startDate" ? kStart : kNone;
      case 10:
        return n == "sourceName" ? kSource : kNone;
      default:
        return kNone;
    }
  }

  static Field workoutField(std::string_view n) {
    if (n == "workoutActivityType") return kActivity;
    if (n == "duration") return kDuration;
    if (n == "durationUnit") return kDurationUnit;
    if (n == "totalDistance") return kDistance;
    if (n == "totalDistanceUnit") return kDistanceUnit;
    if (n == "totalEnergyBurned") return kEnergy;
    if (n == "totalEnergyBurnedUnit") return kEnergyUnit;
    if (n == "sourceName") return kSource;
    if (n == "startDate") return kStart;
    if (n == "endDate") return kEnd;
    return kNone;
  }

  static Field statisticField(std::string_view n) {
    if (n == "type") return kType;
    if (n == "sum") return kSum;
    if (n == "average") return kAverage;
    if (n == "minimum") return kMinimum;
    if (n == "maximum") return kMaximum;
    if (n == "unit") return kUnit;
    return kNone;
  }

  static Field fieldOf(int kind, std::string_view n) {
    switch (kind) {
      case kRecord:
        return recordField(n);
      case kMe:
        return meField(n);
      case kWorkout:
        return workoutField(n);
      case kStatistic:
        return statisticField(n);
      default:
        return kNone;
    }
  }

  static Field meField(std::string_view n) {
    if (n == "HKCharacteristicTypeIdentifierDateOfBirth") return kBirth;
    if (n == "HKCharacteristicTypeIdentifierBiologicalSex") return kSex;
    if (n == "HKCharacteristicTypeIdentifierBloodType") return kBlood;
    if (n == "HKCharacteristicTypeIdentifierFitzpatrickSkinType") return kSkin;
    return kNone;
  }

  // An attribute value after its opening quote; p ends past the closing one.
  Step value(const char*& p, char quote, Raw& raw) {
    raw.begin = p;
    raw.plain = true;
    for (;;) {
      p = findInValue(p, quote);
      const unsigned char c = byte(p);
      if (c == static_cast<unsigned char>(quote)) break;
      if (c >= 0x80) {
        const int n = charLength(p);
        if (!n) return decline("character");
        p += n;
      } else if (c == '&') {
        std::uint32_t v;
        if (!readReference(p, v)) return decline("reference");
        raw.plain = false;
      } else if (c == '\t' || c == '\n' || c == '\r') {
        raw.plain = false;
        ++p;
      } else {
        return decline(c == '<' ? "< in attribute value" : "attribute value");
      }
    }
    raw.end = p++;
    return Step::Done;
  }

  // The value expat reports: references replaced, each tab, line end (CR LF
  // counting as one) and newline a blank.
  std::string_view decoded(const Raw& raw, std::string& out) {
    if (raw.plain) return {raw.begin, static_cast<std::size_t>(raw.end - raw.begin)};
    out.clear();
    for (const char* p = raw.begin; p < raw.end;) {
      const char c = *p;
      if (c == '&') {
        std::uint32_t v = 0;
        readReference(p, v);
        utf8::append(out, v);
        continue;
      }
      if (c == '\r' && p + 1 < raw.end && p[1] == '\n') ++p;
      out += c == '\t' || c == '\n' || c == '\r' ? ' ' : c;
      ++p;
    }
    return out;
  }

  Step startTag(const char*& p) {
    const char* n = p + 1;
    const char* q;
    if (!name(n, q)) return decline(byte(n) >= 0x80 ? "non-ASCII name" : "start tag");
    const std::string_view tag(n, static_cast<std::size_t>(q - n));
    int kind = kOther;
    if (depth_ == 1) {
      kind = tag == "Record" ? kRecord : tag == "Me" ? kMe : kOther;
      if (kind == kOther && tag == "Workout" && builder_.WantsWorkouts()) kind = kWorkout;
    } else if (depth_ == 2 && tag == "WorkoutStatistics" && builder_.WantsWorkouts() && stack_[1] == "Workout") {
      kind = kStatistic;
    }
    std::uint32_t present = 0;  // fields_ set by this element
    std::size_t count = 0;
    std::uint64_t seen = 0;
    bool empty = false;
    for (;;) {
      const char* gap = q;
      while (cls(q) & kSpace) ++q;
      if (*q == '>') {
        ++q;
        break;
      }
      if (*q == '/') {
        if (q[1] != '>') return decline("start tag");
        q += 2;
        empty = true;
        break;
      }
      // Elements of a kind mostly repeat the names of the one before, in
      // order; a name seen there needs no scan and no lookup.
      const char* an = q;
      Shape& shape = shapes_[kind];
      Field field = kNone;
      std::string_view attr;
      if (count < shape.count && q != gap) {
        const std::string& expected = shape.names[count];
        // Never reads past the padding: names predicted are short, and a '<'
        // ends any match before the end of the block.
        if (std::memcmp(q, expected.data(), expected.size()) == 0 && q[expected.size()] == '=') {
          attr = {q, expected.size()};
          field = shape.fields[count];
          q += expected.size();
        }
      }
      if (attr.empty()) {
        if (q == gap || !name(an, q)) return decline(byte(an) >= 0x80 ? "non-ASCII name" : "start tag");
        attr = {an, static_cast<std::size_t>(q - an)};
        if (kind != kOther) field = fieldOf(kind, attr);
        shape.stale = true;
      }
      while (cls(q) & kSpace) ++q;
      if (*q != '=') return decline("attribute");
      ++q;
      while (cls(q) & kSpace) ++q;
      const char quote = *q;
      if (quote != '"' && quote != '\'') return decline("attribute");
      ++q;
      Raw raw;
      if (const Step s = value(q, quote, raw); s != Step::Done) {
        p = q;
        return s;
      }
      if (count == kMaxAttributes) return decline("too many attributes");
      // Names are compared only when a cheap hash of them meets an earlier one.
      const std::uint64_t bit = std::uint64_t{1} << ((attr.size() * 7 + byte(attr.data()) + byte(&attr.back()) * 3) & 63);
      if (seen & bit) {
        for (std::size_t i = 0; i < count; ++i)
          if (attrs_[i] == attr) return decline("duplicate attribute");
      }
      seen |= bit;
      fieldOf_[count] = field;
      attrs_[count++] = attr;
      if (field) {
        fields_[field] = raw;
        present |= 1u << field;
      }
    }
    if (Shape& shape = shapes_[kind]; shape.stale || count != shape.count) learn(shape, count);
    auto get = [&](Field f) {
      return present >> f & 1 ? decoded(fields_[f], scratch_[f]) : std::string_view{};
    };
    if (kind == kRecord) {
      const std::string_view type = get(kType);
      if (!builder_.wanted(type)) builder_.skipped();
      else builder_.record(type, get(kSource), get(kUnit), get(kStart), get(kEnd), get(kValue));
    } else if (kind == kMe) {
      Me me;
      me.dateOfBirth = get(kBirth);
      me.biologicalSex = get(kSex);
      me.bloodType = get(kBlood);
      me.fitzpatrickSkinType = get(kSkin);
      builder_.me(std::move(me));
    } else if (kind == kWorkout) {
      builder_.AddWorkout({.activity = get(kActivity),
                           .source = get(kSource),
                           .start = get(kStart),
                           .end = get(kEnd),
                           .duration = get(kDuration),
                           .durationUnit = get(kDurationUnit),
                           .totalDistance = get(kDistance),
                           .distanceUnit = get(kDistanceUnit),
                           .totalEnergy = get(kEnergy),
                           .energyUnit = get(kEnergyUnit)});
    } else if (kind == kStatistic) {
      builder_.AddStatistic({.type = get(kType),
                             .sum = get(kSum),
                             .average = get(kAverage),
                             .minimum = get(kMinimum),
                             .maximum = get(kMaximum),
                             .unit = get(kUnit)});
    }
    if (!empty) {
      if (depth_ == stack_.size()) stack_.resize(depth_ * 2);
      stack_[depth_++].assign(tag);
    }
    p = q;
    return Step::Done;
  }

  static constexpr std::size_t kMaxAttributes = 64;
  // The elements read: others are only checked.
  enum ElementKind { kOther, kRecord, kMe, kWorkout, kStatistic, kElementKinds };

  // The attribute names of the last element of a kind that were learnt.
  struct Shape {
    static constexpr std::size_t kNames = 16, kLongest = 48;
    std::array<std::string, kNames> names;
    std::array<Field, kNames> fields{};
    std::size_t count = 0;
    bool stale = false;
  };

  void learn(Shape& shape, std::size_t count) {
    shape.count = 0;
    for (std::size_t i = 0; i < count && i < Shape::kNames && attrs_[i].size() <= Shape::kLongest; ++i) {
      shape.names[i].assign(attrs_[i]);
      shape.fields[i] = fieldOf_[i];
      shape.count = i + 1;
    }
    shape.stale = false;
  }

  Builder builder_;
  std::vector<std::string> stack_;  // open element names; capacity reused
  std::size_t depth_ = 0;
  const char* limit_ = nullptr;
  bool eof_ = false;
  const char* reason_ = "";
  std::array<std::string_view, kMaxAttributes> attrs_;
  std::array<Field, kMaxAttributes> fieldOf_{};
  std::array<Shape, kElementKinds> shapes_;
  std::array<Raw, kFields> fields_;
  std::array<std::string, kFields> scratch_;
};

}  // namespace

struct Content::Impl : Reader {
  using Reader::Reader;
};

Content::Content(bool rootClosed, Keep keep) : impl_(std::make_unique<Impl>(rootClosed, keep)) {}
Content::Content(Content&&) noexcept = default;
Content::~Content() = default;

Step Content::scan(const char*& p, const char* end, const char* limit, bool eof) {
  return impl_->scan(p, end, limit, eof);
}
bool Content::closed() const { return impl_->closed(); }
bool Content::atTopLevel() const { return impl_->atTopLevel(); }
Builder& Content::builder() { return impl_->builder(); }
const char* Content::reason() const { return impl_->reason(); }
HealthData Content::finish() && { return std::move(*impl_).finish(); }

}  // namespace fodrik::applehealth::detail
