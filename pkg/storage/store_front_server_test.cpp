// The stores the service serves itself (memory and disk) behind the real
// HTTP server, as the service mounts them: uploads arrive over a socket,
// signed PUTs bounded by the store's own limit (a small one here, so the
// boundary is cheap to cross), and the store decides from the head whether a
// body is read at all.
#include <gtest/gtest.h>

#include <filesystem>

#include "pkg/http/server.h"
#include "pkg/http/testing/client.h"
#include "pkg/storage/disk_store.h"
#include "pkg/storage/memory_store.h"

namespace korvane::storage {
namespace {

using http::testing::Connection;

static_assert(kMaxPutBytes == 104'857'600, "uploads to the memory store are bounded at 100 MiB");
constexpr size_t kLimit = 64 << 10;
constexpr size_t kAPILimit = 1 << 10;

// GetParam(): "memory" or "disk".
class ServedStoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "memory") {
      auto memory = std::make_shared<MemoryStore>(MemoryStoreOptions{
          .base_url = kBase, .clock = SystemClock(), .max_put_bytes = kLimit, .max_total_bytes = 3 * kLimit});
      store = memory;
      serve = [memory](http::ResponseWriter& w, http::Request& r) { memory->ServeHTTP(w, r); };
      reads_body = [memory](const http::Request& r) { return memory->ReadsBody(r); };
    } else {
      std::string templ = (std::filesystem::temp_directory_path() / "served-store-XXXXXX").string();
      dir = ::mkdtemp(templ.data());
      auto disk = *DiskStore::Open({.dir = dir, .base_url = kBase, .max_put_bytes = kLimit});
      store = disk;
      serve = [disk](http::ResponseWriter& w, http::Request& r) { disk->ServeHTTP(w, r); };
      reads_body = [disk](const http::Request& r) { return disk->ReadsBody(r); };
    }
    http::ServerOptions options;
    options.host = "127.0.0.1";
    options.io_threads = 1;
    options.handler_threads = 2;
    options.body_limit = [](const http::Request& r) -> size_t {
      return r.path.starts_with("/storage/") && r.method == "PUT" ? kLimit : kAPILimit;
    };
    options.read_body = reads_body;
    server = std::make_unique<http::Server>(std::move(options), serve);
    ASSERT_FALSE(server->Listen());
    server->Start();
  }
  void TearDown() override {
    server.reset();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  // The request target of a URL the store handed out.
  static std::string Target(const std::string& url) { return "/storage" + url.substr(kBase.size()); }

  static inline const std::string kBase = "http://localhost:8001/storage";
  std::string dir;
  std::shared_ptr<Store> store;
  std::function<void(http::ResponseWriter&, http::Request&)> serve;
  std::function<bool(const http::Request&)> reads_body;
  std::unique_ptr<http::Server> server;
};

INSTANTIATE_TEST_SUITE_P(Stores, ServedStoreTest, ::testing::Values("memory", "disk"),
                         [](const auto& info) { return info.param; });

TEST_P(ServedStoreTest, SignedUploadOfExactlyTheLimitThenRead) {
  PresignedUpload upload = *store->UploadPresigned(Context(), "media/u1/id/big video.mp4", "video/mp4");
  http::testing::Client client(server->Port());
  std::string body(kLimit, 'v');
  auto put = client.Do("PUT", Target(upload.url), [] {
    http::Headers h;
    h.Set("Content-Type", "video/mp4");
    return h;
  }(), body);
  ASSERT_TRUE(put) << put.error().message();
  EXPECT_EQ(put->status, 200) << put->body;
  body.clear();

  auto get = client.Get(Target(*store->GetURL(Context(), "media/u1/id/big video.mp4")));
  ASSERT_TRUE(get) << get.error().message();
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->body.size(), kLimit);
  EXPECT_EQ(get->headers.Get("Content-Type"), "video/mp4");
  EXPECT_EQ(get->headers.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(get->headers.Get("Content-Security-Policy"), "sandbox");
}

TEST_P(ServedStoreTest, RefusedUploadsAreAnsweredBeforeTheirBodyIsSent) {
  // The memory store has half an upload's worth of room left; the disk
  // store's room is the file system's.
  ASSERT_TRUE(store->Upload(Context(), "media/u1/id/filler", std::string(2 * kLimit + kLimit / 2, 'f'), "video/mp4"));
  const std::string signed_target = Target(store->UploadPresigned(Context(), "media/u1/id/v.mp4", "video/mp4")->url);
  struct Case {
    std::string method;
    std::string target;
    size_t length;
    int status;
    std::string body;
  };
  std::vector<Case> cases = {
      {"PUT", "/storage/media/u1/id/v.mp4", size_t{100} << 20, 403, "upload signature required\n"},
      {"PUT", signed_target + "0", 1000, 403, "invalid upload signature\n"},
      {"PUT", signed_target, kLimit + 1, 413, "file too large (max 100MB)\n"},
      {"POST", "/storage/media/u1/id/v.mp4", kAPILimit + 1, 413, ""},  // other methods: the API's bound
  };
  if (GetParam() == "memory") cases.push_back({"PUT", signed_target, kLimit, 507, "storage full\n"});
  if (GetParam() == "disk") cases.push_back({"PUT", "/storage/media/../../x?expires=1&signature=0", 10, 400, "invalid path\n"});
  for (const Case& c : cases) {
    auto connection = Connection::Dial(server->Port());
    ASSERT_TRUE(connection);
    // Only the head goes out: the answer must come without the body.
    ASSERT_FALSE(connection->Send(fmt::format("{} {} HTTP/1.1\r\nHost: localhost\r\nContent-Type: video/mp4\r\n"
                                              "Content-Length: {}\r\n\r\n",
                                              c.method, c.target, c.length)));
    auto answer = connection->ReadResponse();
    ASSERT_TRUE(answer) << c.method << " " << c.target << ": " << answer.error().message();
    EXPECT_EQ(answer->status, c.status) << c.target;
    if (!c.body.empty()) {
      EXPECT_EQ(answer->body, c.body) << c.target;
    }
    EXPECT_TRUE(connection->WaitClosed()) << c.target;
  }
  EXPECT_FALSE(store->GetURL(Context(), "media/u1/id/v.mp4"));
}

}  // namespace
}  // namespace korvane::storage
