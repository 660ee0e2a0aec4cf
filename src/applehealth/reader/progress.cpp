/*
 * Maps byte positions from successive passes onto one rising value: pass() sets the range, at()
 * scales into it, and show() drops whatever would not raise it.
 */
#include "applehealth/reader/progress.h"

#include <algorithm>
#include <utility>

namespace fodrik::applehealth {

namespace {
// Wide enough for a span times a position, exactly.
__extension__ typedef unsigned __int128 Wide;
}  // namespace

ProgressMeter::ProgressMeter(ReadProgress sink, std::uint64_t total)
    : out_(std::move(sink)), total_(total), end_(total) {}

// Both clamps prevent unsigned wraparound: here when reserve exceeds the total, and in at() when
// it subtracts from_ from end_.
void ProgressMeter::pass(std::uint64_t reserve) {
  from_ = shown_;
  end_ = std::max(from_, total_ - std::min(reserve, total_));
}

// With total 1600 and a first pass reserving 100, position 800 shows 750; after a plain pass(),
// 800 shows 750 + 850 / 2 = 1175.
void ProgressMeter::at(std::uint64_t position) {
  if (total_ == 0) return show(position);
  std::uint64_t value = end_;
  if (position < total_) value = from_ + static_cast<std::uint64_t>(Wide{end_ - from_} * position / total_);
  // The total itself is kept for finish().
  show(std::min(value, total_ - 1));
}

void ProgressMeter::finish() {
  if (total_ != 0) show(total_);
}

ReadProgress ProgressMeter::sink() {
  return [this](std::uint64_t done, std::uint64_t) { at(done); };
}

void ProgressMeter::show(std::uint64_t value) {
  if (value <= shown_) return;
  shown_ = value;
  if (out_) out_(value, total_);
}

}  // namespace fodrik::applehealth
