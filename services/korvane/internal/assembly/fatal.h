// How start-up gives up, in the server and the worker alike: the failure is
// logged at error level, with its error when there is one, and the process
// ends with status 1. Only start-up code in main calls it; past start-up,
// failures are returned as errors.
#pragma once

#include <cstdlib>
#include <string_view>

#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"

namespace korvane::assembly {

[[noreturn]] inline void Fatal(const logging::Logger& logger, std::string_view message, const Error& err) {
  if (err) {
    logger.Error(message, {{"error", err}});
  } else {
    logger.Error(message);
  }
  std::exit(1);
}

}  // namespace korvane::assembly
