#pragma once
// The prolog (XML declaration, document type declaration with its internal
// subset, comments and processing instructions before the root) is read by
// expat itself, up to the end of the root's start tag. What the prolog may
// change about the rest of the document is checked here: anything that would
// make expat read the content differently from the scanner leaves the whole
// document to expat. Internal to the scanner.
#include <cstddef>
#include <cstdint>

// Expat's parser, as its header declares it; only scanner_prolog.cpp sees
// the rest of expat.
struct XML_ParserStruct;

namespace fodrik::applehealth::detail {

class PrologReader {
 public:
  PrologReader();
  ~PrologReader();
  PrologReader(const PrologReader&) = delete;
  PrologReader& operator=(const PrologReader&) = delete;

  // False when expat could not make a parser.
  bool created() const { return state_.parser != nullptr; }
  // Hands expat the next bytes of the document; false when expat stopped on
  // an error or was stopped.
  bool feed(const char* bytes, std::size_t n, bool final);
  // The root's start tag has been read, and ends at rootEnd().
  bool found() const { return state_.found; }
  std::uint64_t rootEnd() const { return state_.rootEnd; }
  // Why the document is left to expat, or null.
  const char* unusual() const { return state_.unusual; }

  // What expat's handlers record.
  struct State {
    XML_ParserStruct* parser = nullptr;
    std::uint64_t rootEnd = 0;  // offset just past the root's start tag
    bool found = false;
    const char* unusual = nullptr;

    void stop(const char* why);
  };

 private:
  State state_;
};

}  // namespace fodrik::applehealth::detail
