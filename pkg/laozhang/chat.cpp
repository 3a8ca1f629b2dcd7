// Chat completions, whole and streamed.
#include <fmt/format.h>

#include "pkg/httpclient/line_reader.h"
#include "pkg/httpclient/transport.h"
#include "pkg/laozhang/client.h"
#include "pkg/httpclient/json_wire.h"

namespace korvane::laozhang {

namespace wire = httpclient::wire;
namespace {

constexpr size_t kMaxStreamLine = 64 * 1024;
// An error answer to a stream request is read up to this size.
constexpr size_t kMaxStreamErrorBody = 64 * 1024;

// Both chat calls run this before encoding, so a refused request sends nothing. The error carries
// ErrInvalidConfig as its cause, and errors::Is matches it whatever detail follows the prefix.
Error CheckChatRequest(const ChatCompletionRequest& request) {
  if (request.model.empty()) {
    return Error(fmt::format("{}: model is required", ErrInvalidConfig.message()), {ErrInvalidConfig});
  }
  if (request.messages.empty()) {
    return Error(fmt::format("{}: messages are required", ErrInvalidConfig.message()), {ErrInvalidConfig});
  }
  return Error();
}

// A temperature or max_tokens of 0 counts as not set and its key is left out, as is "stream"
// unless it is true. Both callers turn an exception from here into a "marshal request" error.
std::string EncodeChatRequest(const ChatCompletionRequest& request) {
  wire::json body = {{"model", request.model}, {"messages", wire::json::array()}};
  for (const ChatMessage& m : request.messages) body["messages"].push_back({{"role", m.role}, {"content", m.content}});
  if (request.temperature != 0) body["temperature"] = request.temperature;
  if (request.max_tokens != 0) body["max_tokens"] = request.max_tokens;
  if (request.stream) body["stream"] = true;
  return wire::Dump(body);
}

ChatMessage DecodeMessage(const wire::json& value) {
  wire::RequireObject(value, "message");
  ChatMessage message;
  wire::Field(value, "role", message.role);
  wire::Field(value, "content", message.content);
  return message;
}

// Reports a malformed body by throwing, which ChatCompletion turns into "unmarshal response: ...".
// Absent or null choices, message and usage keep their defaults, so an answer of {} decodes to an
// empty response.
ChatCompletionResponse DecodeChatResponse(const std::string& body) {
  wire::json value = wire::json::parse(body);
  wire::RequireObject(value, "chat completion");
  ChatCompletionResponse response;
  wire::Field(value, "id", response.id);
  wire::Field(value, "object", response.object);
  wire::Field(value, "created", response.created);
  wire::Field(value, "model", response.model);
  if (auto it = value.find("choices"); it != value.end() && !it->is_null()) {
    wire::RequireArray(*it, "choices");
    for (const wire::json& item : *it) {
      wire::RequireObject(item, "choice");
      Choice choice;
      wire::Field(item, "index", choice.index);
      if (auto m = item.find("message"); m != item.end() && !m->is_null()) choice.message = DecodeMessage(*m);
      wire::Field(item, "finish_reason", choice.finish_reason);
      response.choices.push_back(std::move(choice));
    }
  }
  if (auto it = value.find("usage"); it != value.end() && !it->is_null()) {
    wire::RequireObject(*it, "usage");
    wire::Field(*it, "prompt_tokens", response.usage.prompt_tokens);
    wire::Field(*it, "completion_tokens", response.usage.completion_tokens);
    wire::Field(*it, "total_tokens", response.usage.total_tokens);
  }
  return response;
}

// The text of one stream chunk's first choice ("" when it has none).
std::string DecodeStreamDelta(std::string_view payload) {
  wire::json value = wire::json::parse(payload);
  wire::RequireObject(value, "stream chunk");
  std::string text;
  if (auto it = value.find("choices"); it != value.end() && !it->is_null()) {
    wire::RequireArray(*it, "choices");
    if (it->empty()) return text;
    const wire::json& first = it->front();
    wire::RequireObject(first, "choice");
    if (auto delta = first.find("delta"); delta != first.end() && !delta->is_null()) {
      wire::RequireObject(*delta, "delta");
      wire::Field(*delta, "content", text);
    }
  }
  return text;
}

// Signals, from inside the transfer, that the end marker arrived.
const Error kStreamEnded("stream ended");

// Reads the event stream while it arrives and hands each piece on.
class ChatStreamSink final : public httpclient::ResponseSink {
 public:
  // Keeps references to the callback and the logger, so both must outlive the sink.
  ChatStreamSink(const StreamFunc& on_chunk, const logging::Logger& logger)
      : on_chunk_(on_chunk), logger_(logger), lines_(kMaxStreamLine) {}

  // status_ stays 0 until this runs, which is how ChatCompletionStream tells a request that got no
  // answer from one that broke off later.
  Error OnResponse(int status, const httpclient::Headers&) override {
    status_ = status;
    return Error();
  }

