/*
 * Turns events into JSON and back, and frames them for an event stream. ToJSON leaves out unset
 * fields and EventFromJSON gives missing ones their defaults, so the two must change together.
 * WireFormat builds on ToJSON, so streams carry the same fields as other users of it.
 */
#include "pkg/realtime/event.h"

#include <utility>

#include "pkg/httpresponse/json_text.h"
#include "pkg/timefmt/parse.h"
#include "pkg/timefmt/timefmt.h"

namespace korvane::realtime {

nlohmann::ordered_json ToJSON(const SSEEvent& event) {
  nlohmann::ordered_json out;
  out["type"] = event.type;
  // A zero time means "none": only the "connected" greeting goes out without.
  if (event.timestamp != std::chrono::system_clock::time_point{}) out["timestamp"] = timefmt::RFC3339Nano(event.timestamp);
  if (!event.job_id.empty()) out["jobId"] = event.job_id;
  // Progress 0 is not sent; a reader using EventFromJSON gets 0 back from the field's default.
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

Result<SSEEvent> EventFromJSON(std::string_view text) {
  // With exceptions turned off, bad input comes back as a discarded value, which has to be tested
  // before anything else.
  nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text, nullptr, false);
  if (doc.is_discarded()) return Fail(errors::New("invalid JSON"));
  if (!doc.is_object()) return Fail(errors::New("event is not a JSON object"));
  SSEEvent event;
  auto text_field = [&](const char* key, std::string& out) -> Error {
    auto it = doc.find(key);
    // A missing key and an explicit null both leave the default, so even an event without a type
    // is accepted.
    if (it == doc.end() || it->is_null()) return Error();
    if (!it->is_string()) return errors::Newf("field {} is not a string", key);
    out = it->get<std::string>();
    return Error();
  };
  const std::pair<const char*, std::string*> texts[] = {
      {"type", &event.type}, {"jobId", &event.job_id}, {"message", &event.message}, {"error", &event.error}};
  for (const auto& [key, out] : texts) {
    if (Error err = text_field(key, *out)) return Fail(err);
  }
  if (auto it = doc.find("progress"); it != doc.end() && !it->is_null()) {
    // A number written as 50.0 is a float to the parser and is refused; 50 passes.
    if (!it->is_number_integer()) return Fail(errors::New("field progress is not an integer"));
    event.progress = it->get<int>();
  }
  if (auto it = doc.find("timestamp"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return Fail(errors::New("field timestamp is not a string"));
    auto parsed = timefmt::Parse(it->get_ref<const std::string&>());
    if (!parsed) return Fail(errors::New("field timestamp is not an RFC 3339 time"));
    event.timestamp = *parsed;
  }
  // Any JSON type is accepted here, but null leaves the result unset.
  if (auto it = doc.find("result"); it != doc.end() && !it->is_null()) event.result = *it;
  return event;
}

std::string WireFormat(const SSEEvent& event) {
  std::string out = "data: ";
  // The same encoder as the JSON answers: HTML-safe escapes, and invalid
  // UTF-8 replaced rather than failing the event.
  httpresponse::json_text::AppendValue(out, ToJSON(event));
  // The blank line ends the event for the client. JSON escapes line breaks inside strings, so a
  // message containing one cannot end it early.
  out += "\n\n";
  return out;
}

}  // namespace korvane::realtime
