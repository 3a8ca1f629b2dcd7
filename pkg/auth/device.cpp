#include "pkg/auth/device.h"

namespace korvane::auth {
namespace {

bool Has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// First match wins; the order matters because most browsers name others too
// (Edge and Opera say "Chrome/", Chrome says "Safari/").
std::string_view Browser(std::string_view ua) {
  if (Has(ua, "Edg/") || Has(ua, "Edge/")) return "Edge";
  if (Has(ua, "OPR/") || Has(ua, "Opera")) return "Opera";
  if (Has(ua, "Brave")) return "Brave";
  if (Has(ua, "Vivaldi")) return "Vivaldi";
  if (Has(ua, "Chrome/") && !Has(ua, "Chromium")) return "Chrome";
  if (Has(ua, "Firefox/")) return "Firefox";
  if (Has(ua, "Safari/") && !Has(ua, "Chrome")) return "Safari";
  return {};
}

// Phones and tablets first: their agents also name "Mac OS X" or "Linux".
std::string_view System(std::string_view ua) {
  if (Has(ua, "iPhone")) return "iPhone";
  if (Has(ua, "iPad")) return "iPad";
  if (Has(ua, "Android")) return "Android";
  if (Has(ua, "Mac OS X") || Has(ua, "Macintosh")) return "macOS";
  if (Has(ua, "Windows")) return "Windows";
  if (Has(ua, "Linux")) return "Linux";
  if (Has(ua, "CrOS")) return "ChromeOS";
  return {};
}

}  // namespace

std::string ParseDeviceLabel(std::string_view user_agent) {
  constexpr std::string_view kUnknown = "Unknown device";
  if (user_agent.empty()) return std::string(kUnknown);
  std::string_view browser = Browser(user_agent);
  std::string_view system = System(user_agent);
  if (!browser.empty() && !system.empty()) return std::string(browser) + " on " + std::string(system);
  if (!browser.empty()) return std::string(browser);
  if (!system.empty()) return std::string(system);
  return std::string(kUnknown);
}

}  // namespace korvane::auth
