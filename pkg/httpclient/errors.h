// Errors of outgoing HTTP calls that callers test for by identity.
#pragma once

#include "pkg/errors/error.h"

namespace korvane::httpclient {

// An attempt ran past its own time limit (not the caller's deadline, which
// gives errors::DeadlineExceeded). Text: "request timeout".
extern const Error ErrTimeout;
// The answer's body was larger than the caller allows.
extern const Error ErrResponseTooLarge;
// The request could not be built (bad URL, unsupported scheme, ...).
extern const Error ErrInvalidRequest;
// An OutboundGuard refused the address a connection would have gone to.
// Text: "not a public address".
extern const Error ErrAddressNotAllowed;

}  // namespace korvane::httpclient
