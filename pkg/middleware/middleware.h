// The request wrappers of the code base, in one include. The server installs
// RequestID, Tracing, RequestLogger, Recoverer and CORS on every request, in
// that order, outermost first; route groups add RateLimit.
#pragma once

#include "pkg/middleware/client_address.h"
#include "pkg/middleware/cors.h"
#include "pkg/middleware/rate_limit.h"
#include "pkg/middleware/recoverer.h"
#include "pkg/middleware/request_id.h"
#include "pkg/middleware/request_logger.h"
#include "pkg/middleware/response_writer.h"
