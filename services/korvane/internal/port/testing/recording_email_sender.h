// An e-mail sender for tests: keeps every code or link token it was asked to
// deliver, and fails every delivery while told to. Safe from any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "services/korvane/internal/port/email_sender.h"

namespace korvane::port::testing {

class RecordingEmailSender final : public EmailSender {
 public:
  struct Mail {
    std::string to, code, purpose;
  };

  Error SendAuthCode(const Context&, std::string_view to, std::string_view code,
                     const domain::AuthCodePurpose& purpose) override {
    std::lock_guard lock(mu_);
    sent_.push_back({std::string(to), std::string(code), purpose.String()});
    return failing_ ? errors::New("mail service down") : Error();
  }

  std::vector<Mail> Sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }
  // The last code sent to anyone; "" before the first.
  std::string LastCode() const {
    std::lock_guard lock(mu_);
    return sent_.empty() ? std::string() : sent_.back().code;
  }
  // The last code sent to `email`; "" when none was.
  std::string LastCodeTo(std::string_view email) const {
    std::lock_guard lock(mu_);
    for (auto it = sent_.rbegin(); it != sent_.rend(); ++it) {
      if (it->to == email) return it->code;
    }
    return "";
  }
  // While true, each delivery is recorded and then answered with an error.
  void SetFailing(bool failing) {
    std::lock_guard lock(mu_);
    failing_ = failing;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Mail> sent_;
  bool failing_ = false;
};

}  // namespace korvane::port::testing
