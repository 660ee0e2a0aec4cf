#pragma once
// Reading an export file into a HealthData: the XML plumbing around the Builder.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "applehealth/health_data.h"
#include "common/error.h"

namespace fodrik::applehealth {

// Told the bytes read so far and the file's size (0 when unknown) after
// every block read; cheap enough to call often.
using ReadProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Streams one export file through a strict XML reader. Only top-level Record
// elements and Me are kept; any failure, a wrong root element included, is
// "decoding XML: ...".
Result<HealthData> ParseExport(const std::string& path, const ReadProgress& progress = {});

// The same over a document in memory.
Result<HealthData> ParseExportText(std::string_view xml);

}  // namespace fodrik::applehealth
