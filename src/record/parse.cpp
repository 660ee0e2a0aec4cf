/*
 * Reads JSON text into a Json value by recursive descent, strictly: comments, trailing commas,
 * invalid UTF-8 and unpaired surrogates are refused. One cursor, pos_, moves forward through the
 * text; each reading method starts at it and leaves it just past what it took. A method that fails
 * records the byte and the reason and returns false, and its callers pass that false up to run,
 * which makes the error. Optional hooks see the raw text of top-level scalars and may let a number
 * too large for a double through as null.
 */
#include "record/parse.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "common/utf8.h"

namespace fodrik::record {

namespace {

// Where reading stopped, as a byte offset from 0. `why` is not copied, so it has to be a string
// literal.
struct Failure {
  std::size_t at;
  const char* why;
};

// Good for one run: the cursor is never rewound, and a failure leaves path_ as it was. The text is
// only viewed, so it must outlive the reader.
class Reader {
 public:
  Reader(std::string_view text, ParseHooks* hooks) : s_(text), hooks_(hooks) {}

  Result<Json> run() {
    Json v;
    skipSpace();
    // The comma skips trailing space before the end is checked. Empty text fails inside value, at
    // byte 0.
    bool ok = value(v, 0) && (skipSpace(), pos_ == s_.size() || failAt(pos_, "data after the value"));
    if (!ok) return fail("invalid JSON at byte " + std::to_string(failure_.at) + ": " + failure_.why);
    return v;
  }

 private:
  // Returns false so that callers can record and fail in one expression.
  bool failAt(std::size_t at, const char* why) {
    failure_ = {at, why};
    return false;
  }

  void skipSpace() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
      ++pos_;
    }
  }

