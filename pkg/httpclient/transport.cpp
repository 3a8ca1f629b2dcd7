/*
 * Runs HTTP requests on leased libcurl handles and follows redirects itself, so that each hop gets
 * its own time limit, address check and header filter. Send leases one slot and loops: Configure
 * sets the options, Perform drives the transfer until it finishes or the Context ends, and the
 * libcurl callbacks feed a Hop, which passes the final answer to the sink. A followed redirect
 * rewrites the kept request for the next round. Fetch is Send with a sink that collects the body
 * up to a limit.
 */
#include "pkg/httpclient/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <sys/socket.h>

#include <fmt/format.h>

#include "pkg/httpclient/curl_runtime.h"
#include "pkg/httpclient/errors.h"
#include "pkg/httpclient/outbound_guard.h"
#include "pkg/httpclient/url_origin.h"
#include "pkg/netaddr/ip_address.h"
#include "pkg/strings/strings.h"

namespace korvane::httpclient {

// Callers match these with errors::Is, not by text: the errors built below put the target in front
// of the message and carry the constant as a cause.
const Error ErrTimeout("request timeout");
const Error ErrResponseTooLarge("response body too large");
const Error ErrInvalidRequest("invalid request");
const Error ErrAddressNotAllowed("not a public address");

std::string DescribeTarget(std::string_view method, std::string_view url) {
  size_t cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) url = url.substr(0, cut);
  return fmt::format("{} {}", method, url);
}

namespace {

using Clock = Context::Clock;

// Longest wait in the transfer loop before the Context is looked at again;
// cancellation also wakes the loop directly.
constexpr int kPollSliceMs = 250;

// Keeps the cause attached, so errors::Is still finds it behind the new text.
Error WrapTarget(const std::string& target, const Error& cause) {
  return Error(fmt::format("{}: {}", target, cause.message()), {cause});
}

using internal::ParseURL;
using internal::URLParts;

// Headers that Send removes when a redirect leaves the origin. A new header that carries a secret
// has to be added here, or it will travel to the other host.
bool IsCredentialHeader(std::string_view name) {
  return strings::EqualFold(name, "Authorization") || strings::EqualFold(name, "Proxy-Authorization") ||
         strings::EqualFold(name, "Cookie") || strings::EqualFold(name, "x-goog-api-key");
}

// Other 3xx codes, such as 300 and 304, are not followed and reach the sink as ordinary answers.
bool IsRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Owns the list given to CURLOPT_HTTPHEADER. libcurl does not copy it, so it has to live until the
// transfer is over.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool Append(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    // On failure the old list is untouched and still owned here, so the destructor frees it.
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

// Wakes a transfer loop from the thread that cancels its Context. The loop
// detaches it before the slot goes back to the pool, so a late cancellation
// never touches a handle that another transfer owns.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;
  void Wake() {
    // Holding the lock during the wakeup makes Detach wait for it, so once Detach returns no
    // wakeup can reach the multi handle.
    std::lock_guard lock(mu);
    if (multi != nullptr) curl_multi_wakeup(multi);
  }
  void Detach() {
    std::lock_guard lock(mu);
    multi = nullptr;
  }
};

// State of one hop, shared with the libcurl callbacks.
struct Hop {
  CURL* easy = nullptr;
  ResponseSink* sink = nullptr;
  bool may_redirect = false;
  Headers headers;
  // Set on the first Deliver call, so the sink gets OnResponse at most once per hop.
  bool delivered = false;
  bool redirecting = false;
  long status = 0;
  // Holds the sink's refusal, since a libcurl callback can only report that it failed, not why.
  Error sink_error;

  // Decides, once the header block is complete, whether the answer goes to
  // the sink or is a redirect that the transfer follows.
  bool Deliver() {
    if (delivered) return true;
    delivered = true;
    // The status is read here and not in OnHeader, because interim answers also pass through
    // there; by now libcurl holds the final code.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // With no redirects left, or without a Location, a 3xx answer goes to the sink like any other.
    if (may_redirect && IsRedirectStatus(status) && headers.Has("Location")) {
      redirecting = true;
      return true;
    }
    // The sink runs inside a libcurl callback, and an exception must not unwind through C frames.
    // It becomes an error that Send returns.
    try {
      sink_error = sink->OnResponse(static_cast<int>(status), headers);
    } catch (const std::exception& e) {
      sink_error = errors::Newf("response sink: {}", e.what());
    } catch (...) {
      sink_error = errors::New("response sink: unknown exception");
    }
    return !sink_error;
  }
};

