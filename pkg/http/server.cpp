/*
 * Accepts TCP connections and deals them out in turn to workers, each an io_context run by one
 * thread. Listen binds the socket, Start creates the handler pool and the threads and launches the
 * accept loop on the first worker, and Shutdown drains connections while leaving the threads
 * running for the destructor to join. While the workers run, the listener and the connection lists
 * are touched only through tasks posted to the owning worker, so they need no lock there. Shutdown
 * and the destructor both wait on the shared count of open connections.
 */
#include "pkg/http/server.h"

#include <algorithm>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <fmt/format.h>

#include "pkg/http/internal/server_state.h"
#include "pkg/task/thread_priority.h"
#include "pkg/strings/strings.h"

namespace korvane::http {

using internal::Acceptor;
using internal::ConnectionControl;
using internal::Executor;
using internal::kUseTask;
using internal::Socket;
using internal::SteadyTimer;
using internal::Task;
using internal::Worker;
namespace asio = boost::asio;
using boost::system::error_code;

namespace {

std::string HostPort(const std::string& host, int port) {
  // An IPv6 address needs brackets to keep its colons apart from the port's: "::1" and 8080 give
  // "[::1]:8080".
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

// Accept failures that come from a shortage of resources, worth retrying.
bool IsTemporary(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::interrupted || ec == asio::error::try_again ||
         ec == asio::error::would_block || ec == boost::system::errc::too_many_files_open_in_system;
}

// hardware_concurrency() may return 0 when the count is unknown, hence the minimum of one.
size_t DefaultIoThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

// Two cores give 8 threads and sixteen give 64; an unknown count also gives 8.
size_t DefaultHandlerThreads() { return std::max<size_t>(8, 4 * size_t{std::thread::hardware_concurrency()}); }

}  // namespace

class Server::Impl {
 public:
  Impl(ServerOptions options, Handler handler) : state_(std::move(options), std::move(handler)) {
    const size_t count = state_.options.io_threads > 0 ? state_.options.io_threads : DefaultIoThreads();
    // Workers exist before their threads do, so that Listen can bind the acceptor to the first
    // one's io_context.
    for (size_t i = 0; i < count; ++i) workers_.push_back(std::make_unique<Worker>());
    port_ = state_.options.port;
  }

  ~Impl() {
    bool started = false;
    {
      std::lock_guard lock(lifecycle_mu_);
      started = started_;
      stopped_ = true;
    }
    state_.shutting_down.store(true, std::memory_order_release);
    if (started) {
      state_.cancel_requests();
      // The workers must still be running here, as each closes its own connections; they are
      // stopped only further down.
      OnEveryWorker([this](Worker& worker) {
        if (&worker == workers_.front().get()) CloseListener();
        for (ConnectionControl* connection : worker.connections) connection->ForceClose();
      });
      // Running handlers finish; their connections then notice the closed
      // socket and end.
      state_.handler_pool->join();
      {
        std::unique_lock lock(state_.mu);
        // Bounded, so a connection that never ends cannot hold up destruction at this point.
        state_.drained.wait_for(lock, std::chrono::seconds(10),
                                [this] { return state_.open_connections.load() == 0; });
      }
      // Once the guards are gone and the contexts stopped, every run() returns and the threads can
      // be joined.
      work_.clear();
      for (auto& worker : workers_) worker->io.stop();
      for (std::thread& thread : threads_) thread.join();
    }
    // The timer and acceptor belong to the first worker's io_context, so they go before the
    // workers.
    accept_retry_.reset();
    acceptor_.reset();
    workers_.clear();
  }

