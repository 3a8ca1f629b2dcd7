// Runs the server binary as a child process with a chosen environment, for
// tests of start-up, signals and exit statuses.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvane::e2e {

class ServerProcess {
 public:
  // Starts `binary` with exactly `env` as its environment (nothing inherited;
  // METRICS_ADDR is 127.0.0.1:0 unless `env` names it) and its output
  // captured in a temporary file.
  ServerProcess(const std::string& binary, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  void Signal(int signal_number);
  // The exit status, or nullopt when the process did not exit within timeout
  // (it is then killed). A death by signal gives 128 + the signal.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // Everything written to standard output and standard error so far.
  std::string Output() const;

 private:
  pid_t pid_ = -1;
  std::string output_path_;
  bool reaped_ = false;
};

// True once GET `path` on 127.0.0.1:port answers 200, within timeout.
bool WaitHealthy(int port, std::chrono::milliseconds timeout, const std::string& path = "/health");
// A port that was free a moment ago.
int FreePort();

}  // namespace korvane::e2e
