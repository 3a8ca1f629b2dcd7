// The worker's claiming loop, in one run against the database named by
// DATABASE_URL:
//
// 1. throughput: no-op jobs (a type registered only here), inserted in one
//    statement, from the consumers' start to the last "completed", through
//    one and through two Consumers (each plays one worker process: its own
//    claim threads, pool threads and heartbeats); beside it the bare loop of
//    8 threads calling Dequeue + Ack directly, as bench/db does. run puts
//    the one-worker figure beside graphile-worker's (goal: at least twice);
// 2. wake-up: with idle workers (the safety-net poll set to 5 s), the time
//    from a job's insert to its handler starting, the insert announced on
//    Redis (REDIS_URL) as the service does (goal: p99 at most 10 ms);
// 3. rescue: workers that claimed a job each and heartbeat it as the worker
//    does (the default heartbeat) die at random moments; the time from each
//    death to the job's start on a surviving worker with the default
//    heartbeat, stale timeout and poll (goal: p99 at most 20 s).
//
//   worker_bench [jobs per round] [rounds] [parts]
//
// `parts` names the parts to run, e.g. "throughput,pickup" (all three by
// default).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pqxx/nontransaction>

#include "pkg/database/migrations.h"
#include "pkg/database/values.h"
#include "pkg/logging/logger.h"
#include "pkg/queue/consumer.h"
#include "pkg/queue/db_queue.h"
#include "pkg/queue/errors.h"
#include "pkg/queue/job_announcer.h"
#include "pkg/queue/job_notifier.h"
#include "pkg/redis/address.h"

namespace korvane {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kNoop = "bench_noop";
constexpr int kLoopThreads = 8;
constexpr int kLoopJobs = 2000;

[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "worker_bench: %s\n", message.c_str());
  std::exit(1);
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// `jobs` pending no-op rows, inserted in one statement (as the peer does),
// oldest first by their creation time. The table's statistics are then
// brought up to date, as autovacuum does within a minute of such a burst:
// until then the planner counts few pending rows and a claim may sort them
// all instead of reading the first ones in claim order (a fresh database's
// first rounds run at a third of the speed or less).
void Fill(database::Pool& pool, int jobs) {
  Error err = pool.Run(Context::Background(), [&](pqxx::connection_base& c) {
    pqxx::nontransaction tx(c);
    tx.exec_params(
        "INSERT INTO jobs (id, job_type, payload, status, priority, max_retries, created_at) "
        "SELECT gen_random_uuid(), $1, jsonb_build_object('n', i), 'pending', 0, 3, "
        "$2::TIMESTAMPTZ + i * INTERVAL '1 microsecond' FROM generate_series(1, $3) AS i",
        std::string(kNoop), database::TimeParam(std::chrono::system_clock::now()), jobs);
    tx.exec("ANALYZE jobs");
  });
  if (err) Die("fill failed: " + err.message());
}

// Jobs per second through the bare Dequeue + Ack loop.
double Loop(database::Pool& pool, queue::DBQueue& q, int jobs) {
  Fill(pool, jobs);
  std::atomic<int> done{0};
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kLoopThreads; t++) {
    threads.emplace_back([&] {
      for (;;) {
        Result<queue::Job> job = q.Dequeue(Context::Background(), "loop");
        if (!job) {
          if (errors::Is(job.error(), queue::ErrNoJob)) return;
          Die(job.error().message());
        }
        if (q.Ack(Context::Background(), job->id, "loop")) Die("ack failed");
        ++done;
      }
    });
  }
  for (auto& t : threads) t.join();
  if (done != jobs) Die("loop lost jobs");
  return jobs / Seconds(start);
}

// Jobs per second through `workers` consumers, from start to the last Ack.
double Consumers(database::Pool& pool, const std::shared_ptr<queue::DBQueue>& q, int workers, int jobs) {
  Fill(pool, jobs);
  std::atomic<int> done{0};
  std::vector<std::unique_ptr<queue::Consumer>> consumers;
  for (int w = 0; w < workers; w++) {
    consumers.push_back(std::make_unique<queue::Consumer>(
        q, queue::HandlerMap{{kNoop, [&](const Context&, const queue::Job&) {
                                ++done;
                                return Error();
                              }}},
        logging::Logger(), queue::ConsumerOptions{.worker_id = "bench-" + std::to_string(w), .concurrency = 32,
                                                  .poll_interval = std::chrono::milliseconds(20)}));
  }
  auto start = Clock::now();
  for (auto& c : consumers) c->Start();
  // The last handler's return is not yet its Ack: stop waits for that.
  while (done < jobs) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (auto& c : consumers) c->Stop();
  return jobs / Seconds(start);
}

