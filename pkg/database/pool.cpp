#include "pkg/database/pool.h"

#include <poll.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <pqxx/connection>
#include <pqxx/except>
#include <pqxx/nontransaction>

#include "pkg/database/errors.h"
#include "pkg/database/masked_url.h"

namespace korvane::database {

namespace {

using SteadyClock = std::chrono::steady_clock;

Options WithDefaults(Options o) {
  if (o.max_open_conns <= 0) o.max_open_conns = kDefaultMaxOpenConns;
  if (o.max_idle_conns <= 0) o.max_idle_conns = kDefaultMaxIdleConns;
  if (o.conn_max_lifetime <= std::chrono::nanoseconds::zero()) o.conn_max_lifetime = kDefaultConnMaxLifetime;
  if (o.conn_max_idle_time < std::chrono::nanoseconds::zero()) o.conn_max_idle_time = {};
  if (o.max_wait <= std::chrono::milliseconds::zero()) o.max_wait = kDefaultMaxWait;
  if (o.connect_timeout <= std::chrono::seconds::zero()) o.connect_timeout = kDefaultConnectTimeout;
  o.max_idle_conns = std::min(o.max_idle_conns, o.max_open_conns);
  return o;
}

// A connection attempt against a server that does not answer must end: add
// libpq's connect_timeout unless the URL sets its own.
std::string WithConnectTimeout(std::string url, std::chrono::seconds timeout) {
  if (url.find("connect_timeout") != std::string::npos) return url;
  std::string setting = "connect_timeout=" + std::to_string(timeout.count());
  if (url.find("://") != std::string::npos) {
    url += url.find('?') == std::string::npos ? "?" : "&";
    url += setting;
  } else {
    url += " " + setting;
  }
  return url;
}

}  // namespace

struct Pool::Conn {
  std::unique_ptr<pqxx::connection> connection;
  SteadyClock::time_point created;
  SteadyClock::time_point idle_since;
};

struct Pool::State {
  mutable std::mutex mu;
  std::condition_variable freed;
  std::vector<std::unique_ptr<Conn>> idle;  // most recently returned last
  int open = 0;
  bool closed = false;
  uint64_t waits = 0;      // callers that found no free connection and waited
  uint64_t exhausted = 0;  // of those, the ones that gave up (ErrPoolExhausted)
};

Pool::Pool(std::string url, Options options)
    : masked_url_(MaskURL(url)), options_(WithDefaults(options)), state_(std::make_unique<State>()) {
  conninfo_ = WithConnectTimeout(std::move(url), options_.connect_timeout);
}

Pool::~Pool() { Close(); }

void Pool::Close() {
  std::vector<std::unique_ptr<Conn>> closing;
  {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
    state_->open -= static_cast<int>(state_->idle.size());
    closing.swap(state_->idle);
  }
  state_->freed.notify_all();
}

PoolStats Pool::Stats() const {
  std::lock_guard lock(state_->mu);
  return PoolStats{.open = state_->open,
                   .idle = static_cast<int>(state_->idle.size()),
                   .max_open = options_.max_open_conns,
                   .waits = state_->waits,
                   .exhausted = state_->exhausted};
}

Error Pool::Unavailable(Error cause) const {
  Error err(fmt::format("database unavailable: {}", cause.message()), {ErrUnavailable, cause});
  if (options_.on_unavailable) options_.on_unavailable(err);
  return err;
}

Result<std::unique_ptr<Pool::Conn>> Pool::Open() {
  try {
    auto conn = std::make_unique<Conn>();
    conn->connection = std::make_unique<pqxx::connection>(conninfo_);
    conn->created = SteadyClock::now();
    return conn;
  } catch (...) {
    return Fail(Unavailable(FromException(std::current_exception())));
  }
}

namespace {

// An idle connection has nothing to read: data or a hang-up means the
// server closed it (restart, administrator command, idle timeout).
bool LooksAlive(const pqxx::connection& c) {
  if (!c.is_open()) return false;
  pollfd fd{.fd = c.sock(), .events = POLLIN, .revents = 0};
  if (fd.fd < 0) return false;
  return poll(&fd, 1, 0) == 0;
}

}  // namespace

Result<std::unique_ptr<Pool::Conn>> Pool::Acquire(const Context& ctx) {
  auto deadline = SteadyClock::now() + options_.max_wait;
  if (auto ctx_deadline = ctx.Deadline(); ctx_deadline && *ctx_deadline < deadline) deadline = *ctx_deadline;

  std::vector<std::unique_ptr<Conn>> discarded;  // closed outside the lock
  std::unique_lock lock(state_->mu);
  bool waited = false;
  for (;;) {
    if (state_->closed) return Fail(ErrPoolClosed);
    if (Error err = ctx.Err()) return Fail(err);
    auto now = SteadyClock::now();
    while (!state_->idle.empty()) {
      std::unique_ptr<Conn> conn = std::move(state_->idle.back());
      state_->idle.pop_back();
      bool expired = now - conn->created >= options_.conn_max_lifetime ||
                     (options_.conn_max_idle_time.count() > 0 && now - conn->idle_since >= options_.conn_max_idle_time);
      if (!expired && LooksAlive(*conn->connection)) return conn;
      state_->open--;
      discarded.push_back(std::move(conn));
    }
    if (state_->open < options_.max_open_conns) {
      state_->open++;
      lock.unlock();
      discarded.clear();
      Result<std::unique_ptr<Conn>> opened = Open();
      if (!opened) {
        lock.lock();
        state_->open--;
        lock.unlock();
        state_->freed.notify_one();
      }
      return opened;
    }
    if (now >= deadline) {
      state_->exhausted++;
      return Fail(ErrPoolExhausted);
    }
    if (!waited) {
      waited = true;
      state_->waits++;
    }
    // Wake up now and then to see the caller's cancellation.
    state_->freed.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(50)));
  }
}