  Error OnBody(std::string_view data) override {
    if (status_ != 200) {
      // Keeps the error body within the limit: with 60 KiB held and 10 KiB arriving, 4 KiB are
      // appended and the transfer is stopped.
      if (error_body_.size() + data.size() > kMaxStreamErrorBody) {
        error_body_.append(data.substr(0, kMaxStreamErrorBody - error_body_.size()));
        return kStreamEnded;  // enough to report the failure
      }
      error_body_.append(data);
      return Error();
    }
    // Pieces of the body need not end at a line break, so lines are put together by the reader. An
    // error from OnLine ends the transfer, and text behind the end marker is not delivered.
    return lines_.Feed(data, [this](std::string_view line) { return OnLine(line); });
  }

  // Handles a last line without a line break once the body has ended.
  Error Finish() { return lines_.Finish([this](std::string_view line) { return OnLine(line); }); }

  int status() const { return status_; }
  bool ended() const { return ended_; }
  const std::string& error_body() const { return error_body_; }

 private:
  Error OnLine(std::string_view line) {
    if (line.empty() || line.front() == ':') return Error();
    if (!line.starts_with("data: ")) return Error();
    std::string_view payload = line.substr(6);
    if (payload == "[DONE]") {
      ended_ = true;
      on_chunk_(StreamChunk{.text = "", .done = true});
      return kStreamEnded;
    }
    std::string text;
    // A broken chunk is logged and skipped, and the text after it still arrives. The callback is
    // called outside this block, so an exception of its own is not mistaken for a bad chunk.
    try {
      text = DecodeStreamDelta(payload);
    } catch (const std::exception& e) {
      logger_.Debug("skipping unparseable stream chunk", {{"error", e.what()}});
      return Error();
    }
    if (!text.empty()) on_chunk_(StreamChunk{.text = std::move(text), .done = false});
    return Error();
  }

  const StreamFunc& on_chunk_;
  const logging::Logger& logger_;
  httpclient::LineReader lines_;
  int status_ = 0;
  bool ended_ = false;
  std::string error_body_;
};

}  // namespace

Result<ChatCompletionResponse> Client::ChatCompletion(const Context& ctx, ChatCompletionRequest request) const {
  if (Error err = CheckChatRequest(request)) return Fail(err);
  std::string body;
  try {
    body = EncodeChatRequest(request);
  } catch (const std::exception& e) {
    return Fail(errors::Newf("marshal request: {}", e.what()));
  }
  // kParsed asks for the relay's error record, so a refusal reads "[bad_prompt] bad prompt" rather
  // than raw JSON.
  Result<std::string> answer = PostJSON(ctx, http_client_, base_url_ + "/chat/completions", body, ErrorBody::kParsed);
  if (!answer) return Fail(answer.error());
  try {
    return DecodeChatResponse(*answer);
  } catch (const std::exception& e) {
    return Fail(errors::Newf("unmarshal response: {}", e.what()));
  }
}

Error Client::ChatCompletionStream(const Context& ctx, ChatCompletionRequest request, const StreamFunc& on_chunk) const {
  if (Error err = CheckChatRequest(request)) return err;
  request.stream = true;
  std::string body;
  try {
    body = EncodeChatRequest(request);
  } catch (const std::exception& e) {
    return errors::Newf("marshal request: {}", e.what());
  }

  ChatStreamSink sink(on_chunk, logger_);
  httpclient::Request http_request{.ctx = ctx, .method = "POST", .url = base_url_ + "/chat/completions",
                                   .headers = AuthHeaders(true), .body = std::move(body)};
  // Bypasses http_client_ and its retries: a second attempt would hand the same pieces to on_chunk
  // again.
  Error err = httpclient::Send(http_request, {.timeout = config_.timeout}, sink);
  // Tested before err, since stopping at the end marker can make the transfer return an error
  // although the stream is complete.
  if (sink.ended()) return Error();
  // Status 0 means that no answer arrived, 200 that reading the body failed, for example on a line
  // over the limit. Another status falls through: the relay's own error says more than a failed
  // read of its body.
  if (err && err != kStreamEnded) {
    if (sink.status() == 0) return errors::Wrap("stream request: {}", err);
    if (sink.status() == 200) return errors::Wrap("read stream: {}", err);
  }
  if (sink.status() != 200) return APIErrorFromBody(sink.status(), sink.error_body(), false);
  // A last line without a line break is still held in the reader here. If it is the end marker,
  // OnLine has already sent the final chunk, and this returns without sending another.
  if (Error last = sink.Finish()) {
    if (last != kStreamEnded) return errors::Wrap("read stream: {}", last);
    return Error();
  }
  on_chunk(StreamChunk{.text = "", .done = true});
  return Error();
}

}  // namespace korvane::laozhang
