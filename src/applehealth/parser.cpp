#include "applehealth/parser.h"

#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/files.h"

namespace fodrik::applehealth {

namespace {

constexpr int kBlock = 1 << 20;

struct Decoder {
  XML_Parser parser = nullptr;
  Builder builder;
  int depth = 0;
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
    if (is(name, "Record")) onRecord(d, atts);
    else if (is(name, "Me")) onMe(d, atts);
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

// Reads fd from its current offset with expat, telling `progress` the bytes read.
Result<HealthData> expatFromFd(int fd, const std::string& path, std::uint64_t total, const ReadProgress& progress) {
  Decoder d;
  auto parser = makeParser(d);
  if (!parser) return fail("decoding XML", Error{"out of memory"});
  std::uint64_t done = 0;
  for (;;) {
    void* buf = XML_GetBuffer(parser.get(), kBlock);
    if (!buf) return decodeError(d);
    ssize_t n;
    do n = ::read(fd, buf, kBlock);
    while (n < 0 && errno == EINTR);
    if (n < 0) return fail("decoding XML", files::errnoError("read " + path, errno));
    done += static_cast<std::uint64_t>(n);
    if (XML_ParseBuffer(parser.get(), static_cast<int>(n), n == 0) != XML_STATUS_OK) return decodeError(d);
    if (progress) progress(done, total);
    if (n == 0) break;
  }
  return std::move(d.builder).finish();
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

}  // namespace

Result<HealthData> ParseExportWithExpat(const std::string& path, const ReadProgress& progress) {
  auto f = openExport(path);
  if (!f) return std::unexpected(f.error());
  ProgressMeter meter(progress, f->size());
  auto d = expatFromFd(f->fd(), path, f->size(), meter.sink());
  if (d) meter.finish();
  return d;
}

Result<HealthData> ParseExport(const std::string& path, const ReadProgress& progress) {
  auto f = openExport(path);
  if (!f) return std::unexpected(f.error());
  ProgressMeter meter(progress, f->size());
  auto finished = [&](Result<HealthData> d) {
    if (d) meter.finish();
    return d;
  };
  // A file that says it is empty (as some kernel files do) is read to its
  // end by expat alone.
  if (f->size() == 0) return finished(expatFromFd(f->fd(), path, 0, meter.sink()));
  meter.pass(f->size() / kExpatShare);
  auto scanned = ScanExport(f->fd(), f->size(), ScanOptions{.progress = meter.sink()});
  if (scanned) return finished(std::move(*scanned));
  if (::lseek(f->fd(), 0, SEEK_SET) != 0)
    return fail("decoding XML", files::errnoError("seek " + path, errno));
  // Expat starts again from the first byte: its pass is shown over what is left.
  meter.pass();
  return finished(expatFromFd(f->fd(), path, f->size(), meter.sink()));
}

Result<HealthData> ParseExportTextWithExpat(std::string_view xml) {
  Decoder d;
  auto parser = makeParser(d);
  if (!parser) return fail("decoding XML", Error{"out of memory"});
  // Fed in one go; sizes beyond int are not needed here.
  if (XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE) != XML_STATUS_OK)
    return decodeError(d);
  return std::move(d.builder).finish();
}

Result<HealthData> ParseExportText(std::string_view xml) {
  auto scanned = ScanExportText(xml);
  if (scanned) return std::move(*scanned);
  return ParseExportTextWithExpat(xml);
}

}  // namespace fodrik::applehealth
