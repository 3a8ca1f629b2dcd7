/*
 * Defines the database layer's shared errors and translates exceptions into Error values.
 * FromException attaches the SQLSTATE as a payload, which SQLState later finds again, so callers
 * can classify a failure without seeing driver types.
 */
#include "pkg/database/errors.h"

#include <memory>

#include <pqxx/except>

#include "pkg/httperror/http_error.h"

namespace korvane::database {

const Error ErrPoolExhausted = errors::WithPayload(
    "no database connection available",
    std::make_shared<httperror::HTTPError>(503, "SERVICE_UNAVAILABLE", "service temporarily unavailable"));
const Error ErrUnavailable = errors::WithPayload(
    "database unavailable",
    std::make_shared<httperror::HTTPError>(503, "SERVICE_UNAVAILABLE", "service temporarily unavailable"));
const Error ErrPoolClosed = errors::New("database pool is closed");

std::string SQLState(const Error& err) {
  const SQLError* sql = errors::As<SQLError>(err);
  return sql != nullptr ? sql->sqlstate() : std::string();
}

// An error without a state yields "", which does not match the code.
bool IsUniqueViolation(const Error& err) { return SQLState(err) == kUniqueViolation; }

namespace {

std::string Trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

Error FromException(const std::exception_ptr& exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const pqxx::sql_error& e) {
    return errors::WithPayload(Trimmed(e.what()), std::make_shared<SQLError>(e.sqlstate()));
  } catch (const std::exception& e) {
    return errors::WithPayload(Trimmed(e.what()), std::make_shared<SQLError>(""));
  } catch (...) {
    // Carries no SQLError, since a foreign exception offers no text or state.
    return errors::New("unknown database failure");
  }
}

}  // namespace korvane::database
