#include "renpho/parser.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <deque>
#include <optional>

#include "common/files.h"
#include "common/log.h"
#include "common/numbers.h"
#include "common/text.h"

namespace fodrik::renpho {

namespace {

// A real export is well under 10 MB; anything this large is not one. Only a
// regular file is read, so a FIFO never holds up the reload.
constexpr files::ReadRules kExportFile{.regularOnly = true, .maxBytes = std::uint64_t{256} << 20};

// ---- CSV reader -------------------------------------------------------------

class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : s_(text) {
    if (s_.starts_with("\xEF\xBB\xBF")) s_.remove_prefix(3);
  }

  Result<std::vector<Row>> readAll() {
    std::vector<Row> rows;
    std::size_t want = 0;
    while (pos_ < s_.size()) {
      if (atEmptyLine()) continue;
      const int startLine = line_;
      Row row;
      if (auto r = readRecord(row); !r) return std::unexpected(r.error());
      if (rows.empty())
        want = row.size();
      else if (row.size() != want)
        return fail("record on line " + std::to_string(startLine) + ": wrong number of fields");
      rows.push_back(std::move(row));
    }
    return rows;
  }

 private:
  // Skips a line holding nothing but its line break.
  bool atEmptyLine() {
    const std::size_t n = breakAt(pos_);
    if (n == 0) return false;
    newLine(n);
    return true;
  }

  // Length of the line break at i (LF, CRLF, or a CR closing the input), 0 if none.
  std::size_t breakAt(std::size_t i) const {
    if (i >= s_.size()) return 0;
    if (s_[i] == '\n') return 1;
    if (s_[i] == '\r' && (i + 1 == s_.size() || s_[i + 1] == '\n')) return i + 1 == s_.size() ? 1 : 2;
    return 0;
  }

  void newLine(std::size_t breakLen) {
    pos_ += breakLen;
    ++line_;
    lineStart_ = pos_;
  }

  Error parseError(int recordLine, std::string_view what) const {
    const std::size_t column = pos_ - lineStart_ + 1;
    std::string m;
    if (recordLine != line_) m = "record on line " + std::to_string(recordLine) + "; ";
    m += "parse error on line " + std::to_string(line_) + ", column " + std::to_string(column) + ": ";
    m += what;
    return Error{std::move(m)};
  }

