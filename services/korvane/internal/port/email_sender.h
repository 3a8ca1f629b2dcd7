// Delivery of one-time codes and link tokens by e-mail.
#pragma once

#include <string_view>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "services/korvane/internal/domain/ids.h"

namespace korvane::port {

class EmailSender {
 public:
  virtual ~EmailSender() = default;
  // Delivers `code` for `purpose` to `to`. Callers log a failure and never fail
  // the user's request because of it.
  virtual Error SendAuthCode(const Context& ctx, std::string_view to, std::string_view code,
                             const domain::AuthCodePurpose& purpose) = 0;
};

}  // namespace korvane::port
