// A random-mutation fuzz driver for the fast export scanner, with expat as the
// oracle. Inputs grow from the hand-written scanner cases and from runs of
// records cut out of the committed generated exports; documents expat accepts
// join the pool, so mutations reach deeper than one edit from a seed. The
// scanner may decline anything, but what it accepts expat must accept too,
// read into the same document, at whatever block size it reads. Inputs come
// from one seed, so a failure reproduces with the same --seed.
//
//   health_fuzz [--seconds N] [--seed S] [--out DIR]
//   health_fuzz --replay FILE   (a saved input under many readings, verbosely)
//   health_fuzz --reduce FILE   (cuts a saved input down to FILE.min)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "applehealth/reader/parser.h"
#include "applehealth/reader/same_document.h"
#include "applehealth/reader/scanner.h"
#include "applehealth/reader/scanner_cases.h"
#include "fuzz/fuzz_support.h"
#include "support/files.h"

using namespace fodrik::applehealth;

namespace {

using fodrik::applehealth::test::againstExpat;
using fodrik::applehealth::test::named;
using fodrik::applehealth::test::reading;
using fodrik::applehealth::test::TextSource;
using fodrik::fuzz::shown;
using fodrik::testing::readFile;

// Feeds random XML to the fast scanner and to expat and reports every input on which they part.
// main fills a pool from the scanner cases and from export slices, then draws two entries at a
// time, has Gen::mutate blend them, and hands the result to check, which reads it three ways
// against a single expat parse. Disagreements are saved to disk, while well-formed mutants return
// to the pool as parents. replayProblem and reduce work on a saved file instead, with a fixed grid
// of readings in place of random ones, so their answers need no seed.
const std::size_t kDefaultBlock = ScanOptions{}.blockBytes;
// Must stay above the number of seed entries, because main draws a slot from kPoolLimit - seeds,
// an unsigned difference that would wrap round.
constexpr std::size_t kPoolLimit = 4000;
// 256 KiB. Splices join the head of one input to the tail of another, and mutants become parents
// in turn, so without a cap sizes could climb from generation to generation.
constexpr std::size_t kInputLimit = 256 << 10;

// Fragments that start, end or break the constructs the scanner reads.
const std::vector<std::string> kTokens = {"\n <Record ",
                                          "\n <!--",
                                          "\n <![CDATA[",
                                          "\n <x>",
                                          "\n </x>",
                                          "\n <Me/>",
                                          "<",
                                          ">",
                                          "&",
                                          ";",
                                          "&#x0;",
                                          "&#65;",
                                          "&#x1F600;",
                                          "&#xD800;",
                                          "&lt;",
                                          "&amp;",
                                          "&bogus;",
                                          "]]>",
                                          "<!--",
                                          "-->",
                                          "--",
                                          "<![CDATA[",
                                          "<?pi x?>",
                                          "<?xml version=\"1.0\"?>",
                                          "\r\n",
                                          "\r",
                                          "\n",
                                          "\t",
                                          " ",
                                          "\"",
                                          "'",
                                          "=",
                                          "/>",
                                          "</Record>",
                                          "<Record ",
                                          "<Record type=\"HKQuantityTypeIdentifierBodyMass\" value=\"1\"/>",
                                          "<Me ",
                                          "</Me>",
                                          "<Correlation>",
                                          "</Correlation>",
                                          "</HealthData>",
                                          "<HealthData>",
                                          "type=\"HKQuantityTypeIdentifierStepCount\"",
                                          " value=\"2\"",
                                          " sourceName=\"S\"",
                                          " unit=\"u\"",
                                          " startDate=\"2024-03-01 08:00:00 -0800\"",
                                          " HKCharacteristicTypeIdentifierBloodType=\"b\"",
                                          "<!ATTLIST Record value CDATA \"9\">",
                                          "<!ATTLIST Me HKCharacteristicTypeIdentifierDateOfBirth CDATA \"d\">",
                                          "<!ENTITY e \"x\">",
                                          "<!DOCTYPE HealthData [",
                                          "]>",
                                          "SYSTEM \"x.dtd\"",
                                          "\xC3",
                                          "\xC3\xA9",
                                          "\xE2\x80\x99",
                                          "\xED\xA0\x80",
                                          "\xEF\xBF\xBE",
                                          "\xEF\xBB\xBF",
                                          "\xF4\x90\x80\x80",
                                          "\xF0\x9F\x98\x80",
                                          "\x80",
                                          "\xC0\xAF",
                                          std::string(1, '\0'),
                                          "\x01",
                                          "\x7F"};
// Drawn one character at a time to overwrite a byte, which bends the markup without changing the
// length of the input.
const std::string_view kPunctuation = "<>&;\"'=/!?-[]#x: \t\r\n";

// Mutation, slicing and the choice of readings all draw from one generator, so adding, dropping or
// reordering a single draw changes what an old seed produces from that point on.
class Gen : public fodrik::fuzz::Dice {
 public:
  using Dice::Dice;

