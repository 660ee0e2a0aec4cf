#pragma once
// Reading an export file into a HealthData: the XML plumbing around the Builder.
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "applehealth/reader/health_data.h"
#include "applehealth/reader/scanner.h"
#include "common/error.h"

namespace fodrik::applehealth {

// Raise whenever a change to reading makes the same export give other
// records: snapshots made by another reader are then not used.
inline constexpr std::uint64_t kReaderVersion = 1;

// Streams one export file through a strict XML reader. Only top-level Record
// elements and Me are kept, with the Workout elements and their
// WorkoutStatistics when `keep` asks for them; any failure, a wrong root element included, is
// "decoding XML: ...". The fast scanner reads what it can; expat reads the
// rest and gives every verdict of malformed input. Only a regular file is
// read ("opening file: <path> is not a regular file" for anything else), so
// a FIFO cannot hold the load up. `progress` hears values that only grow and
// end at the file's size when the load succeeds (see ProgressMeter). A token
// longer than kMaxToken is refused ("decoding XML: line L, column C: a single
// token longer than 256 MiB"). Once `stop` is requested the read ends at
// its next block with the error "stopped".
Result<HealthData> ParseExport(const std::string& path, const ReadProgress& progress = {},
                               std::stop_token stop = {}, Keep keep = {});

// The same over a document in memory.
Result<HealthData> ParseExportText(std::string_view xml, Keep keep = {});

// The reference reader alone: expat over the whole document.
Result<HealthData> ParseExportWithExpat(const std::string& path, const ReadProgress& progress = {},
                                        std::stop_token stop = {}, Keep keep = {});
Result<HealthData> ParseExportTextWithExpat(std::string_view xml, Keep keep = {});

}  // namespace fodrik::applehealth
