// Header fields of an outgoing request or of the answer to one, in arrival
// order; names compare without regard to ASCII letter case.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::httpclient {

class Headers {
 public:
  using Entry = std::pair<std::string, std::string>;

  Headers() = default;
  Headers(std::initializer_list<Entry> entries) : entries_(entries) {}

  // The first value of the field, "" when absent.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of the field with one value.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  void Clear() { entries_.clear(); }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

// True when a and b are equal ignoring ASCII letter case.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace korvane::httpclient
