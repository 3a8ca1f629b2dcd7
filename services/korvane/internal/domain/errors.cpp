/*
 * Defines the one shared instance of each domain error. The header must stay included: its extern
 * declarations give these constants external linkage, which a const at namespace scope would
 * otherwise lack, and other files would fail to link.
 */
#include "services/korvane/internal/domain/errors.h"

namespace korvane::domain {

// Stands alone: the more specific "not found" errors below do not wrap it, so testing for this one
// does not catch them.
const Error ErrNotFound = errors::New("not found");
const Error ErrExampleNotFound = errors::New("example not found");
const Error ErrDuplicateExample = errors::New("example with this name already exists");
const Error ErrInvalidExampleName = errors::New("invalid example name");
const Error ErrExampleStoreFull = errors::New("example store is full");
const Error ErrUserNotFound = errors::New("user not found");
const Error ErrDuplicateEmail = errors::New("email already registered");
// One message for both causes, so it does not reveal whether the e-mail or the password was wrong.
const Error ErrInvalidCredentials = errors::New("invalid email or password");
const Error ErrSessionNotFound = errors::New("session not found");
const Error ErrSessionRevoked = errors::New("session has been revoked");
const Error ErrInvalidAuthCode = errors::New("invalid or expired code");
const Error ErrTooManyAttempts = errors::New("too many attempts");
const Error ErrWeakPassword = errors::New("password does not meet requirements");
const Error ErrUserSuspended = errors::New("account is suspended");
const Error ErrRegistrationDisabled = errors::New("registration is disabled");
const Error ErrNameTooLong = errors::New("name exceeds maximum length");
const Error ErrEmailTooLong = errors::New("email exceeds maximum length");
const Error ErrInvalidAvatarURL = errors::New("avatar URL must use http or https");
const Error ErrPersonaNotFound = errors::New("persona not found");
const Error ErrDuplicateHandle = errors::New("persona with this handle already exists");

}  // namespace korvane::domain