// Of `jobs` jobs, one at a time, to idle workers: the time (ms) from the
// insert to the handler's start, and of that the insert's own (until Enqueue
// returned: its round trips and its commit, which waits for the disk).
struct WakeUpTimes {
  std::vector<double> start;
  std::vector<double> insert;
};

WakeUpTimes WakeUps(const std::shared_ptr<database::Pool>& pool, const redis::Address& redis, int jobs) {
  auto announcer = std::make_shared<queue::JobAnnouncer>(redis, logging::Logger());
  auto q = std::make_shared<queue::DBQueue>(
      pool, logging::Logger(), queue::DBQueueOptions{.on_enqueued = [announcer] { announcer->Announce(); }});
  std::mutex mu;
  WakeUpTimes out;
  Clock::time_point inserted;
  std::atomic<int> started{0};
  queue::Consumer consumer(q,
                           {{kNoop, [&](const Context&, const queue::Job&) {
                               std::lock_guard lock(mu);
                               out.start.push_back(
                                   std::chrono::duration<double, std::milli>(Clock::now() - inserted).count());
                               ++started;
                               return Error();
                             }}},
                           logging::Logger(),
                           {.worker_id = "idle", .poll_interval = std::chrono::seconds(5)});
  queue::JobNotifier notifier(redis, [&] { consumer.Wake(); }, logging::Logger());
  consumer.Start();
  notifier.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (int i = 0; i < jobs; i++) {
    {
      std::lock_guard lock(mu);
      inserted = Clock::now();
    }
    if (!q->Enqueue(Context::Background(), kNoop, {{"n", i}})) Die("enqueue failed");
    {
      std::lock_guard lock(mu);
      out.insert.push_back(std::chrono::duration<double, std::milli>(Clock::now() - inserted).count());
    }
    while (started <= i) std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // idle again
  }
  notifier.Stop();
  consumer.Stop();
  return out;
}

