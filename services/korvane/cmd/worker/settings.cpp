/*
 * Builds the worker's settings by laying configured values over the defaults in WorkerSettings,
 * and derives the name a worker process goes by. A value outside its accepted range leaves the
 * default in place without an error.
 */
#include "services/korvane/cmd/worker/settings.h"

#include <unistd.h>

#include <fmt/format.h>

namespace korvane::cmd {

namespace {

// duration_cast truncates toward zero, so a duration under 1 ms counts as unset and leaves `out`
// alone.
void ReadDuration(const config::Layer& layer, std::string_view key, std::chrono::milliseconds& out) {
  const auto value = std::chrono::duration_cast<std::chrono::milliseconds>(layer.GetDuration(key));
  if (value.count() > 0) out = value;
}

}  // namespace

WorkerSettings LoadWorkerSettings(const config::Layer& layer) {
  WorkerSettings s;
  if (int n = layer.GetInt("WORKER_CONCURRENCY"); n > 0) s.concurrency = static_cast<size_t>(n);
  ReadDuration(layer, "WORKER_HEARTBEAT", s.heartbeat);
  ReadDuration(layer, "WORKER_STALE_AFTER", s.stale_after);
  ReadDuration(layer, "WORKER_SHUTDOWN_GRACE", s.shutdown_grace);
  ReadDuration(layer, "WORKER_POLL_INTERVAL", s.poll_interval);
  if (std::string host = layer.GetString("WORKER_HEALTH_HOST"); !host.empty()) s.health_host = host;
  // Ports 1 to 65535 are accepted; 65536 keeps 8002.
  if (int port = layer.GetInt("WORKER_HEALTH_PORT"); port > 0 && port < 65536) s.health_port = port;
  return s;
}

std::string HostName() {
  char host[256] = {};
  // The zeroed last byte stays outside the call's reach, so even a cut-off name ends in a
  // terminator.
  if (::gethostname(host, sizeof(host) - 1) != 0) host[0] = '\0';
  return host[0] != '\0' ? host : "worker";
}

std::string WorkerID() { return fmt::format("{}-{}", HostName(), ::getpid()); }

}  // namespace korvane::cmd
