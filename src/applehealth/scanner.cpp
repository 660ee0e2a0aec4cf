#include "applehealth/scanner.h"

#include <expat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fodrik::applehealth {

namespace {

// ---------------------------------------------------------------------------
// Byte classes. Only ASCII names are read here; a name with any other byte is
// left to expat, whose name tables are the reference.

enum : std::uint8_t { kNameStart = 1, kNameChar = 2, kSpace = 4 };

constexpr std::array<std::uint8_t, 256> makeClasses() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kNameStart | kNameChar;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kNameStart | kNameChar;
  t['_'] = t[':'] = kNameStart | kNameChar;
  for (int c = '0'; c <= '9'; ++c) t[c] = kNameChar;
  t['-'] = t['.'] = kNameChar;
  t[' '] = t['\t'] = t['\n'] = t['\r'] = kSpace;
  return t;
}
constexpr auto kClass = makeClasses();

inline std::uint8_t cls(const char* p) { return kClass[static_cast<unsigned char>(*p)]; }
inline unsigned char byte(const char* p) { return static_cast<unsigned char>(*p); }

inline bool xmlChar(std::uint32_t v) {
  return v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) ||
         (v >= 0x10000 && v <= 0x10FFFF);
}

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

// ---------------------------------------------------------------------------
// Finding the next byte that needs a look. Every scan ends at a sentinel: the
// block handed to the scanner always ends before a '<' or in zero padding,
// which every search below stops at; the padding also covers the 16-byte
// loads past it.

#if defined(__SSE2__)
struct Bytes {
  __m128i v;
  explicit Bytes(const char* p) : v(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))) {}
  __m128i eq(char c) const { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
  // Below 0x20 or at 0x80 and above (a signed compare).
  __m128i controlOrHigh() const { return _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)); }
};

template <class Mask>
inline const char* findFirst(const char* p, Mask mask) {
  for (;; p += 16) {
    const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(mask(Bytes(p))));
    if (m) return p + __builtin_ctz(m);
  }
}

// Character data: markup, references, the start of "]]>", and bytes that are
// not plain printable ASCII (tab, LF and CR are plain here).
inline const char* findInText(const char* p) {
  return findFirst(p, [](const Bytes& b) {
    const __m128i ws = _mm_or_si128(_mm_or_si128(b.eq('\t'), b.eq('\n')), b.eq('\r'));
    const __m128i odd = _mm_andnot_si128(ws, b.controlOrHigh());
    return _mm_or_si128(_mm_or_si128(b.eq('<'), b.eq('&')), _mm_or_si128(b.eq(']'), odd));
  });
}

// Attribute values: the closing quote, '<', references, white space other
// than the blank (it is normalised) and bytes that are not plain ASCII.
inline const char* findInValue(const char* p, char quote) {
  return findFirst(p, [quote](const Bytes& b) {
    return _mm_or_si128(_mm_or_si128(b.eq(quote), b.eq('<')), _mm_or_si128(b.eq('&'), b.controlOrHigh()));
  });
}

// The first byte that cannot be part of an ASCII name: letters, digits and
// "_:.-" can. Names are short, so this spares a branch per byte.
inline const char* skipNameChars(const char* p) {
  return findFirst(p, [](const Bytes& b) {
    auto within = [](__m128i x, char lo, unsigned char span) {
      const __m128i k = _mm_set1_epi8(static_cast<char>(span));
      const __m128i d = _mm_sub_epi8(x, _mm_set1_epi8(lo));
      return _mm_cmpeq_epi8(_mm_max_epu8(d, k), k);
    };
    const __m128i letter = within(_mm_or_si128(b.v, _mm_set1_epi8(0x20)), 'a', 25);
    const __m128i digit = within(b.v, '0', 9);
    const __m128i punct = _mm_or_si128(_mm_or_si128(b.eq('_'), b.eq(':')), _mm_or_si128(b.eq('.'), b.eq('-')));
    const __m128i name = _mm_or_si128(_mm_or_si128(letter, digit), punct);
    return _mm_xor_si128(name, _mm_set1_epi8(-1));
  });
}