void Pool::Release(std::unique_ptr<Conn> conn, bool broken) {
  auto now = SteadyClock::now();
  {
    std::lock_guard lock(state_->mu);
    bool keep = !broken && !state_->closed && conn->connection->is_open() &&
                now - conn->created < options_.conn_max_lifetime &&
                static_cast<int>(state_->idle.size()) < options_.max_idle_conns;
    if (keep) {
      conn->idle_since = now;
      state_->idle.push_back(std::move(conn));
    } else {
      state_->open--;
    }
  }
  state_->freed.notify_one();
  // A connection not kept is closed here, outside the lock.
}

Error Pool::Run(const Context& ctx, const Work& work) {
  Result<std::unique_ptr<Conn>> conn = Acquire(ctx);
  if (!conn) return conn.error();
  try {
    work(*(*conn)->connection);
  } catch (...) {
    Error err = FromException(std::current_exception());
    bool broken = false;
    try {
      throw;
    } catch (const pqxx::broken_connection&) {
      broken = true;
    } catch (const pqxx::in_doubt_error&) {
      broken = true;
    } catch (...) {
    }
    broken = broken || !(*conn)->connection->is_open();
    Release(std::move(*conn), broken);
    return broken ? Unavailable(std::move(err)) : err;
  }
  Release(std::move(*conn), false);
  return Error();
}

Error Pool::Ping(const Context& ctx) {
  return Run(ctx, [](pqxx::connection_base& c) {
    pqxx::nontransaction tx(c);
    tx.exec("SELECT 1");
  });
}

Result<std::shared_ptr<Pool>> Connect(const Context& ctx, std::string_view url, Options options) {
  if (url.empty()) return Fail(errors::New("database URL is required"));
  auto pool = std::make_shared<Pool>(std::string(url), options);
  if (Error err = pool->Ping(ctx)) return Fail(errors::Wrap("failed to connect to database: {}", err));
  if (Error err = pool->Ping(ctx)) {
    pool->Close();
    return Fail(errors::Wrap("failed to ping database: {}", err));
  }
  return pool;
}

}  // namespace korvane::database
