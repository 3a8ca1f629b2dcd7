// The writes of a password together with the sign-outs they imply. Each
// write is a compare-and-set: it lands only while what its caller decided
// on still holds, and it is atomic against the other writes of this port and
// against every session revocation of the user. A password check takes about
// half a second of bcrypt, so the stored state may change while a writer
// decides; these operations make the loser of such a race write nothing.
#pragma once

#include <optional>
#include <string_view>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "services/korvane/internal/domain/ids.h"

namespace korvane::port {

// Implementations are safe for concurrent use.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // A signed-in user's change: replaces `checked_hash` (the stored hash the
  // current password was verified against) by `new_hash` and revokes every
  // other session of the user. Only while `caller` (when given) is still an
  // active session of the user, else ErrSessionRevoked; and only while the
  // stored hash is still `checked_hash`, else ErrInvalidCredentials. On
  // either refusal nothing is written.
  virtual Error ChangePassword(const Context& ctx, const domain::UserID& user,
                               const std::optional<domain::SessionID>& caller, std::string_view checked_hash,
                               std::string_view new_hash) = 0;
  // A reset through the mailbox (its single-use token already spent): sets
  // `new_hash`, revokes every session of the user and marks the address
  // verified. ErrUserNotFound for an unknown user.
  virtual Error ResetPassword(const Context& ctx, const domain::UserID& user, std::string_view new_hash) = 0;
  // The hand-over of an account whose address was never verified to the
  // mailbox's owner: while the address is still unverified, removes the
  // password, revokes every session and marks the address verified, and
  // answers true. False, writing nothing, when the address is verified by
  // then (an earlier hand-over or verification won).
  virtual Result<bool> TakeOverUnverified(const Context& ctx, const domain::UserID& user) = 0;
};

}  // namespace korvane::port
