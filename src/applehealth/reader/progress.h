#pragma once
// What a caller hears of a load's progress, however the readers go about it:
// parts read in parallel, a part read again in order, or expat starting again
// from the first byte. Values only grow, stay below the total until the load
// has succeeded, and end at the total exactly.
#include <cstdint>
#include <functional>

namespace fodrik::applehealth {

// Told how far a read has got and the file's size (0 when unknown).
using ReadProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

class ProgressMeter {
 public:
  // `total` 0: the size is unknown, and values are the positions read.
  ProgressMeter(ReadProgress sink, std::uint64_t total);

  // A new pass over the document from its first byte. Its positions are
  // spread over what is left between the value last shown and the total, less
  // `reserve` kept for a pass that may follow; so a reader that starts again
  // moves the value on rather than falling silent until it passes it.
  void pass(std::uint64_t reserve = 0);

  // The current pass has read the document up to `position` bytes from its
  // start. Passed on when it moves the value on.
  void at(std::uint64_t position);

  // The load succeeded: the total is shown (nothing when it is unknown).
  void finish();

  // A ReadProgress feeding at(); valid while the meter is.
  ReadProgress sink();

 private:
  void show(std::uint64_t value);

  ReadProgress out_;
  std::uint64_t total_;
  std::uint64_t shown_ = 0;
  std::uint64_t from_ = 0, end_;  // the range the current pass is shown in
};

}  // namespace fodrik::applehealth
