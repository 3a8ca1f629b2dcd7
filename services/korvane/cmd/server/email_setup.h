// Start-up of e-mail: the renderer over the compiled-in templates with the
// brand settings, and the sender: the notification service when both its
// URL and key are set, otherwise the log-only sender.
#pragma once

#include <memory>

#include "pkg/email/renderer.h"
#include "pkg/logging/logger.h"
#include "services/korvane/internal/config/config.h"
#include "services/korvane/internal/port/email_sender.h"

namespace korvane::cmd {

// Logs "email renderer loaded" with the number of templates. The error is
// the loading failure.
Result<std::shared_ptr<const email::Renderer>> LoadEmailRenderer(const svcconfig::Config& cfg,
                                                                 const logging::Logger& logger);

// Logs which sender was chosen: "email sender initialized (notify)" with
// url and host; "email sender in log-only mode (NOTIFY_API_KEY not set)"
// (warning) when only the URL is set; else "email sender initialized
// (log-only dev mode)". The error is a notification client that cannot be
// created (a malformed URL).
Result<std::shared_ptr<port::EmailSender>> ChooseEmailSender(const svcconfig::Config& cfg,
                                                             std::shared_ptr<const email::Renderer> renderer,
                                                             const logging::Logger& logger);

}  // namespace korvane::cmd
