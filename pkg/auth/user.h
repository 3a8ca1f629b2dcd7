// The authenticated caller as handlers see it: who the bearer token names,
// with roles, scopes and the session the token belongs to.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::auth {

struct User {
  std::string id{};
  std::string email{};
  std::vector<std::string> roles{};
  std::vector<std::string> scopes{};
  // The session the token belongs to (its "sid" claim); "" when it names none.
  std::string session_id{};
  // The account's display name (the token's "name" claim); "" when the token
  // carries none. Token generation writes it as that claim.
  std::string name{};
  // Further attributes of the caller; validation leaves it empty.
  std::map<std::string, std::string, std::less<>> metadata{};

  // Exact, case-sensitive membership tests. The "any" forms are false for an
  // empty list.
  bool HasRole(std::string_view role) const;
  bool HasAnyRole(std::initializer_list<std::string_view> roles) const;
  bool HasScope(std::string_view scope) const;
  bool HasAnyScope(std::initializer_list<std::string_view> scopes) const;
};

}  // namespace korvane::auth
