// Request records: plain structs that list their fields once, so that the
// JSON body decoder and the validator can both walk them.
//
//   struct LoginRequest {
//     std::string email;
//     std::string password;
//
//     void Describe(auto& fields) {
//       fields("email", email, "required,email");
//       fields("password", password, "required,min=1");
//     }
//   };
//
// Each call names the field (its JSON key; for a field that has no JSON key of
// its own, the declared name, e.g. "DisplayName"), the member, and the
// validation rules in the tag language ("" for none). Supported member types:
// std::string, bool, int, int64_t, double, std::vector<std::string>,
// std::vector<R> and R for another record R, std::optional<T> of those
// (absent key or JSON null leaves it empty), and nlohmann::json for a
// free-form value.
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

namespace korvane::record {

// A visitor that accepts every field and does nothing; used to detect records.
struct NullVisitor {
  template <class T>
  void operator()(std::string_view, T&, std::string_view) const {}
};

template <class T>
concept Record = requires(T& value, NullVisitor& visitor) { value.Describe(visitor); };

// The member kinds every walker of a record tells apart.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

}  // namespace korvane::record
