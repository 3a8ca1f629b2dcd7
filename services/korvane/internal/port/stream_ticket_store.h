// Keeps stream tickets (domain::StreamTicket) from their issue to their one
// use. Tickets are filed under a key the service derives from the ticket (a
// digest), so a store never holds a ticket itself.
#pragma once

#include <optional>
#include <string_view>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "services/korvane/internal/domain/stream_ticket.h"

namespace korvane::port {

// Implementations are safe for concurrent use, and across processes where
// they are shared: of any number of Takes of one key, at most one gets the
// ticket.
class StreamTicketStore {
 public:
  virtual ~StreamTicketStore() = default;

  // Files the ticket under `key` until its expires_at (then it may be
  // dropped; the service checks the expiry itself in any case).
  [[nodiscard]] virtual Error Put(const Context& ctx, std::string_view key, const domain::StreamTicket& ticket) = 0;
  // Removes and returns the ticket filed under `key`; nullopt when there is
  // none (never filed, taken already, or dropped after its expiry). A
  // failure means the store could not be asked.
  [[nodiscard]] virtual Result<std::optional<domain::StreamTicket>> Take(const Context& ctx, std::string_view key) = 0;
};

}  // namespace korvane::port
