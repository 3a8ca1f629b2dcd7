/*
 * Issues stream tickets and redeems them in a middleware that wraps the bearer check. Issue ties a
 * ticket to the caller's user, session and channel; TicketOrBearer later redeems it against the
 * channel in the query and rebuilds the caller from the stored ids.
 */
#include "services/korvane/internal/api/handlers/event_ticket_handler.h"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "pkg/app/bind.h"
#include "pkg/auth/context.h"
#include "pkg/httperror/http_error.h"
#include "pkg/httpresponse/writer.h"
#include "pkg/realtime/channel.h"
#include "pkg/timefmt/timefmt.h"

namespace korvane::api::handlers {

EventTickets::EventTickets(std::shared_ptr<const service::StreamTickets> tickets, const logging::Logger& logger)
    : tickets_(std::move(tickets)), logger_(logger.WithComponent("EventTickets")) {}

Error EventTickets::Issue(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const {
  StreamTicketRequest body;
  if (Error err = app::BindAndValidate(r, body)) return err;
  const realtime::ChannelAccess access = realtime::CheckChannel(body.channel, caller.id);
  if (access == realtime::ChannelAccess::kForbidden) {
    return httperror::Forbidden(std::string(realtime::RefusalText(access)));
  }
  // Every other refusal becomes a 400, so a value added to ChannelAccess later is turned away here
  // instead of being given a ticket.
  if (access != realtime::ChannelAccess::kAllowed) {
    return httperror::BadRequest(std::string(realtime::RefusalText(access)));
  }
  Result<service::IssuedTicket> issued = tickets_->Issue(r.ctx, domain::UserID(caller.id),
                                                         domain::SessionID(caller.session_id), body.channel);
  if (!issued) return issued.error();

  nlohmann::ordered_json data;
  data["ticket"] = issued->ticket;
  data["expiresAt"] = timefmt::RFC3339(issued->expires_at);
  httpresponse::Created(w, r, data);
  return Error();
}

http::Middleware EventTickets::TicketOrBearer(http::Middleware bearer) const {
  // Captures copies and not this, so the middleware may outlive the EventTickets object.
  return [tickets = tickets_, logger = logger_, bearer = std::move(bearer)](http::Handler next) -> http::Handler {
    // Built once per wrapped handler, and before next is moved into the inner lambda.
    http::Handler with_bearer = bearer(next);
    return [tickets, logger, next = std::move(next), with_bearer = std::move(with_bearer)](http::ResponseWriter& w,
                                                                                          http::Request& r) {
      std::optional<std::string> ticket = r.QueryValue("ticket");
      // A credentials header wins over the ticket, which then stays unspent.
      if (!ticket || !r.Header("Authorization").empty() || !r.Header("X-API-Key").empty()) return with_bearer(w, r);
      const std::string channel = r.QueryValue("channel").value_or(std::string());
      Result<std::optional<domain::StreamTicket>> redeemed = tickets->Redeem(r.ctx, *ticket, channel);
      if (!redeemed) {
        logger.Error("stream ticket lookup failed", {{"error", redeemed.error()}});
        // An error with an HTTP answer of its own keeps it; any other gets a fixed text, with the
        // details only in the log.
        if (const httperror::HTTPError* answer = httperror::AnswerFor(redeemed.error())) {
          return httpresponse::WriteError(w, r, answer->status(), answer->code(), answer->message());
        }
        return httpresponse::WriteError(w, r, http::status::kInternalServerError, httperror::code::kInternal,
                                        "internal error");
      }
      // The lookup itself worked here but found no usable ticket.
      if (!*redeemed) return httpresponse::Unauthorized(w, r, "authentication required");
      // Only the two ids are set, so handlers behind this cannot count on other fields such as the
      // name.
      r.ctx = auth::SetUser(r.ctx, auth::User{.id = (*redeemed)->user_id.String(),
                                              .session_id = (*redeemed)->session_id.String()});
      next(w, r);
    };
  };
}

}  // namespace korvane::api::handlers
