// AuthService: the account logic. Registration, sign-in by password, by an
// e-mailed code or magic link, password change and reset, address
// verification, profile updates, and the session model behind bearer tokens:
// each sign-in creates a 30-day session and returns a 15-minute token naming
// it; a revoked session refuses its tokens at once; tokens are renewed
// against a live session.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/auth/password.h"
#include "pkg/auth/password_hasher.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"
#include "services/korvane/internal/domain/time.h"
#include "services/korvane/internal/service/session_cache.h"
#include "services/korvane/internal/port/attempt_budget.h"
#include "services/korvane/internal/port/auth_code_repository.h"
#include "services/korvane/internal/port/credential_store.h"
#include "services/korvane/internal/port/email_sender.h"
#include "services/korvane/internal/port/session_announcer.h"
#include "services/korvane/internal/port/session_repository.h"
#include "services/korvane/internal/port/user_repository.h"

namespace korvane::service {

inline constexpr std::chrono::seconds kSessionLifetime{30 * 24 * 3600};
inline constexpr std::chrono::seconds kTokenLifetime{15 * 60};
inline constexpr std::chrono::seconds kOTPExpiry{10 * 60};
inline constexpr std::chrono::seconds kMagicLinkExpiry{15 * 60};
inline constexpr std::chrono::seconds kPasswordResetExpiry{3600};
inline constexpr std::chrono::seconds kEmailVerifyExpiry{24 * 3600};
// Wrong guesses one code survives: the last one spends it.
inline constexpr int kMaxCodeGuesses = 5;
// Budgets per e-mail address, whichever client asks: codes or links sent per
// purpose, and failed code checks over all purposes, per window.
inline constexpr int kMaxSendsPerAddress = 5;
inline constexpr int kMaxFailedChecksPerAddress = 10;
inline constexpr std::chrono::seconds kAddressBudgetWindow{15 * 60};
// Issuer and audience of every token the service issues.
inline constexpr std::string_view kTokenIssuer = "quellmark";

// What every successful sign-in returns.
struct LoginOutput {
  std::string token{};
  domain::User user{};
};

struct AuthServiceOptions {
  int bcrypt_cost = auth::kBcryptCost;  // tests lower it
  // Runs every password hash and check of a request; none: the request's own
  // thread does.
  std::shared_ptr<const auth::PasswordHasher> hasher{};
  domain::Clock clock = domain::SystemClock();
  // Hears of every ended session and changed account record, after the
  // store has it; none: nobody is told.
  std::shared_ptr<port::SessionAnnouncer> announcer{};
  // Serves the session check and the account read when set; it must be fed
  // the notices of every instance (see SessionCache).
  std::shared_ptr<SessionCache> cache{};
};

class AuthService {
 public:
  AuthService(std::shared_ptr<port::UserRepository> users, std::shared_ptr<port::SessionRepository> sessions,
              std::shared_ptr<port::CredentialStore> credentials, std::shared_ptr<port::AuthCodeRepository> codes, std::shared_ptr<port::AttemptBudget> budgets,
              std::shared_ptr<port::EmailSender> email, bool registration_enabled, std::string_view jwt_secret,
              const logging::Logger& logger, AuthServiceOptions options = {});

  Result<LoginOutput> Register(const Context& ctx, std::string_view email, std::string_view password,
                               std::string_view name, std::string_view client_ip, std::string_view user_agent) const;
  // Unknown address, account without a password and wrong password all give
  // ErrInvalidCredentials, after the same amount of bcrypt work.
  Result<LoginOutput> LoginWithPassword(const Context& ctx, std::string_view email, std::string_view password,
                                        std::string_view client_ip, std::string_view user_agent) const;
  // A new token for the same, still active session of that user; a session
  // of another user counts as revoked. ErrSessionNotFound only for an unknown
  // session; storage failures are passed on.
  Result<LoginOutput> RefreshToken(const Context& ctx, const domain::SessionID& session_id,
                                   const domain::UserID& user_id) const;
  Error Logout(const Context& ctx, const domain::SessionID& session_id) const;
  Error LogoutAll(const Context& ctx, const domain::UserID& user_id,
                  const std::optional<domain::SessionID>& keep) const;
  // The session's end when it is active and belongs to the user; nullopt
  // when not (unknown sessions included). A storage failure is returned as
  // the error: it says nothing about the session.
  Result<std::optional<domain::Time>> CheckSession(const Context& ctx, const domain::UserID& user_id,
                                                   const domain::SessionID& session_id) const;
  Result<std::vector<domain::Session>> ListSessions(const Context& ctx, const domain::UserID& user_id) const;
  // ErrSessionNotFound also for another user's session.
  Error RevokeSession(const Context& ctx, const domain::UserID& user_id, const domain::SessionID& session_id) const;
  Result<domain::User> GetCurrentUser(const Context& ctx, const domain::UserID& user_id) const;
  // Empty arguments leave the stored values unchanged.
  Result<domain::User> UpdateProfile(const Context& ctx, const domain::UserID& user_id, std::string_view name,
                                     std::string_view avatar_url) const;
  // Sets the new password and revokes every other session of the user,
  // keeping `keep` (the caller's own session, when it has one). The write
  // lands only if, at that moment, `keep` is still active
  // (ErrSessionRevoked otherwise) and the password checked is still the
  // stored one (ErrInvalidCredentials otherwise); a change that loses such
  // a race writes nothing.
  Error ChangePassword(const Context& ctx, const domain::UserID& user_id, const std::optional<domain::SessionID>& keep,
                       std::string_view current_password, std::string_view new_password) const;

