/*
 * Reads text or an integer out of a JSON object by key, answering a missing key or a wrong type
 * with an empty result instead of an exception. Both readers go through Find, whose pointer leads
 * into the payload itself, so it must not outlive or survive a change of it.
 */
#include "pkg/queue/payload.h"

#include <cmath>

namespace korvane::queue {
namespace {

const Payload* Find(const Payload& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  return it == payload.end() ? nullptr : &*it;
}

}  // namespace

std::string PayloadString(const Payload& payload, std::string_view key) {
  const Payload* value = Find(payload, key);
  if (value == nullptr || !value->is_string()) return "";
  return value->get<std::string>();
}

std::optional<int64_t> PayloadInt(const Payload& payload, std::string_view key) {
  const Payload* value = Find(payload, key);
  if (value == nullptr) return std::nullopt;
  // In nlohmann::json an unsigned number also counts as an integer, so this case must come first:
  // a plain signed read would turn 2^63 into a negative number.
  if (value->is_number_integer() && value->is_number_unsigned()) {
    uint64_t n = value->get<uint64_t>();
    if (n > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  if (value->is_number_integer()) return value->get<int64_t>();
  if (value->is_number_float()) {
    double n = std::trunc(value->get<double>());
    // 2^63 is the first value that does not fit.
    if (!std::isfinite(n) || n < -9223372036854775808.0 || n >= 9223372036854775808.0) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  return std::nullopt;
}

}  // namespace korvane::queue
