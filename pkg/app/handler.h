// HandlerFunc and Wrap: handlers that return an error instead of writing one.
#pragma once

#include <functional>

#include "pkg/errors/error.h"
#include "pkg/http/http.h"

namespace korvane::app {

// A request handler that returns an error; an empty error means it has
// written its answer.
using HandlerFunc = std::function<Error(http::ResponseWriter&, http::Request&)>;

// Adapts a HandlerFunc: a returned error is written by WriteErrorFromErr.
http::Handler Wrap(HandlerFunc handler);

// Writes err as an error envelope: an HTTPError (or an error wrapping one)
// with its own status, code, message and details; anything else as
// 500 "INTERNAL_ERROR" "internal error", without showing or logging the cause.
void WriteErrorFromErr(http::ResponseWriter& w, const http::Request& r, const Error& err);

}  // namespace korvane::app
