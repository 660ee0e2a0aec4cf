#include "applehealth/reader/parser.h"

#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "applehealth/reader/zip_entry.h"
#include "common/files.h"

namespace fodrik::applehealth {

namespace {

constexpr int kBlock = 1 << 20;

struct Decoder {
  explicit Decoder(Keep keep) : builder(keep) {}
  XML_Parser parser = nullptr;
  Builder builder;
  int depth = 0;
  bool inWorkout = false;  // the element at depth 2 is a Workout
  std::string error;  // set when a handler stopped the reader

  void stop(std::string message) {
    if (error.empty()) error = std::move(message);
    XML_StopParser(parser, XML_FALSE);
  }
};

bool is(const XML_Char* a, const char* b) { return std::strcmp(a, b) == 0; }

void onRecord(Decoder& d, const XML_Char** atts) {
  std::string_view type, source, unit, start, end, value;
  for (; *atts; atts += 2) {
    const XML_Char* name = atts[0];
    const XML_Char* v = atts[1];
    switch (name[0]) {
      case 't':
        if (is(name, "type")) {
          type = v;
          // Most records are of types no tool reads; stop looking at them early.
          if (!d.builder.wanted(type)) return d.builder.skipped();
        }
        break;
      case 's':
        if (is(name, "sourceName")) source = v;
        else if (is(name, "startDate")) start = v;
        break;
      case 'u':
        if (is(name, "unit")) unit = v;
        break;
      case 'e':
        if (is(name, "endDate")) end = v;
        break;
      case 'v':
        if (is(name, "value")) value = v;
        break;
      default:
        break;
    }
  }
  d.builder.record(type, source, unit, start, end, value);
}

void onWorkout(Decoder& d, const XML_Char** atts) {
  Builder::WorkoutText w;
  for (; *atts; atts += 2) {
    const XML_Char* name = atts[0];
    const std::string_view v = atts[1];
    if (is(name, "workoutActivityType")) w.activity = v;
    else if (is(name, "sourceName")) w.source = v;
    else if (is(name, "startDate")) w.start = v;
    else if (is(name, "endDate")) w.end = v;
    else if (is(name, "duration")) w.duration = v;
    else if (is(name, "durationUnit")) w.durationUnit = v;
    else if (is(name, "totalDistance")) w.totalDistance = v;
    else if (is(name, "totalDistanceUnit")) w.distanceUnit = v;
    else if (is(name, "totalEnergyBurned")) w.totalEnergy = v;
    else if (is(name, "totalEnergyBurnedUnit")) w.energyUnit = v;
  }
  d.builder.AddWorkout(w);
}

void onStatistic(Decoder& d, const XML_Char** atts) {
  Builder::StatisticText s;
  for (; *atts; atts += 2) {
    const XML_Char* name = atts[0];
    const std::string_view v = atts[1];
    if (is(name, "type")) s.type = v;
    else if (is(name, "sum")) s.sum = v;
    else if (is(name, "average")) s.average = v;
    else if (is(name, "minimum")) s.minimum = v;
    else if (is(name, "maximum")) s.maximum = v;
    else if (is(name, "unit")) s.unit = v;
  }
  d.builder.AddStatistic(s);
}

void onMe(Decoder& d, const XML_Char** atts) {
  Me me;
  for (; *atts; atts += 2) {
    if (is(atts[0], "HKCharacteristicTypeIdentifierDateOfBirth")) me.dateOfBirth = atts[1];
    else if (is(atts[0], "HKCharacteristicTypeIdentifierBiologicalSex")) me.biologicalSex = atts[1];
    else if (is(atts[0], "HKCharacteristicTypeIdentifierBloodType")) me.bloodType = atts[1];
    else if (is(atts[0], "HKCharacteristicTypeIdentifierFitzpatrickSkinType")) me.fitzpatrickSkinType = atts[1];
  }
  d.builder.me(std::move(me));
}

void XMLCALL startElement(void* ud, const XML_Char* name, const XML_Char** atts) {
  auto& d = *static_cast<Decoder*>(ud);
  ++d.depth;
  if (d.depth == 2) {
    d.inWorkout = false;
    if (is(name, "Record")) onRecord(d, atts);
    else if (is(name, "Me")) onMe(d, atts);
    else if (d.builder.WantsWorkouts() && is(name, "Workout")) {
      d.inWorkout = true;
      onWorkout(d, atts);
    }
  } else if (d.depth == 3 && d.inWorkout && is(name, "WorkoutStatistics")) {
    onStatistic(d, atts);
  } else if (d.depth == 1 && !is(name, "HealthData")) {
    std::string m = "expected element <HealthData> but have <";
    d.stop(m.append(name).append(">"));
  }
}

void XMLCALL endElement(void* ud, const XML_Char*) { --static_cast<Decoder*>(ud)->depth; }

// Only the predefined entities are allowed: a declared one would otherwise be
// expanded, and an undeclared one would be passed over silently when the
// document names an external subset.
void XMLCALL entityDecl(void* ud, const XML_Char* name, int isParameter, const XML_Char*, int, const XML_Char*,
                        const XML_Char*, const XML_Char*, const XML_Char*) {
  std::string m = "entity declarations are not supported: ";
  static_cast<Decoder*>(ud)->stop(m.append(isParameter ? "%" : "&").append(name).append(";"));
}

void XMLCALL skippedEntity(void* ud, const XML_Char* name, int) {
  std::string m = "undefined entity &";
  static_cast<Decoder*>(ud)->stop(m.append(name).append(";"));
}

using ParserPtr = std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)>;

ParserPtr makeParser(Decoder& d) {
  ParserPtr p(XML_ParserCreate("UTF-8"), &XML_ParserFree);
  if (!p) return p;
  d.parser = p.get();
  XML_SetUserData(p.get(), &d);
  XML_SetElementHandler(p.get(), startElement, endElement);
  XML_SetEntityDeclHandler(p.get(), entityDecl);
  XML_SetSkippedEntityHandler(p.get(), skippedEntity);
  return p;
}

std::unexpected<Error> decodeError(const Decoder& d) {
  const auto line = XML_GetCurrentLineNumber(d.parser);
  const auto column = XML_GetCurrentColumnNumber(d.parser);
  const std::string what = d.error.empty() ? XML_ErrorString(XML_GetErrorCode(d.parser)) : d.error;
  return fail("decoding XML",
              Error{"line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what});
}

std::unexpected<Error> stopped() { return fail("stopped"); }

// Streams a document through expat. `read` fills a buffer as read(2) does
// and gives the failure of a read, already worded; `parsed` hears of each
// block parsed. Stops, with an error, before the next read once `stop` is
// requested.
template <class Read, class Parsed>
Result<HealthData> expatStream(const Read& read, const Parsed& parsed, const std::stop_token& stop, Keep keep) {
  Decoder d(keep);
  auto parser = makeParser(d);
  if (!parser) return fail("decoding XML", Error{"out of memory"});
  // expat parses a token whose end it has not seen again from the token's
  // start with every buffer. A buffer as large as what it holds keeps that
  // linear, and a token longer than the scanner takes ends the read rather
  // than growing without end.
  std::uint64_t fed = 0, tokenAt = 0;  // bytes given to expat; where its unfinished token starts
  for (bool ended = false; !ended;) {
    const std::uint64_t held = fed - tokenAt;
    const auto size = static_cast<std::size_t>(std::min(std::max<std::uint64_t>(held, kBlock), kMaxToken - held));
    auto* buf = static_cast<char*>(XML_GetBuffer(parser.get(), static_cast<int>(size)));
    if (!buf) return decodeError(d);
    std::size_t got = 0;
    while (got < size && !ended) {
      if (stop.stop_requested()) return stopped();
      const Result<std::size_t> n = read(buf + got, size - got);
      if (!n) return std::unexpected(n.error());
      got += *n;
      ended = *n == 0;
    }
    if (XML_ParseBuffer(parser.get(), static_cast<int>(got), ended) != XML_STATUS_OK) return decodeError(d);
    parsed(got);
    fed += got;
    if (const XML_Index at = XML_GetCurrentByteIndex(parser.get()); at >= 0)
      tokenAt = std::max(tokenAt, static_cast<std::uint64_t>(at));
    if (fed - tokenAt >= kMaxToken) {
      d.error = "a single token longer than " + std::to_string(kMaxToken >> 20) + " MiB";
      return decodeError(d);
    }
  }
  return std::move(d.builder).finish();
}

// Reads fd from its current offset with expat, telling `progress` the bytes read.
Result<HealthData> expatFromFd(int fd, const std::string& path, std::uint64_t total, const ReadProgress& progress,
                               const std::stop_token& stop, Keep keep) {
  std::uint64_t done = 0;
  return expatStream(
      [&](char* buf, std::size_t size) -> Result<std::size_t> {
        ssize_t n;
        do n = ::read(fd, buf, size);
        while (n < 0 && errno == EINTR);
        if (n < 0) return fail("decoding XML", files::errnoError("read " + path, errno));
        return static_cast<std::size_t>(n);
      },
      [&](std::size_t n) {
        done += n;
        if (progress) progress(done, total);
      },
      stop, keep);
}

// Only a regular file is read: anything else could block the load (a FIFO
// without a writer) or never end (a device).
Result<files::RegularFile> openExport(const std::string& path) {
  auto f = files::openRegularFile(path);
  if (!f) return fail("opening file", f.error());
#ifdef POSIX_FADV_SEQUENTIAL
  (void)::posix_fadvise(f->fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return f;
}

// The share of the progress range the scanner's pass leaves for expat's,
// should the scanner decline: a decline late in the file still leaves expat
// room to report its way to the total.
constexpr std::uint64_t kExpatShare = 16;

// An export.zip: the entry is read from the archive as it is inflated, never
// whole. Progress counts compressed bytes against the archive's size.
Result<HealthData> parseArchive(const files::RegularFile& f, const ReadProgress& progress, bool scanFirst,
                                const std::stop_token& stop, Keep keep) {
  auto archive = zip::Archive::open(f.fd());
  if (!archive) return fail("opening export", archive.error());
  ProgressMeter meter(progress, f.size());
  const zip::StreamOptions reading{.stop = stop};
  if (scanFirst) {
    meter.pass(f.size() / kExpatShare);
    auto entry = archive->read(meter.sink(), reading);
    if (!entry) return fail("opening export", entry.error());
    auto scanned = ScanExport(**entry, ScanOptions{.stop = stop, .keep = keep});
    if (scanned) {
      meter.finish();
      return std::move(*scanned);
    }
    if (stop.stop_requested()) return stopped();
    // An entry that cannot be read needs no second reader.
    if (const auto& broken = (*entry)->failure()) return fail("opening export", *broken);
    meter.pass();
  }
  auto entry = archive->read(meter.sink(), reading);
  if (!entry) return fail("opening export", entry.error());
  auto& stream = **entry;
  auto d = expatStream(
      [&](char* buf, std::size_t size) -> Result<std::size_t> {
        const long n = stream.read(buf, size);
        if (n < 0) return fail("opening export", *stream.failure());
        return static_cast<std::size_t>(n);
      },
      [](std::size_t) {}, stop, keep);
  if (!d && stop.stop_requested()) return stopped();
  // A damaged stream can read as malformed XML before its CRC is reached; the
  // damage is the better answer.
  if (!d && !stream.failure())
    if (auto end = stream.readToEnd(); !end) return fail("opening export", end.error());
  if (d) meter.finish();
  return d;
}

Result<bool> isArchive(const files::RegularFile& f, const std::string& path) {
  auto zipped = zip::isArchive(f.fd(), path);
  if (!zipped) return fail("opening file", zipped.error());
  return zipped;
}

}  // namespace

Result<HealthData> ParseExportWithExpat(const std::string& path, const ReadProgress& progress,
                                        std::stop_token stop, Keep keep) {
  auto f = openExport(path);
  if (!f) return std::unexpected(f.error());
  auto zipped = isArchive(*f, path);
  if (!zipped) return std::unexpected(zipped.error());
  if (*zipped) return parseArchive(*f, progress, false, stop, keep);
  ProgressMeter meter(progress, f->size());
  auto d = expatFromFd(f->fd(), path, f->size(), meter.sink(), stop, keep);
  if (d) meter.finish();
  return d;
}

Result<HealthData> ParseExport(const std::string& path, const ReadProgress& progress, std::stop_token stop,
                               Keep keep) {
  auto f = openExport(path);
  if (!f) return std::unexpected(f.error());
  auto zipped = isArchive(*f, path);
  if (!zipped) return std::unexpected(zipped.error());
  if (*zipped) return parseArchive(*f, progress, true, stop, keep);
  ProgressMeter meter(progress, f->size());
  auto finished = [&](Result<HealthData> d) {
    if (d) meter.finish();
    return d;
  };
  // A file that says it is empty (as some kernel files do) is read to its
  // end by expat alone.
  if (f->size() == 0) return finished(expatFromFd(f->fd(), path, 0, meter.sink(), stop, keep));
  meter.pass(f->size() / kExpatShare);
  auto scanned = ScanExport(f->fd(), f->size(), ScanOptions{.progress = meter.sink(), .stop = stop, .keep = keep});
  if (scanned) return finished(std::move(*scanned));
  if (stop.stop_requested()) return stopped();
  if (::lseek(f->fd(), 0, SEEK_SET) != 0)
    return fail("decoding XML", files::errnoError("seek " + path, errno));
  // Expat starts again from the first byte: its pass is shown over what is left.
  meter.pass();
  return finished(expatFromFd(f->fd(), path, f->size(), meter.sink(), stop, keep));
}

Result<HealthData> ParseExportTextWithExpat(std::string_view xml, Keep keep) {
  Decoder d(keep);
  auto parser = makeParser(d);
  if (!parser) return fail("decoding XML", Error{"out of memory"});
  // Fed in one go; sizes beyond int are not needed here.
  if (XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE) != XML_STATUS_OK)
    return decodeError(d);
  return std::move(d.builder).finish();
}

Result<HealthData> ParseExportText(std::string_view xml, Keep keep) {
  auto scanned = ScanExportText(xml, ScanOptions{.keep = keep});
  if (scanned) return std::move(*scanned);
  return ParseExportTextWithExpat(xml, keep);
}

}  // namespace fodrik::applehealth