  Error Listen() {
    std::lock_guard lock(lifecycle_mu_);
    if (acceptor_) return errors::New("http server: already listening");
    const std::string host = state_.options.host.empty() ? "0.0.0.0" : state_.options.host;
    const std::string address_text = HostPort(host, state_.options.port);
    // Checked before the cast, which would turn 65536 into 0 and so ask for an ephemeral port.
    if (state_.options.port < 0 || state_.options.port > 65535) {
      return errors::Newf("listen tcp {}: invalid port", address_text);
    }
    const auto port = static_cast<unsigned short>(state_.options.port);
    asio::io_context& io = workers_.front()->io;

    error_code ec;
    asio::ip::tcp::endpoint endpoint;
    // A literal address is used as it is; only other text goes through name lookup, and the first
    // result is taken.
    asio::ip::address address = asio::ip::make_address(host, ec);
    if (!ec) {
      endpoint = asio::ip::tcp::endpoint(address, port);
    } else {
      asio::ip::tcp::resolver resolver(io);
      auto results = resolver.resolve(host, std::to_string(port), asio::ip::tcp::resolver::passive, ec);
      if (ec || results.empty()) {
        return errors::Newf("listen tcp {}: lookup {}: {}", address_text, host,
                            ec ? strings::Lower(ec.message()) : "no address");
      }
      endpoint = results.begin()->endpoint();
    }

    auto acceptor = std::make_unique<Acceptor>(io);
    if (acceptor->open(endpoint.protocol(), ec); ec) {
      return errors::Newf("listen tcp {}: socket: {}", address_text, strings::Lower(ec.message()));
    }
    // Lets a restarted server bind while old connections on the port are still in TIME_WAIT. A
    // failure here does not stop Listen.
    acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (acceptor->bind(endpoint, ec); ec) {
      return errors::Newf("listen tcp {}: bind: {}", address_text, strings::Lower(ec.message()));
    }
    if (acceptor->listen(asio::socket_base::max_listen_connections, ec); ec) {
      return errors::Newf("listen tcp {}: listen: {}", address_text, strings::Lower(ec.message()));
    }
    // With port 0 the system picks one, so the real number is read back from the socket.
    port_ = acceptor->local_endpoint(ec).port();
    // Stored only after every step has succeeded, so a failed Listen can be tried again.
    acceptor_ = std::move(acceptor);
    accept_retry_ = std::make_unique<SteadyTimer>(io.get_executor());
    return {};
  }

  int Port() const {
    std::lock_guard lock(lifecycle_mu_);
    return port_;
  }

  void Start() {
    std::lock_guard lock(lifecycle_mu_);
    if (started_ || stopped_) return;
    if (!acceptor_) {
      state_.options.logger.Error("http server started without listening");
      return;
    }
    started_ = true;
    const size_t handler_threads =
        state_.options.handler_threads > 0 ? state_.options.handler_threads : DefaultHandlerThreads();
    // Created before the I/O threads start, so the pool exists by the time a connection is served.
    state_.handler_pool = std::make_unique<asio::thread_pool>(handler_threads);
    for (auto& worker : workers_) {
      // Without a guard, run() would return as soon as a worker had nothing to do, and its thread
      // would end.
      work_.push_back(asio::make_work_guard(worker->io));
      threads_.emplace_back([this, io = &worker->io] { RunWorker(*io); });
    }
    // Runs on the first worker because the acceptor and the retry timer live there.
    asio::co_spawn(workers_.front()->io.get_executor(), Accept(), asio::detached);
  }

  Error Shutdown(const Context& ctx) {
    // Set before the listener is closed, so that the accept loop takes the resulting error for a
    // shutdown and not a failure.
    state_.shutting_down.store(true, std::memory_order_release);
    {
      std::lock_guard lock(lifecycle_mu_);
      if (!started_) {
        // No thread runs the workers yet, so the listener is closed right here; a posted task
        // would never run and the wait for it would never end.
        if (acceptor_) CloseListener();
        return {};
      }
    }
    OnEveryWorker([this](Worker& worker) {
      if (&worker == workers_.front().get()) CloseListener();
      for (ConnectionControl* connection : worker.connections) connection->CloseIfIdle();
    });

    bool drained = false;
    {
      // Registered before this thread locks `state_.mu`, which the callback takes too. Holding the
      // mutex while notifying keeps the wake-up from falling between the waiter's check and its
      // sleep.
      CancelRegistration wake_on_cancel = ctx.OnCancel([this] {
        std::lock_guard lock(state_.mu);
        state_.drained.notify_all();
      });
      std::unique_lock lock(state_.mu);
      auto finished = [&] { return state_.open_connections.load() == 0 || ctx.Done(); };
      if (auto deadline = ctx.Deadline()) {
        state_.drained.wait_until(lock, *deadline, finished);
      } else {
        state_.drained.wait(lock, finished);
      }
      // Counted again because the wait also ends when `ctx` is done; if the last connection has
      // closed by then, the shutdown still succeeds.
      drained = state_.open_connections.load() == 0;
    }
    if (drained) return {};

    Error cause = ctx.Err();
    // The timed wait can reach the deadline before `ctx` reports an error of its own.
    if (!cause) cause = errors::DeadlineExceeded;
    state_.cancel_requests();
    OnEveryWorker([](Worker& worker) {
      for (ConnectionControl* connection : worker.connections) connection->ForceClose();
    });
    return errors::Wrap("http server shutdown: {}", cause);
  }

