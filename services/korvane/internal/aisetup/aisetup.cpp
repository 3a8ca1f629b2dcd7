/*
 * Turns provider keys and base URLs into a media manager and a text manager. Both set-up functions
 * take the same path: build a client or provider for each key that is set, log and skip one that
 * fails, give up with null when none is left, then pass the rest to a production configuration and
 * create the manager. They share no state and can be called in either order. DownloadGuard is
 * called separately, and its result goes into SetupMediaManager, which hands it to both media
 * providers.
 */
#include "services/korvane/internal/aisetup/aisetup.h"

#include <chrono>

#include "pkg/gemini/client.h"
#include "pkg/laozhang/client.h"
#include "pkg/mediagen/adapters/gemini_provider.h"
#include "pkg/mediagen/adapters/laozhang_provider.h"
#include "pkg/textgen/adapters/gemini_text_provider.h"
#include "pkg/textgen/adapters/laozhang_text_provider.h"

namespace korvane::aisetup {
namespace {

// Five minutes, given to the LaoZhang media client; the text set-up builds its own client and does
// not pass this.
constexpr std::chrono::seconds kVideoTimeout{300};

}  // namespace

std::shared_ptr<const httpclient::OutboundGuard> DownloadGuard(const ProviderSettings& settings, bool allow_private,
                                                               const std::string& own_store_url) {
  // The store is matched by URL prefix and the providers by origin, so a provider's download link
  // may have a path outside its base URL, while a store link must stay under the given URL.
  return std::make_shared<const httpclient::OutboundGuard>(
      httpclient::OutboundGuardConfig{.allow_private = allow_private,
                                      .trusted_prefixes = {own_store_url},
                                      .trusted_origins = {settings.laozhang_base_url, settings.gemini_base_url}});
}

std::shared_ptr<mediagen::Manager> SetupMediaManager(const Context& ctx, const ProviderSettings& settings,
                                                     const logging::Logger& logger,
                                                     std::shared_ptr<const httpclient::OutboundGuard> download_guard,
                                                     std::shared_ptr<metrics::ProviderMetrics> metrics) {
  mediagen::DownloadOptions download;
  // One guard ends up in the options that both providers receive, so the same download rules hold
  // whichever of them answers.
  download.guard = std::move(download_guard);
  std::shared_ptr<mediagen::LaoZhangProvider> laozhang;
  std::shared_ptr<mediagen::GeminiProvider> gemini;

  if (!settings.laozhang_api_key.empty()) {
    auto client = laozhang::Client::New({.api_key = settings.laozhang_api_key,
                                         .base_url = settings.laozhang_base_url,
                                         .video_timeout = kVideoTimeout,
                                         .logger = logger});
    // A failed client is not fatal: `laozhang` stays null and Gemini still gets its chance below.
    if (!client) {
      logger.Warn("failed to create LaoZhang client", {{"error", client.error()}});
    } else {
      laozhang = std::make_shared<mediagen::LaoZhangProvider>(*client, download);
      logger.Info("LaoZhang media provider initialized");
    }
  }
  if (!settings.gemini_api_key.empty()) {
    auto client = gemini::Client::New(
        ctx, {.api_key = settings.gemini_api_key, .logger = logger, .base_url = settings.gemini_base_url});
    if (!client) {
      logger.Warn("failed to create Gemini client", {{"error", client.error()}});
    } else {
      gemini = std::make_shared<mediagen::GeminiProvider>(*client, download);
      logger.Info("Gemini media provider initialized");
    }
  }
  // Reached both when no key is set and when each configured client failed; in the second case the
  // warnings above give the cause.
  if (!laozhang && !gemini) {
    logger.Warn("no media generation providers available (set LAOZHANG_API_KEY or GEMINI_API_KEY)");
    return nullptr;
  }

  // One of the two pointers may be null here, but not both.
  mediagen::ManagerConfig config =
      mediagen::ProductionConfig({.laozhang = laozhang, .gemini = gemini}, {mediagen::WithLogger(logger)});
  // Video providers are added separately, and the order is the order of preference. The null
  // checks keep empty entries out: with just a Gemini key, Gemini is the single provider appended
  // here.
  if (laozhang) config.video_providers.push_back(laozhang);
  if (gemini) config.video_providers.push_back(gemini);
  config.metrics = std::move(metrics);
  auto manager = mediagen::Manager::New(std::move(config));
  // The manager may still refuse its configuration; callers then get null, the same as with no
  // providers.
  if (!manager) {
    logger.Warn("failed to create mediagen manager", {{"error", manager.error()}});
    return nullptr;
  }
  logger.Info("mediagen manager initialized (image + video)");
  return *manager;
}

std::shared_ptr<textgen::Manager> SetupTextManager(const Context& ctx, const ProviderSettings& settings,
                                                   const logging::Logger& logger,
                                                   std::shared_ptr<metrics::ProviderMetrics> metrics) {
  textgen::ProviderSet providers;
  if (!settings.laozhang_api_key.empty()) {
    // A client separate from the media one, so either manager can be set up without the other.
    auto client = laozhang::Client::New(
        {.api_key = settings.laozhang_api_key, .base_url = settings.laozhang_base_url, .logger = logger});
    if (!client) {
      logger.Warn("failed to create LaoZhang text client", {{"error", client.error()}});
    } else {
      providers.laozhang = std::make_shared<textgen::LaoZhangTextProvider>(*client, std::string(kLaoZhangTextModel));
    }
  }
  if (!settings.gemini_api_key.empty()) {
    // Here New builds the provider directly from the key and base URL, with no client step in
    // between as in the media set-up.
    auto provider = textgen::GeminiTextProvider::New(
        ctx, {.api_key = settings.gemini_api_key, .base_url = settings.gemini_base_url});
    if (!provider) {
      logger.Warn("failed to create Gemini text provider", {{"error", provider.error()}});
    } else {
      providers.gemini = *provider;
    }
  }
  if (!providers.laozhang && !providers.gemini) {
    logger.Warn("no text generation providers available");
    return nullptr;
  }
  // The set goes in with any missing provider still null; at least one is present after the check
  // above.
  textgen::ManagerConfig config = textgen::ProductionConfig(providers, {textgen::WithLogger(logger)});
  config.metrics = std::move(metrics);
  auto manager = textgen::Manager::New(std::move(config));
  if (!manager) {
    logger.Warn("failed to create textgen manager", {{"error", manager.error()}});
    return nullptr;
  }
  logger.Info("textgen manager initialized");
  return *manager;
}

}  // namespace korvane::aisetup
