// Request bodies of the authentication endpoints. Besides the rules of each
// endpoint, every free-text field has a generous upper bound so that an
// oversize value is refused by validation before it reaches the service;
// the bounds lie above the service's own limits (name 100 bytes, address 254
// bytes, password 72 bytes), whose specific messages stay reachable.
#pragma once

#include <string>

namespace korvane::api::handlers {

struct LoginRequest {
  std::string email;
  std::string password;
  void Describe(auto& f) {
    f("email", email, "required,email,max=320");
    f("password", password, "required,min=1,max=1024");
  }
};

struct RegisterRequest {
  std::string email;
  std::string password;
  std::string name;
  void Describe(auto& f) {
    f("email", email, "required,email,max=320");
    f("password", password, "required,min=8,max=1024");
    f("name", name, "max=1000");
  }
};

struct EmailRequest {
  std::string email;
  void Describe(auto& f) { f("email", email, "required,email,max=320"); }
};

struct OTPVerifyRequest {
  std::string email;
  std::string code;
  void Describe(auto& f) {
    f("email", email, "required,email,max=320");
    f("code", code, "required,len=6");
  }
};

struct MagicLinkVerifyRequest {
  std::string email;
  std::string token;
  void Describe(auto& f) {
    f("email", email, "required,email,max=320");
    f("token", token, "required,max=256");
  }
};

struct ResetPasswordRequest {
  std::string email;
  std::string token;
  std::string new_password;
  void Describe(auto& f) {
    f("email", email, "required,email,max=320");
    f("token", token, "required,max=256");
    f("newPassword", new_password, "required,min=8,max=1024");
  }
};

struct ChangePasswordRequest {
  std::string current_password;
  std::string new_password;
  void Describe(auto& f) {
    f("currentPassword", current_password, "required,max=1024");
    f("newPassword", new_password, "required,min=8,max=1024");
  }
};

struct UpdateProfileRequest {
  std::string name;
  std::string avatar_url;
  void Describe(auto& f) {
    f("name", name, "max=1000");
    f("avatarUrl", avatar_url, "max=2048");
  }
};

struct VerifyEmailRequest {
  std::string code;
  void Describe(auto& f) { f("code", code, "required,len=6"); }
};

}  // namespace korvane::api::handlers