// The open-socket hook of a guarded hop: opens the socket only for an
// address the guard allows, and remembers the first one it refused.
struct AddressCheck {
  std::string refused;
};

// libcurl calls this for each address it tries, after name resolution, so the check applies to the
// address really connected to and not to the host name. A refusal fails that one attempt; libcurl
// may go on to the host's next address.
curl_socket_t OpenCheckedSocket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* check = static_cast<AddressCheck*>(user);
  if (purpose != CURLSOCKTYPE_IPCXN || !OutboundGuard::AllowsAddress(&address->addr)) {
    if (check->refused.empty()) {
      std::optional<netaddr::IPAddress> ip = netaddr::IPAddress::FromSockaddr(&address->addr);
      // The text must never be empty, because Send takes an empty value to mean that nothing was
      // refused.
      check->refused = ip ? ip->ToString() : "an unknown address";
    }
    return CURL_SOCKET_BAD;
  }
  // SOCK_CLOEXEC keeps the descriptor from being inherited by programs the process starts.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Receives one header line per call, not null-terminated. "Content-Type:  text/plain \r\n" is
// stored as "Content-Type" and "text/plain". Any return value other than the full size would abort
// the transfer, so skipped lines return it too.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  size_t total = size * count;
  std::string_view line(data, total);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    hop->headers.Clear();  // a new header block (after an interim answer)
    return total;
  }
  size_t colon = line.find(':');
  // Passes over the blank line that ends the block and lines without a name.
  if (colon == std::string_view::npos || colon == 0) return total;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  hop->headers.Add(name, value);
  return total;
}

// The first piece of body triggers Deliver, so the sink sees status and headers before data.
// Returning 0 for a non-empty piece makes libcurl stop with a write error; Send then returns
// sink_error in its place.
size_t OnWrite(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  size_t total = size * count;
  if (!hop->Deliver()) return 0;
  if (hop->redirecting) return total;  // the redirect's own body is dropped
  try {
    hop->sink_error = hop->sink->OnBody(std::string_view(data, total));
  } catch (const std::exception& e) {
    hop->sink_error = errors::Newf("response sink: {}", e.what());
  } catch (...) {
    hop->sink_error = errors::New("response sink: unknown exception");
  }
  return hop->sink_error ? 0 : total;
}

// The request as the next hop will send it. Send changes this copy on redirects and leaves the
// caller's Request alone.
struct HopRequest {
  std::string method;
  std::string url;
  Headers headers;
  const std::string* body = nullptr;  // null: no body
};

// Runs one hop to completion on the slot. Returns the libcurl result, or the
// Context's error when it ended first.
Result<CURLcode> Perform(internal::TransferSlot& slot, const Context& ctx) {
  // Shared with the cancel callback, which may outlive this call's stack frame.
  auto waker = std::make_shared<Waker>();
  waker->multi = slot.multi;
  CancelRegistration registration = ctx.OnCancel([waker] { waker->Wake(); });

  if (curl_multi_add_handle(slot.multi, slot.easy) != CURLM_OK) {
    waker->Detach();
    return Fail(errors::New("start transfer"));
  }
  bool aborted = false;
  int running = 1;
  while (true) {
    CURLMcode code = curl_multi_perform(slot.multi, &running);
    // Checked before the Context, so a transfer that has just finished keeps its result even if
    // the Context ended at the same moment.
    if (code != CURLM_OK || running == 0) break;
    if (ctx.Done()) {
      aborted = true;
      break;
    }
    // A wakeup sent between the Done check and this call is not lost: libcurl makes the next poll
    // return at once.
    curl_multi_poll(slot.multi, nullptr, 0, kPollSliceMs, nullptr);
  }
  registration.Reset();
  waker->Detach();

  CURLcode result = CURLE_OK;
  bool finished = false;
  int queued = 0;
  // The transfer's own result comes only from this queue; the code of curl_multi_perform covers
  // just the multi handle.
  while (CURLMsg* msg = curl_multi_info_read(slot.multi, &queued)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == slot.easy) {
      result = msg->data.result;
      finished = true;
    }
  }
  // Needed on every path after a successful add, the aborted one included, before the easy handle
  // can be set up for another hop.
  curl_multi_remove_handle(slot.multi, slot.easy);
  if (aborted || (!finished && ctx.Done())) return Fail(ctx.Err());
  // The loop ended without a result for this handle, so a general receive error stands in for it.
  if (!finished) return CURLE_RECV_ERROR;
  return result;
}