  // E-mailed codes and links. Sending one spends every earlier one of the
  // same address and purpose. A code is checked against the address's live
  // code only: a wrong guess counts against that code, whose last allowed
  // failure spends it.
  //
  // The budgets of an address: past kMaxSendsPerAddress sends per purpose, or
  // kMaxFailedChecksPerAddress failed checks, within kAddressBudgetWindow,
  // the operations fail with ErrTooManyAttempts. They are taken before the
  // account is looked up, so known and unknown addresses are answered alike.
  //
  // The first sign-in through the mailbox (code or link) of an account whose
  // address is not verified marks it verified, revokes the sessions opened
  // before and removes the password set before: whoever registered the
  // address without owning it loses the account to its owner.
  //
  // The send operations succeed for unknown addresses exactly as for known
  // ones; only the log tells them apart.
  Error SendOTP(const Context& ctx, std::string_view email, std::string_view client_ip) const;
  Result<LoginOutput> VerifyOTP(const Context& ctx, std::string_view email, std::string_view code,
                                std::string_view client_ip, std::string_view user_agent) const;
  Error SendMagicLink(const Context& ctx, std::string_view email, std::string_view client_ip) const;
  Result<LoginOutput> VerifyMagicLink(const Context& ctx, std::string_view email, std::string_view token,
                                      std::string_view client_ip, std::string_view user_agent) const;
  Error ForgotPassword(const Context& ctx, std::string_view email, std::string_view client_ip) const;
  // Sets the new password, revokes every session of the user and marks the
  // address verified (the link came through the mailbox).
  Error ResetPassword(const Context& ctx, std::string_view email, std::string_view token,
                      std::string_view new_password) const;
  Error SendVerifyEmail(const Context& ctx, const domain::UserID& user_id) const;
  // Marks the caller's address verified; its sessions and password stay (the
  // caller holds both the password and the mailbox).
  Error VerifyEmail(const Context& ctx, const domain::UserID& user_id, std::string_view code) const;

 private:
  // Ends a successful sign-in: records the login, logs `message` and opens
  // a session.
  Result<LoginOutput> CompleteSignIn(const Context& ctx, const domain::User& user, std::string_view message,
                                     std::string_view client_ip, std::string_view user_agent) const;
  Result<LoginOutput> CreateSession(const Context& ctx, const domain::User& user, std::string_view client_ip,
                                    std::string_view user_agent) const;
  Result<std::string> GenerateToken(const domain::User& user, const domain::SessionID& session_id) const;
  Result<domain::User> AutoRegisterViaOTP(const Context& ctx, std::string_view email) const;
  // Takes one send of `purpose` from the address's budget.
  Error TakeSend(const Context& ctx, std::string_view email, const domain::AuthCodePurpose& purpose) const;
  // Checks `given` against the address's live code of `purpose` within the
  // address's budget of failures, and returns the code, still unspent, when
  // it matches. ErrTooManyAttempts when the budget is spent, otherwise
  // ErrInvalidAuthCode for any miss, which counts against the budget and
  // against the live code.
  Result<domain::AuthCode> CheckCode(const Context& ctx, std::string_view email, std::string_view given,
                                     const domain::AuthCodePurpose& purpose) const;
  // Ends a sign-in through the mailbox (the code is spent): refuses a
  // suspended account, hands an unverified one to the mailbox's owner and
  // completes the sign-in.
  Result<LoginOutput> CompleteMailboxSignIn(const Context& ctx, domain::User user, std::string_view message,
                                            std::string_view client_ip, std::string_view user_agent) const;
  // Stores a new code as the address's live one and hands it to the sender;
  // a sending failure is logged under `send_failure` and not returned.
  Error IssueCode(const Context& ctx, std::optional<domain::UserID> user_id, std::string_view email,
                  const std::string& code, const domain::AuthCodePurpose& purpose, std::chrono::seconds lifetime,
                  std::string_view client_ip, std::string_view send_failure) const;
  Result<std::string> Hash(std::string_view password) const;
  // True when `password` is the one `hash` was made from (on the hasher).
  bool Matches(std::string_view password, std::string_view hash) const;
  void Announce(domain::SessionNotice::Kind kind, const domain::UserID& user, const domain::SessionID& session) const;

  std::shared_ptr<port::UserRepository> users_;
  std::shared_ptr<port::SessionRepository> sessions_;
  std::shared_ptr<port::CredentialStore> credentials_;
  std::shared_ptr<port::AuthCodeRepository> codes_;
  std::shared_ptr<port::AttemptBudget> budgets_;
  std::shared_ptr<port::EmailSender> email_;
  bool registration_enabled_;
  std::string jwt_secret_;
  logging::Logger logger_;
  int bcrypt_cost_;
  std::shared_ptr<const auth::PasswordHasher> hasher_;
  domain::Clock clock_;
  std::shared_ptr<port::SessionAnnouncer> announcer_;  // may be null
  std::shared_ptr<SessionCache> cache_;                // may be null
  // A hash of a random password at the service's cost. Checked when there is
  // no real hash to check, so that a sign-in for an unknown address or a
  // password-less account costs as much as a wrong password.
  std::string dummy_hash_;
};

}  // namespace korvane::service
