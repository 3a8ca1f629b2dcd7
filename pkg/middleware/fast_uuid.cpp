/*
 * Draws two 64-bit words from a generator, stamps the version and variant bits over them and
 * prints the 16 bytes as lower-case hex. Each thread owns its generator, seeded when that thread
 * first asks for an identifier, so later calls share no state and need no lock.
 */
#include "pkg/middleware/fast_uuid.h"

#include <cstdint>
#include <random>

#include <sys/random.h>

namespace korvane::middleware {
namespace {

// xoshiro256**: a small, fast generator with a 256-bit state.
class Xoshiro256 {
 public:
  Xoshiro256() {
    if (::getrandom(state_, sizeof(state_), 0) != static_cast<ssize_t>(sizeof(state_))) {
      std::random_device device;
      // The device yields 32 bits per call, so two draws fill one word.
      for (uint64_t& word : state_) word = (uint64_t{device()} << 32) | device();
    }
    if ((state_[0] | state_[1] | state_[2] | state_[3]) == 0) state_[0] = 1;  // the one state it cannot leave
  }

  uint64_t Next() {
    const uint64_t result = Rotl(state_[1] * 5, 7) * 9;
    const uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = Rotl(state_[3], 45);
    return result;
  }

 private:
  // k must stay within 1 to 63, because shifting by 64 is undefined; Next passes 7 and 45.
  static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t state_[4];
};

}  // namespace

std::string NewFastUUID() {
  thread_local Xoshiro256 generator;
  uint8_t bytes[16];
  const uint64_t high = generator.Next();
  const uint64_t low = generator.Next();
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<uint8_t>(high >> (56 - 8 * i));
    bytes[8 + i] = static_cast<uint8_t>(low >> (56 - 8 * i));
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant

  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(36, '-');
  size_t pos = 0;
  for (int i = 0; i < 16; ++i) {
    // The text starts as 36 hyphens, so byte 4 skips position 8 and prints at 9 and 10.
    if (i == 4 || i == 6 || i == 8 || i == 10) ++pos;  // keep the hyphen
    text[pos++] = kHex[bytes[i] >> 4];
    text[pos++] = kHex[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace korvane::middleware
