// The wire records of the notification service (JSON, keys in the order
// below). Empty optional texts are left out of requests.
#pragma once

#include <string>
#include <vector>

namespace korvane::notify {

struct Content {
  std::string subject{};
  std::string html{};  // left out when empty
  std::string text{};  // left out when empty
};

struct Meta {
  std::string host{};
  std::string category{};           // left out when empty
  std::vector<std::string> tags{};  // left out when empty
};

struct Options {
  std::string idempotency_key{};  // left out when empty
};

struct SendRequest {
  std::string to{};
  std::string from{};
  std::string reply_to{};  // left out when empty
  std::string cc{};        // left out when empty
  std::string bcc{};       // left out when empty
  Content content{};
  Meta meta{};
  Options options{};
};

struct SendResponse {
  std::string message_id{};
  std::string status{};
};

// A message as the service reports it.
struct Message {
  std::string id{};
  std::string to{};
  std::string from{};
  std::string subject{};
  std::string status{};
  std::string provider{};  // may be absent
  std::string created_at{};
  std::string sent_at{};  // may be absent
};

}  // namespace korvane::notify
