// Where a Redis server is and how to sign in to it, from a Redis URL.
#pragma once

#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace korvane::redis {

struct Address {
  std::string host = "localhost";
  int port = 6379;
  std::string username{};  // ACL user; empty for the default user
  std::string password{};  // never logged
  int db = 0;
};

// "redis://[[user]:password@]host[:port][/db]". TLS ("rediss://") is not
// supported by this client and is refused rather than sent in clear.
Result<Address> ParseURL(std::string_view url);

}  // namespace korvane::redis