  // One record from pos_, which is at the start of a non-empty line; leaves
  // pos_ after its line break.
  Result<void> readRecord(Row& row) {
    const int recordLine = line_;
    for (;;) {
      std::string field;
      if (pos_ < s_.size() && s_[pos_] == '"') {
        ++pos_;
        for (;;) {
          if (pos_ >= s_.size())
            return std::unexpected(parseError(recordLine, "extraneous or missing \" in quoted field"));
          const char c = s_[pos_];
          if (c == '"') {
            if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '"') {
              field.push_back('"');
              pos_ += 2;
              continue;
            }
            ++pos_;
            break;
          }
          if (const std::size_t b = breakAt(pos_); b != 0) {
            field.push_back('\n');  // CRLF inside a field reads as LF
            newLine(b);
            continue;
          }
          field.push_back(c);
          ++pos_;
        }
        // After the closing quote only a comma or the end of the line may follow.
        if (pos_ < s_.size() && s_[pos_] != ',' && breakAt(pos_) == 0)
          return std::unexpected(parseError(recordLine, "extraneous or missing \" in quoted field"));
      } else {
        const std::size_t begin = pos_;
        while (pos_ < s_.size() && s_[pos_] != ',' && breakAt(pos_) == 0) {
          if (s_[pos_] == '"') return std::unexpected(parseError(recordLine, "bare \" in non-quoted field"));
          ++pos_;
        }
        field.assign(s_.substr(begin, pos_ - begin));
      }
      row.push_back(std::move(field));
      if (pos_ >= s_.size()) return {};
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      newLine(breakAt(pos_));
      return {};
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t lineStart_ = 0;
  int line_ = 1;
};

// ---- numbers ----------------------------------------------------------------

// ---- dates and times --------------------------------------------------------

enum class Tok : std::uint8_t {
  Month,      // one or two digits
  Month2,     // exactly two digits
  Day,        // one or two digits
  Day2,       // exactly two digits
  Year2,      // two digits: 69..99 -> 19yy, else 20yy
  Year4,      // four digits
  MonthAbbr,  // Jan .. Dec, any case
  MonthName,  // January .. December, any case
  Hour24,     // one or two digits, 0..23
  Hour12,     // one or two digits, 1..12
  Minute,     // two digits
  Second,     // two digits
  AmPm,       // AM or PM, capitals
  Space,      // one or more blanks
  Slash,
  Dash,
  Colon,
  Comma,
};

using Form = std::vector<Tok>;

const std::array<Form, 10>& dateForms() {
  using enum Tok;
  static const std::array<Form, 10> forms{{
      {Month, Slash, Day, Slash, Year2},
      {Month2, Slash, Day2, Slash, Year2},
      {Year4, Dash, Month2, Dash, Day2},
      {Year4, Slash, Month2, Slash, Day2},
      {Month2, Slash, Day2, Slash, Year4},
      {Month2, Dash, Day2, Dash, Year4},
      {Month, Slash, Day, Slash, Year4},
      {MonthAbbr, Space, Day, Comma, Space, Year4},
      {MonthName, Space, Day, Comma, Space, Year4},
      {Day, Space, MonthAbbr, Space, Year4},
  }};
  return forms;
}

const std::array<Form, 4>& timeForms() {
  using enum Tok;
  static const std::array<Form, 4> forms{{
      {Hour24, Colon, Minute, Colon, Second},
      {Hour24, Colon, Minute},
      {Hour12, Colon, Minute, Colon, Second, Space, AmPm},
      {Hour12, Colon, Minute, Space, AmPm},
  }};
  return forms;
}

constexpr std::array<std::string_view, 12> kMonthNames{"january",   "february", "march",    "april",
                                                       "may",       "june",     "july",     "august",
                                                       "september", "october",  "november", "december"};


struct Fields {
  int year = -1, month = -1, day = -1, hour = 0, minute = 0, second = 0;
  int ampm = 0;  // 0 none, 1 AM, 2 PM
};

bool isDigit(std::string_view s, std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Reads `min` to `max` digits at s[i], greedily.
bool digits(std::string_view s, std::size_t& i, int min, int max, int& out) {
  int n = 0, v = 0;
  while (n < max && isDigit(s, i + n)) v = v * 10 + (s[i + n++] - '0');
  if (n < min) return false;
  i += n;
  out = v;
  return true;
}

// Letters at s[i] naming a month: exactly three for an abbreviation, the
// whole name otherwise.
bool monthWord(std::string_view s, std::size_t& i, bool abbreviated, int& out) {
  std::size_t n = 0;
  while (i + n < s.size() && std::isalpha(static_cast<unsigned char>(s[i + n]))) ++n;
  const std::string_view word = s.substr(i, n);
  for (int m = 0; m < 12; ++m) {
    const std::string_view name = abbreviated ? kMonthNames[m].substr(0, 3) : kMonthNames[m];
    if (abbreviated ? word.size() >= 3 && equalsIgnoringAsciiCase(word.substr(0, 3), name) : equalsIgnoringAsciiCase(word, name)) {
      i += name.size();
      out = m + 1;
      return true;
    }
  }
  return false;
}

bool matchForm(std::string_view s, std::size_t& i, const Form& form, Fields& f) {
  using enum Tok;
  for (const Tok t : form) {
    switch (t) {
      case Month:
        if (!digits(s, i, 1, 2, f.month)) return false;
        break;
      case Month2:
        if (!digits(s, i, 2, 2, f.month)) return false;
        break;
      case Day:
        if (!digits(s, i, 1, 2, f.day)) return false;
        break;
      case Day2:
        if (!digits(s, i, 2, 2, f.day)) return false;
        break;
      case Year2:
        if (!digits(s, i, 2, 2, f.year)) return false;
        f.year += f.year >= 69 ? 1900 : 2000;
        break;
      case Year4:
        if (!digits(s, i, 4, 4, f.year)) return false;
        break;
      case MonthAbbr:
      case MonthName:
        if (!monthWord(s, i, t == MonthAbbr, f.month)) return false;
        break;
      case Hour24:
        if (!digits(s, i, 1, 2, f.hour) || f.hour > 23) return false;
        break;
      case Hour12:
        if (!digits(s, i, 1, 2, f.hour) || f.hour < 1 || f.hour > 12) return false;
        break;
      case Minute:
        if (!digits(s, i, 2, 2, f.minute) || f.minute > 59) return false;
        break;
      case Second:
        if (!digits(s, i, 2, 2, f.second) || f.second > 59) return false;
        break;
      case AmPm:
        if (s.substr(i, 2) == "AM")
          f.ampm = 1;
        else if (s.substr(i, 2) == "PM")
          f.ampm = 2;
        else
          return false;
        i += 2;
        break;
      case Space:
        if (i >= s.size() || s[i] != ' ') return false;
        while (i < s.size() && s[i] == ' ') ++i;
        break;
      case Slash:
      case Dash:
      case Colon:
      case Comma: {
        const char want = t == Slash ? '/' : t == Dash ? '-' : t == Colon ? ':' : ',';
        if (i >= s.size() || s[i] != want) return false;
        ++i;
        break;
      }
    }
  }
  return true;
}

// The instant of a fully matched text, or nothing when a field is out of range.
std::optional<std::chrono::sys_seconds> instant(const Fields& f) {
  using namespace std::chrono;
  const year_month_day ymd{year{f.year}, month{static_cast<unsigned>(f.month)}, day{static_cast<unsigned>(f.day)}};
  if (!ymd.ok()) return std::nullopt;
  int hour = f.hour;
  if (f.ampm == 2 && hour < 12) hour += 12;
  if (f.ampm == 1 && hour == 12) hour = 0;
  return sys_seconds(sys_days(ymd)) + hours(hour) + minutes(f.minute) + seconds(f.second);
}

std::optional<std::chrono::sys_seconds> matchWhole(std::string_view text, const Form& date, const Form* time) {
  Fields f;
  std::size_t i = 0;
  if (!matchForm(text, i, date, f)) return std::nullopt;
  if (time) {
    if (i >= text.size() || text[i] != ' ') return std::nullopt;
    while (i < text.size() && text[i] == ' ') ++i;
    if (!matchForm(text, i, *time, f)) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  return instant(f);
}

// ---- ordering ---------------------------------------------------------------

// Elements with equal keys end the exchange sort in an order that depends on
// how the strictly newer elements are interleaved with them: walking the list
// in order, each equal element joins the back of a queue, and each newer
// element met after the first of them moves the queue's front to its back.
// (Restricted to one key and the newer ones, the exchange sort finalises one
// newer element per pass, and each such pass carries the leading equal element
// forward to the first newer one, past the equal elements in between.)
std::vector<std::uint32_t> exchangeOrder(const std::vector<std::int64_t>& keys) {
  const std::size_t n = keys.size();
  std::vector<std::int64_t> distinct(keys);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  const std::size_t k = distinct.size();

  std::vector<std::uint32_t> rank(n);
  for (std::size_t i = 0; i < n; ++i)
    rank[i] =
        static_cast<std::uint32_t>(std::lower_bound(distinct.begin(), distinct.end(), keys[i]) - distinct.begin());

  // newerBefore[i]: elements before i with a greater key (Fenwick tree over ranks).
  std::vector<std::uint32_t> tree(k + 1, 0), newerBefore(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t notNewer = 0;
    for (std::size_t j = rank[i] + 1; j > 0; j -= j & (~j + 1)) notNewer += tree[j];
    newerBefore[i] = static_cast<std::uint32_t>(i) - notNewer;
    for (std::size_t j = rank[i] + 1; j <= k; j += j & (~j + 1)) ++tree[j];
  }

  std::vector<std::uint32_t> count(k, 0);
  for (const auto r : rank) ++count[r];
  std::vector<std::uint32_t> newerTotal(k, 0);  // elements with a greater key than rank r
  for (std::size_t r = k; r-- > 1;) newerTotal[r - 1] = newerTotal[r] + count[r];

  std::vector<std::vector<std::uint32_t>> members(k);
  for (std::size_t r = 0; r < k; ++r) members[r].reserve(count[r]);
  for (std::size_t i = 0; i < n; ++i) members[rank[i]].push_back(static_cast<std::uint32_t>(i));

  std::vector<std::uint32_t> order;
  order.reserve(n);
  std::deque<std::uint32_t> queue;
  auto rotate = [&queue](std::uint32_t by) {
    by %= static_cast<std::uint32_t>(queue.size());
    if (by <= queue.size() / 2) {
      for (; by > 0; --by) queue.push_back(queue.front()), queue.pop_front();
    } else {
      for (by = static_cast<std::uint32_t>(queue.size()) - by; by > 0; --by)
        queue.push_front(queue.back()), queue.pop_back();
    }
  };
  for (std::size_t r = k; r-- > 0;) {
    const auto& idx = members[r];
    queue.assign(1, idx[0]);
    for (std::size_t m = 1; m < idx.size(); ++m) {
      rotate(newerBefore[idx[m]] - newerBefore[idx[m - 1]]);
      queue.push_back(idx[m]);
    }
    rotate(newerTotal[r] - newerBefore[idx.back()]);
    order.insert(order.end(), queue.begin(), queue.end());
  }
  return order;
}

}  // namespace

Result<std::vector<Row>> readCSV(std::string_view text) { return CsvReader(text).readAll(); }

bool isHeader(const Row& fields) {
  if (fields.empty()) return false;
  const std::string_view first = trimSpace(fields[0]);
  if (first == "No.") return true;
  const std::string lower = lowerAscii(first);
  // "Number" names the same column; a data row starts with a count.
  return (lower.size() >= 2 && lower.starts_with("no")) || lower.starts_with("number");
}

double parseFloat(std::string_view text) {
  std::string_view s = trimSpace(text);
  if (s.empty() || s == "-" || s == "N/A" || s == "n/a") return 0;
  // In this order, each on what the one before left.
  if (s.ends_with("lb")) s.remove_suffix(2);
  if (s.ends_with("lbs")) s.remove_suffix(3);
  if (s.ends_with("%")) s.remove_suffix(1);
  if (s.ends_with("kcal")) s.remove_suffix(4);
  return parseDecimal(trimSpace(s)).value_or(0);
}

Result<std::chrono::sys_seconds> parseDateTime(std::string_view date, std::string_view time) {
  if (!time.empty()) {
    std::string text;
    text.reserve(date.size() + 1 + time.size());
    text.append(date).append(" ").append(time);
    for (const auto& d : dateForms())
      for (const auto& t : timeForms())
        if (auto at = matchWhole(text, d, &t)) return *at;
  }
  for (const auto& d : dateForms())
    if (auto at = matchWhole(date, d, nullptr)) return *at;
  return fail("unable to parse date: " + std::string(date) + " " + std::string(time));
}

Result<Measurement> parseRecord(const Row& fields) {
  if (fields.size() < 4)
    return fail("insufficient columns: got " + std::to_string(fields.size()) + ", need at least 4");
  Measurement m;
  m.number = parseWholeNumber(trimSpace(fields[0])).value_or(0);
  const std::string_view date = trimSpace(fields[1]);
  const std::string_view time = trimSpace(fields[2]);
  if (date.empty()) return fail("missing date");
  auto at = parseDateTime(date, time);
  if (!at) return fail("parsing date/time", at.error());
  m.date = *at;

  auto cell = [&fields](std::size_t column) -> std::string_view {
    return column <= fields.size() ? std::string_view(fields[column - 1]) : std::string_view();
  };
  double Measurement::*const numeric[] = {
      &Measurement::weight_lbs,
      &Measurement::bmi,
      &Measurement::body_fat_percent,
      &Measurement::body_fat_mass_lbs,
      &Measurement::muscle_percent,
      &Measurement::muscle_mass_lbs,
      &Measurement::skeletal_muscle_percent,
      &Measurement::skeletal_muscle_mass_lbs,
      &Measurement::bone_percent,
      &Measurement::bone_mass_lbs,
      &Measurement::protein_percent,
      &Measurement::protein_mass_lbs,
      &Measurement::body_water_percent,
      &Measurement::body_water_mass_lbs,
      &Measurement::fat_free_mass_lbs,
      &Measurement::subcutaneous_fat_percent,
      &Measurement::visceral_fat,
      &Measurement::bmr_kcal,
      &Measurement::metabolic_age,
      &Measurement::whr,
      &Measurement::optimal_weight_lbs,
  };
  std::size_t column = 4;
  for (auto member : numeric) m.*member = parseFloat(cell(column++));
  m.weight_level = trimSpace(cell(25));
  m.body_type = trimSpace(cell(26));
  return m;
}

void sortByDateDesc(std::vector<Measurement>& list) {
  std::vector<std::int64_t> keys;
  keys.reserve(list.size());
  for (const auto& m : list) keys.push_back(m.date.time_since_epoch().count());
  const auto order = exchangeOrder(keys);
  std::vector<Measurement> sorted;
  sorted.reserve(list.size());
  for (const auto i : order) sorted.push_back(std::move(list[i]));
  list = std::move(sorted);
}

Result<std::vector<Measurement>> ParseCSV(const std::string& path, const WarningSink& warn) {
  auto file = files::readFile(path, kExportFile);
  if (!file) return fail(file.error().read ? "reading CSV" : "opening file", file.error().error);
  auto rows = readCSV(file->text);
  if (!rows) return fail("reading CSV", rows.error());

  std::vector<Measurement> out;
  if (rows->empty()) return out;
  const std::size_t first = isHeader(rows->front()) ? 1 : 0;
  out.reserve(rows->size() - first);
  for (std::size_t i = first; i < rows->size(); ++i) {
    auto m = parseRecord((*rows)[i]);
    if (!m) {
      const std::string message = "skipping line " + std::to_string(i + 1) + ": " + m.error().message;
      if (warn)
        warn("Warning: " + message);
      else
        log::warning(message);
      continue;
    }
    out.push_back(std::move(*m));
  }
  sortByDateDesc(out);
  return out;
}

}  // namespace fodrik::renpho
