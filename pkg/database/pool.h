// Pool: a bounded set of PostgreSQL connections shared by every request and
// worker thread, over libpqxx.
//
// A caller borrows one connection for the length of a Run call; statements
// outside an explicit transaction commit one by one. At most max_open
// connections exist at once; a caller that finds none free waits at most
// max_wait (or its context's deadline, when sooner) and then gets
// ErrPoolExhausted, which answers 503; a database that cannot be reached
// gives ErrUnavailable (also 503). Connections are replaced by
// themselves: one whose server went away (found dead when taken from the
// idle set, or broken during a statement), one past its lifetime and one idle
// for too long is closed and a fresh one opened on the next demand, so a
// database that comes back is used again without a restart.
//
//   Result<std::shared_ptr<Pool>> pool = Connect(ctx, url, {});
//   Error err = (*pool)->Run(ctx, [&](pqxx::connection_base& c) {
//     pqxx::nontransaction tx(c);
//     tx.exec_params("DELETE FROM sessions WHERE id = $1", id);
//   });
//
// Thread-safe. The pool must outlive its Run calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"

namespace pqxx {
class connection_base;
}

namespace korvane::database {

struct Options {
  int max_open_conns = 0;                           // 25 when 0 or less
  int max_idle_conns = 0;                           // 5 when 0 or less
  std::chrono::nanoseconds conn_max_lifetime{0};    // 5 minutes when 0 or less
  std::chrono::nanoseconds conn_max_idle_time{0};   // no limit when 0 or less
  std::chrono::milliseconds max_wait{0};            // for a free connection; 5 seconds when 0 or less
  std::chrono::seconds connect_timeout{0};          // per new connection; 5 seconds when 0 or less
  // Called with each failure to reach the database (ErrUnavailable), from
  // the failing caller's thread; must not block (a rate-limited log line).
  std::function<void(const Error&)> on_unavailable{};
};

inline constexpr int kDefaultMaxOpenConns = 25;
inline constexpr int kDefaultMaxIdleConns = 5;
inline constexpr std::chrono::minutes kDefaultConnMaxLifetime{5};
inline constexpr std::chrono::seconds kDefaultMaxWait{5};
inline constexpr std::chrono::seconds kDefaultConnectTimeout{5};

struct PoolStats {
  int open = 0;    // connections that exist, idle or borrowed
  int idle = 0;
  int max_open = 0;
  uint64_t waits = 0;      // since the start: callers that found no free connection and waited
  uint64_t exhausted = 0;  // since the start: waits that ended in ErrPoolExhausted
};

class Pool {
 public:
  // The connection work of one Run call. It may throw what libpqxx throws.
  using Work = std::function<void(pqxx::connection_base&)>;

  Pool(std::string url, Options options);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Runs `work` on a connection borrowed for the call. An exception it
  // throws becomes the returned Error (with the SQLSTATE, see errors.h); a
  // connection that broke is closed instead of being returned to the pool.
  Error Run(const Context& ctx, const Work& work);

  // One round trip ("SELECT 1").
  Error Ping(const Context& ctx);

  // Closes the idle connections and refuses new work; borrowed connections
  // are closed when returned. Safe to call more than once.
  void Close();

  // The URL with its password masked; the raw URL never leaves the pool.
  const std::string& URL() const { return masked_url_; }
  const Options& options() const { return options_; }
  PoolStats Stats() const;

 private:
  struct State;
  struct Conn;

  Result<std::unique_ptr<Conn>> Acquire(const Context& ctx);
  void Release(std::unique_ptr<Conn> conn, bool broken);
  Result<std::unique_ptr<Conn>> Open();
  // `cause` as a failure to reach the database (see on_unavailable).
  Error Unavailable(Error cause) const;

  std::string conninfo_;
  std::string masked_url_;
  Options options_;
  std::unique_ptr<State> state_;
};

// Opens a pool and checks that the database answers. Options set to zero
// take the defaults above. Fails with "database URL is required",
// "failed to connect to database: ..." or "failed to ping database: ...".
Result<std::shared_ptr<Pool>> Connect(const Context& ctx, std::string_view url, Options options);

}  // namespace korvane::database
