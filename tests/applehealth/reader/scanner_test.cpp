/*
 * Holds the hand-written export scanner to expat, whose reading of the same bytes is the reference
 * throughout. Documents are scanned from memory, from a chunked source and from a file descriptor,
 * under block sizes from one byte up to the default, and neither verdict nor content may depend on
 * which was used. The scanner may decline a document that expat accepts; the product's reader must
 * then still end as expat does, so it is compared separately. Further tests cover wrongly guessed
 * cuts, progress reports, pipes and truncated input. Documents are compared by sameDocument, which
 * gives an empty string for equality and otherwise names the first difference, so it is tested
 * first.
 */
#include "applehealth/reader/scanner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "applehealth/reader/parser.h"
#include "applehealth/reader/same_document.h"
#include "applehealth/reader/scanner_cases.h"
#include "support/files.h"
#include "support/promptly.h"
#include "support/scoped.h"

namespace fodrik::applehealth {
namespace {

using test::named;
using test::reading;
using test::sameDocument;
using test::TextSource;
using test::Verdict;

const std::size_t kDefaultBlock = ScanOptions{}.blockBytes;

// With one-byte blocks a block boundary falls between any two bytes, so every token longer than a
// byte is split somewhere. The default block is the opposite extreme, where a small document fits
// in one block.
const ScanOptions kReadings[] = {reading(1, 1),
                                 reading(3, 2),
                                 reading(64, 3),
                                 reading(4096, 4),
                                 reading(kDefaultBlock, 0),
                                 reading(kDefaultBlock, 1),
                                 reading(kDefaultBlock, 2),
                                 reading(kDefaultBlock, 5),
                                 reading(1, 9)};

using fodrik::testing::readFile;

std::string dataFile(std::string_view name) { return std::string(FODRIK_TEST_DATA_DIR) + "/" + std::string(name); }

// Every reading also reads the document from a source, in chunks that fall
// across its blocks.
std::size_t chunkFor(const ScanOptions& r) { return r.blockBytes % 7 + 1; }

// Runs the scanner under every reading and holds it to expat's. Returns
// whether the scanner accepted; fails the test when it accepts what expat
// refuses, reads differently, or decides differently under another reading,
// and checks that the product's reader ends as expat does.
bool sameAsExpat(std::string_view xml, std::span<const ScanOptions> readings = kReadings) {
  const auto expat = ParseExportTextWithExpat(xml);
  // Empty until the first reading has run, so that reading has nothing to be compared with.
  std::optional<bool> accepted;
  for (const auto& r : readings) {
    SCOPED_TRACE(named(r));
    const auto scanned = ScanExportText(xml, r);
    // The comparison is with the reading just before, not with the first. Verdicts of accept,
    // decline, accept therefore report two failures, and the names in the trace show where the
    // verdict changed.
    if (accepted && *accepted != scanned.has_value())
      ADD_FAILURE() << "the verdict depends on the reading"
                    << (scanned ? "" : "; declined: " + scanned.error().reason);
    accepted = scanned.has_value();
    EXPECT_EQ(test::againstExpat(scanned, expat), "");
    // chunkFor gives 1 to 7 bytes and never 0: a block of 3 gives chunks of 4, a block of 64 gives
    // 64 % 7 + 1 = 2. Chunks can thus be larger or smaller than the block.
    TextSource source(xml, chunkFor(r));
    const auto streamed = ScanExport(source, r);
    if (*accepted != streamed.has_value())
      ADD_FAILURE() << "the verdict differs from a source" << (streamed ? "" : "; declined: " + streamed.error().reason);
    EXPECT_EQ(test::againstExpat(streamed, expat), "") << "from a source";
  }
  // Checked in both directions whatever the scanner decided, because the product's reader has to
  // give an answer even for documents the scanner declines.
  const auto product = ParseExportText(xml);
  if (expat) {
    EXPECT_TRUE(product) << product.error().message;
    if (product) {
      EXPECT_EQ(sameDocument(*product, *expat), "");
    }
  } else {
    EXPECT_FALSE(product);
    if (!product) {
      // A refusal must carry expat's own message, word for word, so users see the same text
      // whichever path refused the document.
      EXPECT_EQ(product.error().message, expat.error().message);
      EXPECT_TRUE(product.error().message.starts_with("decoding XML: line ")) << product.error().message;
    }
  }
  // With no readings nothing was scanned, which counts as not accepted.
  return accepted.value_or(false);
}

// The comparison is the oracle of every test below; it must see each field.
TEST(SameDocument, NamesTheFirstDifference) {
  using test::rec;
  const std::string t = "2024-03-01 08:00:00 -0800";
  // A gtest ASSERT cannot be used in a lambda that returns a value, so a failed parse is recorded
  // by EXPECT and an empty document is returned, which keeps the dereference from running on an
  // error.
  const auto read = [](const std::string& records, std::string_view me = "") {
    auto d = ParseExportTextWithExpat(test::doc(records + std::string(me)));
    EXPECT_TRUE(d) << d.error().message;
    return d ? std::move(*d) : HealthData{};
  };
  const std::string a = rec("BodyMass", "180", t, "", "Scale", "lb");
  const std::string b = rec("BodyMass", "181", "2024-03-02 08:00:00 -0800", "", "Scale", "lb");
  const std::string sleep = rec("HKCategoryTypeIdentifierSleepAnalysis", "Asleep", t);
  // The base holds a, b and sleep as records 0, 1 and 2; the indices in the expected differences
  // below count from there.
  const HealthData base = read(a + b + sleep);
  struct Case {
    std::string name, records, me, difference;
  };
  // Each case changes one thing, so the difference named has one cause. 1.8e2 is still 180 and
  // must compare equal. In "offset" and "date form" the start is the same instant as the base's:
  // 08:00 -0800, 09:00 -0700 and 16:00Z are all 16:00 UTC, so only the offset or the form can give
  // them away. "order" expects just "record 0", since swapped records differ in several fields.
  const Case cases[] = {
      {"same, numbers written differently", rec("BodyMass", "1.8e2", t, "", "Scale", "lb") + b + sleep, "", ""},
      {"value", rec("BodyMass", "179", t, "", "Scale", "lb") + b + sleep, "", "record 0 value"},
      {"value text", a + b + rec("HKCategoryTypeIdentifierSleepAnalysis", "Awake", t), "", "record 2 value text"},
      {"number for text", a + b + rec("HKCategoryTypeIdentifierSleepAnalysis", "1", t), "", "record 2 hasValue"},
      {"source", rec("BodyMass", "180", t, "", "Scales", "lb") + b + sleep, "", "record 0 source"},
      {"unit", rec("BodyMass", "180", t, "", "Scale", "kg") + b + sleep, "", "record 0 unit"},
      {"kind", rec("BodyFatPercentage", "180", t, "", "Scale", "lb") + b + sleep, "", "record 0 kind"},
      {"start", rec("BodyMass", "180", "2024-03-01 08:00:01 -0800", t, "Scale", "lb") + b + sleep, "",
       "record 0 start"},
      {"offset", rec("BodyMass", "180", "2024-03-01 09:00:00 -0700", t, "Scale", "lb") + b + sleep, "",
       "record 0 start offset"},
      {"date form", rec("BodyMass", "180", "2024-03-01T16:00:00Z", t, "Scale", "lb") + b + sleep, "",
       "record 0 start form"},
      {"end", rec("BodyMass", "180", t, "2024-03-01 08:00:01 -0800", "Scale", "lb") + b + sleep, "", "record 0 end"},
      {"order", b + a + sleep, "", "record 0"},
      {"unread record", a + b + sleep + rec("HeartRate", "60", t), "", "recordsRead"},
      {"record missing", a + b, "", "recordsRead"},
      {"me", a + b + sleep, R"( <Me HKCharacteristicTypeIdentifierBloodType="x"/>)", "me dateOfBirth"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string d = sameDocument(base, read(c.records, c.me));
    // Equality is needed for the empty case: every string starts with "", so starts_with would
    // pass on any difference.
    if (c.difference.empty())
      EXPECT_EQ(d, "");
    else
      EXPECT_TRUE(d.starts_with(c.difference)) << d;
  }
}

TEST(Scanner, ReadsGeneratedExportsAsExpatDoes) {
  // Kept whole, the documents hold every type and the workouts too.
  for (const Keep keep : {Keep{}, Keep{.allTypes = true, .workouts = true}})
  for (const auto* name : {"small_seed3.xml", "device_run1.xml"}) {
    SCOPED_TRACE(std::string(name) + (keep.allTypes ? ", kept whole" : ""));
    const std::string xml = readFile(dataFile(name));
    ASSERT_GT(xml.size(), 10000u);
    const auto expat = ParseExportTextWithExpat(xml, keep);
    ASSERT_TRUE(expat) << expat.error().message;
    ASSERT_GT(expat->size(), 10u);  // a comparison of empty documents would prove little
    if (keep.workouts && std::string_view(name) == "small_seed3.xml") ASSERT_FALSE(expat->Workouts().empty());
    // Taken by value because keep is set on it below, while the table is const and shared by the
    // other tests.
    for (ScanOptions r : kReadings) {
      SCOPED_TRACE(named(r));
      r.keep = keep;
      const auto scanned = ScanExportText(xml, r);
      // Stronger than sameAsExpat: these exports must be read by the scanner itself, and declining
      // them fails the test even though expat could take over.
      ASSERT_TRUE(scanned) << "declined at byte " << scanned.error().offset << ": " << scanned.error().reason;
      EXPECT_EQ(sameDocument(*scanned, *expat), "");
      TextSource source(xml, chunkFor(r));
      const auto streamed = ScanExport(source, r);
      ASSERT_TRUE(streamed) << "from a source, declined at byte " << streamed.error().offset << ": "
                            << streamed.error().reason;
      EXPECT_EQ(sameDocument(*streamed, *expat), "") << "from a source";
    }
  }
}

TEST(Scanner, ReadsFilesFromTheirDescriptorWithProgress) {
  const std::string path = dataFile("device_run1.xml");
  const auto expat = ParseExportWithExpat(path);
  ASSERT_TRUE(expat) << expat.error().message;
  const auto size = static_cast<std::uint64_t>(readFile(path).size());
  struct Case {
    ScanOptions reading;
    bool sizeKnown;
  };
  for (const Case& c : {Case{reading(1000, 1), true}, Case{reading(1000, 3), true},
                        Case{reading(kDefaultBlock, 0), true}, Case{reading(4096, 4), false}}) {
    SCOPED_TRACE(named(c.reading) + (c.sizeKnown ? "" : ", size unknown"));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A total of 0 stands for an unknown size, and the callback must then be given 0 as well.
    const std::uint64_t total = c.sizeKnown ? size : 0;
    std::uint64_t last = 0, calls = 0;
    bool wrong = false;
    auto options = c.reading;
    options.progress = [&](std::uint64_t done, std::uint64_t t) {
      // Repeated values are allowed here, only a step backwards is wrong. The result is gathered
      // in a flag and checked once after the scan, not at each call.
      wrong |= done < last || t != total;
      last = done;
      ++calls;
    };
    // The descriptor is closed before the first ASSERT on the result, since a failing ASSERT
    // returns from the test and would leave it open.
    const auto scanned = ScanExport(fd, total, options);
    ::close(fd);
    ASSERT_TRUE(scanned) << "declined at byte " << scanned.error().offset << ": " << scanned.error().reason;
    EXPECT_EQ(sameDocument(*scanned, *expat), "");
    EXPECT_FALSE(wrong) << "progress ran backwards or named another total";
    // The last value is the file's size even when the total was given as unknown.
    EXPECT_EQ(last, size);
    EXPECT_GE(calls, 1u);
  }
  const auto product = ParseExport(path);
  ASSERT_TRUE(product) << product.error().message;
  EXPECT_EQ(sameDocument(*product, *expat), "");
}

// Only a regular file is read: a FIFO would make the load wait for a writer.
TEST(Scanner, PipesAreRefusedWithoutWaiting) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/export.xml";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const auto piped = testing::promptly(path, [&] { return ParseExport(path); });
  ASSERT_FALSE(piped);
  EXPECT_EQ(piped.error().message, "opening file: " + path + " is not a regular file");
}

// What a progress callback heard.
struct Heard {
  // Filled in step with totals: index i in both comes from the same call.
  std::vector<std::uint64_t> values;
  std::vector<std::uint64_t> totals;
  // The callback holds a pointer to this object, so the object must outlive the scan and stay
  // where it is. Copies of the callback all append to the same lists.
  ReadProgress callback() {
    return [this](std::uint64_t done, std::uint64_t total) {
      values.push_back(done);
      totals.push_back(total);
    };
  }
  // Empty when the values grow, stay within `total` and end at it.
  std::string against(std::uint64_t total) const {
    // Has to come first, as back() below is undefined on an empty vector.
    if (values.empty()) return "no progress";
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::string at = "value " + std::to_string(i) + " (" + std::to_string(values[i]) + ")";
      if (totals[i] != total) return at + " names the total " + std::to_string(totals[i]);
      if (values[i] > total) return at + " is past the total " + std::to_string(total);
      // Equal values are refused too. With a total of 100, hearing 40, 40 gives "value 1 (40) does
      // not grow", and hearing 40, 90 gives "ends at 90, not 100".
      if (i > 0 && values[i] <= values[i - 1]) return at + " does not grow";
    }
    if (values.back() != total) return "ends at " + std::to_string(values.back()) + ", not " + std::to_string(total);
    return "";
  }
};

// A source is read in rounds of pieces cut where a line starts with a tag;
// where that guess is wrong, in a comment longer than a round or inside an
// element, the pieces after it are read again in order.
TEST(Scanner, ASourceReadsWrongGuessesAgain) {
  using namespace test;
  std::string records, inComment, inCorrelation;
  for (int i = 0; i < 150; ++i) {
    records += bodyMass("value=\"" + std::to_string(100 + i) + "\"");
    // These records sit inside a comment and must not appear in the result. A piece wrongly
    // started among them would add records of value 1, while the real ones run from 100 to 249.
    inComment += bodyMass("value=\"1\"");
    inCorrelation += heartRate("value=\"" + std::to_string(50 + i % 40) + "\"");
  }
  const std::pair<std::string_view, std::string> docs[] = {
      {"cut in a comment", doc(records + " <!--\n" + inComment + " -->\n" + records)},
      {"cut in a correlation", doc(records + " <Correlation type=\"c\">\n" + inCorrelation + " </Correlation>\n" + records)},
  };
  for (const auto& [name, xml] : docs) {
    const auto expat = ParseExportTextWithExpat(xml);
    ASSERT_TRUE(expat) << expat.error().message;
    for (const auto& r : {reading(4096, 4), reading(1000, 2), reading(64, 3)}) {
      SCOPED_TRACE(std::string(name) + ", " + named(r));
      // Chunks of 1000 bytes are smaller than, equal to and larger than the three block sizes in
      // turn.
      TextSource source(xml, 1000);
      const auto streamed = ScanExport(source, r);
      ASSERT_TRUE(streamed) << streamed.error().reason;
      EXPECT_EQ(sameDocument(*streamed, *expat), "");
    }
  }
}

// Parts read in parallel that do not fit together are read again in order
// from where the first one stopped; those bytes count once, and progress goes
// on through the second reading.
TEST(Scanner, ProgressCountsAStretchReadAgainOnce) {
  using namespace test;
  std::string records, inComment, inCorrelation;
  for (int i = 0; i < 150; ++i) {
    records += bodyMass("value=\"" + std::to_string(100 + i) + "\"");
    inComment += bodyMass("value=\"1\"");
    inCorrelation += heartRate("value=\"" + std::to_string(50 + i % 40) + "\"");
  }
  // Every line of the middle third looks like a place to cut; none is.
  const std::pair<std::string_view, std::string> docs[] = {
      {"cut in a comment", doc(records + " <!--\n" + inComment + " -->\n" + records)},
      {"cut in a correlation", doc(records + " <Correlation type=\"c\">\n" + inCorrelation + " </Correlation>\n" + records)},
  };
  for (const auto& [name, xml] : docs) {
    const auto expat = ParseExportTextWithExpat(xml);
    ASSERT_TRUE(expat) << expat.error().message;
    for (const auto& r : {reading(4096, 2), reading(1000, 2), reading(4096, 4)}) {
      SCOPED_TRACE(std::string(name) + ", " + named(r));
      Heard heard;
      auto options = r;
      options.progress = heard.callback();
      const auto scanned = ScanExportText(xml, options);
      ASSERT_TRUE(scanned) << "declined at byte " << scanned.error().offset << ": " << scanned.error().reason;
      EXPECT_EQ(sameDocument(*scanned, *expat), "");
      EXPECT_EQ(heard.against(xml.size()), "");
      // The last third is read again block by block after the middle one,
      // and heard of as it is.
      const auto lastThird = std::ranges::count_if(heard.values, [&](std::uint64_t v) {
        // The bounds are strict so that the final report at the document's size does not count. A
        // reader that fell silent and then jumped to the end would give 0 here.
        return v > xml.size() * 2 / 3 && v < xml.size();
      });
      // Asks for half as many reports as the last third has blocks, rounded down at each division.
      // For 60000 bytes in blocks of 1000 that is 20000 / 1000 / 2 = 10; in blocks of 4096 it is 4
      // / 2 = 2.
      EXPECT_GE(static_cast<std::size_t>(lastThird), xml.size() / 3 / r.blockBytes / 2);
    }
  }
}

// When the scanner declines late in a file, expat reads it again from the
// first byte: its reading is heard of, as often as expat alone is, and the
// values still only grow and end at the size.
TEST(Scanner, ProgressGoesOnWhenExpatTakesOver) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/export.xml";
  std::string records;
  while (records.size() < (std::size_t{3} << 20)) records += test::bodyMass("value=\"180\"");
  // A processing instruction is left to expat.
  const std::string xml = test::doc(records + " <?late instruction?>\n" + test::bodyMass("value=\"181\""));
  test::writeFile(path, xml);

