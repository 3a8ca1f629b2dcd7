/*
 * Reads two figures about the running process from Linux's /proc and writes each as a gauge. Both
 * readers return nullopt on failure, and CollectProcess then skips that family alone.
 */
#include "pkg/metrics/process_metrics.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>

namespace korvane::metrics {

std::optional<uint64_t> ResidentBytes() {
  // The "e" flag opens the file close-on-exec, so a child started meanwhile does not inherit it.
  std::FILE* f = std::fopen("/proc/self/statm", "re");
  if (f == nullptr) return std::nullopt;
  unsigned long long size = 0;
  unsigned long long resident = 0;
  const int read = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  if (read != 2) return std::nullopt;
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return std::nullopt;
  // statm counts pages, not bytes: 2,560 resident pages of 4,096 bytes make 10,485,760.
  return static_cast<uint64_t>(resident) * static_cast<uint64_t>(page);
}

std::optional<uint64_t> OpenFileDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  uint64_t count = 0;
  while (const dirent* entry = readdir(dir)) {
    // Leaves out "." and "..", which are directory entries but not descriptors.
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  // The descriptor of the listing itself is not the process's.
  return count > 0 ? count - 1 : 0;
}

void CollectProcess(Families& out) {
  using prometheus::MetricType;
  // Tests whether a value is present, not whether it is non-zero.
  if (std::optional<uint64_t> rss = ResidentBytes()) {
    Families::AddValue(out.Add("process_resident_memory_bytes", "Resident memory of this process in bytes.",
                               MetricType::Gauge),
                       {}, static_cast<double>(*rss));
  }
  if (std::optional<uint64_t> fds = OpenFileDescriptors()) {
    Families::AddValue(out.Add("process_open_fds", "Open file descriptors of this process.", MetricType::Gauge), {},
                       static_cast<double>(*fds));
  }
}

}  // namespace korvane::metrics
