/*
 * Runs PostgreSQL as a child process for tests. Start finds the binaries, makes sure an initdb
 * template exists, copies it into a new folder and launches the server on a free port. Launch
 * works from the folder and port stored in the object, so Restart can call it again after Stop and
 * find the same data. The template is shared between test processes and built under a file lock,
 * while each copy belongs to one object.
 */
#include "test/support/postgres_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <libpq-fe.h>

#include "test/support/child_process.h"

namespace korvane::testsupport {

namespace fs = std::filesystem;

namespace {

// The newest PostgreSQL installed the Debian way (/usr/lib/postgresql/<n>/bin).
std::string BinDir() {
  std::string best;
  int best_version = -1;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    // Versions compare as numbers, so 15 beats 9, which a text comparison would get wrong. A
    // missing parent folder only sets ec, and the result stays empty.
    int version = std::atoi(entry.path().filename().c_str());
    if (version > best_version && fs::exists(entry.path() / "bin" / "postgres")) {
      best_version = version;
      best = (entry.path() / "bin").string();
    }
  }
  return best;
}

// initdb once per machine and version; copying the result is much faster.
Result<std::string> TemplateDir(const std::string& bin) {
  // For /usr/lib/postgresql/15/bin this gives "15", and the template becomes
  // korvane-pg-template-15.
  std::string version = fs::path(bin).parent_path().filename().string();
  fs::path dir = fs::temp_directory_path() / ("korvane-pg-template-" + version);
  std::string lock_path = dir.string() + ".lock";
  int lock = open(lock_path.c_str(), O_RDWR | O_CREAT, 0644);
  if (lock < 0) return Fail(errors::New("cannot open the template lock"));
  // Blocks while another test process builds the template; when the lock is free, the marker check
  // below finds the finished one and skips initdb.
  flock(lock, LOCK_EX);
  Error err;
  if (!fs::exists(dir / ".complete")) {
    std::error_code ec;
    // A folder without the marker is left from an unfinished build and would get in the way of the
    // rename.
    fs::remove_all(dir, ec);
    // initdb refuses to run as root, so it works in a folder owned by the postgres account. The
    // rename then moves finished data into place within the same temporary folder.
    std::string parent = MakeTempDir("korvane-pg-initdb-", kPostgresAccount);
    std::string data = parent + "/data";
    std::string log = parent + "/initdb.log";
    auto status = RunToEnd({bin + "/initdb", "-D", data, "-U", "postgres", "--auth=trust", "-E", "UTF8",
                            "--locale=C", "--no-sync"},
                           log, kPostgresAccount);
    // An empty optional also differs from 0, so a command that could not run counts as failed.
    if (status != 0) {
      err = errors::New("initdb failed: " + ReadText(log));
    } else {
      fs::rename(data, dir, ec);
      if (ec) err = errors::New("cannot keep the initdb template: " + ec.message());
      std::ofstream(dir / ".complete") << "ok\n";
    }
    fs::remove_all(parent, ec);
  }
  flock(lock, LOCK_UN);
  close(lock);
  if (err) return Fail(err);
  return dir.string();
}

bool Accepting(int port) {
  std::string conninfo = "host=127.0.0.1 port=" + std::to_string(port) + " user=postgres dbname=postgres connect_timeout=2";
  // PQping needs no successful login. A server that is still starting up rejects connections,
  // which is a different result and means not ready.
  return PQping(conninfo.c_str()) == PQPING_OK;
}

}  // namespace

Result<std::unique_ptr<PostgresServer>> PostgresServer::Start() {
  std::string bin = BinDir();
  if (bin.empty()) return Fail(errors::New("PostgreSQL is not installed (run scripts/install-deps)"));
  Result<std::string> tmpl = TemplateDir(bin);
  if (!tmpl) return Fail(tmpl.error());

  // From here on an early return destroys the object, which stops a launched server and removes
  // its folder.
  std::unique_ptr<PostgresServer> server(new PostgresServer());
  server->dir_ = MakeTempDir("korvane-pg-", kPostgresAccount);
  if (server->dir_.empty()) return Fail(errors::New("cannot create a temporary folder"));
  // Copying under the postgres account makes that account the owner of the files, as the server
  // demands of its data directory; -a keeps the strict permissions.
  auto copied = RunToEnd({"/bin/cp", "-a", *tmpl, server->dir_ + "/data"}, server->dir_ + "/copy.log", kPostgresAccount);
  if (copied != 0) return Fail(errors::New("cannot copy the PostgreSQL template"));
  if (Error err = LaunchOnFreePort(server->port_, [&] { return server->Launch(); })) return Fail(err);
  return server;
}

Error PostgresServer::Launch() {
  std::string bin = BinDir();
  // SIGQUIT makes the main process end its session processes at once, which SIGKILL would give it
  // no chance to do. The -k option puts the Unix socket into the server's own folder.
  pid_ = Spawn({bin + "/postgres", "-D", dir_ + "/data", "-p", std::to_string(port_), "-k", dir_, "-c",
                "listen_addresses=127.0.0.1", "-c", "fsync=off", "-c", "synchronous_commit=off", "-c",
                "full_page_writes=off", "-c", "max_connections=200", "-c", "shared_buffers=16MB"},
               dir_ + "/server.log", kPostgresAccount, SIGQUIT);
  return WaitUntilReady(pid_, "postgres", std::chrono::seconds(60), [&] { return Accepting(port_); },
                        dir_ + "/server.log");
}

PostgresServer::~PostgresServer() {
  Stop();
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

void PostgresServer::Stop() {
  // SIGINT is the fast shutdown: sessions end, the data stays consistent.
  StopChild(pid_, SIGINT, std::chrono::seconds(30));
  // Makes a second Stop harmless, such as the one in the destructor.
  pid_ = -1;
}

Error PostgresServer::Restart() {
  Stop();
  return Launch();
}

std::string PostgresServer::URL(std::string_view name) const {
  return "postgres://postgres@127.0.0.1:" + std::to_string(port_) + "/" + std::string(name) + "?sslmode=disable";
}

Result<std::string> PostgresServer::NewDatabase() {
  // The process id keeps names of different test processes apart and the counter those within one
  // server: process 4242 gets korvane_test_4242_1, then korvane_test_4242_2.
  std::string name = "korvane_test_" + std::to_string(getpid()) + "_" + std::to_string(++databases_);
  std::string conninfo = "host=127.0.0.1 port=" + std::to_string(port_) + " user=postgres dbname=postgres";
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    // The text belongs to the connection, so it is copied before PQfinish, which is needed even
    // after a failed connect.
    std::string message = PQerrorMessage(conn);
    PQfinish(conn);
    return Fail(errors::New("connect: " + message));
  }
  PGresult* result = PQexec(conn, ("CREATE DATABASE " + name).c_str());
  bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
  std::string message = PQerrorMessage(conn);
  PQclear(result);
  PQfinish(conn);
  if (!ok) return Fail(errors::New("create database: " + message));
  return URL(name);
}

std::string PostgresServer::Log() const { return ReadText(dir_ + "/server.log"); }

}  // namespace korvane::testsupport
