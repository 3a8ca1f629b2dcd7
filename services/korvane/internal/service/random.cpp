/*
 * Draws bytes from OpenSSL's generator and formats them as hexadecimal identifiers or six-digit
 * codes. Both generators go through RandomBytes, which returns with the buffer filled or ends the
 * process, so they need no error path.
 */
#include "services/korvane/internal/service/random.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/rand.h>

namespace korvane::service {
namespace {

void RandomBytes(unsigned char* out, size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) == 1) return;
  std::array<char, 256> reason{};
  ERR_error_string_n(ERR_get_error(), reason.data(), reason.size());
  std::fprintf(stderr, "random source failed: %s\n", reason.data());
  std::abort();
}

}  // namespace

std::string GenerateID() {
  std::array<unsigned char, 16> bytes{};
  RandomBytes(bytes.data(), bytes.size());
  std::string out;
  out.reserve(32);
  // Two digits per byte keep leading zeros, so 0x0a gives "0a" and the length stays 32.
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::string GenerateOTP() {
  // Rejection sampling keeps every code equally likely: draws at or above the
  // largest multiple of 1,000,000 that fits are thrown away.
  constexpr uint32_t kRange = 1'000'000;
  // 4,294,967,295 less the remainder 967,295 is 4,294,000,000, so each code has exactly 4,294
  // draws that lead to it.
  constexpr uint32_t kLimit = UINT32_MAX - (UINT32_MAX % kRange);
  uint32_t value = 0;
  do {
    std::array<unsigned char, 4> bytes{};
    RandomBytes(bytes.data(), bytes.size());
    value = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  } while (value >= kLimit);
  // Padding keeps small values at six digits: 42 becomes "000042".
  return fmt::format("{:06d}", value % kRange);
}

}  // namespace korvane::service
