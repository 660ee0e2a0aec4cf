#pragma once
// Byte classes and the finders the scanner's loops use to skip to the next
// byte that needs a look. Everything here is inline: these run per byte and
// belong inside the loops that call them. Internal to the scanner.
#include <array>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fodrik::applehealth::detail {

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
inline constexpr auto kClass = makeClasses();

inline std::uint8_t cls(const char* p) { return kClass[static_cast<unsigned char>(*p)]; }
inline unsigned char byte(const char* p) { return static_cast<unsigned char>(*p); }

inline bool xmlChar(std::uint32_t v) {
  return v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) ||
         (v >= 0x10000 && v <= 0x10FFFF);
}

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

}  // namespace fodrik::applehealth::detail
