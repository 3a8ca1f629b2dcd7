// What both programs build the job handlers from: the AI managers from the
// provider settings, the guard of the downloads the handlers make, and the
// object store, taken from the configuration record.
#pragma once

#include "pkg/context/context.h"
#include "pkg/logging/logger.h"
#include "services/korvane/internal/aisetup/aisetup.h"
#include "services/korvane/internal/assembly/store.h"
#include "services/korvane/internal/config/config.h"
#include "services/korvane/internal/jobs/dependencies.h"

namespace korvane::assembly {

// LAOZHANG_API_KEY, LAOZHANG_BASE_URL, GEMINI_API_KEY, GEMINI_BASE_URL.
aisetup::ProviderSettings ProviderSettingsFor(const svcconfig::Config& cfg);

// The dependencies' store, logger (also the managers' logger), media and
// text managers (null without a provider) and download guard: provider
// answers and stored records name URLs to download, which reach public
// addresses only, besides the store this process serves itself (when it
// does) and the providers' own origins (all of them with
// OUTBOUND_ALLOW_PRIVATE). The publisher and the repositories are the
// caller's to set. The managers count their provider calls in
// `provider_metrics` when given.
jobs::Dependencies JobDependencies(const Context& root, const svcconfig::Config& cfg, const StoreSetup& store,
                                   const logging::Logger& logger,
                                   std::shared_ptr<metrics::ProviderMetrics> provider_metrics = nullptr);

}  // namespace korvane::assembly
