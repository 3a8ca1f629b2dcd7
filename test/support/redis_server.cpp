/*
 * Runs redis-server as a child process. Start picks a free port, and Launch spawns the server
 * there and waits until it answers PING. Restart keeps the port, so a URL handed out earlier stays
 * valid. The stored pid links the calls: Stop sets it to -1, after which Pause and Resume do
 * nothing until a new launch.
 */
#include "test/support/redis_server.h"

#include <signal.h>

#include <filesystem>
#include <thread>

#include <hiredis/hiredis.h>

#include "test/support/child_process.h"

namespace korvane::testsupport {

namespace {

bool AnswersPing(int port) {
  timeval timeout{.tv_sec = 1, .tv_usec = 0};
  redisContext* c = redisConnectWithTimeout("127.0.0.1", port, timeout);
  if (c == nullptr) return false;
  bool ok = false;
  if (c->err == 0) {
    auto* reply = static_cast<redisReply*>(redisCommand(c, "PING"));
    // An error reply has another type, so a server that answers with an error is not ready yet.
    ok = reply != nullptr && reply->type == REDIS_REPLY_STATUS && std::string(reply->str) == "PONG";
    if (reply != nullptr) freeReplyObject(reply);
  }
  // A failed connection still returns a context that must be freed; only a null one needs nothing.
  redisFree(c);
  return ok;
}

std::string ServerBinary() {
  for (const char* path : {"/usr/bin/redis-server", "/usr/local/bin/redis-server"}) {
    if (std::filesystem::exists(path)) return path;
  }
  return "";
}

}  // namespace

Result<std::unique_ptr<RedisServer>> RedisServer::Start() {
  if (ServerBinary().empty()) return Fail(errors::New("redis-server is not installed (run scripts/install-deps)"));
  std::unique_ptr<RedisServer> server(new RedisServer());
  server->dir_ = MakeTempDir("korvane-redis-", nullptr);
  if (server->dir_.empty()) return Fail(errors::New("cannot create a temporary folder"));
  if (Error err = LaunchOnFreePort(server->port_, [&] { return server->Launch(); })) return Fail(err);
  return server;
}

Error RedisServer::Launch() {
  // Without daemonizing, the server stays the direct child, so pid_ is the process to watch and
  // signal.
  pid_ = Spawn({ServerBinary(), "--port", std::to_string(port_), "--bind", "127.0.0.1", "--save", "", "--appendonly",
                "no", "--dir", dir_, "--daemonize", "no", "--protected-mode", "no"},
               dir_ + "/server.log", nullptr, SIGKILL);
  return WaitUntilReady(pid_, "redis-server", std::chrono::seconds(30), [&] { return AnswersPing(port_); },
                        dir_ + "/server.log");
}

RedisServer::~RedisServer() {
  Stop();
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

void RedisServer::Stop() {
  // A paused process does not act on SIGTERM, so stopping it would take the full ten seconds and
  // end in SIGKILL.
  StopChild(pid_, SIGTERM, std::chrono::seconds(10));
  pid_ = -1;
}

void RedisServer::Pause() {
  // The check matters because kill with pid -1 signals every process the caller is allowed to
  // signal.
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void RedisServer::Resume() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

Error RedisServer::Restart() {
  Stop();
  return Launch();
}

std::string RedisServer::URL() const { return "redis://127.0.0.1:" + std::to_string(port_) + "/0"; }

}  // namespace korvane::testsupport
