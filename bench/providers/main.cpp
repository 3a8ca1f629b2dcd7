// Small chat completions against a local fake provider: the resilient client
// against a bare libcurl loop measured in the same run, sequentially and from
// 16 threads, with the number of TCP connections the fake provider accepted.
//
//   providers_bench [calls] [threads] [rounds]     (defaults: 2000, 16, 5)
//
// The two variants run alternately for a few rounds and the best round of
// each counts, so that load from elsewhere on the machine hurts both alike.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pkg/httpclient/client.h"
#include "pkg/httpclient/testing/fake_server.h"
#include "pkg/laozhang/client.h"

namespace {

using namespace korvane;
using Clock = std::chrono::steady_clock;

// Run uses this both as the scripted route and as the end of the URL it hands out, so the two
// can't drift apart.
const char* kPath = "/v1/chat/completions";
const std::string kRequestBody =
    R"({"model":"gpt-test","messages":[{"role":"user","content":"Say hello in five words."}],"max_tokens":16})";
const std::string kAnswerBody =
    R"({"id":"c1","object":"chat.completion","created":1700000000,"model":"gpt-test","choices":[{"index":0,)"
    R"("message":{"role":"assistant","content":"Hello there, how are you?"},"finish_reason":"stop"}],)"
    R"("usage":{"prompt_tokens":12,"completion_tokens":7,"total_tokens":19}})";

struct Figures {
  double seconds = 0;
  size_t connections = 0;
  int failures = 0;
};

using Caller = std::function<bool()>;

// Runs `calls` calls spread over `threads` threads against a fresh fake
// provider; `make_caller` gives each thread its own call function for the
// provider's URL.
Figures Run(int calls, int threads, const std::function<Caller(const std::string& url)>& make_caller) {
  // A new server for each run makes its connection count cover this run alone.
  httpclient::testing::FakeServer server;
  server.set_recording(false);
  server.Script(kPath, {{.status = 200, .body = kAnswerBody}});
  const std::string url = server.url() + kPath;
  std::atomic<int> next{0};
  std::atomic<int> failures{0};
  // The clock starts before the threads exist, so thread creation and each make_caller setup are
  // part of the measured time.
  auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      Caller call = make_caller(url);
      // Threads draw call numbers from one counter, so a fast thread makes more calls than a slow
      // one. With 2000 calls, numbers 0 to 1999 each lead to one call; each thread then draws one
      // number too many and stops.
      while (next.fetch_add(1) < calls) {
        if (!call()) failures.fetch_add(1);
      }
    });
  }
  // The workers use this function's locals by reference, so they must all end before the totals
  // are read and the function returns.
  for (auto& w : workers) w.join();
  Figures f;
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  f.failures = failures.load();
  f.connections = server.connections();
  return f;
}

