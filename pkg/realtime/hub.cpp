#include "pkg/realtime/hub.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace korvane::realtime {

using StreamPtr = std::shared_ptr<http::Stream>;

namespace {
// The drop warning names at most this many channels, so that its size does
// not grow with the number of open channels.
constexpr size_t kMaxNamedChannels = 10;
}  // namespace

struct SSEHub::Channels {
  // Guards only the map: senders copy a channel's list under the read lock
  // and queue outside it.
  mutable std::shared_mutex mu;
  // A channel is present only while it has at least one stream.
  std::map<std::string, std::vector<StreamPtr>, std::less<>> streams;
  // The streams of every channel together; read without the lock.
  std::atomic<size_t> open{0};

  void Remove(std::string_view channel, const http::Stream* stream) {
    std::unique_lock lock(mu);
    auto it = streams.find(channel);
    if (it == streams.end()) return;
    std::vector<StreamPtr>& list = it->second;
    auto found = std::find_if(list.begin(), list.end(), [stream](const StreamPtr& s) { return s.get() == stream; });
    if (found == list.end()) return;
    *found = std::move(list.back());
    list.pop_back();
    open.fetch_sub(1, std::memory_order_relaxed);
    if (list.empty()) streams.erase(it);
  }

  // "name(count)" of the first kMaxNamedChannels channels, for the drop
  // warning. Under the lock.
  std::vector<std::string> Summary() const {
    std::vector<std::string> out;
    out.reserve(std::min(streams.size(), kMaxNamedChannels));
    for (const auto& [name, list] : streams) {
      if (out.size() == kMaxNamedChannels) break;
      out.push_back(fmt::format("{}({})", name, list.size()));
    }
    return out;
  }
};

SSEHub::SSEHub(logging::Logger logger, HubOptions options)
    : logger_(std::move(logger)), options_(options), channels_(std::make_shared<Channels>()) {}

SSEHub::~SSEHub() = default;

void SSEHub::SendToChannel(std::string_view channel, SSEEvent event, Origin origin) {
  if (event.timestamp == std::chrono::system_clock::time_point{}) event.timestamp = std::chrono::system_clock::now();
  std::shared_ptr<const std::string> chunk;
  try {
    chunk = std::make_shared<const std::string>(WireFormat(event));
  } catch (const std::exception& e) {
    logger_.Error("failed to marshal SSE event", {{"error", e.what()}});
    return;
  }

  if (origin == Origin::kRelayed && options_.metrics) options_.metrics->relayed.Inc();
  const logging::Level drop_level = origin == Origin::kRelayed ? logging::Level::Debug : logging::Level::Warn;
  const bool report_drop = logger_.Enabled(drop_level);
  std::vector<StreamPtr> streams;
  std::vector<std::string> active;
  size_t active_count = 0;
  {
    std::shared_lock lock(channels_->mu);
    auto it = channels_->streams.find(channel);
    if (it != channels_->streams.end()) {
      streams = it->second;
    } else if (report_drop) {
      active = channels_->Summary();
      active_count = channels_->streams.size();
    }
  }
  if (streams.empty()) {
    if (report_drop) {
      logger_.Log(drop_level, "SSE event dropped: no subscribers on channel",
                  {{"target_channel", channel},
                   {"event_type", event.type},
                   {"active_channel_count", active_count},
                   {"active_channels", active}});
    }
    return;
  }
  for (const StreamPtr& stream : streams) {
    // A closed stream is on its way out of the channel.
    if (stream->Closed()) continue;
    if (!stream->Send(chunk)) {
      if (options_.metrics) options_.metrics->dropped.Inc();
      logger_.Warn("SSE client too slow, stream closed",
                   {{"channel", channel}, {"max_queued", options_.max_queued}});
    }
  }
}

void SSEHub::SendToUser(std::string_view user_id, SSEEvent event) {
  SendToChannel(fmt::format("user:{}", user_id), std::move(event));
}

size_t SSEHub::ChannelCount(std::string_view channel) const {
  std::shared_lock lock(channels_->mu);
  auto it = channels_->streams.find(channel);
  return it == channels_->streams.end() ? 0 : it->second.size();
}

size_t SSEHub::OpenStreams() const { return channels_->open.load(std::memory_order_relaxed); }

void SSEHub::Register(std::string_view channel, std::shared_ptr<http::Stream> stream, const StreamOwner& owner) {
  if (!stream) return;
  sessions_.Add(owner, stream);
  const http::Stream* key = stream.get();
  {
    std::unique_lock lock(channels_->mu);
    auto it = channels_->streams.find(channel);
    if (it == channels_->streams.end()) it = channels_->streams.emplace(std::string(channel), std::vector<StreamPtr>{}).first;
    it->second.push_back(stream);
    channels_->open.fetch_add(1, std::memory_order_relaxed);
  }
  // Runs at once when the stream has already ended.
  stream->OnClose([weak = std::weak_ptr<Channels>(channels_), name = std::string(channel), key] {
    if (auto channels = weak.lock()) channels->Remove(name, key);
  });
}

}  // namespace korvane::realtime
