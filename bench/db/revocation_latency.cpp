// How long a session revoked on instance A stays usable on instance B.
//
//   revocation_latency PORT_A PORT_B EMAIL PASSWORD ROUNDS
//
// Signs in ROUNDS times (each from a forwarded client address of its own),
// then for each session: reads /auth/me on B (so B
// has the session in its cache), signs the session out on A, and asks B
// /auth/me without pause until it answers 401. The latency runs from the
// sign-out request's start to B's first 401. Prints
// "revocation p50 <ms> p99 <ms> max <ms> over <n>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/http/testing/client.h"

namespace {

using Clock = std::chrono::steady_clock;
using korvane::http::Headers;
using korvane::http::testing::Client;

Headers Bearer(const std::string& token) {
  Headers headers;
  headers.Set("Authorization", "Bearer " + token);
  return headers;
}

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "revocation_latency: %s\n", why.c_str());
  std::exit(1);
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) Die("usage: revocation_latency PORT_A PORT_B EMAIL PASSWORD ROUNDS");
  const int port_a = std::atoi(argv[1]);
  const int port_b = std::atoi(argv[2]);
  const std::string credentials = nlohmann::json{{"email", argv[3]}, {"password", argv[4]}}.dump();
  const int rounds = std::max(1, std::atoi(argv[5]));

  Client a(port_a, std::chrono::seconds(60));
  Client b(port_b, std::chrono::seconds(60));
  std::vector<std::string> tokens;
  for (int i = 0; i < rounds; ++i) {
    // Each sign-in from a forwarded address of its own (the peer is
    // loopback, a trusted proxy), so the per-address limiter stays out.
    Headers from;
    from.Set("X-Forwarded-For", "10.77." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
    auto login = a.Post("/api/korvane/auth/login", credentials, "application/json", from);
    if (!login || login->status != 200) Die("sign-in failed");
    tokens.push_back(nlohmann::json::parse(login->body)["data"]["token"]);
  }

  std::vector<double> latencies_ms;
  for (const std::string& token : tokens) {
    auto me = b.Get("/api/korvane/auth/me", Bearer(token));
    if (!me || me->status != 200) Die("B refused a live session");
    const Clock::time_point start = Clock::now();
    auto out = a.Do("POST", "/api/korvane/auth/logout", Bearer(token), "");
    if (!out || out->status != 204) Die("sign-out failed");
    for (;;) {
      auto check = b.Get("/api/korvane/auth/me", Bearer(token));
      if (!check) Die("B did not answer");
      if (check->status == 401) break;
      if (std::chrono::duration<double>(Clock::now() - start).count() > 30) Die("B kept the session for 30 s");
    }
    latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::printf("revocation p50 %.2f p99 %.2f max %.2f over %zu\n", Percentile(latencies_ms, 0.5),
              Percentile(latencies_ms, 0.99), *std::max_element(latencies_ms.begin(), latencies_ms.end()),
              latencies_ms.size());
  return 0;
}