 private:
  void RunWorker(asio::io_context& io) {
    task::PreferShortSlices();
    for (;;) {
      // An exception that leaves run() does not stop the io_context, so the loop logs it and
      // resumes. A normal return ends the thread.
      try {
        io.run();
        return;
      } catch (const std::exception& e) {
        state_.options.logger.Error("http io thread failed", {{"error", e.what()}});
      }
    }
  }

  Task<void> Accept() {
    size_t next = 0;
    auto backoff = std::chrono::milliseconds(5);
    for (;;) {
      // With three workers the targets go 0, 1, 2, 0. The new socket is bound to the target's
      // io_context, although this coroutine stays on the first worker.
      Worker& target = *workers_[next];
      next = (next + 1) % workers_.size();
      error_code ec;
      Socket socket = co_await acceptor_->async_accept(target.io, asio::redirect_error(kUseTask, ec));
      // Comes before the error checks, since closing the listener also completes the accept with
      // an error. A socket accepted at that moment is dropped.
      if (state_.shutting_down.load(std::memory_order_acquire)) co_return;
      // The client gave up before it was accepted, which says nothing about the listener, so there
      // is no delay.
      if (ec == asio::error::connection_aborted) continue;
      if (ec && IsTemporary(ec)) {
        state_.options.logger.Warn("http accept failed, retrying",
                                   {{"error", ec.message()}, {"retry_in", backoff}});
        accept_retry_->expires_after(backoff);
        co_await accept_retry_->async_wait(asio::redirect_error(kUseTask, ec));
        // Delays run 5, 10, 20 ms and so on up to 640 ms, then stay at one second until an accept
        // succeeds.
        backoff = std::min<std::chrono::milliseconds>(backoff * 2, std::chrono::seconds(1));
        continue;
      }
      if (ec) {
        Error err = errors::Newf("accept: {}", strings::Lower(ec.message()));
        state_.options.logger.Error("http listener failed", {{"error", err}});
        if (state_.options.on_listener_error) state_.options.on_listener_error(err);
        co_return;
      }
      backoff = std::chrono::milliseconds(5);
      internal::ServeConnection(state_, target, std::move(socket));
    }
  }

  // On the first worker's thread (or before the workers run).
  void CloseListener() {
    error_code ignored;
    // Closing completes a pending accept, and cancelling the timer cuts a retry delay short, so
    // the loop soon sees the shutdown flag.
    if (acceptor_) acceptor_->close(ignored);
    if (accept_retry_) accept_retry_->cancel();
  }

  // Runs `fn` on every worker's own thread and waits until all have run it.
  // Must not be called from an I/O thread.
  void OnEveryWorker(const std::function<void(Worker&)>& fn) {
    // The tasks hold `fn` and the latch by reference, which works because this call does not
    // return before all have counted down. The worker threads must be running.
    std::latch done(static_cast<std::ptrdiff_t>(workers_.size()));
    for (auto& worker : workers_) {
      asio::post(worker->io, [&fn, &done, w = worker.get()] {
        fn(*w);
        done.count_down();
      });
    }
    done.wait();
  }

  // Declared first and so destroyed last, because the workers' connections refer to it.
  internal::ServerState state_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::unique_ptr<Acceptor> acceptor_;
  std::unique_ptr<SteadyTimer> accept_retry_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;

  // Guards the port, both flags and the setting up of the listener.
  mutable std::mutex lifecycle_mu_;
  int port_ = 0;
  bool started_ = false;
  bool stopped_ = false;
};

Server::Server(ServerOptions options, Handler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

Server::~Server() = default;

Error Server::Listen() { return impl_->Listen(); }

int Server::Port() const { return impl_->Port(); }

void Server::Start() { impl_->Start(); }

Error Server::Shutdown(const Context& ctx) { return impl_->Shutdown(ctx); }

}  // namespace korvane::http