  // One to four edits, now and then many more; `other` is spliced in.
  std::string mutate(std::string s, const std::string& other) {
    // One input in ten gets 5 to 24 edits, the rest 1 to 4.
    const std::size_t edits = chance(10) ? 5 + below(20) : 1 + below(4);
    for (std::size_t n = 0; n < edits; ++n) {
      // The range includes s.size(), so an edit can append, and the position stays valid for
      // insert, erase and replace even when s is empty.
      const std::size_t at = below(s.size() + 1);
      switch (below(10)) {
        case 0:
          // Flips a single bit, so the byte always changes; the empty check is needed because
          // below(0) gives 0, which is no index into an empty string.
          if (!s.empty()) s[below(s.size())] ^= static_cast<char>(1u << below(8));
          break;
        case 1:
          s.insert(at, 1, static_cast<char>(below(256)));
          break;
        case 2:
          s.erase(at, 1 + below(16));
          break;
        case 3:
          // Truncation discards everything after the cut, so it is held to 30% of this case, or
          // about 3% of all edits.
          if (chance(30)) s.resize(at);
          break;
        case 4:
        case 5:
          s.insert(at, kTokens[below(kTokens.size())]);
          break;
        case 6:
          // Overwrites 0 to 7 bytes with a token; a draw of 0 makes it a plain insertion, and near
          // the end replace stops at the last byte.
          s.replace(at, below(8), kTokens[below(kTokens.size())]);
          break;
        case 7:
          if (!s.empty()) s[below(s.size())] = kPunctuation[below(kPunctuation.size())];
          break;
        case 8:
          if (!s.empty()) {
            const std::size_t from = below(s.size());
            // Repeats 1 to 64 bytes of the input elsewhere in itself, which can double an
            // attribute or a tag. substr makes its copy before insert moves anything.
            s.insert(at, s.substr(from, 1 + below(64)));
          }
          break;
        default:
          // Keeps the first `at` bytes and goes on with a tail of `other` from a random byte:
          // "<Me/>" cut at 3 and "<x>" taken from 2 give "<Me>".
          if (!other.empty()) s = s.substr(0, at) + other.substr(below(other.size()));
      }
      // Trimmed after each edit rather than at the end, so the next edit starts from a string
      // within the cap.
      if (s.size() > kInputLimit) s.resize(kInputLimit);
    }
    return s;
  }
};

// Runs of whole lines of an export, between its own prolog (or a short one)
// and the root's end: mostly well-formed documents of real shape.
std::vector<std::string> exportSlices(const std::string& xml, Gen& gen, std::size_t count) {
  // Each line keeps its newline, so joining lines again gives back the exact bytes of the export.
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < xml.size();) {
    const std::size_t nl = xml.find('\n', at);
    // A last line without a newline ends at the end of the text, which also ends the loop.
    const std::size_t end = nl == std::string::npos ? xml.size() : nl + 1;
    lines.push_back(xml.substr(at, end - at));
    at = end;
  }
  // Becomes the index of the first line after the prolog, which runs through the line holding "<Me
  // ". If there is no such line, the prolog swallows the whole file and the check against `last`
  // below yields no slices.
  std::size_t body = 0;
  std::string prolog;
  while (body < lines.size() && prolog.find("<Me ") == std::string::npos) prolog += lines[body++];
  // Needs at least one line, since with none the subtraction wraps to a huge index; main turns
  // away an empty file before it calls this.
  const std::size_t last = lines.size() - 1;  // the root's end
  // An empty test document cut before its last closing tag, so that the root is still open for the
  // lines appended to it.
  const std::string shortProlog = [] {
    const std::string d = fodrik::applehealth::test::doc("");
    return d.substr(0, d.rfind("</"));
  }();
  std::vector<std::string> out;
  if (body >= last) return out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t from = body + gen.below(last - body);
    const std::size_t to = std::min(last, from + 1 + gen.below(30));
    // 70% get the export's own prolog, and the rest split evenly between a bare root tag and the
    // short prolog.
    std::string s = gen.chance(70) ? prolog : (gen.chance(50) ? "<HealthData>\n" : shortProlog);
    for (std::size_t l = from; l < to; ++l) s += lines[l];
    // Slices begin and end at any line, so an element spread over several lines may lose its start
    // or its end here.
    out.push_back(s + "</HealthData>\n");
  }
  return out;
}

