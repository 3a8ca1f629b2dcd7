// A throwaway PostgreSQL server for tests: its own data directory in a
// temporary folder, a free port on the loopback address, no password (trust
// authentication), durability switched off for speed. When the tests run as
// root it runs under the postgres account. Stopped and removed on
// destruction; a test process that dies takes it along.
//
// The first server on a machine runs initdb once into a template directory
// under the temporary folder; later servers copy the template.
//
//   auto pg = testsupport::PostgresServer::Start();
//   ASSERT_TRUE(pg) << pg.error().message();
//   std::string url = *(*pg)->NewDatabase();
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace korvane::testsupport {

class PostgresServer {
 public:
  static Result<std::unique_ptr<PostgresServer>> Start();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  int port() const { return port_; }
  // The URL of database `name` on this server.
  std::string URL(std::string_view name) const;
  // Creates a new empty database and returns its URL.
  Result<std::string> NewDatabase();

  // Shuts the server down (fast mode: sessions are ended) and keeps its data.
  void Stop();
  // Starts it again on the same port with the same data.
  Error Restart();
  // The server's log so far.
  std::string Log() const;

 private:
  PostgresServer() = default;
  Error Launch();

  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  int databases_ = 0;
};

}  // namespace korvane::testsupport
