/*
 * Converts between bytes and Base64 text through one alphabet string, from which the reverse table
 * is built at compile time. Encoding packs three bytes into a 24-bit number and cuts it into four
 * 6-bit symbols; decoding gathers four symbols and cuts them back into bytes, giving up at the
 * first invalid character.
 */
#include "pkg/httpclient/base64.h"

#include <array>
#include <cstdint>

namespace korvane::httpclient {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}

constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out;
  // Each started group of three gives four symbols: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(data[k])); };
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  size_t rest = data.size() - i;
  if (rest == 1) {
    // One byte fills two symbols: "M" (77) gives 19 and 16, so "TQ==".
    uint32_t v = byte(i) << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.append("==");
  } else if (rest == 2) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t quad = 0;
  int filled = 0;   // symbols in the current group of four
  int padding = 0;  // '=' seen; only at the very end
  for (char c : text) {
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      // Padding can only stand third or fourth in a group, since a single symbol carries 6 bits,
      // less than a byte.
      if (filled < 2) return std::nullopt;
      ++padding;
      ++filled;
    } else {
      // The padding count is not reset after a group, so no symbol may follow it, even in a new
      // group.
      if (padding > 0) return std::nullopt;
      int8_t v = kDecode[static_cast<unsigned char>(c)];
      if (v < 0) return std::nullopt;
      quad = quad << 6 | static_cast<uint32_t>(v);
      ++filled;
    }
    if (filled == 4) {
      if (padding == 0) {
        out.push_back(static_cast<char>((quad >> 16) & 0xff));
        out.push_back(static_cast<char>((quad >> 8) & 0xff));
        out.push_back(static_cast<char>(quad & 0xff));
      } else if (padding == 1) {
        quad <<= 6;
        out.push_back(static_cast<char>((quad >> 16) & 0xff));
        out.push_back(static_cast<char>((quad >> 8) & 0xff));
      } else {
        // "QQ==" gathers 16 and 16, which make 1040; shifted by 12, the top byte is 65, "A".
        quad <<= 12;
        out.push_back(static_cast<char>((quad >> 16) & 0xff));
      }
      quad = 0;
      filled = 0;
    }
  }
  // An incomplete last group, such as "QQ=", is rejected; empty text decodes to an empty string.
  if (filled != 0) return std::nullopt;
  return out;
}

}  // namespace korvane::httpclient
