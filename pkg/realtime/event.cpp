#include "pkg/realtime/event.h"

#include <utility>

#include "pkg/httpresponse/json_text.h"
#include "pkg/timefmt/timefmt.h"

namespace korvane::realtime {

nlohmann::ordered_json ToJSON(const SSEEvent& event) {
  nlohmann::ordered_json out;
  out["type"] = event.type;
  // A zero time means "none": only the "connected" greeting goes out without.
  if (event.timestamp != std::chrono::system_clock::time_point{}) out["timestamp"] = timefmt::RFC3339Nano(event.timestamp);
  if (!event.job_id.empty()) out["jobId"] = event.job_id;
  if (event.progress != 0) out["progress"] = event.progress;
  if (!event.message.empty()) out["message"] = event.message;
  if (event.result) out["result"] = *event.result;
  if (!event.error.empty()) out["error"] = event.error;
  return out;
}

nlohmann::ordered_json ToJSON(const AIChunkData& chunk) {
  nlohmann::ordered_json out;
  out["streamId"] = chunk.stream_id;
  out["text"] = chunk.text;
  out["done"] = chunk.done;
  if (!chunk.provider.empty()) out["provider"] = chunk.provider;
  return out;
}

std::string WireFormat(const SSEEvent& event) {
  std::string out = "data: ";
  // The same encoder as the JSON answers: HTML-safe escapes, and invalid
  // UTF-8 replaced rather than failing the event.
  httpresponse::json_text::AppendValue(out, ToJSON(event));
  out += "\n\n";
  return out;
}

}  // namespace korvane::realtime