// Comment and CDATA bodies: the byte that may end them and anything not plain.
inline const char* findInBody(const char* p, char closer) {
  return findFirst(p, [closer](const Bytes& b) {
    const __m128i ws = _mm_or_si128(_mm_or_si128(b.eq('\t'), b.eq('\n')), b.eq('\r'));
    return _mm_or_si128(b.eq(closer), _mm_andnot_si128(ws, b.controlOrHigh()));
  });
}
#else
inline const char* skipNameChars(const char* p) {
  while (kClass[static_cast<unsigned char>(*p)] & kNameChar) ++p;
  return p;
}
inline bool oddByte(unsigned char c) { return c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r'); }
inline const char* findInText(const char* p) {
  while (*p != '<' && *p != '&' && *p != ']' && !oddByte(byte(p))) ++p;
  return p;
}
inline const char* findInValue(const char* p, char quote) {
  while (*p != quote && *p != '<' && *p != '&' && byte(p) >= 0x20 && byte(p) < 0x80) ++p;
  return p;
}
inline const char* findInBody(const char* p, char closer) {
  while (*p != closer && !oddByte(byte(p))) ++p;
  return p;
}
#endif

// ---------------------------------------------------------------------------
// The prolog (XML declaration, document type declaration with its internal
// subset, comments and processing instructions before the root) is read by
// expat itself, up to the end of the root's start tag. What the prolog may
// change about the rest of the document is checked here: anything that would
// make expat read the content differently from the scanner leaves the whole
// document to expat.

struct Prolog {
  XML_Parser parser = nullptr;
  std::uint64_t rootEnd = 0;  // offset just past the root's start tag
  bool found = false;
  const char* unusual = nullptr;

  void stop(const char* why) {
    if (!unusual) unusual = why;
    XML_StopParser(parser, XML_FALSE);
  }
};

void XMLCALL prologStart(void* ud, const XML_Char* name, const XML_Char**) {
  auto& pr = *static_cast<Prolog*>(ud);
  if (std::strcmp(name, "HealthData") != 0) return pr.stop("wrong root element");
  pr.rootEnd = static_cast<std::uint64_t>(XML_GetCurrentByteIndex(pr.parser)) +
               static_cast<std::uint64_t>(XML_GetCurrentByteCount(pr.parser));
  pr.found = true;
  XML_StopParser(pr.parser, XML_FALSE);
}

void XMLCALL prologDoctype(void* ud, const XML_Char*, const XML_Char* sysid, const XML_Char* pubid, int) {
  if (sysid || pubid) static_cast<Prolog*>(ud)->stop("external document type");
}

// Declared defaults and tokenised types change the attributes expat reports.
void XMLCALL prologAttlist(void* ud, const XML_Char* element, const XML_Char*, const XML_Char* type,
                           const XML_Char* dflt, int) {
  const bool read = std::strcmp(element, "Record") == 0 || std::strcmp(element, "Me") == 0;
  if (read && (dflt || std::strcmp(type, "CDATA") != 0)) static_cast<Prolog*>(ud)->stop("attribute declaration");
}

void XMLCALL prologEntity(void* ud, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                          const XML_Char*, const XML_Char*) {
  static_cast<Prolog*>(ud)->stop("entity declaration");
}

void XMLCALL prologSkipped(void* ud, const XML_Char*, int) { static_cast<Prolog*>(ud)->stop("skipped entity"); }

// Parameter entity references: undefined entities in the content are then
// not errors to expat.
int XMLCALL prologNotStandalone(void* ud) {
  static_cast<Prolog*>(ud)->stop("not standalone");
  return XML_STATUS_OK;
}

// ---------------------------------------------------------------------------
// The content scanner: everything after the root's start tag.

enum class Step { Done, More, Decline };

class Content {
 public:
  explicit Content(bool rootClosed) : depth_(rootClosed ? 0 : 1) {
    stack_.resize(8);
    stack_[0] = "HealthData";
  }

  // Scans [p, end): every start and end tag there lies wholly inside or is
  // malformed. Comments and CDATA sections may run on up to `limit`; one
  // that runs past it is left for the next block (More, p at its start)
  // unless `eof`. Decline leaves p where the document stopped being readable.
  Step scan(const char*& p, const char* end, const char* limit, bool eof) {
    limit_ = limit;
    eof_ = eof;
    return closed() ? epilogue(p, end) : content(p, end);
  }

  bool closed() const { return depth_ == 0; }
  // Inside the root element and nothing else, as at the root's start.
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
  enum Field : std::uint8_t { kNone, kType, kSource, kUnit, kStart, kEnd, kValue, kBirth, kSex, kBlood, kSkin, kFields };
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
    enum { kOther, kRecord, kMe } kind = kOther;
    if (depth_ == 1) kind = tag == "Record" ? kRecord : tag == "Me" ? kMe : kOther;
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
        if (kind != kOther) field = kind == kRecord ? recordField(attr) : meField(attr);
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
    }
    if (!empty) {
      if (depth_ == stack_.size()) stack_.resize(depth_ * 2);
      stack_[depth_++].assign(tag);
    }
    p = q;
    return Step::Done;
  }

  static constexpr std::size_t kMaxAttributes = 64;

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
  std::array<Shape, 3> shapes_;  // by element kind
  std::array<Raw, kFields> fields_;
  std::array<std::string, kFields> scratch_;
};

