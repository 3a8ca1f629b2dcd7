/*
 * Exercises the store through its own methods and through HTTP requests served in process, with a
 * clock the tests move by hand. URLs handed out by the store go through TargetOf to become request
 * targets, and Put and Serve record the answers. The limits are tiny, 16 bytes for a PUT and 40
 * for one store's whole budget, so the tests can hit their exact edges with short strings.
 */
#include "pkg/storage/memory_store.h"

#include <gtest/gtest.h>

#include "pkg/http/testing/recorder.h"
#include "pkg/storage/errors.h"
#include "pkg/storage/settings.h"
#include "test/support/fake_clock.h"

namespace korvane::storage {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using testsupport::FakeClock;

constexpr std::string_view kBase = "http://localhost:8001/storage";
const Context ctx;

// A clock that stands still until a test moves it.
// The request target of a URL the store handed out.
std::string TargetOf(std::string_view url) {
  // EXPECT and not ASSERT, since a fatal assertion needs a function that returns void.
  EXPECT_TRUE(url.starts_with(kBase)) << url;
  return "/storage" + std::string(url.substr(kBase.size()));
}

http::testing::ResponseRecorder Serve(MemoryStore& store, http::Request req) {
  http::testing::ResponseRecorder rec;
  store.ServeHTTP(rec, req);
  return rec;
}

http::testing::ResponseRecorder Put(MemoryStore& store, std::string_view url, std::string body,
                               std::string_view content_type) {
  http::Request req = http::testing::NewRequest("PUT", TargetOf(url), std::move(body));
  // An empty type leaves the header out altogether, which is how the tests send a PUT without a
  // Content-Type.
  if (!content_type.empty()) req.headers.Set("Content-Type", content_type);
  return Serve(store, std::move(req));
}

class MemoryStoreTest : public ::testing::Test {
 protected:
  // Stands before store, which is built from it; a change to clock.now is a change to the store's
  // time.
  FakeClock clock;
  // The extra "/" is there to be dropped: the URLs expected below have a single slash after
  // "storage".
  MemoryStore store{{.base_url = std::string(kBase) + "/", .clock = clock.AsClock(), .max_put_bytes = 16}};
};

TEST_F(MemoryStoreTest, UploadListGetURLAndDelete) {
  Result<std::string> missing = store.GetURL(ctx, "media/u1/a.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "storage: object not found: media/u1/a.png");
  EXPECT_TRUE(errors::Is(missing.error(), ErrObjectNotExist));

  std::string buffer = "first";
  EXPECT_EQ(*store.Upload(ctx, "media/u1/a.png", buffer, "image/png"), "http://localhost:8001/storage/media/u1/a.png");
  // Upload takes its data by value, so the named buffer was copied and this change does not reach
  // the store.
  buffer = "caller reuses its buffer";
  EXPECT_EQ(*store.GetURL(ctx, "media/u1/a.png"), "http://localhost:8001/storage/media/u1/a.png");

  // Moved so that created_at can tell the second upload from the first: a replacement takes the
  // new time.
  clock.now += minutes(1);
  ASSERT_TRUE(store.Upload(ctx, "media/u1/a.png", "second!", "image/webp"));
  ASSERT_TRUE(store.Upload(ctx, "media/u2/b.mp4", "video", "video/mp4"));

  auto all = *store.List(ctx, "");
  // Three uploads, two objects: the second one replaced the first at the same path.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].path, "media/u1/a.png");
  EXPECT_EQ(all[0].content_type, "image/webp");
  EXPECT_EQ(all[0].size, 7);
  EXPECT_EQ(all[0].created_at, clock.now);
  EXPECT_EQ(all[0].url, "http://localhost:8001/storage/media/u1/a.png");
  auto mine = *store.List(ctx, "media/u2/");
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].path, "media/u2/b.mp4");

  // An Error converts to true when it holds a failure, so false is success here. For the Result of
  // GetURL below it is the other way round.
  EXPECT_FALSE(store.Delete(ctx, "media/u1/a.png"));
  EXPECT_FALSE(store.Delete(ctx, "media/u1/a.png"));  // a missing path is no error
  EXPECT_FALSE(store.GetURL(ctx, "media/u1/a.png"));
  EXPECT_EQ(store.List(ctx, "")->size(), 1u);
}

