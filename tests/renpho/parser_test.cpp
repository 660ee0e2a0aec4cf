/*
 * Checks the reading of a Renpho export from the smallest piece up: single date, time and number
 * cells, header detection, one row, CSV text, the ordering, and at last ParseCSV on a real file.
 * The lower tests feed tables of literals to one function and compare exact values or whole error
 * messages. Those messages nest: a text fixed for parseDateTime comes back behind a prefix in the
 * parseRecord cases, and behind a line number in the warnings of ParseCSV. A change of wording in
 * one layer therefore shows up in the tests of the layers above it.
 */
#include "renpho/parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>

#include "support/scoped.h"

namespace fodrik::renpho {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Builds an expected time from its parts with no time zone involved. The parts are not checked:
// 2024, 2, 30 would quietly give 1 March, so pass real dates only.
sys_seconds at(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return sys_seconds(sys_days(year{y} / mo / d)) + hours(h) + minutes(mi) + seconds(s);
}

// A date must be readable, but a time need not be: an unknown time is dropped without an error.
// The time forms are strict, with minutes in two digits and AM or PM in capitals, so "7:5" and
// "7:05 pm" both end up as midnight.
TEST(ParseDateTime, EveryDateFormWithEveryTimeForm) {
  struct Case {
    std::string_view date, time;
    sys_seconds want;
  };
  // On the 12-hour clock 12 AM is hour 0 and 12 PM stays 12, while other PM hours gain 12, so 7:05
  // PM is 19:05. Month names match in any case.
  const Case cases[] = {
      // The date forms, alone (midnight).
      {"3/7/24", "", at(2024, 3, 7)},
      {"03/07/24", "", at(2024, 3, 7)},
      {"2024-03-07", "", at(2024, 3, 7)},
      {"2024/03/07", "", at(2024, 3, 7)},
      {"03/07/2024", "", at(2024, 3, 7)},
      {"03-07-2024", "", at(2024, 3, 7)},
      {"3/7/2024", "", at(2024, 3, 7)},
      {"12/31/2024", "", at(2024, 12, 31)},
      {"Mar 7, 2024", "", at(2024, 3, 7)},
      {"March 7, 2024", "", at(2024, 3, 7)},
      {"7 Mar 2024", "", at(2024, 3, 7)},
      {"sep 17, 2024", "", at(2024, 9, 17)},
      {"SEPTEMBER 17, 2024", "", at(2024, 9, 17)},
      {"17 dEc 2024", "", at(2024, 12, 17)},
      // Two-digit years pivot at 69.
      {"1/2/68", "", at(2068, 1, 2)},
      {"1/2/69", "", at(1969, 1, 2)},
      {"01/02/99", "", at(1999, 1, 2)},
      {"01/02/00", "", at(2000, 1, 2)},
      // Day first with slashes is still read month first.
      {"07/03/2024", "", at(2024, 7, 3)},
      // The time forms, on several date forms.
      {"3/7/24", "7:05 PM", at(2024, 3, 7, 19, 5)},
      {"3/7/24", "07:05:09", at(2024, 3, 7, 7, 5, 9)},
      {"2024-03-07", "7:05", at(2024, 3, 7, 7, 5)},
      {"2024-03-07", "23:59:59", at(2024, 3, 7, 23, 59, 59)},
      {"2024/03/07", "7:05:09 PM", at(2024, 3, 7, 19, 5, 9)},
      {"03/07/2024", "12:00 AM", at(2024, 3, 7, 0, 0)},
      {"03-07-2024", "12:30 PM", at(2024, 3, 7, 12, 30)},
      {"3/7/2024", "11:59:59 AM", at(2024, 3, 7, 11, 59, 59)},
      {"Mar 7, 2024", "0:00", at(2024, 3, 7)},
      {"March 7, 2024", "8:15:00", at(2024, 3, 7, 8, 15)},
      {"7 Mar 2024", "8:15 AM", at(2024, 3, 7, 8, 15)},
      {"2/29/2024", "", at(2024, 2, 29)},
      // Every four-digit year is a date, far beyond a nanosecond clock's 1678 to 2261.
      {"12/31/9999", "", at(9999, 12, 31)},
      {"12/31/9999", "11:59:59 PM", at(9999, 12, 31, 23, 59, 59)},
      {"1/1/0001", "", at(1, 1, 1)},
      {"0001-01-01", "00:00:01", at(1, 1, 1, 0, 0, 1)},
      {"1/1/1600", "", at(1600, 1, 1)},
      {"Dec 31, 2262", "", at(2262, 12, 31)},
      // A time in no known form leaves the date at midnight.
      {"3/7/24", "7:05 pm", at(2024, 3, 7)},
      {"2024-03-07", "25:00", at(2024, 3, 7)},
      {"2024-03-07", "7:5", at(2024, 3, 7)},
  };
  for (const auto& c : cases) {
    // The table shares one set of assertions, so the trace is what tells which case failed.
    SCOPED_TRACE(std::string(c.date) + " | " + std::string(c.time));
    auto got = parseDateTime(c.date, c.time);
    // A failed ASSERT leaves the whole test, not just this case, and so keeps the next line from
    // dereferencing an error.
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, c.want);
  }
}