// ---------------------------------------------------------------------------
// Input: a file read with pread (or read, when it cannot seek), or text.

struct FdInput {
  int fd;
  bool seekable;
  long readAt(char* dst, std::size_t n, std::uint64_t at) const {
    for (;;) {
      const ssize_t r = seekable ? ::pread(fd, dst, n, static_cast<off_t>(at)) : ::read(fd, dst, n);
      if (r >= 0 || errno != EINTR) return static_cast<long>(r);
    }
  }
};

struct TextInput {
  std::string_view text;
  long readAt(char* dst, std::size_t n, std::uint64_t at) const {
    if (at >= text.size()) return 0;
    n = std::min<std::size_t>(n, text.size() - at);
    std::memcpy(dst, text.data() + at, n);
    return static_cast<long>(n);
  }
};

constexpr std::uint64_t kNoEnd = ~std::uint64_t{0};

// The bytes [begin, end) of an input, read in blocks into a buffer that keeps
// the unread tail, with padding after the data: zeros at the document's end,
// and a '<' first where a part ends before it, since one starts there.
template <class Input>
class Window {
 public:
  static constexpr std::size_t kPadding = 64;

  Window(const Input& in, std::uint64_t begin, std::uint64_t end, bool last, std::size_t block)
      : in_(in), next_(begin), end_(end), last_(last), block_(std::max<std::size_t>(block, 1)), base_(begin) {}

  char* data() { return buf_.get(); }
  std::size_t size() const { return len_; }
  std::uint64_t base() const { return base_; }  // input offset of data()[0]
  bool exhausted() const { return exhausted_; }
  bool last() const { return last_; }
  // Where the part ends; may move while nothing past it has been read.
  std::uint64_t end() const { return end_; }
  void setEnd(std::uint64_t end, bool last) {
    end_ = end;
    last_ = last;
  }
  std::uint64_t readUpTo() const { return next_; }

  // Drops the bytes before `keep`.
  void drop(std::size_t keep) {
    if (keep == 0) return;
    std::memmove(buf_.get(), buf_.get() + keep, len_ - keep);
    len_ -= keep;
    base_ += keep;
  }