TEST_F(MemoryStoreTest, PresignedUploadRoundTrip) {
  PresignedUpload upload = *store.UploadPresigned(ctx, "media/u1/x/photo.png", "image/png");
  EXPECT_EQ(upload.method, "PUT");
  EXPECT_EQ(upload.headers, (std::map<std::string, std::string>{{"Content-Type", "image/png"}}));
  EXPECT_EQ(upload.expires, clock.now + minutes(15));
  // Presigning only hands out a URL; the object exists once the PUT has come in.
  EXPECT_FALSE(store.GetURL(ctx, "media/u1/x/photo.png"));  // nothing stored yet

  auto put = Put(store, upload.url, "PNGDATA", "image/png");
  ASSERT_EQ(put.Code(), 200) << put.Body();
  EXPECT_EQ(put.Body(), "");

  // The read URL is the upload URL without its signature query.
  std::string read_url = *store.GetURL(ctx, "media/u1/x/photo.png");
  // The substring runs up to and including the "?", hence the "?" added to the read URL.
  EXPECT_EQ(read_url + "?", upload.url.substr(0, upload.url.find('?') + 1));

  auto get = Serve(store, http::testing::NewRequest("GET", TargetOf(read_url)));
  EXPECT_EQ(get.Code(), 200);
  EXPECT_EQ(get.Body(), "PNGDATA");
  EXPECT_EQ(get.Header().Get("Content-Type"), "image/png");
  EXPECT_EQ(get.Header().Get("Content-Length"), "7");
}

TEST_F(MemoryStoreTest, NamesThatNeedEscapingRoundTrip) {
  // A raw "?" or "#" would cut the path short in a URL, and a raw "%" would start an escape. The
  // last two bytes before ".png" are one UTF-8 letter, escaped byte by byte as %C3%A9, while the
  // slashes stay as they are.
  const std::string path = "media/u1/id/a b?c#d%e&\xC3\xA9.png";
  PresignedUpload upload = *store.UploadPresigned(ctx, path, "image/png");
  EXPECT_EQ(upload.url.substr(0, upload.url.find('?')),
            "http://localhost:8001/storage/media/u1/id/a%20b%3Fc%23d%25e%26%C3%A9.png");
  ASSERT_EQ(Put(store, upload.url, "x", "image/png").Code(), 200);
  // Finding the object again shows that the PUT stored it under the unescaped path, the one GetURL
  // looks up.
  auto get = Serve(store, http::testing::NewRequest("GET", TargetOf(*store.GetURL(ctx, path))));
  EXPECT_EQ(get.Code(), 200);
  EXPECT_EQ(get.Body(), "x");
}

TEST_F(MemoryStoreTest, PutWithoutContentTypeIsOctetStream) {
  // Signed for an empty type, which a PUT without the header matches; the default type appears
  // only in the answer to the GET.
  PresignedUpload upload = *store.UploadPresigned(ctx, "media/u1/blob", "");
  ASSERT_EQ(Put(store, upload.url, "bytes", "").Code(), 200);
  auto get = Serve(store, http::testing::NewRequest("GET", "/storage/media/u1/blob"));
  EXPECT_EQ(get.Header().Get("Content-Type"), "application/octet-stream");
}