// A date has to fit one form from end to end and exist in the calendar. 13/01/2024 is not retried
// day first, 2/29/2023 does not roll over to March, and neither a trailing "x" nor an attached
// time is ignored. "Sept" is neither the short nor the full month name.
TEST(ParseDateTime, UnreadableDatesNameBothTexts) {
  struct Case {
    std::string_view date, time;
  };
  const Case cases[] = {
      {"2024.03.07", "08:00"}, {"13/01/2024", ""},
      {"2/30/2024", ""},       {"2/29/2023", ""},
      {"0/1/2024", ""},        {"3/7/202", ""},
      {"2024-3-07", ""},       {"Sept 7, 2024", ""},
      {"Mar 7 2024", ""},      {"7 March 2024", ""},
      {"3/7/24x", ""},         {"2024-03-07T08:00:00", ""},
      {"1/1/10000", ""},       {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " | " + std::string(c.time));
    auto got = parseDateTime(c.date, c.time);
    ASSERT_FALSE(got);
    // The space between the two texts is there even when the time is empty, so 3/7/202 alone gives
    // a message ending in "3/7/202 ".
    EXPECT_EQ(got.error().message, "unable to parse date: " + std::string(c.date) + " " + std::string(c.time));
  }
}

// parseFloat has no error result: blank, unreadable and overflowing cells all give 0, so a caller
// cannot tell a missing value from a real zero. The trend tests build on that by treating 0 as not
// measured.
TEST(ParseFloat, UnitsBlanksAndUnreadableCells) {
  struct Case {
    std::string_view text;
    double want;
  };
  // The number must fill the cell once blanks and a known unit are taken off. Units are matched by
  // case, so "150 LB" gives 0, and "68.2kg" gives 0 rather than 68.2 taken for pounds. Words that
  // many number parsers accept, such as "nan" and "inf", count as unreadable, and 1e400 gives 0
  // instead of infinity.
  const Case cases[] = {
      {"150.2", 150.2},   {"  150.2 ", 150.2},
      {"150 lb", 150},    {"150lbs", 150},
      {"150 lbs", 150},   {"21.4%", 21.4},
      {"21.4 %", 21.4},   {"1650 kcal", 1650},
      {"1650kcal", 1650}, {"-3.5", -3.5},
      {"+3.5", 3.5},      {"1e2", 100},
      {".5", 0.5},        {"", 0},
      {"   ", 0},         {"-", 0},
      {"--", 0},          {"N/A", 0},
      {"n/a", 0},         {"NA", 0},
      {"68.2kg", 0},      {"150 LB", 0},
      {"1,234.5", 0},     {"abc", 0},
      {"nan", 0},         {"inf", 0},
      {"-Infinity", 0},   {"1e400", 0},
      {"+-1", 0},         {"0x10", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseFloat(c.text), c.want);
  }
}

