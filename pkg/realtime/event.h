// The record of one live event and its wire form. Events reach clients over
// server-sent event streams; the event type travels inside the JSON.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pkg/errors/error.h"

namespace korvane::realtime {

// One event. Empty and zero fields are left out of the JSON.
struct SSEEvent {
  std::string type{};
  // When the event was made; filled with the current time at send when unset.
  std::chrono::system_clock::time_point timestamp{};
  std::string job_id{};  // for "chat": the message identifier
  int progress = 0;      // percent done
  std::string message{};
  std::optional<nlohmann::ordered_json> result{};
  std::string error{};
};

// The result of an "ai_chat_chunk" event.
struct AIChunkData {
  std::string stream_id{};  // the job identifier
  std::string text{};
  bool done = false;
  std::string provider{};  // left out when empty
};

nlohmann::ordered_json ToJSON(const SSEEvent& event);
nlohmann::ordered_json ToJSON(const AIChunkData& chunk);

// Reads an event from its JSON form (as published by a worker). Unknown keys
// are ignored; a body that is not a JSON object, a known key of the wrong
// type or a timestamp that is not RFC 3339 fails.
Result<SSEEvent> EventFromJSON(std::string_view text);

// "data: <compact JSON>\n\n".
std::string WireFormat(const SSEEvent& event);

}  // namespace korvane::realtime
