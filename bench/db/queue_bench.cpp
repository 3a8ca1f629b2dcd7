// The database queue against raw libpq doing the same statements, in one
// run against the database named by DATABASE_URL:
//
// 1. enqueue: "generate_text"-sized jobs of 1000 users through
//    DBQueue::Enqueue against a PQexecParams loop of the same statements (the
//    count of the user's unfinished jobs, then the INSERT), one thread each;
// 2. claim: Dequeue + Ack by 8 worker threads against 8 threads with a
//    connection each running the same two statements.
//
// Rounds alternate the two sides; medians and their ratio are printed.
//
//   queue_bench [jobs per round] [rounds]
#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "pkg/database/migrations.h"
#include "pkg/database/values.h"
#include "pkg/logging/logger.h"
#include "pkg/queue/db_queue.h"
#include "pkg/queue/errors.h"
#include "pkg/uuid/uuid.h"

namespace korvane {
namespace {

using Clock = std::chrono::steady_clock;
// Both sides run this many threads. Main also sizes the pool from it, eight workers plus two spare
// connections, so a worker does not have to wait for another one's connection.
constexpr int kWorkers = 8;

// The service's capped job types, as its queue counts them.
const std::vector<std::string> kCappedTypes = {"generate_image", "generate_video", "generate_text"};

// With the default 2000 jobs per round each user gets two, and the table is emptied before each
// side runs.
constexpr int kUsers = 1000;  // few jobs each, so the per-user cap never refuses one

// The number stays between 1000 and 1999, so every id has the same length: 4 + 28 + 4 = 36
// characters. Jobs 0 and 1000 both belong to the user ending in 1000.
std::string UserID(int job) { return "usr_" + std::string(28, '0') + std::to_string(1000 + job % kUsers); }

// Both sides build their jobs from this, so they store the same text. The user id appears here as
// well as in the user_id column.
queue::Payload TextPayload(int job) {
  return {{"prompt", "Write a short poem about the sea at dawn, in the style of a ship's log, four lines at most."},
          {"systemPrompt", "You are a helpful assistant."},
          {"maxTokens", 256},
          {"userID", UserID(job)}};
}

// Ends the whole process from whichever thread calls it. Being noreturn, it lets callers use a
// result right after the check without another branch.
[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "queue_bench: %s\n", message.c_str());
  std::exit(1);
}

// The caller owns the connection and must PQfinish it. A failed attempt still yields a handle,
// which is where the error text comes from.
PGconn* Raw(const std::string& url) {
  PGconn* c = PQconnectdb(url.c_str());
  if (PQstatus(c) != CONNECTION_OK) Die(PQerrorMessage(c));
  return c;
}

// For statements whose rows, if there are any, are of no interest; both success statuses are
// accepted.
void Exec(PGconn* c, const char* sql) {
  PGresult* r = PQexec(c, sql);
  if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) Die(PQerrorMessage(c));
  PQclear(r);
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Building the job is inside the timed span, as it is in EnqueueRaw, so the ratio compares like
// with like.
double EnqueueQueue(queue::DBQueue& q, int jobs) {
  auto start = Clock::now();
  for (int i = 0; i < jobs; i++) {
    queue::Job job{.type = "generate_text", .payload = TextPayload(i), .user_id = UserID(i)};
    if (!q.EnqueueWithOptions(Context::Background(), std::move(job))) Die("enqueue failed");
  }
  return jobs / Seconds(start);
}

// The count is fetched and dropped: it is here for its cost, since the queue's side has an
// unfinished-jobs cap to check, and no job is refused on this side.
double EnqueueRaw(PGconn* c, int jobs) {
  const std::string types = database::TextArrayParam(kCappedTypes);
  auto start = Clock::now();
  for (int i = 0; i < jobs; i++) {
    const std::string payload = TextPayload(i).dump();
    const std::string user = UserID(i);
    // These arrays only borrow the strings' buffers, so the strings must stay alive and unchanged
    // until PQexecParams returns.
    const char* count_values[] = {user.c_str(), types.c_str()};
    PGresult* counted = PQexecParams(c,
                                     "SELECT COUNT(*) FROM jobs WHERE status IN ('pending', 'running') "
                                     "AND COALESCE(user_id, payload->>'userID', payload->>'userId') = $1 "
                                     "AND job_type = ANY($2::TEXT[])",
                                     2, nullptr, count_values, nullptr, nullptr, 0);
    if (PQresultStatus(counted) != PGRES_TUPLES_OK) Die(PQerrorMessage(c));
    PQclear(counted);
    std::string id = uuid::NewUUID();
    std::string created = database::TimeParam(std::chrono::system_clock::now());
    const char* values[] = {id.c_str(), "generate_text", payload.c_str(), "pending", "0", "3", created.c_str(),
                            user.c_str()};
    PGresult* r = PQexecParams(c,
                               "INSERT INTO jobs (id, job_type, payload, status, priority, max_retries, created_at, "
                               "user_id) VALUES ($1, $2, $3, $4, $5, $6, $7, NULLIF($8, ''))",
                               8, nullptr, values, nullptr, nullptr, 0);
    // An INSERT without RETURNING reports COMMAND_OK, whereas the SELECT above reports TUPLES_OK
    // even when it matches nothing.
    if (PQresultStatus(r) != PGRES_COMMAND_OK) Die(PQerrorMessage(c));
    PQclear(r);
  }
  return jobs / Seconds(start);
}

// Runs worker(0) to worker(7) at once and returns jobs per second over all of them. Each worker
// returns how many jobs it finished, and the table must hold exactly `jobs` pending ones at the
// start.
template <class Worker>
double RunWorkers(int jobs, Worker worker) {
  std::vector<std::thread> threads;
  std::atomic<int> done{0};
  auto start = Clock::now();
  // w is captured by value because the loop goes on changing it while the threads start; the rest
  // is shared by reference and outlives the joins.
  for (int w = 0; w < kWorkers; w++) threads.emplace_back([&, w] { done += worker(w); });
  for (auto& t : threads) t.join();
  double rate = done / Seconds(start);
  // A rate over a partly drained table would mean nothing, so a sum such as 1999 of 2000 ends the
  // run.
  if (done != jobs) Die("workers finished " + std::to_string(done.load()) + " of " + std::to_string(jobs) + " jobs");
  return rate;
}

double ClaimQueue(queue::DBQueue& q, int jobs) {
  return RunWorkers(jobs, [&](int w) {
    int n = 0;
    std::string worker = "worker-" + std::to_string(w);
    for (;;) {
      auto job = q.Dequeue(Context::Background(), worker);
      if (!job) {
        // An empty queue arrives as an error too. It is the normal end of a worker, while any
        // other error stops the benchmark.
        if (errors::Is(job.error(), queue::ErrNoJob)) return n;
        Die(job.error().message());
      }
      if (Error err = q.Ack(Context::Background(), job->id, worker)) Die(err.message());
      n++;
    }
  });
}

double ClaimRaw(const std::string& url, int jobs) {
  return RunWorkers(jobs, [&](int w) {
    // A libpq connection must not be used by two threads at the same time, so each worker opens
    // its own.
    PGconn* c = Raw(url);
    int n = 0;
    std::string worker = "worker-" + std::to_string(w);
    for (;;) {
      std::string now = database::TimeParam(std::chrono::system_clock::now());
      const char* claim[] = {"running", worker.c_str(), now.c_str(), "pending"};
      // SKIP LOCKED makes a worker pass over a row another one is claiming and take the next,
      // instead of waiting for it. The claim and the returned row come from one statement, so no
      // separate transaction is needed.
      PGresult* r = PQexecParams(
          c,
          "UPDATE jobs SET status = $1, worker_id = $2, started_at = $3 WHERE id = (SELECT id FROM jobs "
          "WHERE status = $4 ORDER BY priority DESC, created_at ASC LIMIT 1 FOR UPDATE SKIP LOCKED) RETURNING id, "
          "job_type, payload, status, priority, created_at, started_at, completed_at, retry_count, max_retries, "
          "error, worker_id",
          4, nullptr, claim, nullptr, nullptr, 0);
      if (PQresultStatus(r) != PGRES_TUPLES_OK) Die(PQerrorMessage(c));
      // No row means that nothing is pending or that the last pending rows are locked by other
      // workers, which will finish them.
      if (PQntuples(r) == 0) {
        PQclear(r);
        PQfinish(c);
        return n;
      }
      // PQgetvalue points into the result, so the id is copied before PQclear frees it.
      std::string id = PQgetvalue(r, 0, 0);
      PQclear(r);
      std::string done = database::TimeParam(std::chrono::system_clock::now());
      const char* ack[] = {"completed", done.c_str(), id.c_str(), "running", worker.c_str()};
      r = PQexecParams(c,
                       "UPDATE jobs SET status = $1, completed_at = $2 WHERE id = $3 AND status = $4 AND worker_id = $5",
                       5, nullptr, ack, nullptr, nullptr, 0);
      if (PQresultStatus(r) != PGRES_COMMAND_OK) Die(PQerrorMessage(c));
      PQclear(r);
      n++;
    }
  });
}

// Takes a copy because it sorts. An even count averages the middle two: 1, 2, 3, 10 gives 2.5. The
// vector must not be empty.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int Main(int argc, char** argv) {
  const char* url_env = std::getenv("DATABASE_URL");
  if (url_env == nullptr || *url_env == '\0') Die("DATABASE_URL is not set");
  const std::string url = url_env;
  const int jobs = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;

