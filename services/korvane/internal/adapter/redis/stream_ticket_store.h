// Stream tickets shared by every instance of database mode, in Redis: a
// ticket issued by one instance opens a stream on any other, once.
//
// The protocol. A ticket is filed under the key
//
//   korvane:stream-ticket:<key>      <key>: the service's digest of the ticket
//                                    (64 lower-case hexadecimal digits)
//
// with SET ... PX <milliseconds until the ticket's expiry>, so Redis drops
// it by itself once it has expired. The value is a JSON object
//
//   {"user":"usr_...","session":"ses_...","channel":"channel:general","expiresAt":1765000000123}
//
// (expiresAt: Unix milliseconds). Using a ticket is one GETDEL of its key:
// Redis runs each command alone, so of any number of instances taking the
// same key at once exactly one gets the value and the rest get nothing. A
// value that does not decode counts as no ticket (and is logged by no one:
// nothing but this adapter writes these keys).
//
// Failure modes. The ticket itself never reaches Redis, only its digest. A
// lost reply to GETDEL (the connection cut after Redis ran it) spends the
// ticket without opening a stream: the client asks for a new one, which is
// the safe side. An unreachable Redis fails the call; the service answers it
// as an outage, not as a refused ticket.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pkg/redis/address.h"
#include "pkg/redis/client.h"
#include "services/korvane/internal/domain/time.h"
#include "services/korvane/internal/port/stream_ticket_store.h"

namespace korvane::adapter::redis {

inline constexpr std::string_view kStreamTicketKeyPrefix = "korvane:stream-ticket:";

// The value of a ticket's key, and back; decoding fails on anything the
// protocol does not allow.
std::string EncodeTicket(const domain::StreamTicket& ticket);
Result<domain::StreamTicket> DecodeTicket(std::string_view value);

class StreamTicketStore final : public port::StreamTicketStore {
 public:
  // `clock` gives the time-to-live of each filed ticket.
  explicit StreamTicketStore(const korvane::redis::Address& address, domain::Clock clock = domain::SystemClock())
      : client_(address), clock_(std::move(clock)) {}

  Error Put(const Context& ctx, std::string_view key, const domain::StreamTicket& ticket) override;
  Result<std::optional<domain::StreamTicket>> Take(const Context& ctx, std::string_view key) override;

 private:
  korvane::redis::Client client_;
  domain::Clock clock_;
};

}  // namespace korvane::adapter::redis
