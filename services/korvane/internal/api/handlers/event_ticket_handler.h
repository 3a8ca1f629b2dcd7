// EventTickets: stream tickets over HTTP. POST /events/ticket hands a
// signed-in caller a single-use ticket for one channel; the event stream
// then accepts "?ticket=" in place of the bearer header, which a browser's
// native EventSource cannot send (service::StreamTickets has the rules).
#pragma once

#include <memory>
#include <string>

#include "pkg/auth/user.h"
#include "pkg/errors/error.h"
#include "pkg/http/http.h"
#include "pkg/logging/logger.h"
#include "services/korvane/internal/service/stream_tickets.h"

namespace korvane::api::handlers {

// Tickets a signed-in user may ask for per minute (the route table's limit).
inline constexpr int kStreamTicketsPerMinute = 60;

// Body of POST /events/ticket.
struct StreamTicketRequest {
  std::string channel{};

  void Describe(auto& fields) { fields("channel", channel, "required,max=80"); }
};

class EventTickets {
 public:
  EventTickets(std::shared_ptr<const service::StreamTickets> tickets, const logging::Logger& logger);

  // POST /events/ticket: 201 {"ticket","expiresAt"} for a channel the caller
  // may follow, with the event endpoint's rule and texts: 400 for a missing
  // or malformed channel, 403 for another user's.
  Error Issue(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const;

  // In front of the event stream, in place of `bearer`: a request with a
  // "ticket" query parameter and no credentials header comes in as the
  // ticket's user and session (the ticket is spent); any other request goes
  // through `bearer`. A ticket that opens nothing is answered 401
  // "authentication required", as a missing token is, whatever was wrong
  // with it; a store that cannot be asked is answered as an outage.
  http::Middleware TicketOrBearer(http::Middleware bearer) const;

 private:
  std::shared_ptr<const service::StreamTickets> tickets_;
  logging::Logger logger_;
};

}  // namespace korvane::api::handlers
