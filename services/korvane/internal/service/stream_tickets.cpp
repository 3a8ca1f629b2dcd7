/*
 * Issues short-lived tickets and redeems them against a store that knows them by digest. Issue
 * creates the ticket, files its record under KeyOf and hands the plain text to the caller; Redeem
 * checks the form, computes the same key and takes the record out before judging it. Both must
 * derive the key in the same way, or no ticket would be found again.
 */
#include "services/korvane/internal/service/stream_tickets.h"

#include <array>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "services/korvane/internal/service/random.h"

namespace korvane::service {
namespace {

constexpr size_t kTicketLength = 32;

// The form GenerateID makes; anything else was never issued.
bool WellFormed(std::string_view ticket) {
  if (ticket.size() != kTicketLength) return false;
  for (char c : ticket) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

StreamTickets::StreamTickets(std::shared_ptr<port::StreamTicketStore> store, domain::Clock clock)
    : store_(std::move(store)), clock_(std::move(clock)) {}

std::string StreamTickets::KeyOf(std::string_view ticket) {
  // The buffer fits OpenSSL's largest digest; SHA-256 fills 32 bytes of it, and size limits the
  // loop below to those, giving 64 digits.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(ticket.data(), ticket.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    // SHA-256 of a short text cannot fail short of a broken library.
    std::abort();
  }
  std::string out;
  out.reserve(2 * size);
  for (unsigned int i = 0; i < size; i++) out += fmt::format("{:02x}", digest[i]);
  return out;
}

Result<IssuedTicket> StreamTickets::Issue(const Context& ctx, const domain::UserID& user,
                                          const domain::SessionID& session, std::string_view channel) const {
  IssuedTicket issued{.ticket = GenerateID(), .expires_at = clock_() + kStreamTicketLifetime};
  // The record carries the same expiry the caller is told, so both sides agree on when the ticket
  // ends.
  const domain::StreamTicket record{
      .user_id = user, .session_id = session, .channel = std::string(channel), .expires_at = issued.expires_at};
  if (Error err = store_->Put(ctx, KeyOf(issued.ticket), record)) return Fail(err);
  return issued;
}

Result<std::optional<domain::StreamTicket>> StreamTickets::Redeem(const Context& ctx, std::string_view ticket,
                                                                  std::string_view channel) const {
  // Malformed text is answered like an unknown ticket, without hashing it or asking the store.
  if (!WellFormed(ticket)) return std::optional<domain::StreamTicket>();
  // Taken before the expiry and channel are compared, so a ticket offered for the wrong channel is
  // used up as well.
  Result<std::optional<domain::StreamTicket>> taken = store_->Take(ctx, KeyOf(ticket));
  // Passes on a store failure as an error and an unknown or spent ticket as an empty result.
  if (!taken || !*taken) return taken;
  const domain::StreamTicket& record = **taken;
  // A ticket is already dead at the exact moment of its expiry, 30 seconds after issue.
  if (clock_() >= record.expires_at || record.channel != channel) return std::optional<domain::StreamTicket>();
  return taken;
}

}  // namespace korvane::service
