/*
 * Checks that an Apple Health export read out of a zip archive gives the same document as the
 * plain XML, and that a bad archive gives a precise error and no document. Tests build archives in
 * memory with zipArchive, write them through the fixture into a temporary directory and hand the
 * path to ParseExport; one drives the archive stream and scanner directly with tiny blocks, and
 * the last goes through Client. Expected results come from a second reading of the same XML, plain
 * or by expat, or from small documents whose one weight tells them apart. Progress reports are
 * collected by Heard and checked against the size being read.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "applehealth/client.h"
#include "applehealth/fixture.h"
#include "applehealth/reader/parser.h"
#include "applehealth/reader/same_document.h"
#include "applehealth/reader/scanner_cases.h"
#include "applehealth/reader/zip_entry.h"
#include "applehealth/reader/zip_writer.h"
#include "common/fd.h"
#include "support/files.h"
#include "support/scoped.h"

namespace fodrik::applehealth {
namespace {

using test::sameDocument;
using test::ZipEntry;
using test::zipArchive;

std::string dataFile(std::string_view name) { return std::string(FODRIK_TEST_DATA_DIR) + "/" + std::string(name); }

// An export of a good size for a few blocks of the ring: every kept kind,
// several sources, and records no tool reads.
std::string generatedExport() {
  // Output is the same on each run, since values and times are computed from day and k alone. For
  // day 1 and k 0 the value is 50 + 13 % 97 = 63, written "63.0", at 00:07.
  std::string records;
  const char* kinds[][2] = {{"BodyMass", "lb"},       {"HeartRate", "count/min"}, {"StepCount", "count"},
                            {"OxygenSaturation", "%"}, {"RestingHeartRate", "count/min"}};
  // Stops at the first full day past 1.5 MiB. The day wraps from 28 back to 1, which keeps the
  // February dates valid, so after 28 days the same 140 records come round again and the document
  // holds many exact duplicates.
  for (int day = 1; records.size() < (std::size_t{3} << 20) / 2; day = day % 28 + 1)
    for (int k = 0; k < 5; ++k) {
      char when[32];
      // The text takes 25 characters and its terminator, within the 32 of the buffer. Hours run 0,
      // 4, 8, 12 and 16 with k, so the five records of a day never share a time.
      std::snprintf(when, sizeof when, "2024-02-%02d %02d:%02d:00 -0800", day, k * 4, (day * 7) % 60);
      records += test::rec(kinds[k][0], std::to_string(50 + (day * 13 + k) % 97) + "." + std::to_string(k), when, "",
                           k % 2 ? "Watch" : "Phone", kinds[k][1]);
    }
  return test::doc(records);
}

// Progress as heard: values that grow, within the total, ending at it.
struct Heard {
  std::vector<std::uint64_t> values;
  std::uint64_t lastTotal = 0;
  // The returned function holds a pointer to this object, so a Heard must stay in place until the
  // read that reports to it is over.
  ReadProgress callback() {
    return [this](std::uint64_t done, std::uint64_t total) {
      values.push_back(done);
      lastTotal = total;
    };
  }
  // Returns an empty string when the reports are right, otherwise the first fault found, so that a
  // failed EXPECT_EQ prints the reason. Equal neighbours count as a fault: 5, 5, 9 gives "value 1
  // does not grow".
  std::string against(std::uint64_t total) const {
    if (values.empty()) return "no progress";
    if (lastTotal != total) return "total " + std::to_string(lastTotal);
    for (std::size_t i = 1; i < values.size(); ++i)
      if (values[i] <= values[i - 1]) return "value " + std::to_string(i) + " does not grow";
    if (values.back() != total) return "ends at " + std::to_string(values.back());
    return "";
  }
};

// Shared by the tests that expect no document to be found; the wording must match the reader's
// message exactly, as it is compared whole.
constexpr std::string_view kNoDocument =
    "no Apple Health export document in the archive (looked for apple_health_export/export.xml, another .xml in "
    "apple_health_export/, an .xml at the top)";

class ZipExport : public ::testing::Test {
 protected:
  // Writing the same name again reuses the path, which the loops below rely on: each case replaces
  // the archive of the one before, so a read must be finished before the next write.
  std::string write(std::string_view name, std::string_view bytes) {
    const std::string path = dir.path() + "/" + std::string(name);
    test::writeFile(path, bytes);
    return path;
  }
  testing::TempDir dir;
};

// Each document is read once as a plain file for reference, then once from each archive layout.
// The layouts vary how the entry is stored, how its sizes are recorded and where it lies, none of
// which may change the result.
TEST_F(ZipExport, ReadsTheSameDocumentAsThePlainFile) {
  struct Layout {
    std::string name;
    ZipEntry entry;
    std::vector<ZipEntry> beside;
  };
  const ZipEntry cda{.name = "apple_health_export/export_cda.xml", .data = "<ClinicalDocument/>"};
  const ZipEntry route{.name = "apple_health_export/workout-routes/route_1.gpx", .data = "<gpx/>", .deflate = false};
  const Layout layouts[] = {
      {"deflated, beside other files", {.name = std::string(zip::kEntryName)}, {cda, route}},
      {"stored", {.name = std::string(zip::kEntryName), .deflate = false}, {}},
      {"ZIP64 extra fields", {.name = std::string(zip::kEntryName), .zip64 = true}, {route}},
      {"data descriptor", {.name = std::string(zip::kEntryName), .descriptor = true}, {cda}},
      {"stored, ZIP64 and a data descriptor",
       {.name = std::string(zip::kEntryName), .deflate = false, .zip64 = true, .descriptor = true},
       {}},
      {"in apple_health_export/, named in another language", {.name = "apple_health_export/exportar.xml"}, {cda, route}},
      {"at the top", {.name = "export.xml"}, {cda, route}},
  };
  const std::pair<std::string, std::string> documents[] = {
      {"small_seed3.xml", testing::readFile(dataFile("small_seed3.xml"))},
      {"device_run1.xml", testing::readFile(dataFile("device_run1.xml"))},
      {"generated", generatedExport()},
  };
  for (const auto& [docName, xml] : documents) {
    SCOPED_TRACE(docName);
    // Guards against an empty pass: two documents with next to nothing in them would compare equal
    // whatever the reader did.
    ASSERT_GT(xml.size(), 10000u);
    const auto plain = ParseExport(write("export.xml", xml));
    ASSERT_TRUE(plain) << plain.error().message;
    ASSERT_GT(plain->size(), 10u);
    for (const auto& l : layouts) {
      SCOPED_TRACE(l.name);
      auto entries = l.beside;
      ZipEntry entry = l.entry;
      entry.data = xml;
      // Puts the export in the middle of its neighbours: with two beside it, 2 / 2 = 1 places it
      // between them; with one, 1 / 2 = 0 places it first.
      entries.insert(entries.begin() + static_cast<long>(entries.size() / 2), entry);
      const std::string archive = zipArchive(entries);
      const std::string path = write("export.zip", archive);
      Heard heard;
      const auto zipped = ParseExport(path, heard.callback());
      ASSERT_TRUE(zipped) << zipped.error().message;
      EXPECT_EQ(sameDocument(*zipped, *plain), "");
      // ParseExport reports progress against the size of the whole archive file, neighbours and
      // directory included, not the size of the XML.
      EXPECT_EQ(heard.against(archive.size()), "");
    }
  }
}

// Blocks of a byte or a few put a seam inside every token, and a ring of two
// keeps the inflater waiting on the scanner.
TEST_F(ZipExport, SmallBlocksThroughThePipeline) {
  const std::string xml = testing::readFile(dataFile("small_seed3.xml"));
  // Expat reads the whole text at once here, giving a reference that does not depend on block
  // sizes or on the scanner under test.
  const auto expat = ParseExportTextWithExpat(xml);
  ASSERT_TRUE(expat) << expat.error().message;
  struct Reading {
    zip::StreamOptions stream;
    std::size_t scanBlock;
  };
  // The first reading is the extreme: two blocks of one byte, fed one byte of input at a time and
  // scanned one byte at a time. The others use sizes that do not line up, such as 7-byte blocks
  // filled from 5-byte inputs.
  const Reading readings[] = {{{.blockBytes = 1, .blocks = 2, .inputBytes = 1}, 1},
                              {{.blockBytes = 7, .blocks = 3, .inputBytes = 5}, 64},
                              {{.blockBytes = 4096, .blocks = 2, .inputBytes = 100}, 3}};
  for (const bool deflate : {true, false}) {
    const std::string archive = zipArchive({{.name = std::string(zip::kEntryName), .data = xml, .deflate = deflate}});
    const std::string path = write("export.zip", archive);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    // One opened archive serves the three readings in turn, so each read has to start again from
    // the beginning of the entry whatever the last one left behind.
    auto opened = zip::Archive::open(fd.get());
    ASSERT_TRUE(opened) << opened.error().message;
    for (const auto& [s, scanBlock] : readings) {
      {
        SCOPED_TRACE((deflate ? "deflated, block " : "stored, block ") + std::to_string(s.blockBytes) + ", scan " +
                     std::to_string(scanBlock));
        Heard heard;
        auto stream = opened->read(heard.callback(), s);
        ASSERT_TRUE(stream) << stream.error().message;
        const auto scanned = ScanExport(**stream, test::reading(scanBlock, 1));
        ASSERT_TRUE(scanned) << scanned.error().reason;
        EXPECT_EQ(sameDocument(*scanned, *expat), "");
        // At this level progress is counted in the compressed bytes of the entry, unlike
        // ParseExport, whose total is the archive file.
        EXPECT_EQ(heard.against(opened->compressedSize()), "");
      }
    }
  }
}

// The instruction comes after more than 3 MiB of records, so the scanner is well into the document
// before it has to give up. Expat must then deliver the document from its start, records before
// the instruction included.
TEST_F(ZipExport, ExpatReadsWhatTheScannerDeclines) {
  std::string records;
  while (records.size() < (std::size_t{3} << 20)) records += test::bodyMass("value=\"180\"");
  // A processing instruction is left to expat.
  const std::string xml = test::doc(records + " <?late instruction?>\n" + test::bodyMass("value=\"181\""));
  ASSERT_FALSE(ScanExportText(xml)) << "the test needs the scanner to decline";
  const auto expat = ParseExportTextWithExpat(xml);
  ASSERT_TRUE(expat) << expat.error().message;
  const std::string archive = zipArchive({{.name = std::string(zip::kEntryName), .data = xml}});
  Heard heard;
  const auto zipped = ParseExport(write("export.zip", archive), heard.callback());
  ASSERT_TRUE(zipped) << zipped.error().message;
  EXPECT_EQ(sameDocument(*zipped, *expat), "");
  // Holds across the change of reader too: since Heard demands growth, going over the document
  // again with expat must not report smaller values than those already given.
  EXPECT_EQ(heard.against(archive.size()), "");

  // A malformed document reads as the same error either way.
  const std::string cut = xml.substr(0, xml.size() - 40);
  const auto plain = ParseExport(write("cut.xml", cut));
  ASSERT_FALSE(plain);
  const auto cutZip = ParseExport(write("cut.zip", zipArchive({{.name = std::string(zip::kEntryName), .data = cut}})));
  ASSERT_FALSE(cutZip);
  // The archive itself is sound, so the message carries no "opening export: " prefix; that one is
  // kept for failures of the archive.
  EXPECT_TRUE(plain.error().message.starts_with("decoding XML: line ")) << plain.error().message;
  EXPECT_EQ(cutZip.error().message, plain.error().message);
}

// The document is chosen by where it lies, then by its first bytes: phones
// set to another language name it in that language.
TEST_F(ZipExport, FindsTheDocumentByItsPlaceAndItsRootElement) {
  // The weight serves as a label: each candidate document in an archive gets its own, so the value
  // read back tells which entry was chosen.
  const auto weighing = [](int lbs) { return test::doc(test::rec("BodyMass", std::to_string(lbs), "2024-03-01 08:00:00 +0000")); };
  // A document type declaration longer than a block of the sniff, with
  // brackets and markup in its strings and comments.
  std::string subset;
  // The comments and attribute defaults hold "]", ">" and even "<HealthData>", so a search for
  // plain characters would end the declaration too early or take the wrong root element.
  for (int i = 0; subset.size() < 40000; ++i)
    subset += "<!-- ] > <HealthData> " + std::to_string(i) + " -->\n<!ATTLIST Workout note" + std::to_string(i) +
              " CDATA \"]>\">\n";
  std::string longProlog = weighing(174);
  // A replaced length of 0 makes this an insertion just before the first "]>", the end of the
  // document's own declaration. It relies on test::doc writing a declaration with an internal
  // subset; without one, find returns npos and replace throws.
  longProlog.replace(longProlog.find("]>"), 0, subset);
  const ZipEntry cda{.name = "apple_health_export/export_cda.xml", .data = "<ClinicalDocument/>"};
  const ZipEntry gpx{.name = "apple_health_export/route.xml", .data = "<?xml version=\"1.0\"?>\n<gpx/>"};
  struct Case {
    std::string name;
    std::vector<ZipEntry> entries;
    int lbs;              // the weight of the document read, or 0 for
    std::string message;  // the error, after "opening export: "
  };
  const std::string noDocument(kNoDocument);
  // The order of choice these cases pin down is export.xml in the folder, then another .xml there,
  // then one at the top, with the root element deciding among candidates. Two fitting documents in
  // the same place are an error rather than a guess. Only a passed-over export.xml is named in the
  // message: route.xml with its <gpx> root goes unmentioned even when nothing is found.
  const Case cases[] = {
      {"named in another language",
       {cda, {.name = "apple_health_export/exportar.xml", .data = weighing(171)}, gpx},
       171, ""},
      {"export.xml first",
       {{.name = "apple_health_export/exportar.xml", .data = weighing(171)},
        {.name = std::string(zip::kEntryName), .data = weighing(180)}},
       180, ""},
      {"in the folder before the top",
       {{.name = "export.xml", .data = weighing(172)}, {.name = "apple_health_export/vienti.xml", .data = weighing(173)}},
       173, ""},
      {"at the top when the folder has none",
       {cda, gpx, {.name = "eksport.xml", .data = weighing(172)}},
       172, ""},
      {"a long document type declaration", {{.name = "apple_health_export/vienti.xml", .data = longProlog}}, 174, ""},
      {"export.xml that is another document",
       {{.name = std::string(zip::kEntryName), .data = "<?xml version=\"1.0\"?>\n<gpx/>"},
        {.name = "apple_health_export/eksport.xml", .data = weighing(173)}},
       173, ""},
      {"only elsewhere", {{.name = "notes/myexport.xml", .data = weighing(171)}, cda}, 0, noDocument},
      {"export.xml not XML",
       {{.name = std::string(zip::kEntryName), .data = "Health data, as text"}},
       0, noDocument + "; passed over apple_health_export/export.xml: it is not XML"},
      {"export.xml of another root",
       {gpx, {.name = std::string(zip::kEntryName), .data = "<!-- x --><gpx version=\"1.1\"/>"}},
       0, noDocument + "; passed over apple_health_export/export.xml: its root element is <gpx>"},
      {"two in the folder",
       {{.name = "apple_health_export/a.xml", .data = weighing(171)}, gpx,
        {.name = "apple_health_export/b.xml", .data = weighing(172)}},
       0, "more than one Apple Health export document in the archive: apple_health_export/a.xml and "
          "apple_health_export/b.xml"},
      {"three at the top",
       {{.name = "a.xml", .data = weighing(171)}, {.name = "b.xml", .data = weighing(172)},
        {.name = "c.xml", .data = weighing(173)}},
       0, "more than one Apple Health export document in the archive: a.xml and b.xml and 1 more"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = ParseExport(write("export.zip", zipArchive(c.entries)));
    if (c.lbs == 0) {
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error().message, "opening export: " + c.message);
      continue;
    }
    ASSERT_TRUE(d) << d.error().message;
    ASSERT_EQ(d->of(Kind::BodyMass).size(), 1u);
    // Indexing takes two steps, since of() gives positions in the document rather than the records
    // themselves.
    EXPECT_EQ((*d)[d->of(Kind::BodyMass)[0]].value, c.lbs);
  }
}

TEST_F(ZipExport, BrokenArchivesFailTheLoad) {
  const std::string xml = generatedExport().substr(0, 200000) + "</HealthData>\n";  // malformed: the damage must win
  // The same bytes zipArchive would store for this XML, kept here so that damaged copies can be
  // made and passed in through `stored`.
  const std::string deflated = test::deflateRaw(xml);
  const std::string name(zip::kEntryName);
  // Sets the data to the full XML in each case, so the headers keep the true size and CRC even
  // when `stored` replaces the compressed bytes. Only the field a case names is wrong, and an
  // empty name becomes the usual export path.
  const auto one = [&](ZipEntry e) {
    e.name = e.name.empty() ? name : e.name;
    e.data = xml;
    return zipArchive({e});
  };
  std::string flipped = deflated;
  // XOR with a nonzero value is sure to change the byte. What that does to the stream depends on
  // where it falls, in a code, a length or a literal, which is why the case accepts three
  // messages.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
  const std::string good = one({});
  // Finds the central directory header of the only entry. Its fixed part is 46 bytes, so keeping
  // 30 of them cuts the header itself, while dropping the last 10 bytes of the file cuts the
  // 22-byte end record.
  const std::size_t directory = good.rfind("PK\x01\x02");
  struct Case {
    std::string name, archive;
    std::vector<std::string> messages;  // any of them, after "opening export: "
  };
  const std::string readingFailed = "reading the archive: ";
  const Case cases[] = {
      {"no entry", zipArchive({{.name = "apple_health_export/export_cda.xml", .data = xml}}),
       {std::string(kNoDocument)}},
      {"empty archive", zipArchive({}), {std::string(kNoDocument)}},
      {"encrypted", one({.flags = 1}), {"the entry is encrypted"}},
      {"unsupported method", one({.deflate = false, .method = 12}), {"unsupported compression method 12"}},
      {"truncated deflate stream", one({.stored = deflated.substr(0, deflated.size() / 2)}),
       {"truncated deflate stream"}},
      {"flipped byte in the stream", one({.stored = flipped}),
       {"corrupt deflate stream", "CRC mismatch", "truncated deflate stream"}},
      {"CRC mismatch", one({.crc = 0x12345678}), {"CRC mismatch"}},
      {"CRC mismatch, stored", one({.deflate = false, .crc = 0x12345678}), {"CRC mismatch"}},
      {"truncated archive", good.substr(0, good.size() - 10), {readingFailed}},
      {"truncated directory", good.substr(0, directory + 30), {readingFailed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = ParseExport(write("export.zip", c.archive));
    ASSERT_FALSE(d);
    bool matched = false;
    // Messages are compared whole, except the one for a failed archive read, where only the
    // beginning is fixed and the detail after it is left open.
    for (const auto& m : c.messages)
      matched |= m == readingFailed ? d.error().message.starts_with("opening export: " + m)
                                    : d.error().message == "opening export: " + m;
    EXPECT_TRUE(matched) << d.error().message;
  }
}

// A small archive whose document holds one value longer than any export
// has: the scanner leaves it to expat, which gives up at the same limit
// instead of holding the token whole and reading it again with every block.
TEST_F(ZipExport, ATokenPastTheLimitEndsTheRead) {
  const std::string start = test::doc("");
  // Drops the closing tag of an empty document and opens a record whose value is left unfinished.
  // The fill then goes inside the quotes, making one unbroken token, and the tail closes both.
  const std::string head = start.substr(0, start.rfind("</HealthData>")) + " <Record " + std::string(test::kBodyMass) +
                           " value=\"";
  const std::string fill(std::size_t{1} << 20, 'a');
  // The count is the limit in MiB plus 8: for the 256 MiB named in the message, 264 pieces of 1
  // MiB. The piece is deflated once and its bytes repeated, so neither test nor archive holds the
  // value at full length.
  const auto entry = test::repeatedEntry(std::string(zip::kEntryName), head, fill, (kMaxToken >> 20) + 8,
                                         "\"/>\n</HealthData>\n");
  const auto d = ParseExport(write("export.zip", zipArchive({entry})));
  ASSERT_FALSE(d);
  // Column 1 points to where the token begins, not to where the limit was reached: the value has
  // no line break, so that place would be millions of columns along.
  EXPECT_EQ(d.error().message, "decoding XML: line 9, column 1: a single token longer than 256 MiB");
}

// A stopped read ends at its next block, whichever reader has it.
TEST_F(ZipExport, AStoppedReadEndsAtItsNextBlock) {
  std::string records;
  const std::string one = test::rec("BodyMass", "180", "2024-03-01 08:00:00 +0000");
  while (records.size() < (std::size_t{24} << 20)) records += one;  // several blocks of every reader
  const std::string xml = test::doc(records);
  const std::string paths[] = {write("export.xml", xml),
                               write("export.zip", zipArchive({{.name = std::string(zip::kEntryName), .data = xml}}))};
  for (const auto& path : paths)
    for (const auto parse : {&ParseExport, &ParseExportWithExpat}) {
      SCOPED_TRACE(path + (parse == &ParseExport ? ", scanner first" : ", expat alone"));
      // A stop request cannot be withdrawn, so each run needs a source of its own.
      std::stop_source stop;
      // Asks to stop from within the first progress report, when the read is surely under way. The
      // document has to span several blocks, or the read could be over before the request is
      // looked at.
      const auto d = parse(path, [&](std::uint64_t, std::uint64_t) { stop.request_stop(); }, stop.get_token(), Keep{});
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error().message, "stopped");
    }
}

TEST_F(ZipExport, TheClientKeepsNothingFromAFailedLoad) {
  using namespace std::chrono_literals;
  const std::string path = dir.path() + "/export.zip";
  const std::string xml = test::doc(test::rec("BodyMass", "180", "2024-03-01 08:00:00 +0000"));
  // The client's clock reads this variable by reference, so the test moves time forward by
  // changing it and never has to wait.
  TimePoint now = test::at("2024-03-10 08:00:00 +0000");
  auto client = *Client::New(path, 1h, [&] { return now; });
  // Call it after writing the file, as writing sets the time anew. Two writes in quick succession
  // may get the same time on a coarse file system, and the added second keeps them apart.
  const auto bump = [&] {  // a new modification time, as a copy of a new export has
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + 1s);
  };

  // The data is whole and only the recorded CRC is wrong, so the document parses and the fault
  // shows once its bytes have been summed.
  test::writeFile(path, zipArchive({{.name = std::string(zip::kEntryName), .data = xml, .crc = 1}}));
  auto failed = client->GetData();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "parsing export: opening export: CRC mismatch");
  // loads() counts successful loads only, so the failed attempt leaves it at 0.
  EXPECT_EQ(client->loads(), 0u);

  test::writeFile(path, zipArchive({{.name = std::string(zip::kEntryName), .data = xml}}));
  bump();
  auto loaded = client->GetData();
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ((**loaded)[(*loaded)->of(Kind::BodyMass)[0]].value, 180);
  EXPECT_EQ(client->loads(), 1u);

  // A broken copy does not replace what was loaded, nor pass for it later.
  test::writeFile(path, zipArchive({{.name = std::string(zip::kEntryName), .data = xml, .crc = 1}}));
  bump();
  ASSERT_FALSE(client->refresh());
  // The clock has not moved since the good load, so the client still hands out that data although
  // the refresh just failed.
  EXPECT_EQ(*client->GetData(), *loaded);
  // Two hours is past the one hour given to the client, so the next GetData has to go back to the
  // file. It must report the broken archive instead of passing off the old data as current.
  now += 2h;
  ASSERT_FALSE(client->GetData());
  EXPECT_EQ(client->loads(), 1u);
}

}  // namespace
}  // namespace fodrik::applehealth
