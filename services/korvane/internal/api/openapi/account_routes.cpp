// Sign-in, the signed-in account and its device sessions.
#include "pkg/openapi/record_schema.h"
#include "services/korvane/internal/api/handlers/auth_requests.h"
#include "services/korvane/internal/api/openapi/operation.h"

namespace korvane::api::openapi::full {
namespace {

// Describes the limit and does not enforce it, so the numbers must be changed together with the
// limiter's. A view of a literal; each use copies it into a std::string.
constexpr std::string_view kAttempts =
    "Rate limit: 20 requests per minute and client address, shared by the sign-in attempts group (register, login, "
    "code and link checks, password reset, address verification, password change). Per address, whichever client "
    "asks: ten failed "
    "checks per 15 minutes; past either the answer is the limiter's 429 text.";
// The two counts run side by side. Three sign-in codes and two reset links asked for by one client
// within a minute use up its five requests, while that e-mail address stands at three and two for
// those purposes.
constexpr std::string_view kSends =
    "Rate limit: 5 requests per minute and client address, shared by the code sends group (sign-in code, magic "
    "link, password reset link, address verification code); per e-mail address, whichever client asks, five "
    "sends per purpose per 15 minutes. Past either the answer is the limiter's 429 text.";

// OpenAPI keeps one response per status code, so all causes of a 400 have to share one text. A
// route's own causes follow the common ones: Invalid("the new password is too weak") ends in "; or
// the new password is too weak". Without an argument the common text stands alone.
Answer Invalid(std::string_view also = {}) {
  std::string text = "The body is missing (\"request body is required\"), malformed (\"invalid request body\") or "
                     "fails validation (VALIDATION_ERROR with one detail per field)";
  if (!also.empty()) text += "; or " + std::string(also);
  return Failure(400, text);
}

// Listed by the routes that sign in or renew a token for an existing account.
Answer Suspended() { return Failure(403, "The account is suspended (\"account is suspended\")"); }

}  // namespace

// Registers the schemas first, then builds the answers that several routes share, then adds the
// operations. Schemas are referred to by name in plain text, which the compiler does not check, so
// a renamed schema must be renamed in each Ref and RefArray too.
void AddAccounts(doc::OpenAPISpec& spec) {
  using namespace handlers;
  const std::string api = "/api/korvane";

  // The last list names the required fields. The name, avatarUrl and roles are not in it because
  // they are left out when empty, so a client must cope without them.
  spec.WithSchema("User", doc::Object({{"id", doc::String().WithExample("usr_0123456789abcdef0123456789abcdef")},
                                       {"email", doc::StringWithFormat("email")},
                                       {"name", doc::String().WithDescription("Left out when empty")},
                                       {"avatarUrl", doc::String().WithDescription("Left out when empty")},
                                       {"emailVerified", doc::Schema().Set("type", "boolean")},
                                       {"roles", doc::Array(doc::String()).WithDescription("Left out when empty")}},
                                      {"id", "email", "emailVerified"}));
  // The token's lifetime is plain text here and must follow the real one when that changes.
  spec.WithSchema("SignedIn", doc::Object({{"token", doc::String().WithDescription("The bearer token of the new "
                                                                                    "session, valid for 15 minutes")},
                                           {"user", doc::Ref("User")}},
                                          {"token", "user"}));
  spec.WithSchema("Message", doc::Object({{"message", doc::String()}}, {"message"}));
  // All six fields are required, so a client may rely on each being present.
  spec.WithSchema("Session",
                  doc::Object({{"id", doc::String().WithExample("ses_0123456789abcdef0123456789abcdef")},
                               {"ipAddress", doc::String()},
                               {"deviceLabel", doc::String().WithExample("Firefox on Linux")},
                               {"lastActiveAt", doc::DateTime()},
                               {"createdAt", doc::DateTime()},
                               {"isCurrent", doc::Schema().Set("type", "boolean").WithDescription(
                                                 "The session of the token that asked")}},
                              {"id", "ipAddress", "deviceLabel", "lastActiveAt", "createdAt", "isCurrent"}));
  // The request schemas are derived from the record types of the handlers' header, so a field
  // added to a record appears here without a second edit.
  spec.WithSchema("LoginRequest", doc::RecordSchema<LoginRequest>());
  spec.WithSchema("RegisterRequest", doc::RecordSchema<RegisterRequest>());
  spec.WithSchema("EmailRequest", doc::RecordSchema<EmailRequest>());
  spec.WithSchema("OTPVerifyRequest", doc::RecordSchema<OTPVerifyRequest>());
  spec.WithSchema("MagicLinkVerifyRequest", doc::RecordSchema<MagicLinkVerifyRequest>());
  spec.WithSchema("ResetPasswordRequest", doc::RecordSchema<ResetPasswordRequest>());
  spec.WithSchema("ChangePasswordRequest", doc::RecordSchema<ChangePasswordRequest>());
  spec.WithSchema("UpdateProfileRequest", doc::RecordSchema<UpdateProfileRequest>());
  spec.WithSchema("VerifyEmailRequest", doc::RecordSchema<VerifyEmailRequest>());

  // Fixed at status 200, so registration, which answers 201, builds its own.
  const Answer signed_in = Data(200, "Signed in: a new session and its token", doc::Ref("SignedIn"));
  // Shared by the routes that send mail and by those that finish without handing out a token.
  const Answer message = Data(200, "Done; the message says what happens next", doc::Ref("Message"));
  // One text for the three causes, so a client cannot tell a wrong code from a spent or expired
  // one and should offer to send a new one.
  const Answer bad_code = Failure(401, "The code or link is wrong, spent or expired (\"invalid or expired code\")");

  // Lists its own 403: there is no account yet that could be suspended, but registration as a
  // whole can be switched off.
  Add(spec, {.method = "post",
             .path = api + "/auth/register",
             .id = "register",
             .tag = "Accounts",
             .summary = "Register with a password",
             .description = "Creates the account and signs it in. The password needs at least 8 characters and "
                            "passes a strength check.",
             .access = Access::kPublic,
             .body = doc::Ref("RegisterRequest"),
             .answers = {Data(201, "Registered and signed in", doc::Ref("SignedIn")),
                         Invalid("the password is too weak, the name or address too long"),
                         Failure(403, "Self-registration is off (\"registration is currently disabled\")"),
                         Failure(409, "The address has an account (\"email already registered\")")},
             .limit = std::string(kAttempts)});
  // A wrong address and a wrong password share one 401 and one text.
  Add(spec, {.method = "post",
             .path = api + "/auth/login",
             .id = "login",
             .tag = "Accounts",
             .summary = "Sign in with a password",
             .access = Access::kPublic,
             .body = doc::Ref("LoginRequest"),
             .answers = {signed_in, Invalid(),
                         Failure(401, "Wrong address or password (\"invalid email or password\")"), Suspended()},
             .limit = std::string(kAttempts)});
  // Has no answer for an unknown address, in keeping with the promise to answer alike. Counts as a
  // send, not as an attempt.
  Add(spec, {.method = "post",
             .path = api + "/auth/otp/send",
             .id = "sendSignInCode",
             .tag = "Accounts",
             .summary = "E-mail a six-digit sign-in code",
             .description = "Answers alike whether or not the address has an account.",
             .access = Access::kPublic,
             .body = doc::Ref("EmailRequest"),
             .answers = {message, Invalid()},
             .limit = std::string(kSends)});
  // Two caps work together: five wrong guesses spend the code, after which the right one gets the
  // 401 too, and ten failed checks within 15 minutes reach the cap for the address even if a new
  // code was sent in between.
  Add(spec, {.method = "post",
             .path = api + "/auth/otp/verify",
             .id = "verifySignInCode",
             .tag = "Accounts",
             .summary = "Sign in with an e-mailed code",
             .description = "The fifth wrong guess spends the code. Signing in this way verifies the address.",
             .access = Access::kPublic,
             .body = doc::Ref("OTPVerifyRequest"),
             .answers = {signed_in, Invalid(), bad_code, Suspended()},
             .limit = std::string(kAttempts)});
  // The same body and answers as the code's send route; what differs is what the mail holds.
  Add(spec, {.method = "post",
             .path = api + "/auth/magic-link",
             .id = "sendMagicLink",
             .tag = "Accounts",
             .summary = "E-mail a sign-in link",
             .description = "The link leads to APP_URL/auth/verify with the token and the address, which the front "
                            "end passes to the link check. Answers alike whether or not the address has an account.",
             .access = Access::kPublic,
             .body = doc::Ref("EmailRequest"),
             .answers = {message, Invalid()},
             .limit = std::string(kSends)});
  // Takes the token and the address that the link carried, and is counted with the attempts, while
  // asking for the link counts as a send.
  Add(spec, {.method = "post",
             .path = api + "/auth/magic-link/verify",
             .id = "verifyMagicLink",
             .tag = "Accounts",
             .summary = "Sign in with an e-mailed link's token",
             .access = Access::kPublic,
             .body = doc::Ref("MagicLinkVerifyRequest"),
             .answers = {signed_in, Invalid(), bad_code, Suspended()},
             .limit = std::string(kAttempts)});
  // Shares the client's minute allowance with the other sends but has a count of its own per
  // e-mail address, as a separate purpose.
  Add(spec, {.method = "post",
             .path = api + "/auth/forgot-password",
             .id = "forgotPassword",
             .tag = "Accounts",
             .summary = "E-mail a password reset link",
             .description = "Answers alike whether or not the address has an account.",
             .access = Access::kPublic,
             .body = doc::Ref("EmailRequest"),
             .answers = {message, Invalid()},
             .limit = std::string(kSends)});
  // Answers with a message and not with a token. As all sessions of the account are signed out,
  // the user has to sign in again with the new password.
  Add(spec, {.method = "post",
             .path = api + "/auth/reset-password",
             .id = "resetPassword",
             .tag = "Accounts",
             .summary = "Set a new password with a reset link's token",
             .description = "Signs out every session of the account.",
             .access = Access::kPublic,
             .body = doc::Ref("ResetPasswordRequest"),
             .answers = {message, Invalid("the new password is too weak"), bad_code},
             .limit = std::string(kAttempts)});
  // Accepts an expired token, since renewing one after its 15 minutes is the point of the route.
  // The session must still be live. There is no body, hence no 400, and the 401 is spelled out
  // because bad_code speaks of codes and links.
  Add(spec, {.method = "post",
             .path = api + "/auth/refresh",
             .id = "refreshToken",
             .tag = "Accounts",
             .summary = "A fresh token for the same session",
             .access = Access::kTokenExpiredOk,
             .answers = {signed_in,
                         Failure(401, "No token, an invalid one, one without a session (\"no session\") or one "
                                      "whose session has ended"),
                         Suspended()}});
  // Gives no access value, so it keeps the default of the operation type, as the other routes for
  // a signed-in account do. Because the store is read, a changed name shows at once, even under an
  // older token.
  Add(spec, {.method = "get",
             .path = api + "/auth/me",
             .id = "getMe",
             .tag = "Accounts",
             .summary = "The signed-in account",
             .description = "Read afresh from the store, not from the token.",
             .answers = {Data(200, "The account", doc::Ref("User"))}});
  // Both fields are replaced, so a client that changes just the name must send the present avatar
  // URL along with it.
  Add(spec, {.method = "put",
             .path = api + "/auth/me",
             .id = "updateMe",
             .tag = "Accounts",
             .summary = "Change the name and avatar",
             .description = "Both fields are replaced; the avatar URL must use http or https.",
             .body = doc::Ref("UpdateProfileRequest"),
             .answers = {Data(200, "The updated account", doc::Ref("User")),
                         Invalid("the name is too long, or the avatar URL is not http or https")}});
  // The session that asks stays signed in, unlike after a reset. The 401 has two kinds of cause,
  // the token and the current password, and they have to share one entry. The limit text is made a
  // std::string first because a string view cannot be joined to a literal with +.
  Add(spec, {.method = "post",
             .path = api + "/auth/change-password",
             .id = "changePassword",
             .tag = "Accounts",
             .summary = "Change the password",
             .description = "Signs out every other session of the account. The change lands only if the "
                            "session and the checked password are still current when it is written; one that "
                            "lost against a reset or a sign-in through the mailbox answers 401 and changes nothing.",
             .body = doc::Ref("ChangePasswordRequest"),
             .answers = {Empty(204, "Changed"), Invalid("the new password is too weak"),
                         Failure(401, "No token, an invalid one, one whose session has ended, or a wrong current "
                                      "password (\"invalid email or password\")")},
             .limit = std::string(kAttempts) + " Also counted per signed-in caller."});
  // Ends the session of the token that asks, so it needs neither a body nor an identifier.
  Add(spec, {.method = "post",
             .path = api + "/auth/logout",
             .id = "logout",
             .tag = "Accounts",
             .summary = "Sign out this session",
             .answers = {Empty(204, "Signed out")}});
  // Takes no body, since the address is the account's own, so there is no 400 to list. An address
  // that is already verified gets the same 200, though nothing is sent.
  Add(spec, {.method = "post",
             .path = api + "/auth/verify-email/send",
             .id = "sendVerificationCode",
             .tag = "Accounts",
             .summary = "E-mail a code that verifies the account's address",
             .description = "Sends nothing when the address is already verified.",
             .answers = {message},
             .limit = std::string(kSends) + " Also counted per signed-in caller."});
  // Needs a signed-in account as well as the code, so the body does not have to name the address.
  Add(spec, {.method = "post",
             .path = api + "/auth/verify-email",
             .id = "verifyEmail",
             .tag = "Accounts",
             .summary = "Verify the account's address with the e-mailed code",
             .body = doc::Ref("VerifyEmailRequest"),
             .answers = {message, Invalid(), bad_code},
             .limit = std::string(kAttempts) + " Also counted per signed-in caller."});
  // The order is promised for database mode alone; a client that needs it elsewhere should sort by
  // lastActiveAt.
  Add(spec, {.method = "get",
             .path = api + "/auth/sessions",
             .id = "listSessions",
             .tag = "Sessions",
             .summary = "The account's live sessions",
             .description = "Most recently active first in database mode.",
             .answers = {Data(200, "The sessions", doc::RefArray("Session"))}});
  // Shares its path with the list and differs by method. The 204 has no body, so a client that
  // shows the sessions has to fetch the list again.
  Add(spec, {.method = "delete",
             .path = api + "/auth/sessions",
             .id = "revokeOtherSessions",
             .tag = "Sessions",
             .summary = "Sign out every other session",
             .description = "Keeps the session of the token that asks.",
             .answers = {Empty(204, "Signed out")}});
  // The parameter's name must match the {id} in the path, as OpenAPI ties the two by name. The 404
  // covers an ended session and one of another account alike.
  Add(spec, {.method = "delete",
             .path = api + "/auth/sessions/{id}",
             .id = "revokeSession",
             .tag = "Sessions",
             .summary = "Sign out one session",
             .parameters = {PathText("id", "The session's identifier")},
             .answers = {Empty(204, "Signed out"),
                         Failure(404, "No such live session of this account (\"session not found\")")}});
}

}  // namespace korvane::api::openapi::full