  auto pool = database::Connect(Context::Background(), url, {.max_open_conns = kWorkers + 2});
  if (!pool) Die(pool.error().message());
  // Migrations come before the first TRUNCATE, which needs the jobs table to exist.
  if (Error err = database::RunMigrations(Context::Background(), pool->get(), queue::Migrations(), queue::kMigrationsDir)) {
    Die(err.message());
  }
  queue::DBQueue q(*pool, logging::Logger(), {.unfinished_cap = {.types = kCappedTypes}});
  PGconn* raw = Raw(url);

  std::vector<double> enqueue_ours, enqueue_raw, claim_ours, claim_raw;
  for (int round = 0; round < rounds; round++) {
    // This deletes every job in the database, so DATABASE_URL must name one whose jobs can go.
    // Claiming then drains what the enqueue step has just written, which is why the order within a
    // round matters.
    Exec(raw, "TRUNCATE jobs");
    enqueue_ours.push_back(EnqueueQueue(q, jobs));
    claim_ours.push_back(ClaimQueue(q, jobs));
    Exec(raw, "TRUNCATE jobs");
    enqueue_raw.push_back(EnqueueRaw(raw, jobs));
    claim_raw.push_back(ClaimRaw(url, jobs));
  }
  PQfinish(raw);

  double eo = Median(enqueue_ours), er = Median(enqueue_raw), co = Median(claim_ours), cr = Median(claim_raw);
  // The ratio is queue over libpq: 3500 against 5000 jobs/s prints 0.70. The goal is only printed
  // and does not change the exit code.
  std::printf("enqueue  (1 thread):   producer %8.0f jobs/s   raw libpq %8.0f jobs/s   ratio %.2f (goal >= 0.70)\n",
              eo, er, eo / er);
  std::printf("dequeue+ack (%d thr.): queue    %8.0f jobs/s   raw libpq %8.0f jobs/s   ratio %.2f (goal >= 0.70)\n",
              kWorkers, co, cr, co / cr);
  return 0;
}

}  // namespace
}  // namespace korvane

int main(int argc, char** argv) { return korvane::Main(argc, argv); }
