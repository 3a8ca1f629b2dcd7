// HealthListener: the worker's small HTTP listener for process supervisors.
// "/health" answers 200 while the process runs; "/ready" answers 200 only
// while PostgreSQL and Redis both answer a ping, else 503. Anything else is
// 404.
#pragma once

#include <memory>

#include "pkg/database/pool.h"
#include "pkg/http/server.h"
#include "pkg/logging/logger.h"
#include "pkg/redis/client.h"

namespace korvane::cmd {

class HealthListener {
 public:
  // port 0 picks a free one (see Port).
  HealthListener(int port, std::shared_ptr<database::Pool> pool, std::shared_ptr<redis::Client> redis,
                 logging::Logger logger);
  ~HealthListener();

  Error Start();
  int Port() const;
  void Stop();

 private:
  void Serve(http::ResponseWriter& w, http::Request& r);

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<redis::Client> redis_;
  std::unique_ptr<http::Server> server_;
};

}  // namespace korvane::cmd
