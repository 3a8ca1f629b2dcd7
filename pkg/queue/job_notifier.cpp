#include "pkg/queue/job_notifier.h"

#include <exception>

#include <pqxx/connection>
#include <pqxx/notification>

namespace korvane::queue {

namespace {

constexpr std::chrono::milliseconds kReconnectPause{1000};

class Receiver final : public pqxx::notification_receiver {
 public:
  Receiver(pqxx::connection_base& c, const std::function<void()>& on_job)
      : pqxx::notification_receiver(c, std::string(kJobsChannel)), on_job_(on_job) {}
  void operator()(const std::string&, int) override { on_job_(); }

 private:
  const std::function<void()>& on_job_;
};

}  // namespace

JobNotifier::JobNotifier(std::string database_url, std::function<void()> on_job, logging::Logger logger)
    : url_(std::move(database_url)), on_job_(std::move(on_job)), logger_(logger.WithComponent("job_notifier")) {}

JobNotifier::~JobNotifier() { Stop(); }

void JobNotifier::Start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
}

void JobNotifier::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void JobNotifier::Loop() {
  bool warned = false;
  while (!stop_) {
    try {
      pqxx::connection conn(url_);
      Receiver receiver(conn, on_job_);
      // Jobs inserted while no one listened are found by the first claim.
      on_job_();
      if (warned) logger_.Info("listening for new jobs again");
      warned = false;
      while (!stop_) conn.await_notification(0, 500'000);
    } catch (const std::exception& e) {
      if (!warned) logger_.Warn("job notifications lost; polling until the database answers", {{"error", e.what()}});
      warned = true;
      for (auto waited = std::chrono::milliseconds(0); waited < kReconnectPause && !stop_;
           waited += std::chrono::milliseconds(100)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  }
}

}  // namespace korvane::queue
