// The process's own figures, read from /proc when scraped: resident memory
// (process_resident_memory_bytes) and open file descriptors
// (process_open_fds), under the names every Prometheus client uses for them.
// A figure that cannot be read is left out of the scrape.
#pragma once

#include <cstdint>
#include <optional>

#include "pkg/metrics/registry.h"

namespace korvane::metrics {

std::optional<uint64_t> ResidentBytes();
std::optional<uint64_t> OpenFileDescriptors();

void CollectProcess(Families& out);

}  // namespace korvane::metrics
