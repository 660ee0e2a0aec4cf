/*
 * Drives expat over the start of a document up to the end of its root's start tag, then halts it.
 * The handlers share one State: prologStart records where the tag ends, and the others call stop
 * with a reason when a declaration could alter how the content is read. Chunks are fed in order
 * until feed returns false; found and unusual then tell what ended it.
 */
#include "applehealth/reader/scanner_prolog.h"

#include <expat.h>

#include <cstring>

namespace fodrik::applehealth::detail {

namespace {

using State = PrologReader::State;

void XMLCALL prologStart(void* ud, const XML_Char* name, const XML_Char**) {
  auto& pr = *static_cast<State*>(ud);
  if (std::strcmp(name, "HealthData") != 0) return pr.stop("wrong root element");
  // Offset of the tag's first byte plus its length: a 24-byte tag at offset 600 gives 624.
  pr.rootEnd = static_cast<std::uint64_t>(XML_GetCurrentByteIndex(pr.parser)) +
               static_cast<std::uint64_t>(XML_GetCurrentByteCount(pr.parser));
  pr.found = true;
  // Stopping makes XML_Parse report an error, so feed returns false on success too; found tells
  // the cases apart.
  XML_StopParser(pr.parser, XML_FALSE);
}

void XMLCALL prologDoctype(void* ud, const XML_Char*, const XML_Char* sysid, const XML_Char* pubid, int) {
  if (sysid || pubid) static_cast<State*>(ud)->stop("external document type");
}

// Declared defaults and tokenised types change the attributes expat reports.
void XMLCALL prologAttlist(void* ud, const XML_Char* element, const XML_Char*, const XML_Char* type,
                           const XML_Char* dflt, int) {
  const bool read = std::strcmp(element, "Record") == 0 || std::strcmp(element, "Me") == 0;
  if (read && (dflt || std::strcmp(type, "CDATA") != 0)) static_cast<State*>(ud)->stop("attribute declaration");
}

void XMLCALL prologEntity(void* ud, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                          const XML_Char*, const XML_Char*) {
  static_cast<State*>(ud)->stop("entity declaration");
}

void XMLCALL prologSkipped(void* ud, const XML_Char*, int) { static_cast<State*>(ud)->stop("skipped entity"); }

// Parameter entity references: undefined entities in the content are then
// not errors to expat.
int XMLCALL prologNotStandalone(void* ud) {
  static_cast<State*>(ud)->stop("not standalone");
  // OK keeps expat from raising an error of its own; the stop above already ends the parse.
  return XML_STATUS_OK;
}

}  // namespace

void PrologReader::State::stop(const char* why) {
  // Expat may still call some handlers after it is stopped, so the first reason is the one kept.
  if (!unusual) unusual = why;
  XML_StopParser(parser, XML_FALSE);
}

PrologReader::PrologReader() {
  state_.parser = XML_ParserCreate("UTF-8");
  if (!state_.parser) return;
  XML_SetUserData(state_.parser, &state_);
  XML_SetStartElementHandler(state_.parser, prologStart);
  XML_SetStartDoctypeDeclHandler(state_.parser, prologDoctype);
  XML_SetAttlistDeclHandler(state_.parser, prologAttlist);
  XML_SetEntityDeclHandler(state_.parser, prologEntity);
  XML_SetSkippedEntityHandler(state_.parser, prologSkipped);
  XML_SetNotStandaloneHandler(state_.parser, prologNotStandalone);
}

PrologReader::~PrologReader() {
  if (state_.parser) XML_ParserFree(state_.parser);
}

bool PrologReader::feed(const char* bytes, std::size_t n, bool final) {
  return XML_Parse(state_.parser, bytes, static_cast<int>(n), final) == XML_STATUS_OK;
}

}  // namespace fodrik::applehealth::detail