// check adds one to exactly one of accepted, declinedValid and declinedMalformed per input, going
// by its first reading, so the three sum to `inputs`, which main counts.
struct Counts {
  std::uint64_t inputs = 0, accepted = 0, declinedValid = 0, declinedMalformed = 0, failures = 0;
  // Why well-formed inputs went to expat: where the fast path falls short.
  std::map<std::string, std::uint64_t> validReasons;
};

// Empty when the scanner kept its side of the bargain for this input.
std::string check(const std::string& xml, Gen& gen, Counts& counts, bool& valid) {
  // Parts read in parallel start at guessed places, so guesses matter as much as seams.
  const auto first = reading(gen.chance(10) ? kDefaultBlock : 1 + gen.below(4096),
                             gen.chance(40) ? 1 : static_cast<unsigned>(gen.below(9)));
  // Only this reading feeds the counters; the two later ones have to reach the same verdict.
  const auto scanned = ScanExportText(xml, first);
  // Parsed once and used as the judge of all three readings.
  const auto expat = ParseExportTextWithExpat(xml);
  // Set before the first return, so the caller has expat's verdict whatever the outcome.
  valid = expat.has_value();
  if (!scanned) {
    // Declining is no failure in either case. The split shows how often a well-formed document
    // misses the fast path.
    ++(valid ? counts.declinedValid : counts.declinedMalformed);
    if (valid) ++counts.validReasons[scanned.error().reason];
  } else {
    ++counts.accepted;
    if (auto p = againstExpat(scanned, expat); !p.empty()) return "the scanner " + p + " (" + named(first) + ")";
  }
  // Nor may the verdict hang on how the document was read.
  const auto second = reading(1 + gen.below(64), 1 + static_cast<unsigned>(gen.below(8)));
  // Blocks of 1 to 64 bytes put many seams inside tags, entities and multi-byte characters, even
  // in short inputs.
  const auto again = ScanExportText(xml, second);
  if (again.has_value() != scanned.has_value())
    return "the scanner " + std::string(scanned ? "accepts" : "declines") + " (" + named(first) + ") but " +
           (again ? "accepts" : "declines") + " (" + named(second) + ")";
  if (auto p = againstExpat(again, expat); !p.empty()) return "the scanner " + p + " (" + named(second) + ")";
  // Read in order from a source, in rounds of pieces.
  const std::size_t chunk = 1 + gen.below(97);
  // Uses the same options as the second reading, so only the delivery differs: the text arrives in
  // chunks of 1 to 97 bytes.
  TextSource source(xml, chunk);
  const auto streamed = ScanExport(source, second);
  const std::string how = named(second) + ", from a source in chunks of " + std::to_string(chunk);
  if (streamed.has_value() != scanned.has_value())
    return "the scanner " + std::string(scanned ? "accepts" : "declines") + " (" + named(first) + ") but " +
           (streamed ? "accepts" : "declines") + " (" + how + ")";
  if (auto p = againstExpat(streamed, expat); !p.empty()) return "the scanner " + p + " (" + how + ")";
  return "";
}

// Replaying a saved input: every reading of a grid of block sizes and parts.
std::vector<ScanOptions> replayReadings() {
  // 14 block sizes times 8 part counts make 112 readings.
  std::vector<ScanOptions> out;
  for (const std::size_t b : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{7},
                              std::size_t{13}, std::size_t{16}, std::size_t{31}, std::size_t{64}, std::size_t{127},
                              std::size_t{256}, std::size_t{1000}, std::size_t{4096}, kDefaultBlock})
    for (unsigned parts = 1; parts <= 8; ++parts) out.push_back(reading(b, parts));
  return out;
}