// libcurl may deliver one body in several pieces, hence the append. Returning any other count than
// the one received would make it abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The reference: one easy handle per thread, options set once.
Caller BareCurl(const std::string& url) {
  // Owns the handle and the header list. It sits behind a shared_ptr because std::function needs a
  // copyable callable, and because libcurl keeps the address of body, which must not move.
  struct State {
    CURL* easy = curl_easy_init();
    curl_slist* headers = nullptr;
    std::string body;
    ~State() {
      curl_slist_free_all(headers);
      curl_easy_cleanup(easy);
    }
  };
  auto state = std::make_shared<State>();
  state->headers = curl_slist_append(state->headers, "Content-Type: application/json");
  state->headers = curl_slist_append(state->headers, "Authorization: Bearer bench");
  // A header name without a value removes that header, so libcurl doesn't wait for a "100
  // Continue".
  state->headers = curl_slist_append(state->headers, "Expect:");
  curl_easy_setopt(state->easy, CURLOPT_HTTPHEADER, state->headers);
  // Keeps libcurl from using signals for timeouts, which isn't safe with several threads.
  curl_easy_setopt(state->easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(state->easy, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(state->easy, CURLOPT_WRITEDATA, &state->body);
  // libcurl keeps only the pointer to the body; kRequestBody lives as long as the program. The URL
  // below is copied.
  curl_easy_setopt(state->easy, CURLOPT_POSTFIELDS, kRequestBody.c_str());
  curl_easy_setopt(state->easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(kRequestBody.size()));
  curl_easy_setopt(state->easy, CURLOPT_URL, url.c_str());
  return [state] {
    // Without this, an answer left from the last call would satisfy the check for a non-empty
    // body.
    state->body.clear();
    long status = 0;
    return curl_easy_perform(state->easy) == CURLE_OK &&
           curl_easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200 &&
           !state->body.empty();
  };
}

// The client is held by reference and shared by all threads of a run, so it must outlive the
// returned function; the URL is copied.
Caller Resilient(const httpclient::Client& client, const std::string& url) {
  return [&client, url] {
    Result<httpclient::Response> res = client.Do(
        {.method = "POST",
         .url = url,
         .headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer bench"}},
         .body = kRequestBody});
    return res && res->status == 200 && !res->body.empty();
  };
}

// The faster round; connections and failures of every round count.
Figures Best(const Figures& a, const Figures& b) {
  // Rounds of 1.0 s with 16 connections and 0.8 s with 17 and one failure give 0.8 s, 17
  // connections and one failure.
  Figures best = a.seconds <= b.seconds ? a : b;
  best.connections = std::max(a.connections, b.connections);
  best.failures = a.failures + b.failures;
  return best;
}

// The time per call is wall time over all calls, not one call's latency: 2000 calls in 0.5 s print
// as 250 us, though with 16 threads each call takes about 4 ms.
void Print(const char* name, int calls, const Figures& f) {
  std::printf("  %-34s %9.0f calls/s  %8.1f us/call  %3zu connections%s\n", name, calls / f.seconds,
              f.seconds * 1e6 / calls, f.connections, f.failures ? "  (FAILURES)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 16;
  // At least one round, or the 1e9 starting values below would be printed as results.
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  // Done before any thread starts, since global initialisation isn't thread-safe in every libcurl.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  httpclient::Client client(httpclient::Config{.timeout = std::chrono::seconds(10), .logger = logging::Logger()});

  // Warm both paths once (TLS/DNS initialisation, the first slot).
  Run(50, 1, BareCurl);
  Run(50, 1, [&](const std::string& url) { return Resilient(client, url); });

  bool goals_met = true;
  for (int n : {1, threads}) {
    std::printf("%d chat completions, %d thread%s, best of %d rounds:\n", calls, n, n == 1 ? "" : "s", rounds);
    // A starting time that any real round beats; its zero connections and failures leave the
    // maximum and the sum unchanged.
    Figures bare{.seconds = 1e9};
    Figures ours{.seconds = 1e9};
    for (int round = 0; round < rounds; ++round) {
      Figures b = Run(calls, n, BareCurl);
      Figures o = Run(calls, n, [&](const std::string& url) { return Resilient(client, url); });
      bare = Best(bare, b);
      ours = Best(ours, o);
    }
    Print("bare libcurl loop (reference)", calls, bare);
    Print("resilient client", calls, ours);
    // For 2000 calls, 0.30 s against 0.20 s is 50 us added per call.
    double added_us = (ours.seconds - bare.seconds) * 1e6 / calls;
    std::printf("  client/bare time: %.2f; added per call: %.1f us%s; connections %zu (goal <= %d)\n",
                ours.seconds / bare.seconds, added_us, n == 1 ? " (goal < 100)" : "", ours.connections, n);
    // Judged with one thread only, where wall time per call is the call's own time.
    if (n == 1) goals_met = goals_met && added_us < 100;
    // At most one connection per thread is allowed, in the worst round. Failures of the bare loop
    // are printed but don't affect the goals.
    goals_met = goals_met && static_cast<int>(ours.connections) <= n && ours.failures == 0;
  }

  // A single run that doesn't count towards the goals. Its request differs from kRequestBody, so
  // the figure isn't an exact comparison.
  Figures full = Run(calls, 1, [](const std::string& url) -> Caller {
    // Leaves the base URL ending in "/v1".
    std::string base = url.substr(0, url.size() - std::string_view("/chat/completions").size());
    auto lz = *laozhang::Client::New({.api_key = "bench", .base_url = base, .logger = logging::Logger()});
    return [lz] {
      auto res = lz->ChatCompletion(Context(), {.model = "gpt-test", .messages = {{"user", "Say hello."}}});
      return res.has_value() && !res->choices.empty();
    };
  });
  std::printf("for information, with JSON encoding and decoding:\n");
  Print("LaoZhang ChatCompletion, 1 thread", calls, full);

  std::printf("%s\n", goals_met ? "goals met" : "GOALS NOT MET");
  return goals_met ? 0 : 1;
}
