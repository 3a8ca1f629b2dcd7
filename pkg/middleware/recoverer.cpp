/*
 * Stops exceptions from the wrapped handler, logs them with the request's fields and a stack
 * trace, and completes the answer. The catch clauses hand the message to Recover, which gets the
 * trace from StackTrace, which in turn passes each symbol line through DemangleFrame. The trace is
 * taken in the catch clause, after unwinding, so it shows the calls leading to this wrapper and
 * not the frames that threw.
 */
#include "pkg/middleware/recoverer.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

#include <cxxabi.h>
#include <fmt/format.h>
#include <execinfo.h>

#include "pkg/httpcontext/httpcontext.h"

namespace korvane::middleware {
namespace {

constexpr int kMaxFrames = 64;

// "binary(_ZN3foo3barEv+0x1c) [0x...]" with the mangled name made readable.
std::string DemangleFrame(std::string_view frame) {
  // For "app(_Z3foov+0x1c) [0x1]" open is 3 and plus is 11, so the seven characters between them
  // are demangled and the result is "app(foo()+0x1c) [0x1]".
  const size_t open = frame.find('(');
  const size_t plus = frame.find('+', open == std::string_view::npos ? 0 : open);
  // A frame without a symbol, such as "app(+0x1c)", has the plus right after the parenthesis and
  // is returned unchanged.
  if (open == std::string_view::npos || plus == std::string_view::npos || plus == open + 1) return std::string(frame);
  const std::string mangled(frame.substr(open + 1, plus - open - 1));
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence the free deleter. A C name such as main
  // does not demangle and keeps its frame as it was.
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                   &std::free);
  if (status != 0 || name == nullptr) return std::string(frame);
  std::string out(frame.substr(0, open + 1));
  out.append(name.get());
  out.append(frame.substr(plus));
  return out;
}

void Recover(const logging::Logger& logger, http::ResponseWriter& w, const http::Request& r, std::string_view panic) {
  const std::string request_id = httpcontext::GetRequestID(r.ctx).value_or(std::string());
  const std::string stack = StackTrace();
  logger.Error("panic recovered", {{"request_id", request_id},
                                   {"method", r.method},
                                   {"path", r.path},
                                   {"remote_addr", r.remote_addr},
                                   {"panic", panic},
                                   {"stack_trace", stack}});
  if (w.Status() == 0) {
    http::Headers& headers = w.Header();
    // A length set by the handler described its own body, not the text written below.
    headers.Del("Content-Length");
    headers.Set("Content-Type", "text/plain; charset=utf-8");
    headers.Set("X-Content-Type-Options", "nosniff");
    w.WriteHeader(http::status::kInternalServerError);
  }
  w.Write("Internal Server Error\n");
}

}  // namespace

std::string StackTrace() {
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  // backtrace_symbols returns one malloc block that holds both the pointers and the strings, so a
  // single free releases it all. It returns null on failure, and the raw addresses are printed
  // instead.
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i > 0) out.push_back('\n');
    if (symbols == nullptr) {
      out.append(fmt::format("{}", frames[i]));
    } else {
      out.append(DemangleFrame(symbols.get()[i]));
    }
  }
  return out;
}

http::Middleware Recoverer(logging::Logger logger) {
  return [logger = std::move(logger)](http::Handler next) -> http::Handler {
    return [logger, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      // The forced-unwind clause must stand before catch (...), which would otherwise take it;
      // glibc aborts the process when a cancellation is swallowed.
      try {
        next(w, r);
      } catch (const abi::__forced_unwind&) {
        throw;  // thread cancellation must finish unwinding
      } catch (const std::exception& e) {
        Recover(logger, w, r, e.what());
      } catch (...) {
        Recover(logger, w, r, "unknown panic");
      }
    };
  };
}

}  // namespace korvane::middleware