  // Appends up to one block; returns the bytes read, or -1 with errno.
  long fill() {
    if (len_ + block_ + kPadding > cap_) {
      const std::size_t cap = std::max(cap_ * 2, len_ + block_ + kPadding);
      auto grown = std::make_unique_for_overwrite<char[]>(cap);
      if (len_) std::memcpy(grown.get(), buf_.get(), len_);
      buf_ = std::move(grown);
      cap_ = cap;
    }
    std::size_t got = 0;
    while (got < block_ && next_ < end_) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block_ - got, end_ - next_));
      const long n = in_.readAt(buf_.get() + len_ + got, want, next_);
      if (n < 0) return -1;
      if (n == 0) {
        if (!last_) return -1;  // the file shrank under us
        end_ = next_;
        break;
      }
      got += static_cast<std::size_t>(n);
      next_ += static_cast<std::uint64_t>(n);
    }
    exhausted_ = next_ >= end_;
    len_ += got;
    std::memset(buf_.get() + len_, 0, kPadding);
    if (exhausted_ && !last_) buf_[len_] = '<';
    return static_cast<long>(got);
  }

 private:
  const Input& in_;
  std::uint64_t next_, end_;
  bool last_;
  std::size_t block_;
  std::unique_ptr<char[]> buf_;
  std::size_t cap_ = 0, len_ = 0;
  std::uint64_t base_;
  bool exhausted_ = false;
};

// Prologs are small, and so is every token of a real export; anything this
// large is left to expat, which streams it.
constexpr std::size_t kMaxProlog = std::size_t{64} << 20;
constexpr std::size_t kMaxToken = std::size_t{256} << 20;

// How the scan of one part ended: cleanly at the part's end, or stopped at
// `stop` (Decline, or More when the part ended inside a comment).
struct Outcome {
  Step step = Step::Done;
  std::uint64_t stop = 0;
  const char* reason = "";
};

// Scans a window's part from `pos` into `content`. `read` is told the bytes
// of every block read.
template <class Input, class Read>
Outcome scanPart(Content& content, Window<Input>& w, std::size_t pos, const Read& read) {
  auto stopped = [&](Step s, const char* why, std::size_t at) { return Outcome{s, w.base() + at, why}; };
  auto more = [&]() {
    const long n = w.fill();
    if (n > 0) read(static_cast<std::uint64_t>(n));
    return n >= 0;
  };
  std::size_t searchFrom = pos + 1;  // no '<' lies between pos + 1 and here
  for (;;) {
    char* data = w.data();
    const char* p = data + pos;
    const char* limit = data + w.size();
    const char* end = limit;
    if (!w.exhausted()) {
      // Up to the last '<': every tag before it is then whole.
      const char* from = data + std::max(searchFrom, pos + 1);
      end = from < limit ? static_cast<const char*>(::memrchr(from, '<', static_cast<std::size_t>(limit - from)))
                         : nullptr;
      if (!end) {
        // One text or comment this long is expat's to stream.
        if (w.size() - pos > kMaxToken) return stopped(Step::Decline, "long token", pos);
        searchFrom = w.size() - pos;
        w.drop(pos);
        pos = 0;
        if (!more()) return stopped(Step::Decline, "read error", pos);
        continue;
      }
    }
    const Step s = content.scan(p, end, limit, w.exhausted() && w.last());
    pos = static_cast<std::size_t>(p - data);
    if (s == Step::Decline) return stopped(s, content.reason(), pos);
    if (w.exhausted()) {
      if (s == Step::More || p < limit) return stopped(w.last() ? Step::Decline : Step::More, "unfinished", pos);
      return stopped(Step::Done, "", pos);
    }
    if (s == Step::More && w.size() - pos > kMaxToken) return stopped(Step::Decline, "long token", pos);
    w.drop(pos);
    pos = 0;
    searchFrom = 1;
    if (!more()) return stopped(Step::Decline, "read error", pos);
  }
}

