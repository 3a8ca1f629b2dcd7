// StreamTickets: issues and redeems stream tickets (domain::StreamTicket),
// the single-use passes with which a browser's EventSource opens an event
// stream, since it cannot send the bearer header.
//
// A ticket is 128 random bits as 32 lower-case hexadecimal digits. It lives
// kStreamTicketLifetime and is spent by its first use, whatever that use
// finds: a ticket offered for another channel is spent too. The store files
// each ticket under its SHA-256 digest, never the ticket itself, so neither
// a look at the store nor the time a lookup takes tells anything about a
// live ticket.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "services/korvane/internal/domain/stream_ticket.h"
#include "services/korvane/internal/domain/time.h"
#include "services/korvane/internal/port/stream_ticket_store.h"

namespace korvane::service {

inline constexpr std::chrono::seconds kStreamTicketLifetime{30};

struct IssuedTicket {
  std::string ticket{};
  domain::Time expires_at{};
};

class StreamTickets {
 public:
  explicit StreamTickets(std::shared_ptr<port::StreamTicketStore> store, domain::Clock clock = domain::SystemClock());

  // A new ticket for the user's session and the channel, which the caller
  // has checked the user may follow. Fails only when the store does.
  Result<IssuedTicket> Issue(const Context& ctx, const domain::UserID& user, const domain::SessionID& session,
                             std::string_view channel) const;

  // Spends `ticket` and returns what it stands for when it was live and
  // issued for `channel`; nullopt for a spent, expired, unknown or malformed
  // ticket and for another channel's. Fails only when the store does.
  Result<std::optional<domain::StreamTicket>> Redeem(const Context& ctx, std::string_view ticket,
                                                     std::string_view channel) const;

  // The key a ticket is filed under: its SHA-256 digest in hexadecimal.
  static std::string KeyOf(std::string_view ticket);

 private:
  std::shared_ptr<port::StreamTicketStore> store_;
  domain::Clock clock_;
};

}  // namespace korvane::service
