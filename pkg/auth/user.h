// The authenticated caller as handlers see it: who the bearer token names,
// with roles, scopes and the session the token belongs to.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::auth {

// Metadata key of the session identifier.
inline constexpr std::string_view kSessionIDKey = "sid";

struct User {
  std::string id{};
  std::string email{};
  std::vector<std::string> roles{};
  std::vector<std::string> scopes{};
  // After validation holds exactly "sid" when the token named a session, and
  // is empty otherwise.
  std::map<std::string, std::string, std::less<>> metadata{};

  // The session identifier from the token, "" when none.
  std::string_view SessionID() const;

  // Exact, case-sensitive membership tests. The "any" forms are false for an
  // empty list.
  bool HasRole(std::string_view role) const;
  bool HasAnyRole(std::initializer_list<std::string_view> roles) const;
  bool HasScope(std::string_view scope) const;
  bool HasAnyScope(std::initializer_list<std::string_view> scopes) const;
};

}  // namespace korvane::auth
