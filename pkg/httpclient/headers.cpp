/*
 * Keeps header fields as a flat list and finds them by a linear scan that folds ASCII case, so a
 * repeated name stays as separate entries.
 */
#include "pkg/httpclient/headers.h"

#include <algorithm>

namespace korvane::httpclient {

namespace {
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// The view points into the stored entry and holds only until the list changes.
std::string_view Headers::Get(std::string_view name) const {
  for (const Entry& e : entries_) {
    if (EqualFold(e.first, name)) return e.second;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return EqualFold(e.first, name); });
}

void Headers::Set(std::string_view name, std::string_view value) {
  // Deleting first moves the field to the end: setting A in the list A, B gives B, A.
  Del(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) { entries_.emplace_back(name, value); }

void Headers::Del(std::string_view name) {
  std::erase_if(entries_, [&](const Entry& e) { return EqualFold(e.first, name); });
}

}  // namespace korvane::httpclient