Error Configure(internal::TransferSlot& slot, const HopRequest& request, Hop& hop, HeaderList& header_list,
                std::chrono::milliseconds timeout, AddressCheck* check) {
  CURL* easy = slot.easy;
  // Clears the options of the previous hop, whose pointers lead to a Hop and header list that no
  // longer exist. Live connections survive the reset.
  curl_easy_reset(easy);
  slot.error_buffer[0] = '\0';
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_SHARE, internal::SharedHandle());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are left to Send, which must filter headers and check the address before each new
  // hop.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, slot.error_buffer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnWrite);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
  // Zero means no limit here, so a caller with a deadline must never round the time left down to
  // 0.
  if (timeout.count() > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  if (check != nullptr) {
    // A pooled connection was never checked, and a proxy would hide the
    // address the request really goes to.
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &OpenCheckedSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, check);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  }

  for (const auto& [name, value] : request.headers) {
    bool bad_name = name.empty() || name.find_first_of(":\r\n ") != std::string::npos;
    // A line break in a name or value would start a header of its own in the request, so it is
    // refused before anything is sent.
    if (bad_name || value.find_first_of("\r\n") != std::string::npos) {
      return Error(fmt::format("header {:?} is not valid", name), {ErrInvalidRequest});
    }
    // "Name;" is libcurl's form for a header with an empty value.
    if (!header_list.Append(value.empty() ? name + ";" : name + ": " + value)) return errors::New("out of memory");
  }
  header_list.Append("Expect:");  // no 100-continue round trip for large bodies
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list.list);

  const std::string& method = request.method;
  if (method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    static const std::string kNoBody;
    const std::string& body = request.body != nullptr ? *request.body : kNoBody;
    // POST always sets a body, even an empty one, so that a length of 0 is sent. Other methods,
    // such as DELETE, get one only when the request has it.
    if (method == "POST" || request.body != nullptr) {
      // The explicit size lets the body contain null bytes. libcurl does not copy the data, so the
      // caller's string must stay unchanged during the transfer.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    }
  }
  return Error();
}

}  // namespace

Error ValidateURL(const std::string& url) {
  if (ParseURL(url)) return Error();
  return Error("not an http or https URL", {ErrInvalidRequest});
}

