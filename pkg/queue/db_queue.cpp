/*
 * Keeps jobs as rows of a PostgreSQL table and moves them between pending, running, completed and
 * failed, so worker processes coordinate through the table alone. Producers enter through Insert,
 * which checks the limits, writes the rows in one transaction and then announces them. Workers
 * take rows through Claim, keep them with Heartbeat and end with Ack, AckAll, Fail or Release;
 * those updates match only a row still running under the caller's worker_id, so a worker that lost
 * its claim changes nothing. RequeueStale is what takes claims from silent workers. Times come
 * from options_.clock(), not from the database.
 */
#include "pkg/queue/db_queue.h"

#include <algorithm>
#include <map>

#include <pqxx/nontransaction>
#include <pqxx/transaction>
#include <pqxx/result>

#include "pkg/database/prepared.h"
#include "pkg/database/values.h"
#include "pkg/queue/errors.h"
#include "pkg/uuid/uuid.h"

namespace korvane::queue {

namespace {

// ToJob reads these columns by position, 0 for id to 13 for user_id, and both GetJob and the
// claims select them. Any change to the order or number has to be made in ToJob as well.
constexpr const char* kColumns =
    "id, job_type, payload, status, priority, created_at, started_at, completed_at, retry_count, max_retries, error, "
    "worker_id, result, user_id";

// Shortens only the log line; the row stores the whole message.
constexpr size_t kLoggedMessageLimit = 500;


// Text other than the three named here, not just "pending", reads as pending.
JobStatus ParseStatus(std::string_view text) {
  if (text == "running") return JobStatus::kRunning;
  if (text == "completed") return JobStatus::kCompleted;
  if (text == "failed") return JobStatus::kFailed;
  return JobStatus::kPending;
}

// NULL becomes nullopt, while a time that cannot be parsed throws. It is called only inside
// ToJob's try block, which turns the exception into an error result.
std::optional<Time> OptionalTime(const pqxx::field& f) {
  if (f.is_null()) return std::nullopt;
  Result<Time> t = database::ParseTime(f.c_str());
  if (!t) throw std::runtime_error(t.error().message());
  return *t;
}

// Reads a row of kColumns; the payload's JSON errors become
// "unmarshal payload: ...".
Result<Job> ToJob(const pqxx::row& row) {
  Job job;
  // Conversion errors of a row end as an error result, not an exception: Claim keeps one result
  // per row, so an unreadable row does not lose the others claimed with it.
  try {
    job.id = row[0].c_str();
    job.type = row[1].c_str();
    job.payload = nullptr;
    if (!row[2].is_null() && row[2].size() > 0) {
      // The last argument turns exceptions off: bad JSON gives a discarded value, which is
      // reported with a fixed text instead of the parser's message.
      job.payload = Payload::parse(std::string_view(row[2].c_str(), row[2].size()), nullptr, false);
      if (job.payload.is_discarded()) return korvane::Fail(errors::New("unmarshal payload: invalid JSON"));
    }
    job.status = ParseStatus(row[3].c_str());
    job.priority = row[4].as<int>();
    job.created_at = *OptionalTime(row[5]);
    job.started_at = OptionalTime(row[6]);
    job.completed_at = OptionalTime(row[7]);
    job.retry_count = row[8].as<int>();
    job.max_retries = row[9].as<int>();
    job.error = row[10].is_null() ? "" : row[10].c_str();
    job.worker_id = row[11].is_null() ? "" : row[11].c_str();
    // A NULL column leaves job.result empty, meaning that the run left no result.
    if (!row[12].is_null()) {
      auto result = nlohmann::ordered_json::parse(std::string_view(row[12].c_str(), row[12].size()), nullptr, false);
      if (result.is_discarded()) return korvane::Fail(errors::New("unmarshal result: invalid JSON"));
      job.result = std::move(result);
    }
    job.user_id = row[13].is_null() ? "" : row[13].c_str();
  } catch (const std::exception& e) {
    return korvane::Fail(errors::New(e.what()));
  }
  return job;
}

// The owner's unfinished counted jobs outside batches, and whether one of its
// batches is unfinished. Rows without user_id (written by earlier versions or
// by producers that leave it out) name their owner in the payload, with
// either key.
std::pair<int64_t, bool> CountUnfinished(pqxx::transaction_base& tx, const UnfinishedJobCap& cap,
                                         const std::string& owner) {
  // SUM over no rows is NULL, hence the outer COALESCE to 0. The user_id column wins over the
  // payload keys. An owner with two single jobs and five unfinished jobs of a batch gives (2,
  // true): the batch's size does not matter, only that it has work left.
  pqxx::result counted = tx.exec_params(
      "SELECT COALESCE(SUM(CASE WHEN payload->>'batchId' IS NULL THEN 1 ELSE 0 END), 0), "
      "COALESCE(SUM(CASE WHEN payload->>'batchId' IS NULL THEN 0 ELSE 1 END), 0) "
      "FROM jobs WHERE status IN ('pending', 'running') "
      "AND COALESCE(user_id, payload->>'userID', payload->>'userId') = $1 AND job_type = ANY($2::TEXT[])",
      owner, database::TextArrayParam(cap.types));
  return std::pair{counted[0][0].as<int64_t>(), counted[0][1].as<int64_t>() > 0};
}

}  // namespace

DBQueue::DBQueue(std::shared_ptr<database::Pool> pool, logging::Logger logger, DBQueueOptions options)
    : pool_(std::move(pool)), logger_(logger.WithComponent("queue")), options_(std::move(options)) {}

Result<std::string> DBQueue::Enqueue(const Context& ctx, std::string_view job_type, Payload payload) {
  Job job;
  job.type = std::string(job_type);
  job.payload = std::move(payload);
  job.max_retries = kDefaultMaxRetries;
  return EnqueueWithOptions(ctx, std::move(job));
}

// A single job takes the same path as a batch but gets no batch id, so CountUnfinished counts it
// as one of the owner's singles.
Result<std::string> DBQueue::EnqueueWithOptions(const Context& ctx, Job job) {
  std::vector<Job> jobs;
  jobs.push_back(std::move(job));
  Result<std::vector<std::string>> ids = Insert(ctx, std::move(jobs), /*batch=*/false);
  if (!ids) return korvane::Fail(ids.error());
  return std::move(ids->front());
}

Result<std::vector<std::string>> DBQueue::EnqueueBatch(const Context& ctx, std::vector<Job> jobs) {
  // Insert reads jobs.front(), so it must not be called with an empty list.
  if (jobs.empty()) return std::vector<std::string>{};
  return Insert(ctx, std::move(jobs), /*batch=*/true);
}

// Asks the same questions as Insert, in the same order, without storing anything. The answer holds
// only for the moment: other jobs may arrive before the caller enqueues, so Insert checks again.
Error DBQueue::CheckRoom(const Context& ctx, const Job& job) {
  if (options_.fleet) {
    if (Error err = options_.fleet->CanRun(ctx, job.type)) return err;
  }
  const std::string owner = options_.unfinished_cap.CountedOwner(job);
  // An empty owner means that the cap does not count this job, so no query is needed.
  if (owner.empty()) return Error();
  bool admitted = true;
  Error err = pool_->Run(ctx, [&](pqxx::connection_base& c) {
    pqxx::nontransaction tx(c);
    auto [singles, batch_unfinished] = CountUnfinished(tx, options_.unfinished_cap, owner);
    admitted = options_.unfinished_cap.Admits(static_cast<size_t>(singles), batch_unfinished, false);
  });
  if (err) return errors::Wrap("count unfinished jobs: {}", err);
  return admitted ? Error() : ErrTooManyJobs;
}

// Works in four steps: complete and serialize the jobs, ask the fleet, count and write in one
// transaction, then announce. A refusal in the first three leaves the table unchanged.
Result<std::vector<std::string>> DBQueue::Insert(const Context& ctx, std::vector<Job> jobs, bool batch) {
  const std::string batch_id = batch ? uuid::NewUUID() : std::string();
  std::vector<std::string> payloads;
  payloads.reserve(jobs.size());
  for (Job& job : jobs) {
    if (job.type.empty()) return korvane::Fail(errors::Wrap("job type is required: {}", ErrJobNotFound));
    // The id, status and creation time are set here, whatever the caller put in the job.
    job.id = uuid::NewUUID();
    job.status = JobStatus::kPending;
    job.created_at = options_.clock();
    // Zero means "not set" and takes the default, so a caller cannot ask for zero attempts; values
    // above the maximum are cut to it.
    if (job.max_retries == 0) job.max_retries = kDefaultMaxRetries;
    if (job.max_retries > kMaxMaxRetries) job.max_retries = kMaxMaxRetries;
    // A missing payload is stored as an empty object, so the ->> lookups on it find no key and
    // give NULL.
    if (job.payload.is_null()) job.payload = Payload::object();
    if (batch) job.payload[std::string(kBatchKey)] = batch_id;
    try {
      // The strict handler throws on text that is not valid UTF-8. Serializing before the
      // transaction turns this into an error while nothing has been written and no connection is
      // in use.
      payloads.push_back(job.payload.dump(-1, ' ', false, Payload::error_handler_t::strict));
    } catch (const std::exception& e) {
      return korvane::Fail(errors::Wrap("marshal payload: {}", errors::New(e.what())));
    }
  }
  // One job type that the fleet cannot run refuses the whole call.
  if (options_.fleet) {
    for (const Job& job : jobs) {
      if (Error err = options_.fleet->CanRun(ctx, job.type)) return korvane::Fail(err);
    }
  }
  // The jobs of one call share their owner (one request makes them).
  const std::string owner = options_.unfinished_cap.CountedOwner(jobs.front());
  // A refusal is no database failure: the flag carries it out of the lambda, so the caller gets
  // ErrTooManyJobs itself and not an "insert job" error.
  bool over_cap = false;
  Error err = pool_->Run(ctx, [&](pqxx::connection_base& c) {
    // A batch is stored whole or not at all.
    pqxx::work tx(c);
    if (!owner.empty()) {
      auto [singles, batch_unfinished] = CountUnfinished(tx, options_.unfinished_cap, owner);
      if (!options_.unfinished_cap.Admits(static_cast<size_t>(singles), batch_unfinished, batch)) {
        over_cap = true;
        // Leaving without commit makes the transaction's destructor roll it back.
        return;
      }
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
      const Job& job = jobs[i];
      // NULLIF stores a missing user as NULL, not as an empty string; otherwise the COALESCE in
      // CountUnfinished would stop at the empty value and not look for the owner in the payload.
      tx.exec_params(
          "INSERT INTO jobs (id, job_type, payload, status, priority, max_retries, created_at, user_id) "
          "VALUES ($1, $2, $3, $4, $5, $6, $7, NULLIF($8, ''))",
          job.id, job.type, payloads[i], std::string(StatusName(job.status)), job.priority, job.max_retries,
          database::TimeParam(job.created_at), job.user_id);
    }
    tx.commit();
  });
  if (err) return korvane::Fail(errors::Wrap("insert job: {}", err));
  if (over_cap) return korvane::Fail(ErrTooManyJobs);
  std::vector<std::string> ids;
  ids.reserve(jobs.size());
  for (const Job& job : jobs) {
    logger_.Debug("job enqueued", {{"job_id", job.id}, {"type", job.type}, {"priority", job.priority}});
    // Must come after the commit, or a woken worker could look before the row is visible and go
    // back to sleep. It is called once per job, so a batch of five announces five times.
    if (options_.on_enqueued) options_.on_enqueued();
    if (options_.metrics) options_.metrics->Enqueued(job.type);
    ids.push_back(job.id);
  }
  return ids;
}

Result<Job> DBQueue::GetJob(const Context& ctx, std::string_view id) const {
  // PostgreSQL would reject text that is not a UUID with an error; this makes it an unknown job
  // instead, without a round trip.
  if (!uuid::IsUUID(id)) return korvane::Fail(ErrJobNotFound);
  // Tells three cases apart: no value is no such row, an error is a row that could not be read,
  // and otherwise it holds the job.
  std::optional<Result<Job>> found;
  Error err = pool_->Run(ctx, [&](pqxx::connection_base& c) {
    pqxx::nontransaction tx(c);
    pqxx::result rows = tx.exec_params(std::string("SELECT ") + kColumns + " FROM jobs WHERE id = $1", std::string(id));
    if (!rows.empty()) found = ToJob(rows[0]);
  });
  if (err) return korvane::Fail(errors::Wrap("get job: {}", err));
  if (!found) return korvane::Fail(ErrJobNotFound);
  if (!*found) return korvane::Fail(errors::Wrap("get job: {}", found->error()));
  const Job& job = **found;
  // Hides a finished job as soon as its retention is over, even if DeleteExpired has not run yet.
  // Both treat the exact limit as expired: with a retention of one hour, a job completed exactly
  // one hour ago is gone. A job waiting for a retry has no completed_at and is not affected.
  if (job.completed_at && options_.clock() - *job.completed_at >= options_.retention) {
    return korvane::Fail(ErrJobNotFound);
  }
  return std::move(**found);
}

Result<int64_t> DBQueue::DeleteExpired(const Context& ctx) {
  int64_t removed = 0;
  Error err = pool_->Run(ctx, [&](pqxx::connection_base& c) {
    pqxx::nontransaction tx(c);
    // Only finished rows can match, so a job that waits or runs longer than the retention is not
    // deleted.
    pqxx::result rows = tx.exec_params(
        "DELETE FROM jobs WHERE status IN ($1, $2) AND completed_at <= $3",
        std::string(StatusName(JobStatus::kCompleted)), std::string(StatusName(JobStatus::kFailed)),
        database::TimeParam(options_.clock() - std::chrono::duration_cast<std::chrono::microseconds>(options_.retention)));
    removed = rows.affected_rows();
  });
  if (err) return korvane::Fail(errors::Wrap("delete expired jobs: {}", err));
  return removed;
}

namespace {

// The claim, in two forms: of the given types ($4) and of any type. Both are
// prepared once per connection and run with plans made without their
// parameters' values, so:
// - the statuses are written out, so that the pending rows' index (in claim
//   order) serves the inner scan;
// - the type test is wrapped in IS TRUE, which no index can answer: else the
//   planner, whose row counts lag behind a burst of inserts, may scan every
//   pending row of those types by another index and sort them, on every
//   claim.
// Statistics that count far fewer pending rows than there are (a burst into
// a table autovacuum has not analyzed since) can still make the planner read
// all pending rows and sort them, until the next analyze (within a minute).
constexpr const char* kClaimAnyType =
    "UPDATE jobs SET status = 'running', worker_id = $1, started_at = $2, heartbeat_at = NULL "
    "WHERE id IN (SELECT id FROM jobs WHERE status = 'pending' AND (run_after IS NULL OR run_after <= $2) "
    "ORDER BY priority DESC, created_at ASC LIMIT $3 FOR UPDATE SKIP LOCKED) RETURNING ";
// In both forms SKIP LOCKED makes claimers that run at the same moment take different rows instead
// of waiting for each other. Clearing heartbeat_at makes RequeueStale judge the new run by its
// started_at until the first heartbeat. The text ends in RETURNING because ClaimSQL appends the
// columns.
constexpr const char* kClaimOfTypes =
    "UPDATE jobs SET status = 'running', worker_id = $1, started_at = $2, heartbeat_at = NULL "
    "WHERE id IN (SELECT id FROM jobs WHERE status = 'pending' AND (run_after IS NULL OR run_after <= $2) "
    "AND (job_type = ANY($4::TEXT[])) IS TRUE "
    "ORDER BY priority DESC, created_at ASC LIMIT $3 FOR UPDATE SKIP LOCKED) RETURNING ";

// The texts are built once, on first use, which the language makes thread-safe for local statics;
// the returned references stay valid afterwards.
const std::string& ClaimSQL(bool typed) {
  static const std::string any = std::string(kClaimAnyType) + kColumns;
  static const std::string of_types = std::string(kClaimOfTypes) + kColumns;
  return typed ? of_types : any;
}

}  // namespace

// A null types pointer means any type, while an empty list matches no row. The outer result
// reports a failed query, the inner ones rows that could not be read.
Result<std::vector<Result<Job>>> DBQueue::Claim(const Context& ctx, std::string_view worker_id, size_t max,
                                                const JobTypes* types) {
  std::vector<Result<Job>> claimed;
  std::string type_list;
  if (types) type_list = database::TextArrayParam(*types);
  // One reading of the clock both decides which back-offs have run out and becomes started_at.
  const std::string now = database::TimeParam(options_.clock());
  Error err = pool_->Run(ctx, [&](pqxx::connection_base& c) {
    pqxx::nontransaction tx(c);
    // A prepared statement's name stands for one SQL text on a connection, so each form needs its
    // own name; they also differ in their number of parameters.
    pqxx::result rows =
        types ? database::ExecPrepared(tx, "queue_claim_of_types", ClaimSQL(true), std::string(worker_id), now,
                                       static_cast<int64_t>(max), type_list)
              : database::ExecPrepared(tx, "queue_claim_any_type", ClaimSQL(false), std::string(worker_id), now,
                                       static_cast<int64_t>(max));
    claimed.reserve(rows.size());
    // The rows are already marked running here, so one that fails to parse is nevertheless claimed
    // by this worker.
    for (const pqxx::row& row : rows) claimed.push_back(ToJob(row));
  });
  if (err) return korvane::Fail(errors::Wrap("dequeue job: {}", err));
  return claimed;
}

Result<Job> DBQueue::Dequeue(const Context& ctx, std::string_view worker_id) {
  return DequeueOne(ctx, worker_id, nullptr);
}

Result<Job> DBQueue::Dequeue(const Context& ctx, std::string_view worker_id, const JobTypes& types) {
  return DequeueOne(ctx, worker_id, &types);
}

Result<Job> DBQueue::DequeueOne(const Context& ctx, std::string_view worker_id, const JobTypes* types) {
  Result<std::vector<Result<Job>>> claimed = Claim(ctx, worker_id, 1, types);
  if (!claimed) return korvane::Fail(claimed.error());
  // An empty queue has its own error, so a caller can tell it from a database failure.
  if (claimed->empty()) return korvane::Fail(ErrNoJob);
  Result<Job>& job = claimed->front();
  if (!job) return korvane::Fail(errors::Wrap("parse job: {}", job.error()));
  logger_.Debug("job dequeued", {{"job_id", job->id}, {"type", job->type}, {"worker_id", worker_id}});
  return std::move(*job);
}

Result<std::vector<Job>> DBQueue::DequeueUpTo(const Context& ctx, std::string_view worker_id, size_t max) {
  return DequeueSome(ctx, worker_id, max, nullptr);
}

Result<std::vector<Job>> DBQueue::DequeueUpTo(const Context& ctx, std::string_view worker_id, size_t max,
                                              const JobTypes& types) {
  return DequeueSome(ctx, worker_id, max, &types);
}

Result<std::vector<Job>> DBQueue::DequeueSome(const Context& ctx, std::string_view worker_id, size_t max,
                                              const JobTypes* types) {
  // Asking for nothing costs no round trip.
  if (max == 0) return std::vector<Job>{};
  Result<std::vector<Result<Job>>> rows = Claim(ctx, worker_id, max, types);
  if (!rows) return korvane::Fail(rows.error());
  std::vector<Job> claimed;
  claimed.reserve(rows->size());
  for (Result<Job>& row : *rows) {
    if (row) {
      logger_.Debug("job dequeued", {{"job_id", row->id}, {"type", row->type}, {"worker_id", worker_id}});
      claimed.push_back(std::move(*row));
    } else {
      // Reported and left out, so that the readable jobs claimed by the same statement still run.
      // The row stays running without a heartbeat until RequeueStale puts it back.
      logger_.Error("claimed a job row that cannot be read", {{"error", row.error().message()}});
    }
  }
  // RETURNING keeps no order: the claiming order is the table's.
  std::sort(claimed.begin(), claimed.end(), [](const Job& a, const Job& b) {
    // Repeats the ORDER BY of the claim: priority 5 goes before priority 1, and of two jobs with
    // equal priority the older goes first.
    return a.priority != b.priority ? a.priority > b.priority : a.created_at < b.created_at;
  });
  return claimed;
}

namespace {

// Runs one UPDATE and returns the number of rows it changed.
template <class... Args>
Result<size_t> Update(database::Pool& pool, const Context& ctx, std::string_view message, const std::string& sql,
                      Args&&... args) {
  size_t affected = 0;
  // The single statement commits by itself. An error means that the call failed, while 0 rows
  // means that the WHERE clause matched nothing; callers turn the latter into ErrJobNotFound.
  Error err = pool.Run(ctx, [&](pqxx::connection_base& c) {
    pqxx::nontransaction tx(c);
    affected = tx.exec_params(sql, std::forward<Args>(args)...).affected_rows();
  });
  if (err) return korvane::Fail(errors::Wrap(message, err));
  return affected;
}

}  // namespace

Error DBQueue::Ack(const Context& ctx, std::string_view id, std::string_view worker_id,
                   const std::optional<nlohmann::ordered_json>& result) {
  if (!uuid::IsUUID(id)) return ErrJobNotFound;
  // Has to outlive the Update call, which gets only a pointer to its text; a null pointer is
  // stored as SQL NULL.
  std::optional<std::string> stored;
  if (result) stored = result->dump();
  Result<size_t> affected = Update(
      *pool_, ctx, "ack job: {}",
      "UPDATE jobs SET status = $1, completed_at = $2, result = $3::JSONB "
      "WHERE id = $4 AND status = $5 AND worker_id = $6",
      std::string(StatusName(JobStatus::kCompleted)), database::TimeParam(options_.clock()), stored ? stored->c_str() : nullptr, std::string(id),
      std::string(StatusName(JobStatus::kRunning)), std::string(worker_id));
  if (!affected) return affected.error();
  // No row matched: the job is unknown, no longer running, or held by another worker. The caller
  // cannot tell which, but in each case this worker's completion is not stored.
  if (*affected == 0) return ErrJobNotFound;
  logger_.Debug("job completed", {{"job_id", id}});
  return Error();
}

Result<std::vector<bool>> DBQueue::AckAll(const Context& ctx, std::string_view worker_id,
                                          const std::vector<Completion>& completions) {
  // Answers by position in completions. An entry stays false if its id is no UUID or if this
  // worker no longer holds the job.
  std::vector<bool> written(completions.size(), false);
  std::vector<std::string> ids;
  std::vector<std::string> results;
  // Leads from an id back to its place in the input, since the returned rows leave out refused
  // jobs and come in no fixed order. The lookup compares text, and PostgreSQL writes UUIDs in
  // lower case with hyphens, so the ids have to be in that form.
  std::map<std::string, size_t, std::less<>> position;
  for (size_t i = 0; i < completions.size(); ++i) {
    // One malformed id is passed over here because in the array it would make the whole statement
    // fail.
    if (!uuid::IsUUID(completions[i].id)) continue;
    // Filled together with results, so an id and its result share an index even after skipped
    // entries. The SQL relies on this: for ids {A, B}, array_position gives 2 for row B, which
    // then takes the second result.
    ids.push_back(completions[i].id);
    // A result is a JSON object, never empty: "" stands for none.
    results.push_back(completions[i].result.value_or(""));
    position[completions[i].id] = i;
  }
  if (ids.empty()) return written;
  // Each row is found by its key; the status test is wrapped in IS TRUE so
  // that the kept plan never scans the running rows' index instead.
  static const std::string sql =
      "UPDATE jobs SET status = 'completed', completed_at = $1, "
      "result = NULLIF(($3::TEXT[])[array_position($2::UUID[], id)], '')::JSONB "
      "WHERE id = ANY($2::UUID[]) AND (status = 'running' AND worker_id = $4) IS TRUE RETURNING id";
  const std::string id_list = database::TextArrayParam(ids);
  const std::string result_list = database::TextArrayParam(results);
  Error err = pool_->Run(ctx, [&](pqxx::connection_base& c) {
    pqxx::nontransaction tx(c);
    // One statement writes all the completions, so if the database rejects one of them, none is
    // stored and the call returns an error instead of flags.
    pqxx::result rows = database::ExecPrepared(tx, "queue_ack_all", sql, database::TimeParam(options_.clock()),
                                               id_list, result_list, std::string(worker_id));
    for (const pqxx::row& row : rows) {
      auto it = position.find(std::string_view(row[0].c_str()));
      if (it != position.end()) written[it->second] = true;
    }
  });
  if (err) return korvane::Fail(errors::Wrap("ack jobs: {}", err));
  return written;
}

Error DBQueue::Fail(const Context& ctx, std::string_view id, std::string_view worker_id, std::string_view message,
                    std::chrono::milliseconds retry_after) {
  if (!uuid::IsUUID(id)) return ErrJobNotFound;
  // Used for both completed_at and run_after. With max_retries 3, a job at retry_count 0 goes to 1
  // and back to pending, without its worker and start time. At retry_count 2 it reaches 3 and
  // becomes failed, keeping both and getting completed_at.
  const Time now = options_.clock();
  std::optional<std::string> run_after;
  // Without a positive delay run_after becomes NULL, and the retry can be claimed at once.
  if (retry_after.count() > 0) run_after = database::TimeParam(now + retry_after);
  // Every right-hand side sees the row as it was before the update.
  Result<size_t> affected = Update(
      *pool_, ctx, "fail job: {}",
      "UPDATE jobs SET retry_count = retry_count + 1, error = $1, "
      "status = CASE WHEN retry_count + 1 >= max_retries THEN $2 ELSE $3 END, "
      "completed_at = CASE WHEN retry_count + 1 >= max_retries THEN $4::TIMESTAMPTZ ELSE NULL END, "
      "started_at = CASE WHEN retry_count + 1 >= max_retries THEN started_at ELSE NULL END, "
      "worker_id = CASE WHEN retry_count + 1 >= max_retries THEN worker_id ELSE NULL END, "
      "heartbeat_at = CASE WHEN retry_count + 1 >= max_retries THEN heartbeat_at ELSE NULL END, "
      "run_after = CASE WHEN retry_count + 1 >= max_retries THEN run_after ELSE $8::TIMESTAMPTZ END "
      "WHERE id = $5 AND status = $6 AND worker_id = $7",
      std::string(message), std::string(StatusName(JobStatus::kFailed)), std::string(StatusName(JobStatus::kPending)),
      database::TimeParam(now), std::string(id), std::string(StatusName(JobStatus::kRunning)),
      std::string(worker_id), run_after ? run_after->c_str() : nullptr);
  if (!affected) return affected.error();
  if (*affected == 0) return ErrJobNotFound;
  std::string logged(message);
  // Keeps 497 bytes and adds three dots, so the logged text is at most 500 bytes long.
  if (logged.size() > kLoggedMessageLimit) logged = logged.substr(0, kLoggedMessageLimit - 3) + "...";
  logger_.Debug("job failed", {{"job_id", id}, {"error", logged}});
  return Error();
}

Error DBQueue::Heartbeat(const Context& ctx, std::string_view id, std::string_view worker_id) {
  if (!uuid::IsUUID(id)) return ErrJobNotFound;
  // Writes only heartbeat_at, the time RequeueStale compares with its cutoff.
  Result<size_t> affected = Update(*pool_, ctx, "heartbeat job: {}",
                                   "UPDATE jobs SET heartbeat_at = $1 WHERE id = $2 AND status = $3 AND worker_id = $4",
                                   database::TimeParam(options_.clock()), std::string(id),
                                   std::string(StatusName(JobStatus::kRunning)), std::string(worker_id));
  if (!affected) return affected.error();
  // The sign that the claim is gone, by a requeue or by another worker's claim: the caller should
  // stop counting on the job.
  if (*affected == 0) return ErrJobNotFound;
  return Error();
}

Error DBQueue::Release(const Context& ctx, std::string_view id, std::string_view worker_id) {
  if (!uuid::IsUUID(id)) return ErrJobNotFound;
  // Unlike Fail, this leaves retry_count, error and run_after alone, so the interrupted run costs
  // no attempt. Clearing worker_id makes a late Ack or Fail of the same run match nothing.
  Result<size_t> affected = Update(
      *pool_, ctx, "release job: {}",
      "UPDATE jobs SET status = $1, worker_id = NULL, started_at = NULL, heartbeat_at = NULL "
      "WHERE id = $2 AND status = $3 AND worker_id = $4",
      std::string(StatusName(JobStatus::kPending)), std::string(id), std::string(StatusName(JobStatus::kRunning)),
      std::string(worker_id));
  if (!affected) return affected.error();
  if (*affected == 0) return ErrJobNotFound;
  logger_.Debug("job released", {{"job_id", id}, {"worker_id", worker_id}});
  return Error();
}

Result<int64_t> DBQueue::RequeueStale(const Context& ctx, std::chrono::nanoseconds timeout) {
  // The cutoff comes from this process's clock, while the times in the rows were written by the
  // clocks of the workers that own them; the timeout has to be larger than their difference.
  Time cutoff = options_.clock() - std::chrono::duration_cast<Time::duration>(timeout);
  std::vector<std::string> types;  // one per row put back
  Error err = pool_->Run(ctx, [&](pqxx::connection_base& c) {
    pqxx::nontransaction tx(c);
    // Both times must be old. With the clock at 100 s and a timeout of 12 s the cutoff is 88 s: a
    // job started at 80 s with a heartbeat at 95 s is kept, with one at 85 s it goes back. A job
    // started at 90 s is kept even without a heartbeat. The attempt is not counted, as retry_count
    // stays unchanged.
    pqxx::result rows = tx.exec_params(
        "UPDATE jobs SET status = $1, worker_id = NULL, started_at = NULL, heartbeat_at = NULL "
        "WHERE status = $2 AND started_at < $3 AND (heartbeat_at IS NULL OR heartbeat_at < $3) RETURNING job_type",
        std::string(StatusName(JobStatus::kPending)), std::string(StatusName(JobStatus::kRunning)),
        database::TimeParam(cutoff));
    for (const pqxx::row& row : rows) types.emplace_back(row[0].c_str());
  });
  if (err) return korvane::Fail(errors::Wrap("requeue stale jobs: {}", err));
  // Counted only after the update has succeeded, once per row, so a type with three requeued jobs
  // is reported three times.
  if (options_.metrics) {
    for (const std::string& type : types) options_.metrics->RequeuedStale(type);
  }
  auto count = static_cast<int64_t>(types.size());
  if (count > 0) logger_.Info("requeued stale jobs", {{"count", count}, {"timeout", timeout}});
  return count;
}

Result<std::vector<metrics::QueueDepthRow>> DBQueue::Depth(const Context& ctx) const {
  std::vector<metrics::QueueDepthRow> rows;
  // Gives one row per type and status, and none for a type without unfinished jobs. The age is
  // that of the pending job due longest, measured from run_after if set, else from created_at: a
  // retry due 10 s ago counts 10 s, however old the job is. MIN ignores the NULLs that CASE gives
  // for running rows and for jobs still in back-off; if nothing else is left, the age is 0.
  // COUNT(*) includes the jobs in back-off.
  Error err = pool_->Run(ctx, [&](pqxx::connection_base& c) {
    pqxx::nontransaction tx(c);
    // Only unfinished rows (the partial indexes cover them); a pending row
    // waiting for its retry back-off is not yet counted as waiting.
    pqxx::result result = tx.exec_params(
        "SELECT job_type, status, COUNT(*), "
        "COALESCE(EXTRACT(EPOCH FROM ($1::timestamptz - MIN(CASE WHEN status = 'pending' AND "
        "COALESCE(run_after, created_at) <= $1::timestamptz THEN COALESCE(run_after, created_at) END))), 0) "
        "FROM jobs WHERE status IN ('pending', 'running') GROUP BY job_type, status",
        database::TimeParam(options_.clock()));
    rows.reserve(result.size());
    for (const pqxx::row& row : result) {
      rows.push_back({.type = row[0].c_str(),
                      .status = row[1].c_str(),
                      .count = row[2].as<int64_t>(),
                      .oldest_seconds = std::max(0.0, row[3].as<double>())});
    }
  });
  if (err) return korvane::Fail(errors::Wrap("read queue depth: {}", err));
  return rows;
}

}  // namespace korvane::queue
