/*
 * Answers role and scope questions about a caller by a linear, exact-match scan of the caller's
 * own lists. The four members differ only in which list they search and whether one name or any of
 * several will do.
 */
#include "pkg/auth/user.h"

#include <algorithm>

namespace korvane::auth {
namespace {

bool Contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool ContainsAny(const std::vector<std::string>& list, std::initializer_list<std::string_view> names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return Contains(list, n); });
}

}  // namespace

bool User::HasRole(std::string_view role) const { return Contains(roles, role); }
bool User::HasAnyRole(std::initializer_list<std::string_view> names) const { return ContainsAny(roles, names); }
bool User::HasScope(std::string_view scope) const { return Contains(scopes, scope); }
bool User::HasAnyScope(std::initializer_list<std::string_view> names) const { return ContainsAny(scopes, names); }

}  // namespace korvane::auth