Error Send(const Request& request, const TransferOptions& options, ResponseSink& sink) {
  const std::string target = DescribeTarget(request.method, request.url);
  std::optional<URLParts> origin = ParseURL(request.url);
  if (!origin) return Error(fmt::format("{}: not an http or https URL", target), {ErrInvalidRequest});
  if (request.method.empty() || request.method.find_first_of(" \r\n") != std::string::npos) {
    return Error(fmt::format("{}: bad method", target), {ErrInvalidRequest});
  }
  if (Error err = request.ctx.Err()) return err;

  std::optional<Clock::time_point> own_deadline;
  if (options.timeout.count() > 0) own_deadline = Clock::now() + options.timeout;
  std::optional<Clock::time_point> ctx_deadline = request.ctx.Deadline();

  // One lease serves all hops, so a redirect to the same server can reuse the connection.
  internal::SlotLease slot;
  if (!slot.ok()) return WrapTarget(target, errors::New("cannot create transfer handle"));

  HopRequest hop_request{request.method, request.url, request.headers,
                         request.body.empty() && request.method != "POST" ? nullptr : &request.body};
  int redirects_left = std::max(0, options.max_redirects);
  while (true) {
    // Each hop gets what is left of both limits.
    std::chrono::milliseconds limit{0};
    std::optional<Clock::time_point> deadline = own_deadline;
    // The earlier limit wins. With a timeout of 10 s and a Context deadline 3 s away, the first
    // hop gets 3000 ms; if it takes 1 s, the next gets 2000 ms.
    if (ctx_deadline && (!deadline || *ctx_deadline < *deadline)) deadline = ctx_deadline;
    if (deadline) {
      // Rounded up, so 0.4 ms left becomes 1 ms and not 0, which Configure would take as no limit.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) {
        if (Error err = request.ctx.Err()) return err;
        return WrapTarget(target, ErrTimeout);
      }
      limit = left;
    }

    Hop hop;
    hop.easy = slot->easy;
    hop.sink = &sink;
    hop.may_redirect = redirects_left > 0;
    HeaderList header_list;
    AddressCheck check;
    // Asked again on each hop, because a redirect can lead to a URL that needs the check when the
    // one before did not.
    const bool guarded = options.guard != nullptr && options.guard->MustCheck(hop_request.url);
    if (Error err = Configure(*slot, hop_request, hop, header_list, limit, guarded ? &check : nullptr)) {
      return WrapTarget(target, err);
    }

    Result<CURLcode> performed = Perform(*slot, request.ctx);
    if (!performed) return performed.error();
    CURLcode code = *performed;
    // Comes before the libcurl code, which would only say that a write failed.
    if (hop.sink_error) return hop.sink_error;
    // A refused address matters only if the hop failed; the connection may have succeeded through
    // another address of the same host.
    if (code != CURLE_OK && !check.refused.empty()) {
      return Error(fmt::format("{}: connection to {} refused: {}", target, check.refused, ErrAddressNotAllowed.message()),
                   {ErrAddressNotAllowed});
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
      // The limit may have come from the Context's deadline, in which case its own error is
      // returned and not ErrTimeout.
      if (Error err = request.ctx.Err()) return err;
      return WrapTarget(target, ErrTimeout);
    }
    if (code != CURLE_OK) {
      if (Error err = request.ctx.Err()) return err;
      std::string detail = slot->error_buffer[0] != '\0' ? slot->error_buffer : curl_easy_strerror(code);
      return Error(fmt::format("{}: {}", target, detail));
    }
    // Has no effect if OnWrite already delivered the answer.
    if (!hop.Deliver()) return hop.sink_error;  // an answer without a body
    if (!hop.redirecting) return Error();

    char* location = nullptr;
    // libcurl resolves a relative Location against the current URL. The string belongs to the
    // handle, so it is copied into hop_request before the next reset.
    curl_easy_getinfo(slot->easy, CURLINFO_REDIRECT_URL, &location);
    std::optional<URLParts> next_origin = location != nullptr ? ParseURL(location) : std::nullopt;
    if (!next_origin) return Error(fmt::format("{}: redirect to an unsupported location", target));
    // Compared with the previous hop, and the removal is permanent: after going from A to B and
    // back to A, the credentials are still gone.
    if (!next_origin->SameOrigin(*origin)) {
      // Names are collected first so that the headers do not change while they are being iterated.
      std::vector<std::string> drop;
      for (const auto& [name, value] : hop_request.headers) {
        if (IsCredentialHeader(name)) drop.push_back(name);
      }
      for (const std::string& name : drop) hop_request.headers.Del(name);
    }
    hop_request.url = location;
    // A POST answered with 302 goes on as a GET without body or Content-Type; with 307 or 308 the
    // method and body are sent again.
    if (hop.status != 307 && hop.status != 308 && hop_request.method != "GET" && hop_request.method != "HEAD") {
      hop_request.method = "GET";
      hop_request.body = nullptr;
      hop_request.headers.Del("Content-Type");
    }
    origin = next_origin;
    --redirects_left;
  }
}

namespace {

// Fills the caller's Response. It keeps references to the response and the target text, so both
// must outlive it.
class BufferSink final : public ResponseSink {
 public:
  BufferSink(Response& response, size_t max_bytes, const std::string& target)
      : response_(response), max_bytes_(max_bytes), target_(target) {}

  Error OnResponse(int status, const Headers& headers) override {
    response_.status = status;
    response_.headers = headers;
    std::string_view length = headers.Get("Content-Length");
    size_t expected = 0;
    // Content-Length is only a hint for reserving memory. With a limit of 64 MiB, a claimed
    // 10000000000 stops the loop after nine digits and reserves 4 MiB; a missing or non-numeric
    // value reserves nothing.
    for (char c : length) {
      if (c < '0' || c > '9' || expected > max_bytes_) break;
      expected = expected * 10 + static_cast<size_t>(c - '0');
    }
    response_.body.reserve(std::min({expected, max_bytes_, size_t{4} << 20}));
    return Error();
  }

  Error OnBody(std::string_view data) override {
    // The subtraction cannot wrap, because the body never grows past the limit. With a limit of 10
    // and 8 bytes held, a piece of 2 fits and a piece of 3 ends the transfer.
    if (data.size() > max_bytes_ - response_.body.size()) {
      return Error(fmt::format("{}: response body exceeds {} bytes", target_, max_bytes_), {ErrResponseTooLarge});
    }
    response_.body.append(data);
    return Error();
  }

 private:
  Response& response_;
  size_t max_bytes_;
  const std::string& target_;
};

}  // namespace

Result<Response> Fetch(const Request& request, const TransferOptions& options, size_t max_body_bytes) {
  Response response;
  const std::string target = DescribeTarget(request.method, request.url);
  BufferSink sink(response, max_body_bytes, target);
  // On failure the partly filled response is dropped; a caller that wants the pieces received
  // before an error needs Send with its own sink.
  if (Error err = Send(request, options, sink)) return Fail(std::move(err));
  return response;
}

}  // namespace korvane::httpclient