// The first cell alone decides, trimmed and in any case: it starts with "no" or is the word
// "number". "NOTE" therefore passes while "Num" does not. A row without cells must give false
// before its first cell is looked at.
TEST(IsHeader, FirstCellNamesTheNumberColumn) {
  struct Case {
    Row row;
    bool want;
  };
  const Case cases[] = {
      {{"No.", "Date"}, true},
      {{" No. ", "Date"}, true},
      {{"No", "Date"}, true},
      {{"Number", "x"}, true},
      {{"NUMBER"}, true},
      {{"Num"}, false},
      {{"NOTE"}, true},
      {{"no"}, true},
      {{"nO"}, true},
      {{"N"}, false},
      {{"1", "3/7/24"}, false},
      {{"Date", "No."}, false},
      {{""}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.row));
    EXPECT_EQ(isHeader(c.row), c.want);
  }
}

TEST(ParseRecord, FullRowMapsEveryColumn) {
  // The numeric cells all hold different values, so two swapped columns cannot go unnoticed.
  // Blanks and units are mixed in to show that cells are cleaned on the way, and the 27th cell
  // lies past the last known column and must do no harm.
  Row row{" 7 ",   " 3/7/24 ", " 7:05 PM ", "180.4 lb", "25.1",  "22.5%", "40.6",         "55.1%",      "99.4",
          "50.2%", "90.5",     "4.1%",      "7.4",      "17.3%", "31.2",  "60.2%",        "108.6",      "139.8",
          "19.7%", "9",        "1720 kcal", "38",       "0.9",   "160.2", " Overweight ", " Standard ", "ignored"};
  auto m = parseRecord(row);
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->number, 7);
  EXPECT_EQ(m->date, at(2024, 3, 7, 19, 5));
  // Listed in column order, from the fourth cell on, to line up with the row above. A new column
  // has to be added to the row, here and in the expected list at the same place.
  const double got[] = {m->weight_lbs,
                        m->bmi,
                        m->body_fat_percent,
                        m->body_fat_mass_lbs,
                        m->muscle_percent,
                        m->muscle_mass_lbs,
                        m->skeletal_muscle_percent,
                        m->skeletal_muscle_mass_lbs,
                        m->bone_percent,
                        m->bone_mass_lbs,
                        m->protein_percent,
                        m->protein_mass_lbs,
                        m->body_water_percent,
                        m->body_water_mass_lbs,
                        m->fat_free_mass_lbs,
                        m->subcutaneous_fat_percent,
                        m->visceral_fat,
                        m->bmr_kcal,
                        m->metabolic_age,
                        m->whr,
                        m->optimal_weight_lbs};
  EXPECT_THAT(got, ElementsAre(180.4, 25.1, 22.5, 40.6, 55.1, 99.4, 50.2, 90.5, 4.1, 7.4, 17.3, 31.2, 60.2, 108.6,
                               139.8, 19.7, 9, 1720, 38, 0.9, 160.2));
  EXPECT_EQ(m->weight_level, "Overweight");
  EXPECT_EQ(m->body_type, "Standard");
}

