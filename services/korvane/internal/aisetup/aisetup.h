// Builds the media and text generation managers from the provider settings
// at start-up. A provider whose client cannot be built is logged and left
// out; with no provider at all the set-up returns null and the job types
// that need the manager stay without handlers.
#pragma once

#include <memory>
#include <string>

#include "pkg/context/context.h"
#include "pkg/httpclient/outbound_guard.h"
#include "pkg/logging/logger.h"
#include "pkg/mediagen/manager.h"
#include "pkg/textgen/manager.h"

namespace korvane::aisetup {

// The model the LaoZhang text provider asks for.
inline constexpr std::string_view kLaoZhangTextModel = "gemini-3-flash-preview";

// The provider settings, taken from the service configuration by main.
struct ProviderSettings {
  std::string laozhang_api_key{};   // LAOZHANG_API_KEY; empty leaves LaoZhang out
  std::string laozhang_base_url{};  // LAOZHANG_BASE_URL; the client's default when empty
  std::string gemini_api_key{};     // GEMINI_API_KEY; empty leaves Gemini out
  std::string gemini_base_url{};    // GEMINI_BASE_URL; Google's API when empty
};

// The guard of downloads of URLs that a provider's answer or a stored record
// names: public addresses only, except URLs under `own_store_url` (the
// store this service serves itself; empty when there is none) and the
// origins of the configured provider base URLs. `allow_private` is
// OUTBOUND_ALLOW_PRIVATE, for local stand-ins.
std::shared_ptr<const httpclient::OutboundGuard> DownloadGuard(const ProviderSettings& settings, bool allow_private,
                                                               const std::string& own_store_url);

// Image and video providers LaoZhang then Gemini, strategy "fallback".
// Videos that a provider names by URL are downloaded through
// `download_guard` (null: unguarded). Provider calls and cooldowns are
// counted in `metrics` when given (both managers may share one).
std::shared_ptr<mediagen::Manager> SetupMediaManager(
    const Context& ctx, const ProviderSettings& settings, const logging::Logger& logger,
    std::shared_ptr<const httpclient::OutboundGuard> download_guard = nullptr,
    std::shared_ptr<metrics::ProviderMetrics> metrics = nullptr);

// Text providers LaoZhang then Gemini, strategy "fallback"; streams go to
// LaoZhang when it is present.
std::shared_ptr<textgen::Manager> SetupTextManager(const Context& ctx, const ProviderSettings& settings,
                                                   const logging::Logger& logger,
                                                   std::shared_ptr<metrics::ProviderMetrics> metrics = nullptr);

}  // namespace korvane::aisetup
