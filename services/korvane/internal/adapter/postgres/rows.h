// Helpers shared by the relational repositories: running one statement
// group on the pool, and reading column values into domain values. Reading
// helpers throw on a malformed value; Pool::Run turns that into an Error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pqxx/nontransaction>
#include <pqxx/result>

#include "pkg/database/pool.h"
#include "services/korvane/internal/domain/time.h"

namespace korvane::adapter::postgres {

// Runs `work(tx)` on a borrowed connection in autocommit mode; a failure
// becomes `message` around the driver's error ("insert user: {}").
template <class F>
Error Exec(database::Pool& pool, const Context& ctx, std::string_view message, F&& work) {
  Error err = pool.Run(ctx, [&](pqxx::connection_base& c) {
    pqxx::nontransaction tx(c);
    work(tx);
  });
  return errors::Wrap(message, err);
}

domain::Time TimeOf(const pqxx::field& f);
domain::OptionalTime OptionalTimeOf(const pqxx::field& f);
std::string TextOf(const pqxx::field& f);  // NULL reads as ""
std::vector<std::string> TextArrayOf(const pqxx::field& f);  // NULL reads as empty

// Parameters: a time, and nullable forms (null pointer = SQL NULL).
std::string TimeParam(domain::Time t);
std::optional<std::string> OptionalTimeParam(const domain::OptionalTime& t);
const char* NullIfEmpty(const std::string& text);
const char* NullableText(const std::optional<std::string>& text);

}  // namespace korvane::adapter::postgres
