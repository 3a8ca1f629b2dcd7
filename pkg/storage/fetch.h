// FetchURL: downloads a remote file into memory, at most a given number of
// bytes. The job handlers use it to pull generated images and videos before
// they store them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/httpclient/transport.h"

namespace korvane::storage {

// GETs url through a transfer with the caller's options (its timeout bounds
// the whole download) and returns the body. A body longer than max_bytes is
// cut at max_bytes without an error. Errors: "create request: ..." for a URL
// that cannot be requested, "fetch: HTTP <status>" for any status but 200,
// "read: ..." when the body breaks off, "fetch: ..." for other failures (the
// Context's end included; the cause stays matchable).
//
// A URL the service did not configure itself (one from a provider's answer
// or a stored record) must be fetched with `client.guard` set, so that it
// cannot reach the service's own network: see httpclient/outbound_guard.h.
// A refused address fails with "fetch: ..." matching
// httpclient::ErrAddressNotAllowed.
Result<std::string> FetchURL(const Context& ctx, const httpclient::TransferOptions& client, std::string_view url,
                             size_t max_bytes);

}  // namespace korvane::storage