// Where the document may be cut for scanning in parallel: a '<' that starts
// a tag at the start of a line, or after one blank, as the elements under
// the root are in exports. A wrong guess only costs time: each part is
// checked against the state its predecessor really ended in.
template <class Input>
std::vector<std::uint64_t> chooseCuts(const Input& in, std::uint64_t from, std::uint64_t total, unsigned parts) {
  std::vector<std::uint64_t> cuts;
  std::string probe(std::size_t{1} << 16, '\0');
  for (unsigned i = 1; i < parts; ++i) {
    const std::uint64_t at = std::max(from, total / parts * i);
    if (!cuts.empty() && at <= cuts.back()) continue;
    const long n = in.readAt(probe.data(), probe.size(), at);
    if (n <= 0) break;
    const std::string_view text(probe.data(), static_cast<std::size_t>(n));
    for (std::size_t k = text.find('\n'); k != std::string_view::npos; k = text.find('\n', k + 1)) {
      std::size_t lt = k + 1;
      if (lt < text.size() && text[lt] == ' ') ++lt;
      if (lt + 1 < text.size() && text[lt] == '<' && (kClass[static_cast<unsigned char>(text[lt + 1])] & kNameStart)) {
        cuts.push_back(at + lt);
        break;
      }
    }
  }
  return cuts;
}

// Parts below this size are not worth the bookkeeping.
constexpr std::uint64_t kMinPart = std::uint64_t{32} << 20;

unsigned threadsFor(unsigned parts) {
  return std::clamp(std::thread::hardware_concurrency(), 1u, std::min(parts, 8u));
}

// A few parts per thread, so a thread slowed by the rest of the machine, or
// a slower stretch of the file, holds the others up by one part at most.
unsigned partsFor(std::uint64_t bytes, const ScanOptions& options) {
  if (options.parts) return options.parts;
  const unsigned threads = threadsFor(8);
  const unsigned most = threads == 1 ? 1 : 4 * threads;
  return static_cast<unsigned>(std::clamp<std::uint64_t>(bytes / kMinPart, 1, most));
}

