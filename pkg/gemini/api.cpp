/*
 * Turns method calls into HTTP requests with JSON bodies and turns the answers back into plain
 * records. Encoding and decoding run inside try blocks, so a thrown exception reaches the caller
 * as an error value. Calls with a JSON answer go through Call, which adds the key and maps
 * statuses outside 2xx to errors; streaming and file download build their own requests because
 * they need a sink or other limits. A streamed body passes through StreamSink, which decodes it
 * line by line for the caller's callback. Operation names and file URIs are checked or cut down
 * before they become part of a URL.
 */
#include "pkg/gemini/api.h"

#include <charconv>

#include <fmt/format.h>

#include "pkg/httpclient/base64.h"
#include "pkg/httpclient/json_wire.h"
#include "pkg/httpclient/line_reader.h"
#include "pkg/httpclient/transport.h"

namespace korvane::gemini {
namespace {

namespace wire = httpclient::wire;
using wire::json;

constexpr std::string_view kVersion = "v1beta";
constexpr std::chrono::minutes kDefaultRequestTimeout{5};
constexpr std::chrono::minutes kDefaultDownloadTimeout{10};
constexpr size_t kDefaultMaxResponseBytes = size_t{64} << 20;
constexpr size_t kDefaultMaxDownloadBytes = size_t{500} << 20;
// 16 MiB for one line. The JSON of an event sits on a single line and may hold inline data as
// Base64, which takes 4 characters for 3 bytes, so this leaves room for just under 12 MiB of raw
// data.
constexpr size_t kMaxStreamLine = size_t{16} << 20;
// Bounds both the text quoted in an error and the bytes StreamSink keeps of a failed answer.
constexpr size_t kMaxQuotedBody = 4096;

// A status that isn't listed gives an empty phrase, which ErrorFromAnswer leaves out: 418 then
// reads "status 418".
std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// The error of an answer with an error status, from Google's error record
// {"error": {"code", "message", "status"}} when the body holds one.
Error ErrorFromAnswer(int http_status, const std::string& body) {
  auto payload = std::make_shared<APIError>();
  payload->http_status = http_status;
  // The body of a failed call need not be JSON, for example when a proxy answers with a page of
  // HTML. A parse failure is swallowed here, so the caller still gets an error with the HTTP
  // status and the raw body as its message.
  try {
    json value = json::parse(body);
    if (value.is_object() && value.contains("error") && value["error"].is_object()) {
      wire::Field(value["error"], "message", payload->message);
      wire::Field(value["error"], "status", payload->status);
    }
  } catch (const std::exception&) {
  }
  if (payload->message.empty()) payload->message = wire::Cut(body, kMaxQuotedBody);
  // Grows in steps, and a missing piece leaves no stray separator: "503", then "503 Service
  // Unavailable", then "503 Service Unavailable, UNAVAILABLE" if the record names a status.
  std::string status = fmt::format("{}", http_status);
  if (std::string_view reason = ReasonPhrase(http_status); !reason.empty()) status += fmt::format(" {}", reason);
  if (!payload->status.empty()) status += ", " + payload->status;
  // The text has to be complete before the next statement, which moves the payload away.
  std::string text = fmt::format("gemini api error (status {}): {}", status, wire::Cut(payload->message, kMaxQuotedBody));
  return errors::WithPayload(std::move(text), std::move(payload));
}

// The double whose shortest text is that of the 32-bit value: 0.7f goes on
// the wire as 0.7, not as the 0.699999988079071 that widening it would print.
double WithOwnPrecision(float value) {
  char text[32];
  // Without a format argument to_chars writes the fewest digits that read back as the same float,
  // and from_chars then finds the double nearest to those digits. The plain widening above remains
  // the result if either step fails, since from_chars leaves its target alone on failure.
  const auto written = std::to_chars(text, text + sizeof text, value);
  double widened = value;
  if (written.ec == std::errc()) std::from_chars(text, written.ptr, widened);
  return widened;
}

// Empty fields are left out, so a part with only inline data has no "text" key. A part with
// neither becomes {} and still keeps its place in the list. Raw bytes are turned into Base64 here,
// so callers must not encode them beforehand.
json EncodeContent(const Content& content) {
  json parts = json::array();
  for (const Part& part : content.parts) {
    json p = json::object();
    if (!part.text.empty()) p["text"] = part.text;
    if (part.inline_data) {
      p["inlineData"] = {{"mimeType", part.inline_data->mime_type},
                         {"data", httpclient::Base64Encode(part.inline_data->data)}};
    }
    parts.push_back(std::move(p));
  }
  json out = {{"parts", std::move(parts)}};
  if (!content.role.empty()) out["role"] = content.role;
  return out;
}

std::string EncodeGenerateContent(const std::vector<Content>& contents, const GenerateContentConfig& config) {
  // The doubled braces build an object: the JSON library reads a list of pairs that start with a
  // string as keys and values. The explicit json::array() keeps "contents" a list even when there
  // is nothing to add.
  json body = {{"contents", json::array()}};
  for (const Content& c : contents) body["contents"].push_back(EncodeContent(c));
  // With no setting at all the key "generationConfig" is not sent, rather than sent as an empty
  // object.
  if (!config.empty()) {
    json settings = json::object();
    if (!config.response_modalities.empty()) settings["responseModalities"] = config.response_modalities;
    if (config.seed) settings["seed"] = *config.seed;
    // An image_config that is set but has two empty fields still sends "imageConfig": {}.
    if (config.image_config) {
      json image = json::object();
      if (!config.image_config->aspect_ratio.empty()) image["aspectRatio"] = config.image_config->aspect_ratio;
      if (!config.image_config->image_size.empty()) image["imageSize"] = config.image_config->image_size;
      settings["imageConfig"] = std::move(image);
    }
    if (config.max_output_tokens) settings["maxOutputTokens"] = *config.max_output_tokens;
    if (config.temperature) settings["temperature"] = WithOwnPrecision(*config.temperature);
    body["generationConfig"] = std::move(settings);
  }
  return wire::Dump(body);
}

// Treats an explicit null like an absent key, so callers have one case to handle. The pointer
// refers into obj and is valid only while that parsed value lives unchanged; the decoders
// therefore copy what they need before returning.
const json* Member(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// Throws instead of returning an error, so the nested decoders need no checks of their own. `what`
// names the field: a bad video reads "decode video: malformed base64", to which the API method
// adds its own prefix.
std::string DecodeBase64(const std::string& text, const char* what) {
  std::optional<std::string> bytes = httpclient::Base64Decode(text);
  if (!bytes) throw std::runtime_error(fmt::format("decode {}: malformed base64", what));
  return std::move(*bytes);
}

// A content without "parts" gives an empty list and is no failure. The order of the parts is kept,
// since text and images may refer to each other by position.
Content DecodeContent(const json& value) {
  wire::RequireObject(value, "content");
  Content content;
  wire::Field(value, "role", content.role);
  if (const json* parts = Member(value, "parts")) {
    wire::RequireArray(*parts, "parts");
    for (const json& item : *parts) {
      wire::RequireObject(item, "part");
      Part part;
      wire::Field(item, "text", part.text);
      if (const json* data = Member(item, "inlineData")) {
        wire::RequireObject(*data, "inlineData");
        Blob blob;
        std::string encoded;
        wire::Field(*data, "mimeType", blob.mime_type);
        wire::Field(*data, "data", encoded);
        blob.data = DecodeBase64(encoded, "inline data");
        part.inline_data = std::move(blob);
      }
      content.parts.push_back(std::move(part));
    }
  }
  return content;
}

// Serves whole answers and single stream events alike, so every section is optional: an event may
// bring only token counts, and a refused prompt may bring a block reason without candidates.
// Callers must be ready for an empty candidate list.
GenerateContentResponse DecodeGenerateContent(std::string_view body) {
  json value = json::parse(body);
  wire::RequireObject(value, "generateContent answer");
  GenerateContentResponse response;
  if (const json* candidates = Member(value, "candidates")) {
    wire::RequireArray(*candidates, "candidates");
    for (const json& item : *candidates) {
      wire::RequireObject(item, "candidate");
      Candidate candidate;
      // Content stays unset when the candidate has none, which differs from a content with no
      // parts.
      if (const json* content = Member(item, "content")) candidate.content = DecodeContent(*content);
      wire::Field(item, "finishReason", candidate.finish_reason);
      response.candidates.push_back(std::move(candidate));
    }
  }
  if (const json* usage = Member(value, "usageMetadata")) {
    wire::RequireObject(*usage, "usageMetadata");
    UsageMetadata meta;
    wire::Field(*usage, "promptTokenCount", meta.prompt_token_count);
    wire::Field(*usage, "candidatesTokenCount", meta.candidates_token_count);
    wire::Field(*usage, "totalTokenCount", meta.total_token_count);
    response.usage_metadata = meta;
  }
  // Feedback of another type than an object is ignored here, while the sections above go through a
  // shape check.
  if (const json* feedback = Member(value, "promptFeedback"); feedback != nullptr && feedback->is_object()) {
    wire::Field(*feedback, "blockReason", response.block_reason);
  }
  return response;
}

// Decodes both the answer that starts a video and the answers to later polls. The error and the
// response are read independently of `done`, so the caller has to look at `done` first and then at
// the other two.
VideosOperation DecodeOperation(const std::string& body) {
  json value = json::parse(body);
  wire::RequireObject(value, "operation");
  VideosOperation op;
  wire::Field(value, "name", op.name);
  wire::Field(value, "done", op.done);
  if (const json* error = Member(value, "error")) {
    // An "error" that isn't an object still marks the operation as failed, only with an empty
    // message and code 0. The inner type checks likewise keep an odd message or code from hiding
    // the failure behind a decoding error.
    OperationError failure;
    if (error->is_object()) {
      if (const json* m = Member(*error, "message"); m != nullptr && m->is_string()) failure.message = m->get<std::string>();
      if (const json* c = Member(*error, "code"); c != nullptr && c->is_number()) failure.code = c->get<double>();
    }
    op.error = failure;
  }
  const json* response = Member(value, "response");
  // No response leaves op.response unset, while a response without "generateVideoResponse" sets it
  // to an empty record. Client::GenerateVideo reports these two cases differently.
  if (response == nullptr) return op;
  wire::RequireObject(*response, "operation response");
  GenerateVideosResponse videos;
  const json* result = Member(*response, "generateVideoResponse");
  if (result != nullptr) {
    wire::RequireObject(*result, "generateVideoResponse");
    if (const json* samples = Member(*result, "generatedSamples")) {
      wire::RequireArray(*samples, "generatedSamples");
      for (const json& sample : *samples) {
        wire::RequireObject(sample, "generated sample");
        GeneratedVideo generated;
        if (const json* video = Member(sample, "video")) {
          wire::RequireObject(*video, "video");
          VideoFile file;
          std::string encoded;
          wire::Field(*video, "uri", file.uri);
          wire::Field(*video, "encodedVideo", encoded);
          // Both keys fill the same field, and "mimeType" is read last so that it wins when both
          // are there.
          wire::Field(*video, "encoding", file.mime_type);
          wire::Field(*video, "mimeType", file.mime_type);
          // A video that is known only by its URI keeps its data empty, which tells the client to
          // download it.
          if (!encoded.empty()) file.data = DecodeBase64(encoded, "video");
          generated.video = std::move(file);
        }
        videos.generated_videos.push_back(std::move(generated));
      }
    }
    wire::Field(*result, "raiMediaFilteredCount", videos.rai_media_filtered_count);
    wire::Field(*result, "raiMediaFilteredReasons", videos.rai_media_filtered_reasons);
  }
  op.response = std::move(videos);
  return op;
}

// Operation names come back from the provider and become a URL path: only
// plain path characters, no "..", no query.
bool ValidOperationName(std::string_view name) {
  // A leading slash would give an empty path segment after the version, and ".." could climb out
  // of it. "models/m/operations/x1" passes, while "../files/x" and "a?b=c" don't. As '%' is not
  // among the characters allowed below, escaped forms of these don't pass either.
  if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
              c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// "files/abc-123" inside a download URI gives "abc-123".
std::string FileID(std::string_view uri) {
  size_t at = uri.find("files/");
  if (at == std::string_view::npos) return {};
  // Skips the 6 characters of "files/". The loop stops at the first character outside the set, so
  // "files/abc-123:download?alt=media" also gives "abc-123", and "files/" with nothing behind it
  // gives an empty string, which DownloadFile rejects.
  std::string_view rest = uri.substr(at + 6);
  size_t end = 0;
  while (end < rest.size()) {
    char c = rest[end];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) break;
    ++end;
  }
  return std::string(rest.substr(0, end));
}

// Accepts both spellings: "m1" and "models/m1" give "models/m1". The prefix is removed first
// because the rest is escaped as one path segment, and its slash must not be part of that.
std::string ModelPath(std::string_view model) {
  if (model.starts_with("models/")) model.remove_prefix(7);
  return "models/" + wire::EscapeSegment(model);
}

// Hands each event of a streamed answer on while it arrives.
class StreamSink final : public httpclient::ResponseSink {
 public:
  explicit StreamSink(const API::ChunkFunc& on_chunk) : on_chunk_(on_chunk), lines_(kMaxStreamLine) {}

  // The status stays 0 until an answer arrives, which later tells a failed connection from a
  // stream that broke off.
  Error OnResponse(int status, const httpclient::Headers&) override {
    status_ = status;
    return Error();
  }
  Error OnBody(std::string_view data) override {
    if (status_ != 200) {
      // Keeps only the first 4096 bytes of an error body: with 4000 held, at most 96 more are
      // added. The inner min keeps the unsigned subtraction from wrapping below zero. The rest is
      // dropped without an error, so that the HTTP status and not a failed transfer gets reported.
      error_body_.append(data.substr(0, kMaxQuotedBody - std::min(kMaxQuotedBody, error_body_.size())));
      return Error();
    }
    return lines_.Feed(data, [this](std::string_view line) { return OnLine(line); });
  }
  // To be called once the transfer has ended without an error; lines still held by the reader then
  // take the same way through OnLine.
  Error Finish() { return lines_.Finish([this](std::string_view line) { return OnLine(line); }); }

  int status() const { return status_; }
  const std::string& error_body() const { return error_body_; }
  bool stopped_by_caller() const { return stopped_by_caller_; }

 private:
  // Lines without "data:", such as blank separators and comments, are skipped. Each data line has
  // to hold a complete JSON document, since it is decoded on its own. The server-sent event format
  // allows one space after the colon, which is not part of the payload.
  Error OnLine(std::string_view line) {
    if (!line.starts_with("data:")) return Error();
    std::string_view payload = line.substr(5);
    if (!payload.empty() && payload.front() == ' ') payload.remove_prefix(1);
    GenerateContentResponse chunk;
    try {
      chunk = DecodeGenerateContent(payload);
    } catch (const std::exception& e) {
      return errors::Newf("decode stream event: {}", e.what());
    }
    Error err = on_chunk_(chunk);
    // Lets GenerateContentStream tell the callback's own error from a decoding or transport error.
    // A failed decode above leaves the flag unset.
    if (err) stopped_by_caller_ = true;
    return err;
  }

  // Held by reference, so the callback must outlive the sink. It does, as the sink is a local of
  // GenerateContentStream, which got the callback as an argument.
  const API::ChunkFunc& on_chunk_;
  httpclient::LineReader lines_;
  int status_ = 0;
  std::string error_body_;
  bool stopped_by_caller_ = false;
};

}  // namespace

Result<std::shared_ptr<API>> API::New(APIConfig config) {
  if (config.api_key.empty()) return Fail(errors::New("gemini: API key is required"));
  if (config.base_url.empty()) config.base_url = kDefaultBaseURL;
  while (config.base_url.ends_with("/")) config.base_url.pop_back();
  if (Error err = httpclient::ValidateURL(config.base_url)) {
    return Fail(errors::Wrap("gemini: invalid base URL: {}", err));
  }
  // Negative times count as unset too, so a call can't be made without a time limit through the
  // configuration.
  if (config.request_timeout.count() <= 0) config.request_timeout = kDefaultRequestTimeout;
  if (config.download_timeout.count() <= 0) config.download_timeout = kDefaultDownloadTimeout;
  if (config.max_response_bytes == 0) config.max_response_bytes = kDefaultMaxResponseBytes;
  if (config.max_download_bytes == 0) config.max_download_bytes = kDefaultMaxDownloadBytes;
  // The constructor is private and out of reach for std::make_shared, hence the plain new.
  return std::shared_ptr<API>(new API(std::move(config)));
}

// `method` is appended as it is and brings its own colon or query: "m1" with ":generateContent"
// ends in "/v1beta/models/m1:generateContent". Only the model name is escaped, so pass nothing
// from outside as `method`.
std::string API::ModelURL(std::string_view model, std::string_view method) const {
  return fmt::format("{}/{}/{}{}", config_.base_url, kVersion, ModelPath(model), method);
}

// The common path of the calls that answer with JSON. An empty body means a request without a
// content type, as the GET calls need. A failed transfer is returned unchanged, an answer outside
// 200 to 299 becomes an error with an APIError payload, and otherwise the raw body is handed back
// for the caller to decode.
Result<std::string> API::Call(const Context& ctx, const std::string& method, const std::string& url,
                              const std::string& body) const {
  httpclient::Request request{.ctx = ctx, .method = method, .url = url};
  request.headers.Set("x-goog-api-key", config_.api_key);
  if (!body.empty()) {
    request.headers.Set("Content-Type", "application/json");
    request.body = body;
  }
  Result<httpclient::Response> answer =
      httpclient::Fetch(request, {.timeout = config_.request_timeout}, config_.max_response_bytes);
  if (!answer) return Fail(answer.error());
  if (answer->status < 200 || answer->status > 299) return Fail(ErrorFromAnswer(answer->status, answer->body));
  return std::move(answer->body);
}

// Fetches a single page. To walk the whole list, pass the next_page_token of one page to the next
// call until it comes back empty. The token is escaped because it goes into the query, where a '&'
// or '=' would change its meaning.
Result<ModelPage> API::ListModels(const Context& ctx, int page_size, const std::string& page_token) const {
  std::string url = fmt::format("{}/{}/models?pageSize={}", config_.base_url, kVersion, page_size);
  if (!page_token.empty()) url += "&pageToken=" + wire::EscapeSegment(page_token);
  Result<std::string> body = Call(ctx, "GET", url, "");
  if (!body) return Fail(body.error());
  try {
    json value = json::parse(*body);
    wire::RequireObject(value, "model list");
    ModelPage page;
    if (const json* models = Member(value, "models")) {
      wire::RequireArray(*models, "models");
      for (const json& item : *models) {
        wire::RequireObject(item, "model");
        Model model;
        wire::Field(item, "name", model.name);
        wire::Field(item, "displayName", model.display_name);
        page.models.push_back(std::move(model));
      }
    }
    wire::Field(value, "nextPageToken", page.next_page_token);
    return page;
  } catch (const std::exception& e) {
    return Fail(errors::Newf("decode model list: {}", e.what()));
  }
}

Result<Model> API::GetModel(const Context& ctx, std::string_view model) const {
  Result<std::string> body = Call(ctx, "GET", ModelURL(model, ""), "");
  if (!body) return Fail(body.error());
  try {
    json value = json::parse(*body);
    wire::RequireObject(value, "model");
    Model out;
    wire::Field(value, "name", out.name);
    wire::Field(value, "displayName", out.display_name);
    return out;
  } catch (const std::exception& e) {
    return Fail(errors::Newf("decode model: {}", e.what()));
  }
}

Result<GenerateContentResponse> API::GenerateContent(const Context& ctx, std::string_view model,
                                                     const std::vector<Content>& contents,
                                                     const GenerateContentConfig& config) const {
  std::string body;
  try {
    // A failure here returns before anything is sent, and its prefix tells it apart from a bad
    // answer.
    body = EncodeGenerateContent(contents, config);
  } catch (const std::exception& e) {
    return Fail(errors::Newf("encode request: {}", e.what()));
  }
  Result<std::string> answer = Call(ctx, "POST", ModelURL(model, ":generateContent"), body);
  if (!answer) return Fail(answer.error());
  try {
    return DecodeGenerateContent(*answer);
  } catch (const std::exception& e) {
    return Fail(errors::Newf("decode generateContent answer: {}", e.what()));
  }
}

Error API::GenerateContentStream(const Context& ctx, std::string_view model, const std::vector<Content>& contents,
                                 const GenerateContentConfig& config, const ChunkFunc& on_chunk) const {
  httpclient::Request request{.ctx = ctx, .method = "POST", .url = ModelURL(model, ":streamGenerateContent?alt=sse")};
  try {
    request.body = EncodeGenerateContent(contents, config);
  } catch (const std::exception& e) {
    return errors::Newf("encode request: {}", e.what());
  }
  request.headers.Set("x-goog-api-key", config_.api_key);
  request.headers.Set("Content-Type", "application/json");
  StreamSink sink(on_chunk);
  Error err = httpclient::Send(request, {.timeout = config_.request_timeout}, sink);
  // The order of these checks decides which error the caller sees. A stop by the callback comes
  // first and is returned without a prefix. A status other than 200 goes before a transfer error,
  // because the collected body tells more. A transfer error gets the "read stream" prefix only if
  // an answer had begun.
  if (sink.stopped_by_caller()) return err;
  if (sink.status() != 0 && sink.status() != 200) return ErrorFromAnswer(sink.status(), sink.error_body());
  if (err) return sink.status() == 0 ? err : errors::Wrap("read stream: {}", err);
  // Reached only after a transfer that ended well; after a broken one, a half-received last line
  // could be taken for an event.
  return sink.Finish();
}

Result<VideosOperation> API::GenerateVideos(const Context& ctx, std::string_view model, const std::string& prompt,
                                            const std::optional<VideoImage>& image,
                                            const std::optional<GenerateVideosConfig>& config) const {
  std::string body;
  try {
    json instance = {{"prompt", prompt}};
    if (image) {
      instance["image"] = {{"bytesBase64Encoded", httpclient::Base64Encode(image->data)},
                           {"mimeType", image->mime_type}};
    }
    // The service takes a list of instances; json::array makes sure that the single one is wrapped
    // in a list. "parameters" is left out unless an aspect ratio is given.
    json request = {{"instances", json::array({instance})}};
    if (config && !config->aspect_ratio.empty()) request["parameters"] = {{"aspectRatio", config->aspect_ratio}};
    body = wire::Dump(request);
  } catch (const std::exception& e) {
    return Fail(errors::Newf("encode request: {}", e.what()));
  }
  Result<std::string> answer = Call(ctx, "POST", ModelURL(model, ":predictLongRunning"), body);
  if (!answer) return Fail(answer.error());
  try {
    return DecodeOperation(*answer);
  } catch (const std::exception& e) {
    return Fail(errors::Newf("decode operation: {}", e.what()));
  }
}

Result<VideosOperation> API::GetVideosOperation(const Context& ctx, const std::string& operation_name) const {
  // The name goes into the URL unescaped, since its slashes separate real path segments. That
  // makes this check a precondition of the request below.
  if (!ValidOperationName(operation_name)) return Fail(errors::New("get operation: malformed operation name"));
  Result<std::string> answer = Call(ctx, "GET", fmt::format("{}/{}/{}", config_.base_url, kVersion, operation_name), "");
  if (!answer) return Fail(answer.error());
  try {
    return DecodeOperation(*answer);
  } catch (const std::exception& e) {
    return Fail(errors::Newf("decode operation: {}", e.what()));
  }
}

Result<std::string> API::DownloadFile(const Context& ctx, const std::string& uri) const {
  std::string id = FileID(uri);
  if (id.empty()) return Fail(errors::New("download file: no file identifier in the URI"));
  // Doesn't use Call, because a video needs the longer download timeout and the larger size limit.
  // Only status 200 counts as success here, so a partial answer such as 206 is not taken for the
  // whole file.
  httpclient::Request request{.ctx = ctx,
                              .method = "GET",
                              .url = fmt::format("{}/{}/files/{}:download?alt=media", config_.base_url, kVersion, id)};
  request.headers.Set("x-goog-api-key", config_.api_key);
  Result<httpclient::Response> answer =
      httpclient::Fetch(request, {.timeout = config_.download_timeout}, config_.max_download_bytes);
  if (!answer) return Fail(answer.error());
  if (answer->status != 200) return Fail(ErrorFromAnswer(answer->status, answer->body));
  return std::move(answer->body);
}

}  // namespace korvane::gemini
