/*
 * Implements sign-up, sign-in, recovery and session control over injected stores. The methods are
 * const: what they change lives in the stores, the attempt budget and the optional cache. Mailed
 * codes work in two halves: a send operation takes from the address's budget, then stores and
 * mails a code; the verify operation goes through CheckCode, spends the code with MarkUsed and
 * acts on the account. Sign-ins meet in CreateSession, which stores a session before signing the
 * token that names it. Revocations and profile changes are announced once the store has accepted
 * them.
 */
#include "services/korvane/internal/service/auth_service.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "pkg/auth/device.h"
#include "pkg/auth/jwt.h"
#include "pkg/auth/secret_compare.h"
#include "services/korvane/internal/domain/errors.h"
#include "services/korvane/internal/service/random.h"

namespace korvane::service {

using domain::AuthCodePurpose;
using domain::ErrInvalidAuthCode;
using domain::ErrInvalidCredentials;
using domain::ErrSessionNotFound;
using domain::ErrUserNotFound;
using domain::ErrUserSuspended;
using domain::Session;
using domain::SessionID;
using domain::User;
using domain::UserID;

namespace {

// Length in bytes of the Unicode white space character starting at s[i], 0
// when there is none. Covers what a name may be padded with, NBSP and the
// other Unicode spaces included.
size_t SpaceAt(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // Reads as 0 past the end of the text, so a sequence cut short is looked at without leaving the
  // view.
  auto next = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  if (c == 0xC2 && (next(1) == 0x85 || next(1) == 0xA0)) return 2;  // NEL, NBSP
  if (c == 0xE1 && next(1) == 0x9A && next(2) == 0x80) return 3;     // U+1680
  // A text ending in E2 80 gives next(2) == 0, which passes the <= 0x8A test; the check against
  // 0x80 in the return turns that case back into "no space". U+200B (E2 80 8B) lies just past the
  // range and counts as part of the name.
  if (c == 0xE2 && next(1) == 0x80 && (next(2) <= 0x8A || next(2) == 0xA8 || next(2) == 0xA9 || next(2) == 0xAF)) {
    return next(2) >= 0x80 ? 3 : 0;  // U+2000..U+200A, U+2028, U+2029, U+202F
  }
  if (c == 0xE2 && next(1) == 0x81 && next(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && next(1) == 0x80 && next(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Returns a view into the caller's buffer, so the original text must outlive it. Text made of
// spaces alone gives an empty view. For "  Ann Lee " the first loop drops two bytes, the second
// moves end to 7, and the trailing space leaves it there: "Ann Lee".
std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t n = SpaceAt(s, start);
    if (n == 0) break;
    start += n;
  }
  s.remove_prefix(start);
  // Scan forward for the end of the last non-space character.
  size_t end = 0;
  // Going forward keeps i on character boundaries. Read from the back, the byte 0xA0 could be the
  // end of an NBSP (C2 A0) or of a letter such as U+00E0 (C3 A0).
  for (size_t i = 0; i < s.size();) {
    size_t n = SpaceAt(s, i);
    if (n != 0) {
      i += n;
      continue;
    }
    // Steps over the first byte and then its UTF-8 continuation bytes (10xxxxxx), so that SpaceAt
    // is next asked at the start of a character.
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    end = i;
  }
  return s.substr(0, end);
}

// The URL's scheme, lower-cased, must be http or https. Control characters
// and malformed percent escapes make the text no URL at all.
bool ValidAvatarURL(std::string_view url) {
  for (size_t i = 0; i < url.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // Both hex digits must lie inside the text. "a%4" has size 3 with the percent sign at 1, so 1
    // + 2 >= 3 refuses it before url[i + 2] is read; "a%41" passes.
    if (c == '%' && (i + 2 >= url.size() || !std::isxdigit(static_cast<unsigned char>(url[i + 1])) ||
                     !std::isxdigit(static_cast<unsigned char>(url[i + 2])))) {
      return false;
    }
  }
  size_t colon = url.find(':');
  // Text without a colon, such as a relative path, has no scheme and is refused, as is text that
  // starts with the colon.
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    // Digits, '+', '-' and '.' may appear in a scheme, but not as its first character.
    bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
    scheme += static_cast<char>(std::tolower(c));
  }
  return scheme == "http" || scheme == "https";
}

Error WeakPassword(const Error& reason) { return errors::WrapAll("{}: {}", {domain::ErrWeakPassword, reason}); }

// The address as budgets count it: ASCII letters folded, so that spelling an
// address in other letter cases (which reaches the same mailbox) does not
// open a fresh budget.
std::string BudgetAddress(std::string_view email) {
  std::string folded(email);
  // The cast to unsigned char is required: tolower is undefined for negative values, which the
  // bytes of a non-ASCII address become where char is signed.
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

// The purpose is part of the key, so each purpose has its own count: using up the sign-in codes of
// an address leaves its password resets available.
std::string SendBudgetKey(std::string_view email, const AuthCodePurpose& purpose) {
  return "send:" + purpose.String() + ":" + BudgetAddress(email);
}

// Has no purpose in it: failures of all purposes share one count. Six wrong sign-in codes and four
// wrong reset tokens together use up the ten of kMaxFailedChecksPerAddress.
std::string CheckBudgetKey(std::string_view email) { return "check:" + BudgetAddress(email); }

// The id of the account registered under `email`; nullopt when there is none.
Result<std::optional<UserID>> AccountID(const Context& ctx, port::UserRepository& users, std::string_view email) {
  auto user = users.GetByEmail(ctx, email);
  if (user) return std::optional<UserID>(user->id);
  // An unknown address is a valid answer here, not a failure, so callers can treat it apart from a
  // store that could not be read.
  if (errors::Is(user.error(), ErrUserNotFound)) return std::optional<UserID>();
  return Fail(user.error());
}

}  // namespace

AuthService::AuthService(std::shared_ptr<port::UserRepository> users, std::shared_ptr<port::SessionRepository> sessions,
                         std::shared_ptr<port::CredentialStore> credentials,
                         std::shared_ptr<port::AuthCodeRepository> codes, std::shared_ptr<port::AttemptBudget> budgets,
                         std::shared_ptr<port::EmailSender> email, bool registration_enabled,
                         std::string_view jwt_secret, const logging::Logger& logger, AuthServiceOptions options)
    : users_(std::move(users)),
      sessions_(std::move(sessions)),
      credentials_(std::move(credentials)),
      codes_(std::move(codes)),
      budgets_(std::move(budgets)),
      email_(std::move(email)),
      registration_enabled_(registration_enabled),
      jwt_secret_(jwt_secret),
      logger_(logger.WithService("AuthService")),
      bcrypt_cost_(options.bcrypt_cost),
      hasher_(std::move(options.hasher)),
      clock_(std::move(options.clock)),
      announcer_(std::move(options.announcer)),
      cache_(std::move(options.cache)) {
  // Made at the same cost as the hashes from Hash, because the cost stored in a bcrypt hash sets
  // how long checking it takes. A cheaper dummy would let response times tell unknown addresses
  // from known ones.
  auto dummy = auth::HashPassword("Aa1" + GenerateID(), bcrypt_cost_);
  if (!dummy) {
    // A constructor has no Result to return, so a failure ends the process instead of leaving a
    // service whose dummy_hash_ is empty.
    std::fprintf(stderr, "failed to prepare password check: %s\n", dummy.error().message().c_str());
    std::abort();
  }
  dummy_hash_ = std::move(*dummy);
}

// Call it after the store has taken the change: a listener told earlier could drop its copy and
// read the old row back. It returns nothing, so an operation's result does not depend on it. For
// kUserSessionsRevoked, `session` names the session that survives, and is empty when none does.
void AuthService::Announce(domain::SessionNotice::Kind kind, const UserID& user, const SessionID& session) const {
  if (announcer_) announcer_->Announce(domain::SessionNotice{.kind = kind, .user_id = user, .session_id = session});
}

Result<std::string> AuthService::Hash(std::string_view password) const {
  // Without a hasher the bcrypt work runs on the calling thread; the cost is the same on both
  // paths.
  auto hash = hasher_ ? hasher_->Hash(password, bcrypt_cost_) : auth::HashPassword(password, bcrypt_cost_);
  if (!hash) return Fail(errors::Wrap("hashing password: {}", hash.error()));
  return hash;
}

bool AuthService::Matches(std::string_view password, std::string_view hash) const {
  return hasher_ ? hasher_->Check(password, hash) : auth::CheckPassword(password, hash);
}

// Copies e-mail, name and roles from the record passed in. The token keeps those values for its 15
// minutes, so a changed role reaches the client with the next token.
Result<std::string> AuthService::GenerateToken(const User& user, const SessionID& session_id) const {
  auth::User claims_user{.id = user.id.String(), .email = user.email, .roles = user.roles};
  // Chat shows this name; the e-mail address stays out of what others see.
  claims_user.name = user.name;
  // kTokenIssuer goes in twice, as issuer and as audience. The time comes from clock_, so an
  // injected clock governs tokens and sessions alike.
  return auth::GenerateTokenWithSession(jwt_secret_, claims_user, kTokenLifetime, kTokenIssuer, kTokenIssuer,
                                        session_id.String(), clock_());
}

Result<LoginOutput> AuthService::CreateSession(const Context& ctx, const User& user, std::string_view client_ip,
                                               std::string_view user_agent) const {
  // Read once, so that created_at and last_active_at are equal and expires_at lies exactly
  // kSessionLifetime after them.
  domain::Time now = clock_();
  Session session{.id = SessionID("ses_" + GenerateID()),
                  .user_id = user.id,
                  .ip_address = std::string(client_ip),
                  .user_agent = std::string(user_agent),
                  .device_label = auth::ParseDeviceLabel(user_agent),
                  .last_active_at = now,
                  .expires_at = now + kSessionLifetime,
                  .created_at = now};
  // The session must be stored before the token is made: a token naming an unstored session would
  // be turned down by CheckSession.
  if (Error err = sessions_->Create(ctx, session)) return Fail(err);
  auto token = GenerateToken(user, session.id);
  if (!token) return Fail(token.error());
  return LoginOutput{.token = std::move(*token), .user = user};
}

Result<LoginOutput> AuthService::Register(const Context& ctx, std::string_view email, std::string_view password,
                                          std::string_view name, std::string_view client_ip,
                                          std::string_view user_agent) const {
  if (!registration_enabled_) return Fail(domain::ErrRegistrationDisabled);
  // The checks that need no store or hashing come first, so that bad input costs neither a query
  // nor bcrypt work.
  if (Error reason = auth::ValidatePasswordStrength(password)) return Fail(WeakPassword(reason));
  std::string_view trimmed = TrimSpace(name);
  // size() counts bytes, not characters: a name with letters outside ASCII reaches the limit
  // sooner. The limit applies after trimming, so padding does not count.
  if (trimmed.size() > domain::MaxNameLen) return Fail(domain::ErrNameTooLong);
  if (email.size() > domain::MaxEmailLen) return Fail(domain::ErrEmailTooLong);

  auto exists = users_->ExistsByEmail(ctx, email);
  if (!exists) return Fail(exists.error());
  if (*exists) return Fail(domain::ErrDuplicateEmail);

  // Hashing comes before Create, so a hashing failure leaves no account behind. The password is
  // set in a second step, under the id of the stored user.
  auto hash = Hash(password);
  if (!hash) return Fail(hash.error());
  User user = domain::NewUser(UserID("usr_" + GenerateID()), std::string(email), std::string(trimmed), clock_());
  if (Error err = users_->Create(ctx, user)) return Fail(err);
  if (Error err = users_->SetPassword(ctx, user.id, *hash)) return Fail(err);
  logger_.InfoContext(ctx, "user registered", {{"user_id", user.id.String()}, {"email", user.email}});
  return CreateSession(ctx, user, client_ip, user_agent);
}

Result<LoginOutput> AuthService::LoginWithPassword(const Context& ctx, std::string_view email,
                                                   std::string_view password, std::string_view client_ip,
                                                   std::string_view user_agent) const {
  auto user = users_->GetByEmail(ctx, email);
  if (!user) {
    // A store failure is passed on as itself; treating it as a wrong password would mislead the
    // user and hide the outage.
    if (!errors::Is(user.error(), ErrUserNotFound)) return Fail(user.error());
    (void)Matches(password, dummy_hash_);  // the same time as a wrong password
    return Fail(ErrInvalidCredentials);
  }
  if (user->status == domain::kUserSuspended) return Fail(ErrUserSuspended);
  auto hash = users_->GetPasswordHash(ctx, user->id);
  if (!hash) return Fail(hash.error());
  // An empty hash means an account without a password, for example one made by AutoRegisterViaOTP.
  // The comma expression does the dummy check for its cost, throws the result away and yields
  // false, whatever was typed.
  bool match = hash->empty() ? ((void)Matches(password, dummy_hash_), false) : Matches(password, *hash);
  if (!match) {
    logger_.WarnContext(ctx, "invalid password attempt", {{"email", user->email}});
    return Fail(ErrInvalidCredentials);
  }
  return CompleteSignIn(ctx, *user, "user logged in", client_ip, user_agent);
}

// Shared by password and mailbox sign-ins, which must have checked the credentials and the
// suspension first; nothing is checked here. Register skips it and goes straight to CreateSession.
Result<LoginOutput> AuthService::CompleteSignIn(const Context& ctx, const domain::User& user, std::string_view message,
                                                std::string_view client_ip, std::string_view user_agent) const {
  (void)users_->UpdateLastLogin(ctx, user.id);  // bookkeeping only: never blocks a sign-in
  logger_.InfoContext(ctx, message, {{"user_id", user.id.String()}, {"email", user.email}});
  return CreateSession(ctx, user, client_ip, user_agent);
}

Result<LoginOutput> AuthService::RefreshToken(const Context& ctx, const SessionID& session_id,
                                              const UserID& user_id) const {
  // Read from the store even when a cache is set, so that renewal does not rest on a cached copy.
  auto session = sessions_->Get(ctx, session_id);
  if (!session) return Fail(session.error());
  if (session->user_id != user_id || !session->IsActive(clock_())) return Fail(domain::ErrSessionRevoked);
  // The account is read again so that the new token carries its current roles and name, and so
  // that a suspension stops renewal. A token issued just before the suspension runs out within
  // kTokenLifetime.
  auto user = users_->Get(ctx, user_id);
  if (!user) return Fail(user.error());
  if (user->status == domain::kUserSuspended) return Fail(ErrUserSuspended);
  (void)sessions_->UpdateLastActive(ctx, session_id);  // bookkeeping only: never blocks a refresh
  auto token = GenerateToken(*user, session_id);
  if (!token) return Fail(token.error());
  return LoginOutput{.token = std::move(*token), .user = std::move(*user)};
}

Error AuthService::Logout(const Context& ctx, const SessionID& session_id) const {
  // Without a session id there is nothing to revoke; this succeeds without touching the store or
  // sending a notice.
  if (session_id.IsZero()) return {};
  if (Error err = sessions_->Revoke(ctx, session_id)) return err;
  // The user id is left empty because Logout is given the session alone; listeners have to go by
  // the session id.
  Announce(domain::SessionNotice::Kind::kSessionRevoked, UserID(), session_id);
  return {};
}

Error AuthService::LogoutAll(const Context& ctx, const UserID& user_id, const std::optional<SessionID>& keep) const {
  if (Error err = sessions_->RevokeAllForUser(ctx, user_id, keep)) return err;
  // An absent `keep` becomes an empty session id, which tells listeners that no session was
  // spared.
  Announce(domain::SessionNotice::Kind::kUserSessionsRevoked, user_id, keep.value_or(SessionID()));
  return {};
}

Result<std::optional<domain::Time>> AuthService::CheckSession(const Context& ctx, const UserID& user_id,
                                                              const SessionID& session_id) const {
  // Must be read before the store. It travels with the row into PutSession, so the cache can tell
  // a row read before a notice from one read after. Taken after the read, it could mark an already
  // outdated row as current.
  const uint64_t generation = cache_ ? cache_->Generation() : 0;
  std::optional<Session> cached = cache_ ? cache_->Session(session_id) : std::nullopt;
  Session session;
  if (cached) {
    session = std::move(*cached);
  } else {
    auto stored = sessions_->Get(ctx, session_id);
    if (!stored) {
      // A store failure is not an answer: the caller must not read it as "revoked".
      if (errors::Is(stored.error(), ErrSessionNotFound)) return std::optional<domain::Time>();
      return Fail(stored.error());
    }
    session = std::move(*stored);
    // The row is cached as it is, active or not, because the verdict is worked out below on each
    // call. Unknown sessions are not cached; asking for one again goes to the store again.
    if (cache_) cache_->PutSession(session, generation);
  }
  // Applied to cached and stored rows alike, so a cached session still ends at its expiry time
  // without any notice.
  if (session.user_id != user_id || !session.IsActive(clock_())) return std::optional<domain::Time>();
  return std::optional<domain::Time>(session.expires_at);
}

Result<std::vector<Session>> AuthService::ListSessions(const Context& ctx, const UserID& user_id) const {
  return sessions_->ListByUser(ctx, user_id);
}

Error AuthService::RevokeSession(const Context& ctx, const UserID& user_id, const SessionID& session_id) const {
  auto session = sessions_->Get(ctx, session_id);
  if (!session) return session.error();
  // Answering as for an unknown id keeps the caller from learning that another user's session
  // exists.
  if (session->user_id != user_id) return ErrSessionNotFound;
  if (Error err = sessions_->Revoke(ctx, session_id)) return err;
  Announce(domain::SessionNotice::Kind::kSessionRevoked, user_id, session_id);
  return {};
}

Result<User> AuthService::GetCurrentUser(const Context& ctx, const UserID& user_id) const {
  if (!cache_) return users_->Get(ctx, user_id);
  // Taken before the store read for the same reason as in CheckSession. A failed read is returned
  // and not cached.
  const uint64_t generation = cache_->Generation();
  if (std::optional<User> cached = cache_->User(user_id)) return std::move(*cached);
  auto user = users_->Get(ctx, user_id);
  if (user) cache_->PutUser(*user, generation);
  return user;
}

Result<User> AuthService::UpdateProfile(const Context& ctx, const UserID& user_id, std::string_view name,
                                        std::string_view avatar_url) const {
  // Loads the whole record, changes it in memory and writes it once after both checks. A refused
  // avatar therefore leaves a valid new name unsaved as well.
  auto user = users_->Get(ctx, user_id);
  if (!user) return Fail(user.error());
  if (!name.empty()) {
    std::string_view trimmed = TrimSpace(name);
    if (trimmed.size() > domain::MaxNameLen) return Fail(domain::ErrNameTooLong);
    user->name = std::string(trimmed);
  }
  if (!avatar_url.empty()) {
    if (!ValidAvatarURL(avatar_url)) return Fail(domain::ErrInvalidAvatarURL);
    user->avatar_url = std::string(avatar_url);
  }
  if (Error err = users_->Update(ctx, *user)) return Fail(err);
  // GetCurrentUser may be serving this account from a cache; the notice is what lets it drop the
  // old record.
  Announce(domain::SessionNotice::Kind::kUserChanged, user_id, SessionID());
  return user;
}

Error AuthService::ChangePassword(const Context& ctx, const UserID& user_id, const std::optional<SessionID>& keep,
                                  std::string_view current_password, std::string_view new_password) const {
  auto hash = users_->GetPasswordHash(ctx, user_id);
  if (!hash) return hash.error();
  // An account without a password has none to prove, so it cannot get its first one here;
  // ResetPassword can set it. No dummy check is made, since the caller is identified by user_id
  // already.
  if (hash->empty() || !Matches(current_password, *hash)) return ErrInvalidCredentials;
  if (Error reason = auth::ValidatePasswordStrength(new_password)) return WeakPassword(reason);
  auto new_hash = Hash(new_password);
  if (!new_hash) return new_hash.error();
  // Lands only if the checked hash and the caller's session are still what
  // they were: a hand-over or reset that came in meanwhile wins. Whoever
  // signed in with the old password is signed out.
  if (Error err = credentials_->ChangePassword(ctx, user_id, keep, *hash, *new_hash)) return err;
  Announce(domain::SessionNotice::Kind::kUserSessionsRevoked, user_id, keep.value_or(SessionID()));
  return {};
}

Error AuthService::IssueCode(const Context& ctx, std::optional<UserID> user_id, std::string_view email,
                             const std::string& code, const domain::AuthCodePurpose& purpose,
                             std::chrono::seconds lifetime, std::string_view client_ip,
                             std::string_view send_failure) const {
  domain::Time now = clock_();
  domain::AuthCode record{.id = "acd_" + GenerateID(),
                          .user_id = std::move(user_id),
                          .email = std::string(email),
                          .code = code,
                          .purpose = purpose,
                          .expires_at = now + lifetime,
                          .ip_address = std::string(client_ip),
                          .created_at = now};
  // Stored before it is mailed, so that a code in a mailbox is one CheckCode can find. If storing
  // fails, nothing is sent.
  if (Error err = codes_->Issue(ctx, record)) return err;
  // The log gets the record's id in place of the code itself, which would let a reader of the log
  // sign in.
  logger_.InfoContext(ctx, "auth code created",
                      {{"purpose", purpose.String()}, {"email", record.email}, {"code_id", record.id}});
  if (Error err = email_->SendAuthCode(ctx, email, code, purpose)) {
    logger_.ErrorContext(ctx, send_failure, {{"email", record.email}, {"error", err}});
  }
  return {};
}

Error AuthService::TakeSend(const Context& ctx, std::string_view email, const AuthCodePurpose& purpose) const {
  // With kMaxSendsPerAddress at 5, the sixth send of one purpose within the window is refused. The
  // take is not given back when a later step fails, mailing included.
  auto took = budgets_->Take(ctx, SendBudgetKey(email, purpose), kMaxSendsPerAddress, kAddressBudgetWindow);
  if (!took) return took.error();
  // An error from the store and a spent budget are different outcomes: the first is passed on, the
  // second becomes ErrTooManyAttempts.
  return *took ? Error() : domain::ErrTooManyAttempts;
}

Result<domain::AuthCode> AuthService::CheckCode(const Context& ctx, std::string_view email, std::string_view given,
                                                const AuthCodePurpose& purpose) const {
  // Every check takes a failure in advance and gives it back on a match, so
  // that concurrent guesses cannot overrun the budget.
  const std::string budget_key = CheckBudgetKey(email);
  // With nine failures counted and two guesses arriving together, one takes the tenth place and
  // the other is refused before its code is compared. Counting after the comparison would let both
  // through.
  auto took = budgets_->Take(ctx, budget_key, kMaxFailedChecksPerAddress, kAddressBudgetWindow);
  if (!took) return Fail(took.error());
  if (!*took) return Fail(domain::ErrTooManyAttempts);

  // Returning here keeps the take, so checks against an address with no live code use up its
  // budget too.
  auto live = codes_->FindLive(ctx, email, purpose);
  // ErrInvalidAuthCode when there is none; a store failure stays a failure.
  if (!live) return Fail(live.error());
  if (!auth::SecretsEqual(live->code, given)) {
    // Two limits work together: a code allows kMaxCodeGuesses (5) failures, the address 10 per
    // window. Asking for a fresh code after five misses therefore yields five more guesses, not an
    // endless supply.
    Error err = codes_->RecordFailedGuess(ctx, live->id, kMaxCodeGuesses);
    // The address's budget has counted this guess already; a store that
    // cannot count it against the code is reported as the failure it is.
    if (err && !errors::Is(err, ErrInvalidAuthCode)) return Fail(err);
    // The same error as for a missing code, so the answer does not show whether a live code
    // exists.
    return Fail(ErrInvalidAuthCode);
  }
  (void)budgets_->Refund(ctx, budget_key);
  // The code is still unspent. A caller must get past MarkUsed before it changes the account or
  // opens a session, or one code could serve twice.
  return live;
}

Error AuthService::SendOTP(const Context& ctx, std::string_view email, std::string_view client_ip) const {
  if (Error err = TakeSend(ctx, email, domain::kPurposeLoginOTP)) return err;
  auto user_id = AccountID(ctx, *users_, email);
  if (!user_id) return user_id.error();
  // With registration off, VerifyOTP could not create an account for this address, so no code is
  // made. The caller still sees success, and the send has been counted.
  if (!*user_id && !registration_enabled_) {
    logger_.InfoContext(ctx, "OTP requested for unknown email (registration disabled)", {{"email", email}});
    return {};
  }
  // With registration on, the id may be nullopt; the code is sent all the same, and VerifyOTP
  // creates the account.
  return IssueCode(ctx, std::move(*user_id), email, GenerateOTP(), domain::kPurposeLoginOTP, kOTPExpiry, client_ip,
                   "failed to send OTP email");
}

Result<User> AuthService::AutoRegisterViaOTP(const Context& ctx, std::string_view email) const {
  size_t at = email.find('@');
  std::string_view name = (at == std::string_view::npos || at == 0) ? email : email.substr(0, at);
  User user = domain::NewUser(UserID("usr_" + GenerateID()), std::string(email), std::string(name), clock_());
  // Also makes CompleteMailboxSignIn skip the take-over, as a new account has no earlier owner to
  // remove. No password is set, so password sign-in fails until a reset sets one.
  user.email_verified = true;  // the code proved the address
  if (Error err = users_->Create(ctx, user)) return Fail(err);
  logger_.InfoContext(ctx, "user auto-registered via OTP", {{"user_id", user.id.String()}, {"email", user.email}});
  return user;
}

Result<LoginOutput> AuthService::CompleteMailboxSignIn(const Context& ctx, User user, std::string_view message,
                                                       std::string_view client_ip, std::string_view user_agent) const {
  // Comes before the take-over, so a suspended account keeps its password and sessions as they
  // were. The code is spent by now all the same.
  if (user.status == domain::kUserSuspended) return Fail(ErrUserSuspended);
  if (!user.email_verified) {
    // Whoever registered the address may not own it; the mailbox's owner
    // takes the account over: password and sessions go, in one step that
    // no password change can interleave with.
    auto took = credentials_->TakeOverUnverified(ctx, user.id);
    if (!took) return Fail(took.error());
    // The take-over changes the store, not this copy, which goes back to the client in
    // LoginOutput.
    user.email_verified = true;
    if (*took) {
      // The old sessions are revoked and announced before CompleteSignIn opens the new one; in the
      // other order the owner's fresh session would be swept away with them.
      Announce(domain::SessionNotice::Kind::kUserSessionsRevoked, user.id, SessionID());
      logger_.InfoContext(ctx, "unverified account taken over by its mailbox",
                          {{"user_id", user.id.String()}, {"email", user.email}});
    }
  }
  return CompleteSignIn(ctx, user, message, client_ip, user_agent);
}

Result<LoginOutput> AuthService::VerifyOTP(const Context& ctx, std::string_view email, std::string_view code,
                                           std::string_view client_ip, std::string_view user_agent) const {
  auto found = CheckCode(ctx, email, code, domain::kPurposeLoginOTP);
  if (!found) return Fail(found.error());
  // Spending the code is the point of no return; of two concurrent
  // verifications only one gets past it.
  if (Error err = codes_->MarkUsed(ctx, found->id)) return Fail(err);

  auto user = users_->GetByEmail(ctx, email);
  if (!user) {
    if (!errors::Is(user.error(), ErrUserNotFound)) return Fail(user.error());
    // SendOTP mails no code to an unknown address while registration is off. This keeps the rule
    // for a code sent earlier, when the account still existed or registration was on.
    if (!registration_enabled_) return Fail(domain::ErrRegistrationDisabled);
    user = AutoRegisterViaOTP(ctx, email);
    if (!user) return Fail(user.error());
  }
  return CompleteMailboxSignIn(ctx, std::move(*user), "user logged in via OTP", client_ip, user_agent);
}

Error AuthService::SendMagicLink(const Context& ctx, std::string_view email, std::string_view client_ip) const {
  if (Error err = TakeSend(ctx, email, domain::kPurposeMagicLink)) return err;
  auto user_id = AccountID(ctx, *users_, email);
  if (!user_id) return user_id.error();
  // The id is nullopt for an unknown address and the link is issued regardless; VerifyMagicLink
  // then stops at its account lookup.
  return IssueCode(ctx, std::move(*user_id), email, GenerateHexToken(), domain::kPurposeMagicLink, kMagicLinkExpiry,
                   client_ip, "failed to send magic link email");
}

Result<LoginOutput> AuthService::VerifyMagicLink(const Context& ctx, std::string_view email, std::string_view token,
                                                 std::string_view client_ip, std::string_view user_agent) const {
  auto found = CheckCode(ctx, email, token, domain::kPurposeMagicLink);
  if (!found) return Fail(found.error());
  // Spent before the account is read, so a link that fails after this point cannot be tried again.
  if (Error err = codes_->MarkUsed(ctx, found->id)) return Fail(err);
  auto user = users_->GetByEmail(ctx, email);  // a magic link never creates an account
  if (!user) return Fail(user.error());
  return CompleteMailboxSignIn(ctx, std::move(*user), "user logged in via magic link", client_ip, user_agent);
}

Error AuthService::ForgotPassword(const Context& ctx, std::string_view email, std::string_view client_ip) const {
  // Taken before the lookup, so unknown addresses run into ErrTooManyAttempts after as many
  // requests as known ones.
  if (Error err = TakeSend(ctx, email, domain::kPurposePasswordReset)) return err;
  auto user = users_->GetByEmail(ctx, email);
  if (!user) {
    if (!errors::Is(user.error(), ErrUserNotFound)) return user.error();
    logger_.InfoContext(ctx, "password reset requested for unknown email", {{"email", email}});
    return {};
  }
  return IssueCode(ctx, user->id, email, GenerateHexToken(), domain::kPurposePasswordReset, kPasswordResetExpiry,
                   client_ip, "failed to send password reset email");
}

Error AuthService::ResetPassword(const Context& ctx, std::string_view email, std::string_view token,
                                 std::string_view new_password) const {
  auto found = CheckCode(ctx, email, token, domain::kPurposePasswordReset);
  if (!found) return found.error();
  // A weak password leaves the token unspent, so the user can try again.
  if (Error reason = auth::ValidatePasswordStrength(new_password)) return WeakPassword(reason);
  auto user = users_->GetByEmail(ctx, email);
  if (!user) return user.error();
  // The lookup and the slow hashing come before the token is spent, so a failure in either leaves
  // the link usable for another try.
  auto hash = Hash(new_password);
  if (!hash) return hash.error();
  // Spend the token before the password changes, so that two concurrent
  // resets with one token cannot both set a password.
  if (Error err = codes_->MarkUsed(ctx, found->id)) return err;
  // Password, sign-outs and the verified address in one step: a password
  // change still in flight finds its session revoked and writes nothing.
  if (Error err = credentials_->ResetPassword(ctx, user->id, *hash)) return err;
  // The session id is empty because a reset spares no session. No token is returned either: the
  // user signs in again with the new password.
  Announce(domain::SessionNotice::Kind::kUserSessionsRevoked, user->id, SessionID());
  logger_.InfoContext(ctx, "password reset completed", {{"user_id", user->id.String()}, {"email", user->email}});
  return {};
}

Error AuthService::SendVerifyEmail(const Context& ctx, const UserID& user_id) const {
  auto user = users_->Get(ctx, user_id);
  if (!user) return user.error();
  // Nothing to prove: succeeds without a mail and without taking from the send budget.
  if (user->email_verified) return {};
  if (Error err = TakeSend(ctx, user->email, domain::kPurposeEmailVerify)) return err;
  // The client address is passed empty, since this method is not given one.
  return IssueCode(ctx, user->id, user->email, GenerateOTP(), domain::kPurposeEmailVerify, kEmailVerifyExpiry, "",
                   "failed to send email verification");
}

Error AuthService::VerifyEmail(const Context& ctx, const UserID& user_id, std::string_view code) const {
  auto user = users_->Get(ctx, user_id);
  if (!user) return user.error();
  // The address comes from the stored account, not from the caller, so a code mailed to a
  // different address does not match. The purpose keeps sign-in codes from being accepted here.
  auto found = CheckCode(ctx, user->email, code, domain::kPurposeEmailVerify);
  if (!found) return found.error();
  if (Error err = codes_->MarkUsed(ctx, found->id)) return err;
  user->email_verified = true;
  if (Error err = users_->Update(ctx, *user)) return err;
  // Sent after the update, so that a cached account still marked unverified is replaced by the
  // stored one.
  Announce(domain::SessionNotice::Kind::kUserChanged, user->id, SessionID());
  logger_.InfoContext(ctx, "email verified", {{"user_id", user->id.String()}, {"email", user->email}});
  return {};
}

}  // namespace korvane::service