TEST_F(MemoryStoreTest, PutNeedsAValidSignatureForThatPathAndType) {
  const std::string victim = "media/victim/id/a.png";
  ASSERT_TRUE(store.Upload(ctx, victim, "original", "image/png"));
  PresignedUpload mine = *store.UploadPresigned(ctx, "media/attacker/id/a.png", "image/png");
  PresignedUpload victims = *store.UploadPresigned(ctx, victim, "image/png");
  // A query that is valid for its own path, to be tried on the other one.
  std::string query = mine.url.substr(mine.url.find('?'));
  std::string victim_base = victims.url.substr(0, victims.url.find('?'));
  // 10 is the length of "signature=". The signature is the last parameter, so the rest of the URL
  // is its value.
  std::string signature = victims.url.substr(victims.url.find("signature=") + 10);
  // 8 is the length of "expires=", and the 10 after it takes a Unix time in seconds, which has ten
  // digits from 2001 until 2286.
  std::string expires = victims.url.substr(victims.url.find("expires=") + 8, 10);

  struct Case {
    const char* name;
    std::string url;
    std::string content_type;
    const char* message;
  };
  // Each case spoils one part of a good request. A missing parameter is answered with "required",
  // a wrong one with "invalid". The later expiry adds 3600 seconds but keeps the signature, which
  // shows that the time is signed too; the last two cases show the same for the content type.
  const Case cases[] = {
      {"no query", victim_base, "image/png", "upload signature required\n"},
      {"no expiry", victim_base + "?signature=" + signature, "image/png", "upload signature required\n"},
      {"another path's signature", victim_base + query, "image/png", "invalid upload signature\n"},
      {"forged signature", victim_base + "?expires=" + expires + "&signature=" + std::string(64, '0'), "image/png",
       "invalid upload signature\n"},
      {"later expiry", victim_base + "?expires=" + std::to_string(std::stoll(expires) + 3600) +
                           "&signature=" + signature, "image/png", "invalid upload signature\n"},
      {"malformed expiry", victim_base + "?expires=12x&signature=" + signature, "image/png",
       "invalid upload signature\n"},
      {"other content type", victims.url, "text/html", "invalid upload signature\n"},
      {"content type missing", victims.url, "", "invalid upload signature\n"},
  };
  for (const Case& c : cases) {
    auto rec = Put(store, c.url, "evil", c.content_type);
    EXPECT_EQ(rec.Code(), 403) << c.name;
    EXPECT_EQ(rec.Body(), c.message) << c.name;
    EXPECT_EQ(rec.Header().Get("Content-Type"), "text/plain; charset=utf-8") << c.name;
  }
  auto get = Serve(store, http::testing::NewRequest("GET", "/storage/" + victim));
  // None of the refused bodies has replaced the stored bytes.
  EXPECT_EQ(get.Body(), "original");

  // One second past the 15 minutes. The URL and type are a matching pair, so the expiry is the
  // only reason left for a refusal, and it has its own message.
  clock.now += minutes(15) + seconds(1);
  auto expired = Put(store, victims.url, "late", "image/png");
  EXPECT_EQ(expired.Code(), 403);
  EXPECT_EQ(expired.Body(), "upload URL expired\n");
}

TEST_F(MemoryStoreTest, PutBodyLimit) {
  PresignedUpload upload = *store.UploadPresigned(ctx, "media/u1/big", "video/mp4");
  // Exactly the limit of 16 passes and 17 does not. Both requests use the same URL, so an accepted
  // PUT does not use it up.
  EXPECT_EQ(Put(store, upload.url, std::string(16, 'a'), "video/mp4").Code(), 200);
  auto rec = Put(store, upload.url, std::string(17, 'b'), "video/mp4");
  EXPECT_EQ(rec.Code(), 413);
  EXPECT_EQ(rec.Body(), "file too large (max 100MB)\n");
  // The refused upload has left the earlier object as it was.
  EXPECT_EQ(Serve(store, http::testing::NewRequest("GET", "/storage/media/u1/big")).Body(), std::string(16, 'a'));
}

TEST_F(MemoryStoreTest, PathsAndMethods) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;
  };
  // An empty path gives 400 for PUT as well, although the request has no signature: the path is
  // judged first. In the same way DELETE and POST give 405 whether or not the object exists.
  const Case cases[] = {
      {"GET", "/storage/", 400, "path required\n"},
      {"PUT", "/storage/", 400, "path required\n"},
      {"GET", "/storage/media/none", 404, "404 page not found\n"},
      {"DELETE", "/storage/media/a", 405, "method not allowed\n"},
      {"POST", "/storage/media/a", 405, "method not allowed\n"},
  };
  for (const Case& c : cases) {
    auto rec = Serve(store, http::testing::NewRequest(c.method, c.target));
    EXPECT_EQ(rec.Code(), c.status) << c.method << " " << c.target;
    EXPECT_EQ(rec.Body(), c.body) << c.method << " " << c.target;
    // Error answers must have both headers too, not just served files.
    EXPECT_EQ(rec.Header().Get("X-Content-Type-Options"), "nosniff") << c.method << " " << c.target;
    EXPECT_EQ(rec.Header().Get("Content-Security-Policy"), "sandbox") << c.method << " " << c.target;
  }
}

