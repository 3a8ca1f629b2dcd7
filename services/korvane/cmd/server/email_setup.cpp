/*
 * Builds the two e-mail parts that start-up needs, in order: first the renderer, then the sender
 * that receives it. The notify sender keeps a share of the renderer, while the log-only sender is
 * built without it. Failures go back to the caller as errors; a success is logged once the object
 * exists.
 */
#include "services/korvane/cmd/server/email_setup.h"

#include "pkg/notify/client.h"
#include "services/korvane/internal/adapter/email/log_sender.h"
#include "services/korvane/internal/adapter/email/notify_sender.h"
#include "services/korvane/internal/email/template_fs.h"

namespace korvane::cmd {

Result<std::shared_ptr<const email::Renderer>> LoadEmailRenderer(const svcconfig::Config& cfg,
                                                                 const logging::Logger& logger) {
  Result<email::Renderer> loaded = email::NewRendererFromFS(
      emailtemplates::TemplateFS(), "templates",
      email::BrandConfig{.app_name = cfg.app_name, .app_url = cfg.app_url, .support_email = cfg.support_email,
                         .logo_url = cfg.logo_url, .primary_color = cfg.brand_color});
  if (!loaded) return Fail(loaded.error());
  // Shared as const, so the sender and the routes can hold the same renderer without changing it.
  auto renderer = std::make_shared<const email::Renderer>(std::move(*loaded));
  logger.Info("email renderer loaded", {{"templates", renderer->Purposes().size()}});
  return renderer;
}

Result<std::shared_ptr<port::EmailSender>> ChooseEmailSender(const svcconfig::Config& cfg,
                                                             std::shared_ptr<const email::Renderer> renderer,
                                                             const logging::Logger& logger) {
  // Both settings are required; a key without a URL ends in the log-only mode at info level.
  if (!cfg.notify_url.empty() && !cfg.notify_api_key.empty()) {
    Result<std::shared_ptr<const notify::Client>> client =
        notify::NewClient({.base_url = cfg.notify_url, .api_key = cfg.notify_api_key, .logger = logger});
    // A client that cannot be created does not fall back to the log-only sender: the error is
    // returned and start-up fails.
    if (!client) return Fail(client.error());
    auto sender = std::make_shared<adapter::email::NotifySender>(
        *client, std::move(renderer), adapter::email::NotifySenderOptions{.host = cfg.notify_host, .from = cfg.notify_from},
        logger);
    logger.Info("email sender initialized (notify)", {{"url", cfg.notify_url}, {"host", cfg.notify_host}});
    return sender;
  }
  // The branch above has returned when both were set, so a URL here means that the key is empty.
  if (!cfg.notify_url.empty()) {
    logger.Warn("email sender in log-only mode (NOTIFY_API_KEY not set)");
  } else {
    logger.Info("email sender initialized (log-only dev mode)");
  }
  return std::make_shared<adapter::email::LogSender>(logger,
                                                     adapter::email::LogSenderOptions{.log_codes = cfg.IsDevelopment()});
}

}  // namespace korvane::cmd