// The first way the scanner parts from expat under any replay reading, as
// "kind: detail"; empty when it never does.
std::string replayProblem(const std::string& xml, bool verbose) {
  // Built once and kept, because reduce calls this function for every candidate it tries.
  static const auto readings = replayReadings();
  const auto expat = ParseExportTextWithExpat(xml);
  if (verbose) std::printf("expat: %s\n", expat ? "accepts" : expat.error().message.c_str());
  // The verdict of the reading before this one; it has no value until the first reading is done,
  // so that one has nothing to differ from.
  std::optional<bool> verdict;
  std::string first, lastOutcome;
  for (const auto& r : readings) {
    const auto scanned = ScanExportText(xml, r);
    const std::string outcome =
        scanned ? "accepts"
                : "declines at byte " + std::to_string(scanned.error().offset) + ": " + scanned.error().reason;
    // Runs of readings that end alike print once.
    if (verbose && outcome != lastOutcome) std::printf("%-32s %s\n", named(r).c_str(), outcome.c_str());
    lastOutcome = outcome;
    // A clash with expat takes precedence; only without one is the verdict compared with that of
    // the previous reading.
    std::string problem = againstExpat(scanned, expat);
    if (!problem.empty())
      problem += " (" + named(r) + ")";
    else if (verdict && *verdict != scanned.has_value())
      problem = "verdict depends on the reading: " + named(r);
    verdict = scanned.has_value();
    // Keeps the earliest problem, even though a verbose run goes on through the rest of the grid
    // to print it.
    if (!problem.empty() && first.empty()) first = problem;
    if (!first.empty() && !verbose) break;
  }
  return first;
}

// Drops the detail after the first colon, since the reading named there can change as an input
// shrinks. Text without a colon is kept whole, so an empty problem has an empty kind.
std::string kindOf(const std::string& problem) { return problem.substr(0, problem.find(':')); }

// Cuts a saved input down, chunk by chunk, while the scanner still parts
// from expat the same way; writes FILE.min.
int reduce(const std::string& path) {
  std::string xml = readFile(path);
  const std::string kind = kindOf(replayProblem(xml, false));
  if (kind.empty()) {
    std::printf("no disagreement in %s\n", path.c_str());
    return 1;
  }
  // Passes repeat until one removes nothing, as a late small cut may let a larger chunk go that
  // was needed before.
  for (bool progress = true; progress;) {
    progress = false;
    // Sizes halve down to single bytes, so 10 bytes are tried in chunks of 5, 2 and 1. The lower
    // bound of 1 lets even a one-byte input be tried.
    for (std::size_t chunk = std::max<std::size_t>(1, xml.size() / 2); chunk >= 1; chunk /= 2) {
      for (std::size_t at = 0; at + chunk <= xml.size();) {
        std::string candidate = xml;
        candidate.erase(at, chunk);
        // The kind must match, not just any disagreement, or the cuts could drift to a different
        // problem from the one in the saved file.
        if (kindOf(replayProblem(candidate, false)) == kind) {
          // `at` stays where it is, because the bytes after the cut have moved into its place.
          xml = std::move(candidate);
          progress = true;
        } else {
          at += chunk;
        }
      }
      if (chunk == 1) break;
    }
  }
  // The temporary stream closes at the end of this statement, so the file is complete before
  // anything is printed about it.
  std::ofstream(path + ".min", std::ios::binary) << xml;
  std::printf("%s (%zu bytes): %s\n", (path + ".min").c_str(), xml.size(), shown(xml, 4000).c_str());
  replayProblem(xml, true);
  std::printf("%s\n", replayProblem(xml, false).c_str());
  return 0;
}

}  // namespace

