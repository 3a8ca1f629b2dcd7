/*
 * Converts column text into domain values and domain values into statement parameters. A value
 * that fails to parse is thrown as an exception naming its column, so it surfaces as the Error of
 * the Exec call whose work was reading the row.
 */
#include "services/korvane/internal/adapter/postgres/rows.h"

#include <stdexcept>

#include "pkg/database/values.h"

namespace korvane::adapter::postgres {

// There is no NULL test here, so this suits columns that are never NULL; OptionalTimeOf tests
// first.
domain::Time TimeOf(const pqxx::field& f) {
  Result<domain::Time> t = database::ParseTime(f.c_str());
  if (!t) throw std::runtime_error(fmt::format("column {}: {}", f.name(), t.error().message()));
  return *t;
}

domain::OptionalTime OptionalTimeOf(const pqxx::field& f) {
  if (f.is_null()) return std::nullopt;
  return TimeOf(f);
}

std::string TextOf(const pqxx::field& f) { return f.is_null() ? std::string() : std::string(f.c_str(), f.size()); }

std::vector<std::string> TextArrayOf(const pqxx::field& f) {
  if (f.is_null()) return {};
  Result<std::vector<std::string>> values = database::ParseTextArray(std::string_view(f.c_str(), f.size()));
  if (!values) throw std::runtime_error(fmt::format("column {}: {}", f.name(), values.error().message()));
  return *values;
}

std::string TimeParam(domain::Time t) { return database::TimeParam(t); }

std::optional<std::string> OptionalTimeParam(const domain::OptionalTime& t) {
  if (!t) return std::nullopt;
  return database::TimeParam(*t);
}

// The pointer refers into `text`, which must outlive the statement that uses it.
const char* NullIfEmpty(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

const char* NullableText(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

}  // namespace korvane::adapter::postgres
