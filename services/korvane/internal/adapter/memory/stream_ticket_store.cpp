/*
 * Files tickets under a key and hands each one out at most once per filing, since Take removes
 * what it returns. A queue of keys with their expiry lets Put clear old tickets from the front
 * without searching the whole map.
 */
#include "services/korvane/internal/adapter/memory/stream_ticket_store.h"

namespace korvane::adapter::memory {

void StreamTicketStore::DropExpired(domain::Time now) {
  // The loop stops at the first entry that has not expired, so it relies on the queue being in
  // expiry order.
  while (!by_expiry_.empty() && by_expiry_.front().second <= now) {
    auto found = tickets_.find(by_expiry_.front().first);
    // The key may have been taken and filed again since; drop only the
    // ticket this entry stands for.
    if (found != tickets_.end() && found->second.expires_at <= now) tickets_.erase(found);
    by_expiry_.pop_front();
  }
}

Error StreamTicketStore::Put(const Context&, std::string_view key, const domain::StreamTicket& ticket) {
  std::lock_guard lock(mu_);
  DropExpired(clock_());
  tickets_.insert_or_assign(std::string(key), ticket);
  by_expiry_.emplace_back(std::string(key), ticket.expires_at);
  return Error();
}

Result<std::optional<domain::StreamTicket>> StreamTicketStore::Take(const Context&, std::string_view key) {
  std::lock_guard lock(mu_);
  auto found = tickets_.find(std::string(key));
  if (found == tickets_.end()) return std::optional<domain::StreamTicket>();
  domain::StreamTicket ticket = std::move(found->second);
  // The queue entry stays behind and is discarded by DropExpired later.
  tickets_.erase(found);
  return std::optional<domain::StreamTicket>(std::move(ticket));
}

size_t StreamTicketStore::Size() const {
  std::lock_guard lock(mu_);
  return tickets_.size();
}

}  // namespace korvane::adapter::memory
