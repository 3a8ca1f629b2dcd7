/*
 * Runs Prometheus as a child process and evaluates single-value queries over its HTTP interface.
 * Start writes the configuration first, because the server reads it at startup, and then launches
 * on a free port. The port is passed on the command line, not in the configuration, so a retry on
 * another port reuses the same folder and file. QueryOne opens its own client for each call and
 * changes nothing in the object.
 */
#include "test/support/prometheus_server.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "pkg/http/testing/client.h"
#include "pkg/strings/strings.h"
#include "test/support/child_process.h"

namespace korvane::testsupport {
namespace {

std::string FirstExisting(std::initializer_list<const char*> paths) {
  for (const char* path : paths) {
    if (std::filesystem::exists(path)) return path;
  }
  return "";
}

std::string ServerBinary() { return FirstExisting({"/usr/bin/prometheus", "/usr/local/bin/prometheus"}); }

// No answer and any status but 200 both mean not ready, so polling may begin before the server
// listens.
bool Ready(int port) {
  http::testing::Client client(port, std::chrono::seconds(2));
  auto answer = client.Get("/-/ready");
  return answer && answer->status == 200;
}

}  // namespace

std::string PromtoolBinary() { return FirstExisting({"/usr/bin/promtool", "/usr/local/bin/promtool"}); }

Result<std::unique_ptr<PrometheusServer>> PrometheusServer::Start(const std::vector<std::string>& targets) {
  if (ServerBinary().empty()) return Fail(errors::New("prometheus is not installed (run scripts/install-deps)"));
  std::unique_ptr<PrometheusServer> server(new PrometheusServer());
  server->dir_ = MakeTempDir("korvane-prometheus-", nullptr);
  if (server->dir_.empty()) return Fail(errors::New("cannot create a temporary folder"));
  std::ofstream config(server->dir_ + "/prometheus.yml");
  config << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n  evaluation_interval: 1s\n"
         << "scrape_configs:\n  - job_name: korvane\n    static_configs:\n      - targets:\n";
  for (const std::string& target : targets) config << "          - '" << target << "'\n";
  config.close();
  // Checked after close, so that an error in flushing the buffered text shows as well.
  if (!config) return Fail(errors::New("cannot write the Prometheus configuration"));
  if (Error err = LaunchOnFreePort(server->port_, [&] { return server->Launch(); })) return Fail(err);
  return server;
}

Error PrometheusServer::Launch() {
  pid_ = Spawn({ServerBinary(), "--config.file=" + dir_ + "/prometheus.yml", "--storage.tsdb.path=" + dir_ + "/data",
                "--web.listen-address=127.0.0.1:" + std::to_string(port_), "--log.level=warn"},
               dir_ + "/server.log", nullptr, SIGKILL);
  return WaitUntilReady(pid_, "prometheus", std::chrono::seconds(60), [&] { return Ready(port_); },
                        dir_ + "/server.log");
}

PrometheusServer::~PrometheusServer() {
  // StopChild ignores a pid of -1, so this also holds for an object whose start failed.
  StopChild(pid_, SIGTERM, std::chrono::seconds(10));
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

Result<std::optional<double>> PrometheusServer::QueryOne(const std::string& promql) const {
  http::testing::Client client(port_, std::chrono::seconds(10));
  // PromQL may contain characters such as + and &, which have a meaning of their own in a form
  // body, hence the encoding.
  auto answer = client.Post("/api/v1/query", "query=" + strings::PercentEncode(promql),
                            "application/x-www-form-urlencoded");
  if (!answer) return Fail(answer.error());
  // With exceptions switched off, bad JSON yields a discarded value. It must be tested before
  // value() is called, which would throw on it.
  auto body = nlohmann::json::parse(answer->body, nullptr, false);
  if (answer->status != 200 || body.is_discarded() || body.value("status", "") != "success") {
    return Fail(errors::Newf("query {:?}: {} {}", promql, answer->status, answer->body));
  }
  const nlohmann::json& result = body["data"]["result"];
  if (!result.is_array() || result.empty()) return std::optional<double>();
  // A plain metric name yields one sample per matching series, so with two targets the query has
  // to aggregate or select one.
  if (result.size() > 1) return Fail(errors::Newf("query {:?} yields {} samples", promql, result.size()));
  // A sample's value is a pair of timestamp and text: [1700000000, "3.5"] gives 3.5.
  return std::optional<double>(std::stod(result[0]["value"][1].get<std::string>()));
}

}  // namespace korvane::testsupport
