/*
 * Hashes and checks passwords with crypt's bcrypt and judges their strength. Hashing and checking
 * apply the same limits, 72 bytes and no NUL, before copying the password into a terminated string
 * for crypt_rn, and both wipe that copy and crypt's work area afterwards. The strength rule stands
 * apart: hashing does not call it, so a caller that wants it enforced has to run it first.
 */
#include "pkg/auth/password.h"

#include <crypt.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include "pkg/auth/errors.h"
#include "pkg/auth/unicode_classes.h"

namespace korvane::auth {
namespace {

constexpr std::string_view kBcryptPrefix = "$2b$";
constexpr size_t kSaltBytes = 16;
// 4 characters of prefix, 3 for the cost and its "$", 22 of salt and 31 of digest.
constexpr size_t kBcryptHashLength = 60;

// Decodes one UTF-8 sequence at `text[i]`, advancing i. Invalid or truncated
// sequences yield U+FFFD and consume one byte.
char32_t DecodeRune(std::string_view text, size_t& i) {
  constexpr char32_t kReplacement = 0xFFFD;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len = 0;
  char32_t cp = 0;
  // The least code point that needs this length. C0 80 decodes to 0, below 0x80, so the range
  // check at the end rejects the overlong form.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + len > text.size()) {
    ++i;
    return kReplacement;
  }
  for (size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      // Skips only the lead byte, so the byte that broke the sequence is decoded by itself next
      // and can still count as a letter or digit.
      ++i;
      return kReplacement;
    }
    // Each continuation byte adds six bits: C3 84 gives (0x03 << 6) | 0x04 = 0xC4, "Ä".
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

Error OpenSSLError(std::string_view what) {
  unsigned long code = ERR_get_error();
  std::array<char, 256> buf{};
  ERR_error_string_n(code, buf.data(), buf.size());
  return errors::Newf("{}: {}", what, buf.data());
}

}  // namespace

Result<std::string> HashPassword(std::string_view password, int cost) {
  if (password.size() > kMaxPasswordLength) {
    return Fail(errors::New("bcrypt: password length exceeds 72 bytes"));
  }
  // crypt_rn reads a C string and would stop at the NUL, so "Abc\0def1" would hash like "Abc".
  if (password.find('\0') != std::string_view::npos) {
    return Fail(errors::New("bcrypt: password contains a NUL byte"));
  }
  std::array<unsigned char, kSaltBytes> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    return Fail(OpenSSLError("bcrypt: random source failed"));
  }
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
  if (crypt_gensalt_rn(kBcryptPrefix.data(), static_cast<unsigned long>(cost),
                       reinterpret_cast<const char*>(random.data()), static_cast<int>(random.size()),
                       setting.data(), static_cast<int>(setting.size())) == nullptr) {
    return Fail(errors::Newf("bcrypt: invalid cost {}: {}", cost, std::strerror(errno)));
  }
  std::string key(password);
  crypt_data data{};
  const char* hashed = crypt_rn(key.c_str(), setting.data(), &data, sizeof data);
  OPENSSL_cleanse(key.data(), key.size());
  // hashed points into data, so the result has to be copied out before data is wiped.
  std::string out = hashed == nullptr ? std::string() : std::string(hashed);
  OPENSSL_cleanse(&data, sizeof data);
  if (out.size() != kBcryptHashLength || out[0] == '*') {
    return Fail(errors::New("bcrypt: hashing failed"));
  }
  return out;
}

bool CheckPassword(std::string_view password, std::string_view hash) {
  if (hash.size() != kBcryptHashLength || hash[0] != '$' || password.size() > kMaxPasswordLength ||
      password.find('\0') != std::string_view::npos) {
    return false;
  }
  std::string key(password);
  // The stored hash is its own setting: crypt_rn takes the cost and salt from its front, so the
  // right password reproduces all 60 characters.
  std::string setting(hash);
  crypt_data data{};
  const char* computed = crypt_rn(key.c_str(), setting.c_str(), &data, sizeof data);
  OPENSSL_cleanse(key.data(), key.size());
  bool match = computed != nullptr && std::strlen(computed) == hash.size() &&
               CRYPTO_memcmp(computed, hash.data(), hash.size()) == 0;
  OPENSSL_cleanse(&data, sizeof data);
  return match;
}

Error ValidatePasswordStrength(std::string_view password) {
  if (password.size() < kMinPasswordLength) return ErrPasswordTooShort;
  if (password.size() > kMaxPasswordLength) return ErrPasswordTooLong;
  bool upper = false, lower = false, digit = false;
  // No increment here: DecodeRune moves i by one to four bytes. Invalid bytes come back as U+FFFD,
  // which counts towards none of the three classes.
  for (size_t i = 0; i < password.size();) {
    char32_t c = DecodeRune(password, i);
    if (IsUppercaseLetter(c)) {
      upper = true;
    } else if (IsLowercaseLetter(c)) {
      lower = true;
    } else if (IsDecimalDigit(c)) {
      digit = true;
    }
  }
  if (!upper || !lower || !digit) return ErrPasswordWeak;
  return {};
}

}  // namespace korvane::auth