  // Near the end substr is cut short, so "tru" just does not match. "truex" passes here and the
  // caller trips over the "x".
  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return failAt(pos_, "invalid literal");
    pos_ += word.size();
    return true;
  }

  // Expects space to be skipped already. `depth` counts the containers around this value, 0 at the
  // top.
  bool value(Json& out, std::size_t depth) {
    if (pos_ >= s_.size()) return failAt(pos_, "unexpected end of input");
    switch (s_[pos_]) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"': {
        std::string str;
        if (!string(str)) return false;
        out = std::move(str);
        return true;
      }
      case 't':
        out = true;
        return literal("true");
      case 'f':
        out = false;
        return literal("false");
      case 'n':
        out = nullptr;
        return literal("null");
      default:
        return number(out);
    }
  }

  bool object(Json& out, std::size_t depth) {
    // Checked before going deeper, so hostile or broken nesting cannot exhaust the call stack.
    if (depth > kMaxDepth) return failAt(pos_, "nesting too deep");
    ++pos_;
    out = Json::object();
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      // Also reached after a comma, which is how {"a":1,} is refused.
      if (pos_ >= s_.size() || s_[pos_] != '"') return failAt(pos_, "expected a member name");
      std::string key;
      if (!string(key)) return false;
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') return failAt(pos_, "expected ':'");
      ++pos_;
      skipSpace();
      Json v;
      // Taken after the space and before the value, so for {"a": 1.50 } the hook gets exactly
      // "1.50".
      const std::size_t start = pos_;
      // Pushed before the value is read, because number passes path_ to the hook.
      if (hooks_) path_.push_back({key, false});
      if (!value(v, depth)) return false;
      if (hooks_) {
        path_.pop_back();
        // Depth 1 is the outermost object. A null counts as a scalar, and a repeated name is
        // reported each time.
        if (depth == 1 && !v.is_structured()) hooks_->OnTopLevelScalar(key, s_.substr(start, pos_ - start));
      }
      out[std::move(key)] = std::move(v);  // the last of repeated names wins
      skipSpace();
      if (pos_ >= s_.size()) return failAt(pos_, "unexpected end of input");
      if (s_[pos_] == '}') {
        ++pos_;
        return true;
      }
      if (s_[pos_] != ',') return failAt(pos_, "expected ',' or '}'");
      ++pos_;
      skipSpace();
    }
  }

  bool array(Json& out, std::size_t depth) {
    if (depth > kMaxDepth) return failAt(pos_, "nesting too deep");
    ++pos_;
    out = Json::array();
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    // One step covers all elements and carries no index. It is pushed after the empty-array
    // return, which therefore has nothing to pop.
    if (hooks_) path_.push_back({{}, true});
    for (;;) {
      Json v;
      if (!value(v, depth)) return false;
      out.push_back(std::move(v));
      skipSpace();
      if (pos_ >= s_.size()) return failAt(pos_, "unexpected end of input");
      if (s_[pos_] == ']') {
        ++pos_;
        if (hooks_) path_.pop_back();
        return true;
      }
      if (s_[pos_] != ',') return failAt(pos_, "expected ',' or ']'");
      ++pos_;
      skipSpace();
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  bool number(Json& out) {
    const std::size_t start = pos_;
    // Past the end this gives '\0', which is no digit, sign or point, so the checks below need no
    // bounds tests.
    const auto at = [&](std::size_t i) { return i < s_.size() ? s_[i] : '\0'; };
    bool negative = false, whole = true;
    if (at(pos_) == '-') {
      negative = true;
      ++pos_;
    }
    // A leading zero stands alone: in "01" the number ends after the 0 and the caller refuses the
    // "1".
    if (at(pos_) == '0') {
      ++pos_;
    } else if (digit(at(pos_))) {
      while (digit(at(pos_))) ++pos_;
    } else {
      return failAt(pos_, negative ? "expected a digit" : "unexpected character");
    }
    if (at(pos_) == '.') {
      whole = false;
      ++pos_;
      if (!digit(at(pos_))) return failAt(pos_, "expected a digit");
      while (digit(at(pos_))) ++pos_;
    }
    if (at(pos_) == 'e' || at(pos_) == 'E') {
      whole = false;
      ++pos_;
      if (at(pos_) == '+' || at(pos_) == '-') ++pos_;
      if (!digit(at(pos_))) return failAt(pos_, "expected a digit");
      while (digit(at(pos_))) ++pos_;
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + pos_;
    if (whole) {
      // Whole numbers stay exact while they fit 64 bits, as the library's own reader keeps them.
      if (negative) {
        std::int64_t i;
        if (auto r = std::from_chars(first, last, i); r.ec == std::errc() && r.ptr == last) {
          out = i;
          return true;
        }
      } else {
        // 18446744073709551615 still fits here; one more does not and falls through to the double
        // below.
        std::uint64_t u;
        if (auto r = std::from_chars(first, last, u); r.ec == std::errc() && r.ptr == last) {
          out = u;
          return true;
        }
      }
    }
    double d;
    auto r = std::from_chars(first, last, d);
    // from_chars reports overflow and underflow alike and leaves `d` unset, so strtod is asked
    // which it was: 1e400 gives infinity, 1e-400 gives zero. It needs a terminated string, hence
    // the copy.
    if (r.ec == std::errc::result_out_of_range) {
      // Tiny magnitudes read as zero or a subnormal; only overflow is refused.
      const std::string copy(first, last);
      d = std::strtod(copy.c_str(), nullptr);
      if (std::isinf(d)) {
        if (!hooks_ || !hooks_->AllowsOutOfRange(path_, std::string_view(first, last - first)))
          return failAt(start, "number out of range");
        out = nullptr;
        return true;
      }
    } else if (r.ec != std::errc() || r.ptr != last) {
      return failAt(start, "invalid number");
    }
    out = d;
    return true;
  }

  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Moves the cursor only when all four digits are good; a bad one is reported at its own byte.
  bool hex4(unsigned& cp) {
    if (pos_ + 4 > s_.size()) return failAt(pos_, "unexpected end of input");
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hexValue(s_[pos_ + i]);
      if (h < 0) return failAt(pos_ + i, "invalid \\u escape");
      cp = cp * 16 + static_cast<unsigned>(h);
    }
    pos_ += 4;
    return true;
  }

  bool string(std::string& out) {
    ++pos_;  // the opening quote
    for (;;) {
      const std::size_t run = pos_;
      while (pos_ < s_.size()) {
        const unsigned char c = static_cast<unsigned char>(s_[pos_]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
        ++pos_;
      }
      out.append(s_.data() + run, pos_ - run);
      // The run stops at the end of the text as well, so this must come before s_[pos_] is read.
      if (pos_ >= s_.size()) return failAt(pos_, "unterminated string");
      const unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return failAt(pos_, "control character in string");
      if (c >= 0x80) {
        const std::size_t n = utf8::sequenceLength(s_.substr(pos_));
        if (n == 0) return failAt(pos_, "invalid UTF-8 in string");
        out.append(s_.data() + pos_, n);
        pos_ += n;
        continue;
      }
      // A backslash.
      if (++pos_ >= s_.size()) return failAt(pos_, "unterminated string");
      const char e = s_[pos_++];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          // The cursor is past the 'u' by now; two back is the backslash, where surrogate errors
          // point.
          const std::size_t escape = pos_ - 2;
          unsigned cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xdc00 && cp <= 0xdfff) return failAt(escape, "unpaired surrogate");
          if (cp >= 0xd800 && cp <= 0xdbff) {
            unsigned low;
            if (s_.substr(pos_, 2) != "\\u") return failAt(escape, "unpaired surrogate");
            pos_ += 2;
            if (!hex4(low)) return false;
            if (low < 0xdc00 || low > 0xdfff) return failAt(escape, "unpaired surrogate");
            cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
          }
          utf8::append(out, cp);
          break;
        }
        default:
          return failAt(pos_ - 1, "invalid escape");
      }
    }
  }

  std::string_view s_;
  // Null when parsing without hooks; not owned.
  ParseHooks* hooks_;
  std::vector<PathStep> path_;  // kept only for the hooks
  std::size_t pos_ = 0;
  Failure failure_{0, ""};
};

}  // namespace

// Without hooks, a number that overflows a double is always an error.
Result<Json> parse(std::string_view text) { return Reader(text, nullptr).run(); }

Result<Json> parse(std::string_view text, ParseHooks* hooks) { return Reader(text, hooks).run(); }

}  // namespace fodrik::record