// Death-to-restart times (s) of `jobs` jobs whose workers died.
std::vector<double> Rescues(const std::shared_ptr<database::Pool>& pool, int jobs) {
  auto q = std::make_shared<queue::DBQueue>(pool, logging::Logger());
  std::mutex mu;
  std::map<std::string, Clock::time_point> died;
  std::vector<double> out;
  std::vector<std::string> ids;
  for (int i = 0; i < jobs; i++) {
    Result<std::string> id = q->Enqueue(Context::Background(), kNoop, {{"n", i}});
    if (!id) Die("enqueue failed");
    ids.push_back(*id);
  }
  // The doomed workers claim everything before the survivor starts.
  std::vector<std::thread> doomed;
  std::mt19937 random(std::random_device{}());
  for (int i = 0; i < jobs; i++) {
    const auto lives = std::chrono::milliseconds(std::uniform_int_distribution<int>(3000, 9000)(random));
    Result<queue::Job> job = q->Dequeue(Context::Background(), "doomed-" + std::to_string(i));
    if (!job) Die("claim failed");
    doomed.emplace_back([&, job = *job, lives, i] {
      const auto death = Clock::now() + lives;
      while (Clock::now() + queue::kDefaultHeartbeat < death) {
        std::this_thread::sleep_for(queue::kDefaultHeartbeat);
        (void)q->Heartbeat(Context::Background(), job.id, "doomed-" + std::to_string(i));  // as a live worker
      }
      std::this_thread::sleep_until(death);
      std::lock_guard lock(mu);
      died[job.id] = Clock::now();
    });
  }
  std::atomic<int> restarted{0};
  queue::Consumer survivor(q,
                           {{kNoop, [&](const Context&, const queue::Job& job) {
                               std::lock_guard lock(mu);
                               auto it = died.find(job.id);
                               if (it == died.end()) Die("a job was taken back from a live worker");
                               out.push_back(std::chrono::duration<double>(Clock::now() - it->second).count());
                               ++restarted;
                               return Error();
                             }}},
                           logging::Logger(), {.worker_id = "survivor"});
  survivor.Start();
  for (auto& t : doomed) t.join();
  while (restarted < jobs) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  survivor.Stop();
  return out;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

int Main(int argc, char** argv) {
  const char* url = std::getenv("DATABASE_URL");
  if (url == nullptr || *url == '\0') Die("DATABASE_URL must be set");
  const char* redis_url = std::getenv("REDIS_URL");
  if (redis_url == nullptr || *redis_url == '\0') Die("REDIS_URL must be set");
  Result<redis::Address> redis = redis::ParseURL(redis_url);
  if (!redis) Die(redis.error().message());
  const int jobs = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string parts = argc > 3 ? argv[3] : "throughput,pickup,rescue";
  if (jobs <= 0 || rounds <= 0) Die("usage: worker_bench [jobs per round] [rounds] [parts]");
  const auto wanted = [&](std::string_view part) { return parts.find(part) != std::string::npos; };

  // As the worker's pool: idle connections are kept up to the open bound.
  auto pool = database::Connect(Context::Background(), url, {.max_open_conns = 64, .max_idle_conns = 64});
  if (!pool) Die(pool.error().message());
  if (Error err = database::RunMigrations(Context::Background(), pool->get(), queue::Migrations(), queue::kMigrationsDir)) {
    Die(err.message());
  }
  auto q = std::make_shared<queue::DBQueue>(*pool, logging::Logger());

  if (wanted("throughput")) {
    // The bare loop claims one job per round trip: a smaller round keeps
    // its share of the run's time reasonable.
    const int loop_jobs = std::min(jobs, kLoopJobs);
    std::vector<double> loop, one, two;
    for (int r = 0; r < rounds; r++) {
      loop.push_back(Loop(**pool, *q, loop_jobs));
      one.push_back(Consumers(**pool, q, 1, jobs));
      two.push_back(Consumers(**pool, q, 2, jobs));
    }
    const double base = Median(loop);
    std::printf("worker throughput  Dequeue+Ack loop (%d threads, %d jobs) %8.0f jobs/s\n", kLoopThreads, loop_jobs,
                base);
    std::printf("                   one worker (%d jobs)             %8.0f jobs/s   ratio %.2f   rounds", jobs,
                Median(one), Median(one) / base);
    for (double r : one) std::printf(" %.0f", r);
    std::printf("\n                   two workers (%d jobs)            %8.0f jobs/s   ratio %.2f   rounds", jobs,
                Median(two), Median(two) / base);
    for (double r : two) std::printf(" %.0f", r);
    std::printf("\n");
    // For scripts (bench/worker/run puts them beside the peer's).
    std::printf("korvane-worker throughput %.0f\n", Median(one));
  }
  if (wanted("pickup")) {
    const WakeUpTimes times = WakeUps(*pool, *redis, 200);
    const std::vector<double>& waits = times.start;
    std::printf("insert to start    idle workers, 200 jobs     p50 %6.2f ms   p99 %6.2f ms   max %6.2f ms\n",
                Percentile(waits, 0.5), Percentile(waits, 0.99), Percentile(waits, 1.0));
    std::printf("  of it the insert                            p50 %6.2f ms   p99 %6.2f ms   max %6.2f ms\n",
                Percentile(times.insert, 0.5), Percentile(times.insert, 0.99), Percentile(times.insert, 1.0));
    std::printf("korvane-worker pickup p50 %.2f p99 %.2f\n", Percentile(waits, 0.5), Percentile(waits, 0.99));
  }
  if (wanted("rescue")) {
    std::vector<double> rescues = Rescues(*pool, 40);
    std::printf("rescue             40 killed workers' jobs    p50 %6.2f s    p99 %6.2f s    max %6.2f s   "
                "(heartbeat %lld ms, stale after %lld ms)\n",
                Percentile(rescues, 0.5), Percentile(rescues, 0.99), Percentile(rescues, 1.0),
                static_cast<long long>(queue::kDefaultHeartbeat.count()),
                static_cast<long long>(queue::kDefaultStaleAfter.count()));
  }
  return 0;
}

}  // namespace
}  // namespace korvane

int main(int argc, char** argv) { return korvane::Main(argc, argv); }
