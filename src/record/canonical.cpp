/*
 * Writes a JSON value as text that depends only on the value, by appending to one string the
 * caller owns. appendCanonical walks the value recursively and hands strings and object keys to
 * appendQuoted and numbers to appendNumber. Nothing is cleared first, so the text lands after
 * whatever `out` already holds.
 */
#include "record/canonical.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "common/utf8.h"

namespace fodrik::record {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendU(std::string& out, unsigned cp) {
  out += "\\u";
  out.push_back(kHex[(cp >> 12) & 0xf]);
  out.push_back(kHex[(cp >> 8) & 0xf]);
  out.push_back(kHex[(cp >> 4) & 0xf]);
  out.push_back(kHex[cp & 0xf]);
}

}  // namespace

void appendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    // Copy the run of characters that need no escaping in one go.
    std::size_t run = i;
    while (run < s.size()) {
      const unsigned char r = static_cast<unsigned char>(s[run]);
      // Bytes from 0x80 up end the run too, because they have to be checked as UTF-8 below.
      if (r < 0x20 || r >= 0x80 || r == '"' || r == '\\' || r == '<' || r == '>' || r == '&') break;
      ++run;
    }
    if (run > i) {
      out.append(s.substr(i, run - i));
      i = run;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&': appendU(out, c); break;
        default:
          if (c < 0x20) appendU(out, c);
          else out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    const std::size_t n = utf8::sequenceLength(s.substr(i));
    // Only one byte is skipped after a bad sequence, so reading resumes at the next byte and a
    // valid character there is kept. Two stray bytes in a row give two replacement escapes.
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript.
    if (n == 3 && c == 0xe2 && static_cast<unsigned char>(s[i + 1]) == 0x80) {
      // A length of 3 guarantees that this byte is there. The sequences are e2 80 a8 and e2 80 a9.
      const unsigned char t = static_cast<unsigned char>(s[i + 2]);
      if (t == 0xa8 || t == 0xa9) {
        appendU(out, 0x2000u | (t == 0xa8 ? 0x28u : 0x29u));
        i += 3;
        continue;
      }
    }
    out.append(s.substr(i, n));
    i += n;
  }
  out.push_back('"');
}

void appendNumber(std::string& out, double v) {
  // Negative zero also compares equal to 0, so only the sign bit tells the two apart.
  if (v == 0) {
    out += std::signbit(v) ? "-0" : "0";
    return;
  }
  // Shortest digits first, then laid out by hand: std::to_chars' fixed form
  // would print every digit of a large double's exact value instead.
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back to the same double:
  // 1234.5 becomes "1.2345e+03". The code below relies on that 'e', so `v` must be finite.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const auto e = sci.find('e');
  std::string_view mant = sci.substr(0, e);
  // atoi takes the plus sign and the padding zero of "+03"; std::from_chars would refuse the plus.
  const int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
  bool neg = false;
  if (mant.front() == '-') {
    neg = true;
    mant.remove_prefix(1);
  }
  std::string digits;
  for (char c : mant)
    if (c != '.') digits.push_back(c);

  const double a = std::fabs(v);
  if (neg) out.push_back('-');
  // Going through to_string drops the exponent's padding: 1.5e-7 arrives as "1.5e-07" and leaves
  // as "1.5e-7".
  if (a < 1e-6 || a >= 1e21) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exp10 < 0 ? '-' : '+');
    out += std::to_string(std::abs(exp10));
    return;
  }
  // The three layouts by example: 0.00012 has digits "12" and pointPos -3, so three zeros follow
  // "0."; 1200 has "12" and 4, so two zeros are added at the end; 1234.5 has "12345" and 4, so the
  // point goes after the fourth digit.
  const int pointPos = exp10 + 1;  // digits before the decimal point
  if (pointPos <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-pointPos), '0');
    out += digits;
  } else if (static_cast<std::size_t>(pointPos) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(pointPos) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(pointPos));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(pointPos));
  }
}

void appendCanonical(std::string& out, const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += j.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    // Integers and floats take the same way, so 3 and 3.0 both come out as "3".
    case Json::value_t::number_float: appendNumber(out, detail::asDouble(j)); break;
    case Json::value_t::string: appendQuoted(out, j.get_ref<const std::string&>()); break;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : j) {
        if (!first) out.push_back(',');
        first = false;
        appendCanonical(out, e);
      }
      out.push_back(']');
      break;
    }
    case Json::value_t::object: {
      // nlohmann::json keeps keys in a std::map: already ascending byte order.
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : j.items()) {
        if (!first) out.push_back(',');
        first = false;
        appendQuoted(out, k);
        out.push_back(':');
        appendCanonical(out, e);
      }
      out.push_back('}');
      break;
    }
    // Neither kind has a JSON form, so null stands in to keep the text valid.
    case Json::value_t::binary:
    case Json::value_t::discarded: out += "null"; break;
  }
}

std::string canonical(const Json& value) {
  std::string out;
  appendCanonical(out, value);
  return out;
}

}  // namespace fodrik::record
