#include "pkg/http/internal/stream_channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace korvane::http::internal {
namespace {

// A connected pair of local sockets; the channel writes to `ours`.
struct SocketPair {
  int ours = -1;
  int theirs = -1;
  SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      ours = fds[0];
      theirs = fds[1];
    }
  }
  ~SocketPair() {
    close(ours);
    close(theirs);
  }
  std::string ReadAvailable() const {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = recv(theirs, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) out.append(buffer, static_cast<size_t>(n));
    return out;
  }
};

struct Fixture {
  int pokes = 0;
  StreamChannel channel{8, [this] { ++pokes; }};
  std::vector<std::shared_ptr<const std::string>> batch;
  std::string unsent;

  // The writer has nothing left and parks on `fd`.
  void Park(int fd, bool chunked) {
    ASSERT_EQ(channel.Take(batch, unsent), StreamChannel::Next::kWait);
    channel.Park(fd, chunked);
  }
};

TEST(StreamChannelTest, ParkedStreamIsWrittenBySenderWithoutWakingTheWriter) {
  SocketPair sockets;
  Fixture f;
  f.Park(sockets.ours, /*chunked=*/true);
  EXPECT_TRUE(f.channel.Send(std::string("hello")));
  EXPECT_TRUE(f.channel.Send(std::string("world!")));
  EXPECT_EQ(sockets.ReadAvailable(), "5\r\nhello\r\n6\r\nworld!\r\n");
  EXPECT_EQ(f.pokes, 0);
  EXPECT_NE(f.channel.Unpark(), StreamChannel::Clock::time_point{});

  // Unparked, chunks wait for the writer again.
  EXPECT_TRUE(f.channel.Send(std::string("later")));
  EXPECT_EQ(sockets.ReadAvailable(), "");
  EXPECT_EQ(f.pokes, 1);
  ASSERT_EQ(f.channel.Take(f.batch, f.unsent), StreamChannel::Next::kWrite);
  ASSERT_EQ(f.batch.size(), 1u);
  EXPECT_EQ(*f.batch[0], "later");
}

TEST(StreamChannelTest, WhatAFullSocketDoesNotTakeGoesToTheWriterInOrder) {
  SocketPair sockets;
  int size = 4096;
  ASSERT_EQ(setsockopt(sockets.ours, SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
  Fixture f;
  f.Park(sockets.ours, /*chunked=*/false);
  // Fill the socket: the first chunk that does not fit whole is split, the
  // rest of it becomes framed bytes for the writer, and later chunks queue.
  const std::string big(64 * 1024, 'a');
  ASSERT_TRUE(f.channel.Send(big));
  EXPECT_EQ(f.pokes, 1);
  ASSERT_TRUE(f.channel.Send(std::string("next")));
  EXPECT_EQ(f.pokes, 1);

  std::string received = sockets.ReadAvailable();
  ASSERT_EQ(f.channel.Take(f.batch, f.unsent), StreamChannel::Next::kWrite);
  EXPECT_FALSE(received.empty());
  EXPECT_FALSE(f.unsent.empty());
  received += f.unsent;
  for (const auto& chunk : f.batch) received += *chunk;
  EXPECT_EQ(received, big + "next");
}

TEST(StreamChannelTest, AbortEndsDirectWrites) {
  SocketPair sockets;
  Fixture f;
  f.Park(sockets.ours, /*chunked=*/false);
  f.channel.Abort();
  EXPECT_FALSE(f.channel.Send(std::string("dropped")));
  EXPECT_EQ(sockets.ReadAvailable(), "");
  EXPECT_EQ(f.channel.Take(f.batch, f.unsent), StreamChannel::Next::kAbort);
}

}  // namespace
}  // namespace korvane::http::internal
