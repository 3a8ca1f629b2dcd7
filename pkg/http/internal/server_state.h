// State the server shares with its connections, and the I/O workers they
// live on. Only the server implementation includes this (it pulls in Asio).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "pkg/context/context.h"
#include "pkg/http/http.h"
#include "pkg/http/server.h"

namespace korvane::http::internal {

namespace asio = boost::asio;

// Every I/O object is bound to one io_context run by one thread, so a
// connection's coroutine, timers and callbacks never run concurrently.
using Executor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<asio::ip::tcp, Executor>;
using Acceptor = asio::basic_socket_acceptor<asio::ip::tcp, Executor>;
using SteadyTimer =
    asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>, Executor>;
template <class T = void>
using Task = asio::awaitable<T, Executor>;
inline constexpr asio::use_awaitable_t<Executor> kUseTask{};

using Clock = std::chrono::steady_clock;

// What the server can ask of a connection, on the connection's own thread.
class ConnectionControl {
 public:
  // Closes the connection if it is waiting for a request, and closes a
  // stream that asked to end at shutdown.
  virtual void CloseIfIdle() = 0;
  // Closes the connection whatever it is doing; an open stream ends at once.
  virtual void ForceClose() = 0;
  // Looks at the connection's stream again: new chunks, a close, an overflow.
  virtual void OnStreamPoke() = 0;

 protected:
  ~ConnectionControl() = default;
};

// One I/O thread's io_context and the connections living on it.
struct Worker {
  // Touched only from this worker's thread. Declared before `io` so that it
  // outlives connections that io_context's destructor still tears down.
  std::list<ConnectionControl*> connections;

  // Streams poked from other threads. They are collected here and looked at
  // in slices by one task on this worker's thread, so that sending an event
  // to thousands of streams costs a few wake-ups instead of one each, and
  // reading requests goes on in between. A task is posted whenever `poked`
  // becomes non-empty.
  std::mutex poke_mu;
  std::vector<std::weak_ptr<ConnectionControl>> poked;  // guarded by poke_mu
  std::vector<std::weak_ptr<ConnectionControl>> draining;  // this thread only
  size_t drained = 0;  // entries of `draining` already looked at

  asio::io_context io{1};
};

struct ServerState {
  ServerState(ServerOptions options_in, Handler handler_in);

  ServerOptions options;
  Handler handler;
  // Durations of the options; zero means none.
  Clock::duration read_timeout{};
  Clock::duration write_timeout{};
  Clock::duration idle_timeout{};  // with read_timeout filled in when zero
  // The shortest non-zero timeout (zero when none): deadline timers of
  // connections wake at least this often, so moving a deadline later never
  // needs to re-arm a timer.
  Clock::duration timer_granularity{};

  std::unique_ptr<asio::thread_pool> handler_pool;  // created by Start
  Context request_ctx;
  CancelFunc cancel_requests;

  std::atomic<bool> shutting_down{false};

  // Connection accounting for Shutdown.
  void ConnectionOpened() { open_connections.fetch_add(1, std::memory_order_relaxed); }
  void ConnectionClosed();
  std::atomic<size_t> open_connections{0};
  std::mutex mu;
  std::condition_variable drained;
};

// Serves an accepted socket on `worker` until the connection ends.
void ServeConnection(ServerState& state, Worker& worker, Socket socket);

}  // namespace korvane::http::internal