// Exits with 2 for bad arguments or missing test data and with 1 when a fuzz run or a replay finds
// a disagreement. --reduce is the other way round: 0 means it had a disagreement to cut down, 1
// that there was none.
int main(int argc, char** argv) {
  double seconds = 20;
  std::uint64_t seed = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  std::string outDir = "fuzz-failures";
  // --replay and --reduce act as soon as they are met, so later arguments are not read. An option
  // without its value falls through to the usage text.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc)
      seconds = std::atof(argv[++i]);
    else if (a == "--seed" && i + 1 < argc)
      seed = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--out" && i + 1 < argc)
      outDir = argv[++i];
    else if (a == "--replay" && i + 1 < argc) {
      const std::string problem = replayProblem(readFile(argv[++i]), true);
      std::printf("%s\n", problem.empty() ? "no disagreement" : problem.c_str());
      return problem.empty() ? 0 : 1;
    } else if (a == "--reduce" && i + 1 < argc)
      return reduce(argv[++i]);
    else {
      std::fprintf(stderr, "usage: %s [--seconds N] [--seed S] [--out DIR] | --replay FILE | --reduce FILE\n", argv[0]);
      return 2;
    }
  }

  Gen gen(seed);
  std::vector<std::string> pool;
  for (auto& c : fodrik::applehealth::test::scanCases()) pool.push_back(std::move(c.xml));
  for (const char* name : {"small_seed3.xml", "device_run1.xml"}) {
    const std::string xml = readFile(std::string(FODRIK_TEST_DATA_DIR) + "/" + name);
    if (xml.empty()) {
      std::fprintf(stderr, "cannot read %s/%s\n", FODRIK_TEST_DATA_DIR, name);
      return 2;
    }
    for (auto& s : exportSlices(xml, gen, 200)) pool.push_back(std::move(s));
  }
  // Entries below this index are the original seeds; they are never overwritten, so the pool
  // cannot drift away from them entirely.
  const std::size_t seeds = pool.size();

  std::printf("seed %llu, %.0f s, %zu seeds\n", static_cast<unsigned long long>(seed), seconds, seeds);
  // Flushed at once so that the seed is still on record if the scanner crashes the process later.
  std::fflush(stdout);
  Counts counts;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // Tests the clock after the body, so even --seconds 0 tries one input.
  do {
    // Both references point into the pool, and push_back below may move its storage, so neither
    // may be read after that.
    const std::string& base = pool[gen.below(pool.size())];
    const std::string& other = pool[gen.below(pool.size())];
    // One time in twenty the parent goes through unchanged and only the readings are new.
    const std::string input = gen.chance(95) ? gen.mutate(base, other) : base;
    bool valid = false;
    const std::string problem = check(input, gen, counts, valid);
    ++counts.inputs;
    if (!problem.empty()) {
      ++counts.failures;
      std::filesystem::create_directories(outDir);
      // Numbered by input, so the same directory used for another run can have its files
      // overwritten.
      const std::string file = outDir + "/health-" + std::to_string(counts.inputs) + ".xml";
      std::ofstream(file, std::ios::binary) << input;
      std::printf("FAIL %s\n  input (%s): %s\n", problem.c_str(), file.c_str(), shown(input).c_str());
      std::fflush(stdout);
    } else if (valid && input != base) {
      // Well-formed mutants are the best parents: they reach past the first error.
      if (pool.size() < kPoolLimit)
        pool.push_back(input);
      else
        pool[seeds + gen.below(kPoolLimit - seeds)] = input;
    }
  } while (std::chrono::steady_clock::now() < until);

  const auto pct = [&](std::uint64_t n) { return counts.inputs ? 100.0 * double(n) / double(counts.inputs) : 0.0; };
  std::printf(
      "%llu inputs: scanner accepted %llu (%.1f%%), declined %llu well-formed (%.1f%%) and %llu malformed "
      "(%.1f%%); pool %zu; %llu failures\n",
      static_cast<unsigned long long>(counts.inputs), static_cast<unsigned long long>(counts.accepted),
      pct(counts.accepted), static_cast<unsigned long long>(counts.declinedValid), pct(counts.declinedValid),
      static_cast<unsigned long long>(counts.declinedMalformed), pct(counts.declinedMalformed), pool.size(),
      static_cast<unsigned long long>(counts.failures));
  std::vector<std::pair<std::uint64_t, std::string>> reasons;
  for (const auto& [reason, n] : counts.validReasons) reasons.emplace_back(n, reason);
  // Sorting through reverse iterators puts the largest counts first, with ties in reverse order of
  // the reason.
  std::sort(reasons.rbegin(), reasons.rend());
  for (std::size_t k = 0; k < reasons.size() && k < 8; ++k)
    std::printf("  well-formed, declined: %8llu %s\n", static_cast<unsigned long long>(reasons[k].first),
                reasons[k].second.c_str());
  return counts.failures == 0 ? 0 : 1;
}
