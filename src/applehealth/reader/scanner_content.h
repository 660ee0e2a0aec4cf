#pragma once
// The content scanner: everything after the root's start tag, read block by
// block into a Builder. Internal to the scanner.
#include <memory>

#include "applehealth/reader/health_data.h"

namespace fodrik::applehealth::detail {

enum class Step { Done, More, Decline };

// The reader of one stretch of a document's content.
class Content {
 public:
  Content(bool rootClosed, Keep keep);
  Content(Content&&) noexcept;
  ~Content();

  // Scans [p, end): every start and end tag there lies wholly inside or is
  // malformed. Comments and CDATA sections may run on up to `limit`; one
  // that runs past it is left for the next block (More, p at its start)
  // unless `eof`. Decline leaves p where the document stopped being readable.
  Step scan(const char*& p, const char* end, const char* limit, bool eof);

  bool closed() const;
  // Inside the root element and nothing else, as at the root's start.
  bool atTopLevel() const;
  Builder& builder();
  const char* reason() const;
  HealthData finish() &&;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fodrik::applehealth::detail
