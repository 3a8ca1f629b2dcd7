// Identifier and vocabulary types of the domain. Each is a distinct text type,
// so a user id cannot be passed where a session id is expected.
#pragma once

#include <compare>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace korvane::domain {

// A named text value. Tag only makes the types distinct.
template <class Tag>
class TypedText {
 public:
  TypedText() = default;
  explicit TypedText(std::string value) : value_(std::move(value)) {}
  explicit TypedText(std::string_view value) : value_(value) {}
  explicit TypedText(const char* value) : value_(value) {}

  const std::string& String() const noexcept { return value_; }
  bool IsZero() const noexcept { return value_.empty(); }

  friend bool operator==(const TypedText&, const TypedText&) = default;
  friend auto operator<=>(const TypedText&, const TypedText&) = default;

 private:
  std::string value_;
};

using UserID = TypedText<struct UserIDTag>;
using SessionID = TypedText<struct SessionIDTag>;
using MediaObjectID = TypedText<struct MediaObjectIDTag>;
using PersonaID = TypedText<struct PersonaIDTag>;
using ExampleID = TypedText<struct ExampleIDTag>;
using AuthCodePurpose = TypedText<struct AuthCodePurposeTag>;
using UserStatus = TypedText<struct UserStatusTag>;
using PersonaStatus = TypedText<struct PersonaStatusTag>;

// What a one-time code is for.
inline const AuthCodePurpose kPurposeLoginOTP{"login_otp"};
inline const AuthCodePurpose kPurposeMagicLink{"magic_link"};
inline const AuthCodePurpose kPurposePasswordReset{"password_reset"};
inline const AuthCodePurpose kPurposeEmailVerify{"email_verify"};

// Every account the service creates is active; suspended accounts cannot sign
// in or refresh their tokens.
inline const UserStatus kUserActive{"active"};
inline const UserStatus kUserSuspended{"suspended"};

// A persona is "pending" when created. Where this service generates it, it
// moves to "generating", then "complete", or "failed" when its persona spec or
// one of its images could not be made.
inline const PersonaStatus kPersonaPending{"pending"};
inline const PersonaStatus kPersonaGenerating{"generating"};
inline const PersonaStatus kPersonaComplete{"complete"};
inline const PersonaStatus kPersonaFailed{"failed"};

}  // namespace korvane::domain

template <class Tag>
struct std::hash<korvane::domain::TypedText<Tag>> {
  size_t operator()(const korvane::domain::TypedText<Tag>& v) const noexcept {
    return std::hash<std::string>{}(v.String());
  }
};

template <class Tag>
struct fmt::formatter<korvane::domain::TypedText<Tag>> : fmt::formatter<std::string_view> {
  auto format(const korvane::domain::TypedText<Tag>& v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(v.String(), ctx);
  }
};