TEST_F(MemoryStoreTest, StoredFilesAreServedInert) {
  struct Case {
    const char* content_type;
    const char* disposition;  // "" : shown inline
  };
  // The upper-case "VIDEO/mp4" shows that letter case is ignored, and "imagex/png" that the family
  // name must match up to its slash.
  const Case cases[] = {
      {"image/svg+xml", ""},  // inline, but the sandbox keeps its script from running
      {"image/png", ""},
      {"VIDEO/mp4", ""},
      {"audio/mpeg", ""},
      {"text/html", "attachment"},
      {"application/pdf", "attachment"},
      {"application/octet-stream", "attachment"},
      {"imagex/png", "attachment"},
  };
  for (const Case& c : cases) {
    // The same bytes go to the same path each time, so only the type can make the disposition
    // differ.
    ASSERT_TRUE(store.Upload(ctx, "media/u1/file", "<svg onload=alert(1)>", c.content_type));
    auto rec = Serve(store, http::testing::NewRequest("GET", "/storage/media/u1/file"));
    EXPECT_EQ(rec.Code(), 200) << c.content_type;
    EXPECT_EQ(rec.Header().Get("Content-Type"), c.content_type);
    EXPECT_EQ(rec.Header().Get("X-Content-Type-Options"), "nosniff") << c.content_type;
    EXPECT_EQ(rec.Header().Get("Content-Security-Policy"), "sandbox") << c.content_type;
    // A header that was not set reads as "", which is what the inline cases expect.
    EXPECT_EQ(rec.Header().Get("Content-Disposition"), c.disposition) << c.content_type;
  }
}

TEST_F(MemoryStoreTest, TheBudgetBoundsTheWholeStore) {
  // Of the 40 bytes, the two uploads of 16 below take 32 and leave 8.
  MemoryStore small({.base_url = std::string(kBase), .clock = clock.AsClock(), .max_put_bytes = 16, .max_total_bytes = 40});
  ASSERT_TRUE(small.Upload(ctx, "media/a", std::string(16, 'a'), "image/png"));
  PresignedUpload b = *small.UploadPresigned(ctx, "media/b", "image/png");
  EXPECT_EQ(Put(small, b.url, std::string(16, 'b'), "image/png").Code(), 200);
  EXPECT_EQ(small.total_bytes(), 32u);

  PresignedUpload c = *small.UploadPresigned(ctx, "media/c", "image/png");
  // Nine bytes are one too many for the 8 left. HTTP and Upload must both refuse them, and
  // Upload's error must still be recognizable as ErrStorageFull under its "storage: " prefix.
  auto full = Put(small, c.url, std::string(9, 'c'), "image/png");
  EXPECT_EQ(full.Code(), 507);
  EXPECT_EQ(full.Body(), "storage full\n");
  EXPECT_EQ(full.Header().Get("Content-Type"), "text/plain; charset=utf-8");
  Result<std::string> refused = small.Upload(ctx, "media/c", std::string(9, 'c'), "image/png");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errors::Is(refused.error(), ErrStorageFull));
  EXPECT_EQ(refused.error().message(), "storage: storage full");
  // A refused upload must not leave an empty or partial entry behind.
  EXPECT_FALSE(small.GetURL(ctx, "media/c"));

  // A replacement counts the bytes it replaces as free; a delete frees them.
  EXPECT_EQ(Put(small, b.url, std::string(16, 'B'), "image/png").Code(), 200);
  // Replacing 16 bytes with 16 kept the total at 32, so 8 more fill the budget exactly. The URL
  // refused before works now, as there is room for this smaller body.
  EXPECT_EQ(Put(small, c.url, std::string(8, 'c'), "image/png").Code(), 200);
  EXPECT_EQ(small.total_bytes(), 40u);
  ASSERT_FALSE(small.Delete(ctx, "media/a"));
  EXPECT_EQ(small.total_bytes(), 24u);
  // 24 bytes are held after the delete, so 16 more reach the budget of 40 again and still fit.
  EXPECT_TRUE(small.Upload(ctx, "media/d", std::string(16, 'd'), "image/png"));
}

TEST(MemoryStoreSettingsTest, BaseURLDefaultsAndLosesTrailingSlashes) {
  // An empty setting selects the default address; the next case has two slashes at the end, and
  // both must go.
  EXPECT_EQ(MemoryBaseURL(""), "http://localhost:8001/storage");
  EXPECT_EQ(MemoryBaseURL("https://files.example.com/storage//"), "https://files.example.com/storage");
}

}  // namespace
}  // namespace korvane::storage
