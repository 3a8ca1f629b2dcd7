/*
 * Sends emails and fetches message records over HTTP with JSON bodies. NewClient validates and
 * normalizes the configuration before constructing the client; SendEmail and GetMessage then go
 * through Do, which adds the bearer key, runs the request and turns a non-2xx answer into an
 * error. Replies are parsed inside a try block, so JSON failures reach the caller as a failed
 * Result and not as an exception.
 */
#include "pkg/notify/client.h"

#include <fmt/format.h>

#include "pkg/httpclient/json_wire.h"
#include "pkg/httpclient/transport.h"

namespace korvane::notify {
namespace {

namespace wire = httpclient::wire;
using ordered_json = nlohmann::ordered_json;

Error InvalidConfig(std::string_view detail) {
  // The doubled braces come out as a literal {}, so "URL is required" gives Wrap the pattern "{}:
  // URL is required".
  return errors::Wrap(fmt::format("{{}}: {}", detail), ErrInvalidConfig);
}

httpclient::Config HTTPConfig(const Config& config, const logging::Logger& logger) {
  return httpclient::Config{.timeout = config.timeout, .max_retries = config.max_retries, .logger = logger,
                            .backoff = config.backoff};
}

std::string Encode(const SendRequest& r) {
  ordered_json body;
  body["to"] = r.to;
  body["from"] = r.from;
  // Optional fields are left out when empty and not sent as empty values.
  if (!r.reply_to.empty()) body["reply_to"] = r.reply_to;
  if (!r.cc.empty()) body["cc"] = r.cc;
  if (!r.bcc.empty()) body["bcc"] = r.bcc;
  ordered_json content;
  content["subject"] = r.content.subject;
  if (!r.content.html.empty()) content["html"] = r.content.html;
  if (!r.content.text.empty()) content["text"] = r.content.text;
  body["content"] = std::move(content);
  ordered_json meta;
  meta["host"] = r.meta.host;
  if (!r.meta.category.empty()) meta["category"] = r.meta.category;
  if (!r.meta.tags.empty()) meta["tags"] = r.meta.tags;
  body["meta"] = std::move(meta);
  // Starting from object() makes an options block without a key serialize as {}; a
  // default-constructed value would be null.
  ordered_json options = ordered_json::object();
  if (!r.options.idempotency_key.empty()) options["idempotency_key"] = r.options.idempotency_key;
  body["options"] = std::move(options);
  // Invalid UTF-8 is replaced during the dump; the default handler would throw, and SendEmail
  // calls Encode outside its try block.
  return body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

// Trailing slashes are stripped after validation, so "/email" can be appended to base_url without
// doubling the slash.
Result<std::shared_ptr<const Client>> NewClient(Config config) {
  if (config.base_url.empty()) return Fail(InvalidConfig("URL is required"));
  if (config.api_key.empty()) return Fail(InvalidConfig("API key is required"));
  if (Error err = httpclient::ValidateURL(config.base_url)) {
    return Fail(InvalidConfig(fmt::format("invalid URL: {}", err.message())));
  }
  while (config.base_url.ends_with('/')) config.base_url.pop_back();
  // Zero and negative values select the defaults, so max_retries = 0 does not turn retries off.
  if (config.timeout.count() <= 0) config.timeout = kDefaultTimeout;
  if (config.max_retries <= 0) config.max_retries = kDefaultMaxRetries;
  return std::shared_ptr<const Client>(new Client(std::move(config)));
}

// config has been moved from, so the later initializers read config_. They need the class to
// declare config_, logger_ and http_ in that order.
Client::Client(Config config)
    : config_(std::move(config)),
      logger_(config_.logger ? *config_.logger : logging::Default()),
      http_(HTTPConfig(config_, logger_)) {}

Result<std::string> Client::Do(const Context& ctx, const char* method, const std::string& url, std::string body) const {
  httpclient::Request request{.ctx = ctx, .method = method, .url = url};
  request.headers.Set("Authorization", "Bearer " + config_.api_key);
  // Tested before the move below; GetMessage passes an empty body and so sends no Content-Type.
  if (!body.empty()) request.headers.Set("Content-Type", "application/json");
  request.body = std::move(body);
  Result<httpclient::Response> res = http_.Do(std::move(request));
  if (!res) return Fail(res.error());
  // 200 and 204 return the body as it is; 404 goes to APIErrorFromBody with its status.
  if (res->status >= 200 && res->status <= 299) return std::move(res->body);
  return Fail(APIErrorFromBody(res->status, res->body));
}

Result<SendResponse> Client::SendEmail(const Context& ctx, const SendRequest& request) const {
  Result<std::string> body = Do(ctx, "POST", config_.base_url + "/email", Encode(request));
  if (!body) return Fail(body.error());
  try {
    wire::json parsed = wire::json::parse(*body);
    wire::RequireObject(parsed, "send response");
    SendResponse out;
    wire::Field(parsed, "message_id", out.message_id);
    wire::Field(parsed, "status", out.status);
    return out;
  } catch (const std::exception& e) {
    return Fail(errors::Wrap("unmarshal response: {}", errors::New(e.what())));
  }
}

Result<Message> Client::GetMessage(const Context& ctx, const std::string& id) const {
  // id becomes one path segment, hence the escaping.
  Result<std::string> body = Do(ctx, "GET", config_.base_url + "/messages/" + wire::EscapeSegment(id), {});
  if (!body) return Fail(body.error());
  try {
    wire::json parsed = wire::json::parse(*body);
    wire::RequireObject(parsed, "message");
    Message out;
    wire::Field(parsed, "id", out.id);
    wire::Field(parsed, "to", out.to);
    wire::Field(parsed, "from", out.from);
    wire::Field(parsed, "subject", out.subject);
    wire::Field(parsed, "status", out.status);
    wire::Field(parsed, "provider", out.provider);
    wire::Field(parsed, "created_at", out.created_at);
    wire::Field(parsed, "sent_at", out.sent_at);
    return out;
  } catch (const std::exception& e) {
    return Fail(errors::Wrap("unmarshal response: {}", errors::New(e.what())));
  }
}

}  // namespace korvane::notify
