/*
 * Stores headers as a list in insertion order and finds names by a linear scan that ignores case.
 * Add allows repeated names, while Set leaves a single entry. Get and Values return views into the
 * stored strings, so read or copy them before changing the list.
 */
#include "pkg/http/headers.h"

#include <algorithm>

#include "pkg/strings/strings.h"

namespace korvane::http {

using strings::EqualFold;

std::string_view Headers::Get(std::string_view name) const {
  for (const Entry& entry : entries_) {
    if (EqualFold(entry.first, name)) return entry.second;
  }
  // A missing header and one with an empty value look the same here; Has tells them apart.
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& entry) { return EqualFold(entry.first, name); });
}

std::vector<std::string_view> Headers::Values(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const Entry& entry : entries_) {
    if (EqualFold(entry.first, name)) values.emplace_back(entry.second);
  }
  return values;
}

void Headers::Set(std::string_view name, std::string_view value) {
  auto first = std::find_if(entries_.begin(), entries_.end(),
                            [&](const Entry& entry) { return EqualFold(entry.first, name); });
  if (first == entries_.end()) {
    entries_.emplace_back(std::string(name), std::string(value));
    return;
  }
  // Keeps the first entry's place and spelling: Set("a", "9") on A:1, b:2, a:3 gives A:9, b:2.
  first->second.assign(value);
  auto rest = std::remove_if(first + 1, entries_.end(),
                             [&](const Entry& entry) { return EqualFold(entry.first, name); });
  entries_.erase(rest, entries_.end());
}

void Headers::Add(std::string_view name, std::string_view value) {
  entries_.emplace_back(std::string(name), std::string(value));
}

void Headers::Del(std::string_view name) {
  auto rest = std::remove_if(entries_.begin(), entries_.end(),
                             [&](const Entry& entry) { return EqualFold(entry.first, name); });
  entries_.erase(rest, entries_.end());
}

}  // namespace korvane::http