template <class Input>
Scanned scan(const Input& in, bool splittable, std::uint64_t total, const ScanOptions& options) {
  auto declined = [](std::string why, std::uint64_t at) { return std::unexpected(Declined{std::move(why), at}); };
  // Only this thread reports progress, as the position up to which the
  // document is known to be read; bytes read twice do not count twice.
  ProgressMeter meter(options.progress, total);

  Window<Input> w(in, 0, splittable ? total : kNoEnd, true, options.blockBytes);

  // The prolog, through expat.
  Prolog pr;
  {
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
        XML_ParserCreate("UTF-8"), &XML_ParserFree);
    if (!parser) return declined("out of memory", 0);
    pr.parser = parser.get();
    XML_SetUserData(pr.parser, &pr);
    XML_SetStartElementHandler(pr.parser, prologStart);
    XML_SetStartDoctypeDeclHandler(pr.parser, prologDoctype);
    XML_SetAttlistDeclHandler(pr.parser, prologAttlist);
    XML_SetEntityDeclHandler(pr.parser, prologEntity);
    XML_SetSkippedEntityHandler(pr.parser, prologSkipped);
    XML_SetNotStandaloneHandler(pr.parser, prologNotStandalone);
    std::size_t fed = 0;
    while (!pr.found) {
      const long n = w.fill();
      if (n < 0) return declined("read error", w.size());
      meter.at(w.readUpTo());
      const auto status = XML_Parse(pr.parser, w.data() + fed, static_cast<int>(w.size() - fed), w.exhausted());
      fed = w.size();
      if (pr.unusual) return declined(pr.unusual, fed);
      if (pr.found) break;
      if (status != XML_STATUS_OK) return declined("prolog", fed);
      if (w.exhausted()) return declined("no root element", fed);
      if (w.size() > kMaxProlog) return declined("long prolog", fed);
    }
  }
  const auto rootEnd = static_cast<std::size_t>(pr.rootEnd);
  const bool rootClosed = rootEnd >= 2 && w.data()[rootEnd - 2] == '/';

  // Parts after the first assume they start among the root's children.
  std::vector<std::uint64_t> cuts;
  if (splittable && !rootClosed) {
    const unsigned parts = partsFor(total - std::min<std::uint64_t>(total, w.readUpTo()), options);
    if (parts > 1) cuts = chooseCuts(in, w.readUpTo(), total, parts);
  }
  const std::size_t n = cuts.size() + 1;
  std::vector<std::unique_ptr<Content>> contents;
  contents.push_back(std::make_unique<Content>(rootClosed));
  for (std::size_t i = 1; i < n; ++i) contents.push_back(std::make_unique<Content>(false));
  std::vector<Outcome> outcomes(n);
  // A part joins the next when it ended exactly where that one begins, in the
  // state it assumed (the last: when it ended cleanly).
  auto joined = [&](std::size_t i) {
    const Outcome& o = outcomes[i];
    return o.step == Step::Done && (i + 1 == n || (o.stop == cuts[i] && contents[i]->atTopLevel()));
  };
  // How far each part has read, and whether a finished part joins. The
  // document is known to be read as far as the first part that does not
  // (or not yet) has read: the parts before it all fit together.
  std::vector<std::atomic<std::uint64_t>> readTo(n);
  std::vector<std::atomic<bool>> joins(n);
  readTo[0].store(w.readUpTo(), std::memory_order_relaxed);
  for (std::size_t i = 1; i < n; ++i) readTo[i].store(cuts[i - 1], std::memory_order_relaxed);
  auto known = [&] {
    std::size_t k = 0;
    while (k + 1 < n && joins[k].load(std::memory_order_relaxed)) ++k;
    return readTo[k].load(std::memory_order_relaxed);
  };
  {
    // Threads take the parts after the first in order; this one reads the
    // first, then joins them.
    std::atomic<std::size_t> next{1};
    auto work = [&](bool reporting) {
      for (std::size_t i; (i = next.fetch_add(1)) < n;) {
        const std::uint64_t end = i + 1 < n ? cuts[i] : total;
        Window<Input> part(in, cuts[i - 1], end, i + 1 == n, options.blockBytes);
        outcomes[i] = scanPart(*contents[i], part, 0, [&](std::uint64_t) {
          readTo[i].store(part.readUpTo(), std::memory_order_relaxed);
          if (reporting) meter.at(known());
        });
        joins[i].store(joined(i), std::memory_order_relaxed);
      }
    };
    std::vector<std::jthread> workers;
    if (n > 1)
      for (unsigned t = 1; t < threadsFor(static_cast<unsigned>(n)); ++t) workers.emplace_back(work, false);
    if (n > 1) w.setEnd(cuts[0], false);
    outcomes[0] = scanPart(*contents[0], w, rootEnd, [&](std::uint64_t) {
      readTo[0].store(w.readUpTo(), std::memory_order_relaxed);
      meter.at(known());
    });
    joins[0].store(joined(0), std::memory_order_relaxed);
    work(true);
  }
  meter.at(known());  // with the other threads' parts

  // Each part counts only when the one before ended exactly where it began,
  // in the state it assumed; from the first that does not, the document is
  // read on in order.
  std::size_t i = 0;
  while (i + 1 < n && joined(i)) ++i;
  Outcome last = outcomes[i];
  if (last.step == Step::More || (i + 1 < n && last.step == Step::Done)) {
    Window<Input> rest(in, last.stop, total, true, options.blockBytes);
    last = scanPart(*contents[i], rest, 0, [&](std::uint64_t) { meter.at(rest.readUpTo()); });
  }
  if (last.step == Step::Decline) return declined(last.reason, last.stop);
  if (!contents[i]->closed()) return declined("unclosed root element", last.stop);
  std::vector<Builder*> later;
  for (std::size_t k = 1; k <= i; ++k) later.push_back(&contents[k]->builder());
  contents[0]->builder().append(later);
  HealthData document = std::move(*contents[0]).finish();
  meter.finish();
  return document;
}

}  // namespace

Scanned ScanExport(int fd, std::uint64_t total, const ScanOptions& options) {
  const bool seekable = total > 0 && ::lseek(fd, 0, SEEK_CUR) == 0;
  return scan(FdInput{fd, seekable}, seekable, seekable ? total : 0, options);
}

Scanned ScanExportText(std::string_view xml, const ScanOptions& options) {
  return scan(TextInput{xml}, true, xml.size(), options);
}

}  // namespace fodrik::applehealth
