// The stream tickets of one process (standalone mode, and database mode
// without Redis, where streams only see this instance's events anyway).
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "services/korvane/internal/domain/time.h"
#include "services/korvane/internal/port/stream_ticket_store.h"

namespace korvane::adapter::memory {

class StreamTicketStore final : public port::StreamTicketStore {
 public:
  // `clock` decides when a filed ticket may be dropped.
  explicit StreamTicketStore(domain::Clock clock = domain::SystemClock()) : clock_(std::move(clock)) {}

  // Drops the tickets past their expiry first, so the store holds only live
  // ones (and the route that issues them is rate limited per user).
  Error Put(const Context& ctx, std::string_view key, const domain::StreamTicket& ticket) override;
  Result<std::optional<domain::StreamTicket>> Take(const Context& ctx, std::string_view key) override;

  size_t Size() const;

 private:
  void DropExpired(domain::Time now);  // REQUIRES: mu_ held

  domain::Clock clock_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, domain::StreamTicket> tickets_;
  // Keys in the order they were filed, with their expiry. Tickets share one
  // lifetime, so this is also the order they expire in; keys taken already
  // are skipped when their turn comes.
  std::deque<std::pair<std::string, domain::Time>> by_expiry_;
};

}  // namespace korvane::adapter::memory