// Four cells are enough for a reading. Columns a row lacks keep 0 or an empty text, the same
// values that blank cells give.
TEST(ParseRecord, ShortRowsAndFailures) {
  auto shortRow = parseRecord({"x", "2024-03-07", "", "150"});
  ASSERT_TRUE(shortRow) << shortRow.error().message;
  EXPECT_EQ(shortRow->number, 0);  // an unreadable number is not an error
  EXPECT_EQ(shortRow->weight_lbs, 150);
  EXPECT_EQ(shortRow->optimal_weight_lbs, 0);
  EXPECT_EQ(shortRow->body_type, "");

  struct Case {
    Row row;
    std::string_view error;
  };
  // The cell count is checked before the date: the row without cells reports its count, not a
  // missing date. A date of blanks only is trimmed first and so counts as missing.
  const Case cases[] = {
      {{"1", "2024-03-07", "08:00"}, "insufficient columns: got 3, need at least 4"},
      {{}, "insufficient columns: got 0, need at least 4"},
      {{"1", "  ", "08:00", "150"}, "missing date"},
      {{"1", "2024.03.07", "08:00", "150"}, "parsing date/time: unable to parse date: 2024.03.07 08:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto got = parseRecord(c.row);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, c.error);
  }
}

// Cells come back as written, blanks included; trimming is left to the later steps. Empty lines
// give no row, but a line of two blanks is a row with one cell, and a trailing comma adds an empty
// cell.
TEST(ReadCSV, QuotingLineEndingsAndEmptyLines) {
  struct Case {
    std::string_view text;
    std::vector<Row> want;
  };
  // A carriage return is dropped before a line feed or at the end of the text, and kept in the
  // middle of a cell. Inside quotes a CR LF pair turns into a plain line feed. The byte order mark
  // has to go before quotes are looked at: left in place, it would make the quote of "No." a bare
  // one inside a cell.
  const Case cases[] = {
      {"a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
      {"a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"a,b\r\n1,2\r", {{"a", "b"}, {"1", "2"}}},
      {"\n\na,b\n\r\n\n1,2\n\n", {{"a", "b"}, {"1", "2"}}},
      {"\"a,1\",\"say \"\"hi\"\"\"\n", {{"a,1", "say \"hi\""}}},
      {"\"two\r\nlines\",x\n\"\",y\n", {{"two\nlines", "x"}, {"", "y"}}},
      {" a , b ,\n", {{" a ", " b ", ""}}},
      {"a\rb,c\n", {{"a\rb", "c"}}},
      {"  \n", {{"  "}}},
      {"\xEF\xBB\xBF\"No.\",Date\n1,2\n", {{"No.", "Date"}, {"1", "2"}}},
      {"", {}},
      {"\xEF\xBB\xBF", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    auto got = readCSV(c.text);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ReadCSV, MalformedInputNamesTheLine) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"a,b\n1,2\n1,2,3\n", "record on line 3: wrong number of fields"},
      {"a,b\n\n\n1\n", "record on line 4: wrong number of fields"},
      {"a,b\n\"x\ny\"\n1,2\n", "record on line 2: wrong number of fields"},
      {"a,b\n1,x\"y\n", "parse error on line 2, column 4: bare \" in non-quoted field"},
      {"a,b\n1, \"y\"\n", "parse error on line 2, column 4: bare \" in non-quoted field"},
      {"a,b\n1,\"y\"z\n", "parse error on line 2, column 6: extraneous or missing \" in quoted field"},
      {"a,b\n1,\"y\nz\n",
       "record on line 2; parse error on line 4, column 1: extraneous or missing \" in quoted field"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    auto got = readCSV(c.text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, c.error);
  }
}

// The exchange procedure itself, as the reference for the faster ordering.
void exchangeSort(std::vector<Measurement>& list) {
  // Equal dates are never swapped with each other, yet their order can still change. With dates 1,
  // 1, 2 the first and third change places, and the original positions come out as 2, 1, 0, where
  // a stable sort would give 2, 0, 1. Writing p + 1 < size also keeps an empty list from wrapping
  // size - 1 around.
  for (std::size_t p = 0; p + 1 < list.size(); ++p)
    for (std::size_t q = p + 1; q < list.size(); ++q)
      if (list[p].date < list[q].date) std::swap(list[p], list[q]);
}

// Sorting by date alone would not pass: readings with the same date must land exactly where the
// exchange procedure puts them. The fixed seed makes a failing round repeatable with the same
// standard library.
TEST(SortByDateDesc, MatchesTheExchangeProcedureOnRandomInputsWithTies) {
  std::mt19937 rng(20240307);
  for (int round = 0; round < 3000; ++round) {
    // The first 2000 rounds use up to 12 readings, empty lists included, and the last 1000 up to
    // 300.
    const int n = std::uniform_int_distribution<int>(0, round < 2000 ? 12 : 300)(rng);
    // In every third round at most 3 different dates occur, which forces many ties.
    const int distinct = std::uniform_int_distribution<int>(1, round % 3 == 0 ? 3 : 40)(rng);
    std::vector<Measurement> list(n);
    for (int i = 0; i < n; ++i) {
      // The number records the position before sorting, the only thing that tells tied readings
      // apart later.
      list[i].number = i;
      list[i].date = at(2024, 3, 7) + seconds(std::uniform_int_distribution<int>(0, distinct - 1)(rng));
    }
    // Both sorts must start from the same order, so the copy is taken before either runs.
    auto want = list;
    exchangeSort(want);
    sortByDateDesc(list);
    std::vector<std::int64_t> got, expected;
    for (const auto& m : list) got.push_back(m.number);
    for (const auto& m : want) expected.push_back(m.number);
    ASSERT_EQ(got, expected) << "round " << round;
  }
}

// Runs ParseCSV on a file in the test's own temporary directory and collects the warnings it
// passes to the callback.
class ParseCSVFile : public ::testing::Test {
 protected:
  std::string write(std::string_view text) {
    const std::string path = dir.path() + "/renpho.csv";
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the path is returned. Each call replaces the former content, and binary mode keeps
    // line ends as given.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  Result<std::vector<Measurement>> parse(std::string_view text) {
    // Checks on warnings then concern the latest parse only. The callback receives a view, so the
    // text is copied into the vector.
    warnings.clear();
    return ParseCSV(write(text), [this](std::string_view w) { warnings.emplace_back(w); });
  }
  testing::TempDir dir;
  std::vector<std::string> warnings;
};

TEST_F(ParseCSVFile, SkipsUnreadableRowsWithAWarningNamingTheirLine) {
  auto got = parse(
      "No.,Date,Time,Weight\n"
      "1,2024-03-01,08:00,180\n"
      "2,2024-03-03,08:00,179\n"
      "3,2024-03-02,08:00,178\n"
      "4,2024.03.07,08:00,177\n"
      "5,,08:00,176\n"
      "6,2024-03-04,08:00,175\n");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_THAT(warnings,
              ElementsAre("Warning: skipping line 5: parsing date/time: unable to parse date: 2024.03.07 08:00",
                          "Warning: skipping line 6: missing date"));
  std::vector<std::int64_t> numbers;
  for (const auto& m : *got) numbers.push_back(m.number);
  EXPECT_THAT(numbers, ElementsAre(6, 2, 3, 1));  // newest first
}

TEST_F(ParseCSVFile, WithoutHeaderEveryRowIsData) {
  auto got = parse("1,2024-03-01,08:00,180\n2,2024-03-01,08:00,181\n");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->size(), 2u);  // equal time stamps are both kept
  EXPECT_TRUE(warnings.empty());
}

// With the mark left in, the first cell would not pass as a header and its row would be skipped as
// bad data. The size would still be 1, so the empty warnings are the telling check.
TEST_F(ParseCSVFile, ByteOrderMarkIsNotPartOfTheHeader) {
  auto got = parse("\xEF\xBB\xBFNo.,Date,Time,Weight\r\n1,3/7/24,7:05 PM,180\r\n");
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->front().date, at(2024, 3, 7, 19, 5));
  EXPECT_TRUE(warnings.empty());
}

TEST_F(ParseCSVFile, RowsOfAnyFourDigitYearAreRead) {
  auto got = parse(
      "No.,Date,Time,Weight\n"
      "1,2024-03-07,08:00,175\n"
      "2,12/31/9999,11:59 PM,180\n"
      "3,1/1/0001,,170\n");
  ASSERT_TRUE(got) << got.error().message;
  // The message after << is built only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(warnings.empty()) << warnings.front();
  ASSERT_EQ(got->size(), 3u);
  std::vector<std::int64_t> numbers;
  for (const auto& m : *got) numbers.push_back(m.number);
  EXPECT_THAT(numbers, ElementsAre(2, 1, 3));  // newest first
  EXPECT_EQ(got->front().date, at(9999, 12, 31, 23, 59));
  EXPECT_EQ(got->back().date, at(1, 1, 1));
}

TEST_F(ParseCSVFile, EmptyFilesAndFailures) {
  for (std::string_view empty : {"", "\n\r\n", "No.,Date,Time,Weight\n"}) {
    auto got = parse(empty);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_TRUE(got->empty());
  }

  // Unlike a bad date, a wrong number of cells fails the whole file: the rows are split before any
  // is interpreted, so the good first row is not returned and no warning is given.
  auto uneven = parse("No.,Date,Time,Weight\n1,2024-03-01,08:00,180\n2,2024-03-02,08:00\n");
  ASSERT_FALSE(uneven);
  EXPECT_EQ(uneven.error().message, "reading CSV: record on line 3: wrong number of fields");
  EXPECT_TRUE(warnings.empty());

  auto missing = ParseCSV(dir.path() + "/absent.csv");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "opening file: open " + dir.path() + "/absent.csv: No such file or directory");
}

}  // namespace
}  // namespace fodrik::renpho