  Heard scanner;
  {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The scanner is run directly first, both to prove that it declines this document and to learn
    // how many values it reports before it does.
    const auto scanned = ScanExport(fd, xml.size(), ScanOptions{.progress = scanner.callback()});
    ::close(fd);
    ASSERT_FALSE(scanned) << "the test needs the scanner to decline";
    // The instruction follows all the records, so an offset beyond their length shows that the
    // scanner had read through them before it declined.
    EXPECT_GT(scanned.error().offset, records.size());
  }
  Heard alone;
  ASSERT_TRUE(ParseExportWithExpat(path, alone.callback()));
  EXPECT_EQ(alone.against(xml.size()), "");

  Heard heard;
  const auto product = ParseExport(path, heard.callback());
  ASSERT_TRUE(product) << product.error().message;
  const auto expat = ParseExportTextWithExpat(xml);
  ASSERT_TRUE(expat) << expat.error().message;
  EXPECT_EQ(sameDocument(*product, *expat), "");
  EXPECT_EQ(heard.against(xml.size()), "");
  // The product must report about as often as both readings together, with one report fewer
  // allowed. If the scanner gave 4 values and expat alone 3, at least 6 are needed.
  EXPECT_GE(heard.values.size(), scanner.values.size() + alone.values.size() - 1)
      << "the reading after the scanner declined went unheard";
}

