// Errors of the database layer. Driver exceptions never leave this package:
// Pool::Run turns them into Error values that carry the SQLSTATE.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace korvane::database {

// No connection became free within the pool's bounded wait. It carries a 503
// answer, so a request that could not get a connection is refused at once
// instead of queueing without limit behind the others.
extern const Error ErrPoolExhausted;  // "no database connection available"
// The database could not be reached: no connection could be opened, or the
// connection broke during the statement. Failures of this kind wrap it
// (errors::Is finds it) beside the driver's error; like ErrPoolExhausted it
// carries a 503 answer, so an outage is answered as one.
extern const Error ErrUnavailable;  // "database unavailable"
// The pool was closed.
extern const Error ErrPoolClosed;  // "database pool is closed"

// The payload of a failed statement: the server's five-character SQLSTATE
// ("23505" for a unique violation); empty when the failure was not the
// server's answer (a lost connection, a conversion).
class SQLError final : public errors::Payload {
 public:
  explicit SQLError(std::string sqlstate) : sqlstate_(std::move(sqlstate)) {}
  const std::string& sqlstate() const { return sqlstate_; }

 private:
  std::string sqlstate_;
};

inline constexpr std::string_view kUniqueViolation = "23505";

// The SQLSTATE that err carries anywhere in its cause tree; "" when none.
std::string SQLState(const Error& err);
bool IsUniqueViolation(const Error& err);

// The Error for an exception thrown by the driver (or by code reading its
// results): the exception's text, trimmed, with an SQLError payload.
Error FromException(const std::exception_ptr& exception);

}  // namespace korvane::database
