/*
 * Files single-use stream tickets in Redis and takes them back out. Put turns the time left until
 * a ticket's expiry into the key's time to live and writes the ticket as JSON; Take reads and
 * deletes the key in one command, then decodes what came back. Both build the key with KeyOf, so
 * they agree on it, and both turn a failed Redis call into a 503 through Unavailable, which keeps
 * an outage apart from a ticket that does not exist.
 */
#include "services/korvane/internal/adapter/redis/stream_ticket_store.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "pkg/httperror/http_error.h"

namespace korvane::adapter::redis {
namespace {

using std::chrono::milliseconds;

constexpr size_t kMaxIdBytes = 64;
constexpr size_t kMaxChannelBytes = 128;

// A string member of at most `max` bytes.
Result<std::string> Text(const nlohmann::json& object, const char* key, size_t max) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return Fail(errors::Newf("stream ticket: no \"{}\"", key));
  std::string text = it->get<std::string>();
  // The limit counts bytes and is inclusive: an id of 64 bytes passes, one of 65 fails.
  if (text.size() > max) return Fail(errors::Newf("stream ticket: \"{}\" too long", key));
  return text;
}

std::string KeyOf(std::string_view key) { return std::string(kStreamTicketKeyPrefix) + std::string(key); }

// Redis could not be asked: answered as an outage.
Error Unavailable(const Error& cause) {
  return httperror::WithCause(
      httperror::New(503, httperror::code::kServiceUnavailable, "service temporarily unavailable"),
      errors::Wrap("stream tickets: {}", cause));
}

}  // namespace

std::string EncodeTicket(const domain::StreamTicket& ticket) {
  nlohmann::json out;
  out["user"] = ticket.user_id.String();
  out["session"] = ticket.session_id.String();
  out["channel"] = ticket.channel;
  out["expiresAt"] = std::chrono::duration_cast<milliseconds>(ticket.expires_at.time_since_epoch()).count();
  return out.dump();
}

Result<domain::StreamTicket> DecodeTicket(std::string_view value) {
  // With exceptions turned off, bad JSON gives a discarded value, which is not an object and so
  // fails the next check.
  nlohmann::json in = nlohmann::json::parse(value, nullptr, false);
  if (!in.is_object()) return Fail(errors::New("stream ticket: not an object"));
  auto user = Text(in, "user", kMaxIdBytes);
  if (!user) return Fail(user.error());
  auto session = Text(in, "session", kMaxIdBytes);
  if (!session) return Fail(session.error());
  auto channel = Text(in, "channel", kMaxChannelBytes);
  if (!channel) return Fail(channel.error());
  auto expires = in.find("expiresAt");
  if (expires == in.end() || !expires->is_number_integer()) return Fail(errors::New("stream ticket: no \"expiresAt\""));
  return domain::StreamTicket{.user_id = domain::UserID(*user),
                              .session_id = domain::SessionID(*session),
                              .channel = std::move(*channel),
                              .expires_at = domain::Time(milliseconds(expires->get<int64_t>()))};
}

Error StreamTicketStore::Put(const Context& ctx, std::string_view key, const domain::StreamTicket& ticket) {
  // The cast cuts to whole milliseconds, so 0.4 ms left becomes 0 and the ticket is not filed;
  // Redis refuses a SET with a zero expiry.
  const auto ttl = std::chrono::duration_cast<milliseconds>(ticket.expires_at - clock_());
  if (ttl.count() <= 0) return Error();  // expired already: nothing to keep
  if (Error err = client_.SetWithTTL(ctx, KeyOf(key), EncodeTicket(ticket), ttl)) return Unavailable(err);
  return Error();
}

Result<std::optional<domain::StreamTicket>> StreamTicketStore::Take(const Context& ctx, std::string_view key) {
  Result<std::optional<std::string>> value = client_.GetDel(ctx, KeyOf(key));
  if (!value) return Fail(Unavailable(value.error()));
  if (!*value) return std::optional<domain::StreamTicket>();
  Result<domain::StreamTicket> ticket = DecodeTicket(**value);
  // GETDEL has already removed the key, so an undecodable value is gone for good and is reported
  // like a missing key, not as an error.
  if (!ticket) return std::optional<domain::StreamTicket>();
  return std::optional<domain::StreamTicket>(std::move(*ticket));
}

}  // namespace korvane::adapter::redis