TEST(Scanner, HandWrittenDocumentsGetExpatsVerdict) {
  for (const auto& c : test::scanCases()) {
    SCOPED_TRACE(c.name);
    const bool expatAccepts = ParseExportTextWithExpat(c.xml).has_value();
    // Verdict::Malformed is the one verdict that expects expat to refuse. When the table disagrees
    // with expat the case is skipped, because its verdict can then say nothing about the scanner.
    if (expatAccepts != (c.verdict != Verdict::Malformed)) {
      ADD_FAILURE() << "the table is wrong about expat";
      continue;
    }
    const bool accepted = sameAsExpat(c.xml);
    // For the other verdicts the scanner's choice is not asserted here; sameAsExpat has already
    // checked that whatever it accepted matches.
    if (c.verdict == Verdict::Native) {
      EXPECT_TRUE(accepted) << "left to expat";
    }
  }
}

// A cut anywhere before the root's end leaves a document expat refuses.
TEST(Scanner, DeclinesTruncatedDocuments) {
  using namespace test;
  // Packs many constructs into a short text so that cutting at every byte lands inside each: the
  // byte order mark, a comment, CDATA, character references, both kinds of quotes, a line break
  // within an attribute and a multi-byte character. The value 1&#56;0 reads as 180, 56 being the
  // code of the digit 8.
  const std::string sample =
      "\xEF\xBB\xBF" +
      doc(" <!-- a - comment -->\n <![CDATA[ <x> ]]>\n text &lt;&#x1F600;\n" +
          bodyMass("note='\"' value=\"1&#56;0\"\tfoo = \"a\r\nb\"") +
          record(std::string(kBodyMass) + " sourceName=\"Rob’s\"", "<MetadataEntry key=\"k\" value=\"v\"/>") +
          " <Correlation type=\"c\">" + record(std::string(kBodyMass)) + " </Correlation>\n" +
          heartRate("value=\"61\"")) +
      "<!-- after -->\n";
  const ScanOptions readings[] = {reading(1, 1), reading(7, 3), reading(kDefaultBlock, 0)};
  const std::string small = readFile(dataFile("small_seed3.xml"));
  struct Source {
    // A reference, so the strings must outlive the loop; both are locals of the test.
    const std::string& xml;
    std::size_t step;
  };
  for (const Source& s : {Source{sample, 1}, Source{small, 97}}) {
    const std::size_t end = s.xml.rfind("</HealthData>");
    ASSERT_NE(end, std::string::npos);
    // The closing tag is 13 characters long, so the longest cut, at end + 12, still lacks its
    // final ">". The first cut is the empty document. The sample is cut at every byte, the larger
    // file at every 97th.
    for (std::size_t cut = 0; cut < end + 13; cut += s.step) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      // A view into the full text, not a copy: the bytes after the cut are the rest of the
      // document, so a reader that ignored the length would find a complete export and wrongly
      // accept it.
      const std::string_view xml(s.xml.data(), cut);
      ASSERT_FALSE(ParseExportTextWithExpat(xml));
      EXPECT_FALSE(sameAsExpat(xml, readings));
    }
  }
}

}  // namespace
}  // namespace fodrik::applehealth
