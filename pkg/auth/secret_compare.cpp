/*
 * Compares two secrets in constant time once their lengths are found equal.
 */
#include "pkg/auth/secret_compare.h"

#include <openssl/crypto.h>

namespace korvane::auth {

bool SecretsEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace korvane::auth
