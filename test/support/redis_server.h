// A throwaway Redis server for tests: a free port on the loopback address, a
// temporary folder, no persistence. Stopped and removed on destruction; a
// test process that dies takes it along.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "pkg/errors/error.h"

namespace korvane::testsupport {

class RedisServer {
 public:
  static Result<std::unique_ptr<RedisServer>> Start();
  ~RedisServer();
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  int port() const { return port_; }
  // "redis://127.0.0.1:<port>/0"
  std::string URL() const;

  // Stops the server; clients lose their connections.
  void Stop();
  // Starts it again on the same port.
  Error Restart();
  // Freezes the server (SIGSTOP): connections stay open, nothing answers,
  // until Resume (SIGCONT). Stop and destruction need it resumed.
  void Pause();
  void Resume();

 private:
  RedisServer() = default;
  Error Launch();

  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace korvane::testsupport
