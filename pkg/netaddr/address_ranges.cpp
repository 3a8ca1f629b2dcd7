/*
 * Classifies addresses against fixed internal ranges and parses comma-separated range lists into
 * sets. Both uses share PrefixSet, whose lookup is a linear scan that stops at the first match.
 */
#include "pkg/netaddr/address_ranges.h"

#include <utility>

namespace korvane::netaddr {
namespace {

// Every range an outbound fetch must not reach (see IsPublic).
constexpr std::string_view kInternalRanges =
    "0.0.0.0/8,10.0.0.0/8,100.64.0.0/10,127.0.0.0/8,169.254.0.0/16,172.16.0.0/12,192.168.0.0/16,"
    "224.0.0.0/4,240.0.0.0/4,::/128,::1/128,fc00::/7,fe80::/10,ff00::/8";

const PrefixSet& InternalRanges() {
  // Built once on first use and never deleted, so it stays usable during static destruction. The
  // unchecked dereference requires each entry in kInternalRanges to parse.
  static const PrefixSet* set = new PrefixSet(*PrefixSet::Parse(kInternalRanges).set);
  return *set;
}

const IPPrefix& Nat64() {
  static const IPPrefix prefix = *IPPrefix::Parse("64:ff9b::/96");
  return prefix;
}

}  // namespace

bool IsPublic(const IPAddress& ip) {
  if (Nat64().Contains(ip)) {
    const auto& b = ip.bytes();
    return IsPublic(IPAddress::FromV4({b[12], b[13], b[14], b[15]}));
  }
  return !InternalRanges().Contains(ip);
}

PrefixSet::ParseResult PrefixSet::Parse(std::string_view list) {
  PrefixSet set;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view entry = list.substr(0, comma);
    // Without a comma the entry was the whole rest, and clearing list ends the loop.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    if (entry.empty()) continue;
    std::optional<IPPrefix> prefix = IPPrefix::Parse(entry);
    if (!prefix) return ParseResult{.set = std::nullopt, .bad_entry = std::string(entry)};
    set.prefixes_.push_back(*prefix);
  }
  return ParseResult{.set = std::move(set), .bad_entry = {}};
}

bool PrefixSet::Contains(const IPAddress& ip) const {
  for (const IPPrefix& prefix : prefixes_) {
    if (prefix.Contains(ip)) return true;
  }
  return false;
}

}  // namespace korvane::netaddr
