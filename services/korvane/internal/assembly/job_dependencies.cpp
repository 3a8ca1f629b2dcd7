/*
 * Turns the configuration record and the chosen store into what the job handlers need. The
 * provider settings are derived first, because the download guard and both AI managers are built
 * from them. The same guard then goes to the media manager and to the handlers, so their downloads
 * follow one rule.
 */
#include "services/korvane/internal/assembly/job_dependencies.h"

#include "pkg/storage/settings.h"

namespace korvane::assembly {

aisetup::ProviderSettings ProviderSettingsFor(const svcconfig::Config& cfg) {
  return aisetup::ProviderSettings{.laozhang_api_key = cfg.laozhang_api_key,
                                   .laozhang_base_url = cfg.laozhang_base_url,
                                   .gemini_api_key = cfg.gemini_api_key,
                                   .gemini_base_url = cfg.gemini_base_url};
}

jobs::Dependencies JobDependencies(const Context& root, const svcconfig::Config& cfg, const StoreSetup& store,
                                   const logging::Logger& logger,
                                   std::shared_ptr<metrics::ProviderMetrics> provider_metrics) {
  const aisetup::ProviderSettings providers = ProviderSettingsFor(cfg);
  // A store without a serve function, such as a bucket, adds no address here. Otherwise the base
  // goes through MemoryBaseURL as in StoreSettingsFor, so the guard sees the address the store
  // puts in its URLs.
  auto download_guard = aisetup::DownloadGuard(providers, cfg.outbound_allow_private,
                                               store.serve ? storage::MemoryBaseURL(cfg.storage_base_url) : "");
  return jobs::Dependencies{.store = store.store,
                            .publisher = nullptr,
                            .logger = logger,
                            .media = aisetup::SetupMediaManager(root, providers, logger, download_guard, provider_metrics),
                            .text = aisetup::SetupTextManager(root, providers, logger, provider_metrics),
                            .personas = nullptr,
                            .albums = nullptr,
                            .download_guard = download_guard};
}

}  // namespace korvane::assembly
