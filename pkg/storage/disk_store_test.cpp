/*
 * Runs a disk store in a temporary folder, through its methods and through HTTP requests given
 * straight to ServeHTTP, so no socket is opened. The fixture holds the folder, a clock the tests
 * move by hand, and a store with a 16-byte upload bound. Tests that care about leftovers list the
 * files in the store's folders afterwards. The first test needs no store and checks the path rules
 * alone.
 */
#include "pkg/storage/disk_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pkg/http/testing/recorder.h"
#include "pkg/storage/errors.h"
#include "pkg/storage/object_path.h"
#include "test/support/temp_dir.h"

namespace korvane::storage {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr std::string_view kBase = "http://localhost:8001/storage";
const Context ctx;

std::string TargetOf(std::string_view url) { return "/storage" + std::string(url.substr(kBase.size())); }

http::testing::ResponseRecorder Serve(DiskStore& store, http::Request req) {
  http::testing::ResponseRecorder rec;
  store.ServeHTTP(rec, req);
  return rec;
}

http::testing::ResponseRecorder Put(DiskStore& store, std::string_view url, std::string body,
                               std::string_view content_type) {
  http::Request req = http::testing::NewRequest("PUT", TargetOf(url), std::move(body));
  // An empty content type sends no header at all, which is not the same as an empty header.
  if (!content_type.empty()) req.headers.Set("Content-Type", content_type);
  return Serve(store, std::move(req));
}

std::vector<std::string> FilesUnder(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) out.push_back(entry.path().lexically_relative(dir).generic_string());
  }
  // Sorted because directory iteration has no defined order and callers compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

// Gives each test its own folder and store. The store comes last among the members because
// OpenStore uses root and a clock that reads now.
class DiskStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<DiskStore> OpenStore() {
    // The clock captures this and reads now on each call, so a test that advances now moves the
    // store's time too. OpenStore can be called again for a second store on the same folder.
    Result<std::shared_ptr<DiskStore>> opened = DiskStore::Open(
        {.dir = root.path() + "/store", .base_url = std::string(kBase), .clock = [this] { return now; }, .max_put_bytes = 16});
    // EXPECT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(opened) << opened.error().message();
    return *opened;
  }

  testsupport::TempDir root{"disk-store-"};
  Time now = Time(seconds(1'700'000'000));
  std::shared_ptr<DiskStore> store = OpenStore();
};

TEST(ObjectPathTest, OnlyPathsThatStayBelowTheFolder) {
  // Dots are refused only as whole segments, so "..x" and ".hidden" are ordinary names. "a/b%2F.."
  // is taken literally: its last segment is "b%2F..", since no decoding happens at this level.
  for (std::string_view path : std::initializer_list<std::string_view>{"a", "media/u1/id/a b.png", "media/u1/..x/.hidden", "a/b%2F..", "ü/ñ"}) {
    EXPECT_TRUE(IsSafeObjectPath(path)) << path;
  }
  // The explicit length 3 keeps the zero byte in the path; without it the view would end after
  // "a".
  for (std::string_view path : std::initializer_list<std::string_view>{"", "/etc/passwd", "..", "../x", "a/../../x", "a/..", "./a", "a/./b", "a//b", "a/",
                                std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(IsSafeObjectPath(path)) << path;
  }
  // The length bound is inclusive: the maximum passes and one byte more fails.
  EXPECT_TRUE(IsSafeObjectPath(std::string(kMaxObjectPathBytes, 'a')));
  EXPECT_FALSE(IsSafeObjectPath(std::string(kMaxObjectPathBytes + 1, 'a')));
}

TEST_F(DiskStoreTest, UploadListGetURLAndDelete) {
  Result<std::string> missing = store->GetURL(ctx, "media/u1/a.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "storage: object not found: media/u1/a.png");
  EXPECT_TRUE(errors::Is(missing.error(), ErrObjectNotExist));

  EXPECT_EQ(*store->Upload(ctx, "media/u1/a.png", "first", "image/png"), "http://localhost:8001/storage/media/u1/a.png");
  // An empty object is still an object: it is listed with size 0.
  ASSERT_TRUE(store->Upload(ctx, "media/u2/b.txt", "", "text/plain"));
  now += seconds(5);
  // A second upload replaces bytes, type and time together.
  ASSERT_TRUE(store->Upload(ctx, "media/u1/a.png", "second!", "image/webp"));

  std::vector<MediaObject> all = *store->List(ctx, "");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].path, "media/u1/a.png");
  EXPECT_EQ(all[0].content_type, "image/webp");
  EXPECT_EQ(all[0].size, 7);
  // The time is that of the second upload, five seconds after the first.
  EXPECT_EQ(all[0].created_at, now);
  EXPECT_EQ(all[1].size, 0);
  ASSERT_EQ(store->List(ctx, "media/u2/")->size(), 1u);

  http::testing::ResponseRecorder got = Serve(*store, http::testing::NewRequest("GET", "/storage/media/u1/a.png"));
  EXPECT_EQ(got.Code(), 200);
  EXPECT_EQ(got.Body(), "second!");
  EXPECT_EQ(got.Header().Get("Content-Type"), "image/webp");
  EXPECT_EQ(got.Header().Get("Content-Length"), "7");
  EXPECT_EQ(got.Header().Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(got.Header().Get("Content-Disposition"), "");
  // The plain text file is sent as an attachment, while the webp image above has no
  // Content-Disposition.
  EXPECT_EQ(Serve(*store, http::testing::NewRequest("GET", "/storage/media/u2/b.txt")).Header().Get("Content-Disposition"),
            "attachment");

  // An Error tests true when it holds a failure, so EXPECT_FALSE means the delete succeeded.
  EXPECT_FALSE(store->Delete(ctx, "media/u1/a.png"));
  EXPECT_FALSE(store->Delete(ctx, "media/u1/a.png"));  // already gone: no error
  EXPECT_EQ(Serve(*store, http::testing::NewRequest("GET", "/storage/media/u1/a.png")).Code(), 404);
  // Nothing is left in the scratch folder by the writes.
  EXPECT_EQ(FilesUnder(root.path() + "/store/scratch"), std::vector<std::string>{});
}

TEST_F(DiskStoreTest, PathsThatWouldLeaveTheFolderAreRefusedEverywhere) {
  // A real file outside the store, so that an escape would have something to read or overwrite.
  std::ofstream(root.path() + "/secret") << "outside";
  // Seen from the objects folder, "../../secret" would reach the file made above and
  // "../upload.key" the signing key.
  for (std::string_view path : {"../secret", "../../secret", "a/../../secret", "/tmp/secret", "../upload.key"}) {
    SCOPED_TRACE(path);
    Result<std::string> uploaded = store->Upload(ctx, path, "x", "text/plain");
    ASSERT_FALSE(uploaded);
    EXPECT_TRUE(errors::Is(uploaded.error(), ErrInvalidObjectPath));
    EXPECT_TRUE(errors::Is(store->GetURL(ctx, path).error(), ErrInvalidObjectPath));
    EXPECT_TRUE(errors::Is(store->Delete(ctx, path), ErrInvalidObjectPath));
    EXPECT_FALSE(store->UploadPresigned(ctx, path, "text/plain"));
  }
  // Request paths are percent-decoded before they reach the store; every
  // spelling of ".." is refused before a file is opened.
  for (std::string_view target : {"/storage/../secret", "/storage/a/%2e%2e/%2E%2E/secret", "/storage/..%2fsecret",
                                  "/storage/%2e%2e/upload.key", "/storage//etc/passwd"}) {
    SCOPED_TRACE(target);
    // The PUT carries no signature, yet the answer is 400 and not 403: the path is judged before
    // the signature.
    for (std::string_view method : {"GET", "PUT"}) {
      http::testing::ResponseRecorder rec = Serve(*store, http::testing::NewRequest(method, target, "x"));
      EXPECT_EQ(rec.Code(), 400);
      EXPECT_EQ(rec.Body(), "invalid path\n");
    }
  }
  std::ifstream secret(root.path() + "/secret");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(secret), {}), "outside");
  EXPECT_EQ(FilesUnder(root.path() + "/store/objects"), std::vector<std::string>{});
}

// One signed URL is tried with a changed type, path and size, then used properly, then used too
// late.
TEST_F(DiskStoreTest, SignedUploadsAreCheckedAsInTheMemoryStore) {
  PresignedUpload upload = *store->UploadPresigned(ctx, "media/u1/id/v.mp4", "video/mp4");
  EXPECT_EQ(upload.method, "PUT");
  EXPECT_EQ(upload.expires, now + kPresignedUploadTTL);

  struct Case {
    std::string name;
    std::string url;
    std::string body;
    std::string content_type;
    int status;
    std::string answer;
  };
  const std::string unsigned_url = std::string(kBase) + "/media/u1/id/v.mp4";
  const Case cases[] = {
      {"no signature", unsigned_url, "x", "video/mp4", 403, "upload signature required\n"},
      {"other content type", upload.url, "x", "text/html", 403, "invalid upload signature\n"},
      {"other path", std::string(kBase) + "/media/u1/id/w.mp4" + upload.url.substr(upload.url.find('?')), "x",
       "video/mp4", 403, "invalid upload signature\n"},
      {"one byte past the bound", upload.url, std::string(17, 'v'), "video/mp4", 413, "file too large (max 100MB)\n"},
      {"exactly the bound", upload.url, std::string(16, 'v'), "video/mp4", 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::testing::ResponseRecorder rec = Put(*store, c.url, c.body, c.content_type);
    EXPECT_EQ(rec.Code(), c.status);
    EXPECT_EQ(rec.Body(), c.answer);
  }
  // Only v.mp4 is there; had the changed path been accepted, w.mp4 would make two.
  EXPECT_EQ(store->List(ctx, "")->size(), 1u);

  // The same URL and type that were accepted before now fail on time alone.
  now += kPresignedUploadTTL + seconds(1);
  EXPECT_EQ(Put(*store, upload.url, "late", "video/mp4").Body(), "upload URL expired\n");
}

TEST_F(DiskStoreTest, ProcessesSharingTheFolderShareObjectsAndUploadURLs) {
  // A second store on the same folder plays another instance on the machine.
  std::shared_ptr<DiskStore> other = OpenStore();
  // The first store made the key when the folder was new and the second read it, so a URL signed
  // by one is accepted by the other. The object is then visible to the first store without
  // reopening.
  PresignedUpload upload = *store->UploadPresigned(ctx, "media/u1/a.png", "image/png");
  EXPECT_EQ(Put(*other, upload.url, "png", "image/png").Code(), 200);
  EXPECT_EQ(*store->GetURL(ctx, "media/u1/a.png"), "http://localhost:8001/storage/media/u1/a.png");
  EXPECT_EQ(Serve(*store, http::testing::NewRequest("GET", "/storage/media/u1/a.png")).Body(), "png");
}

// Provokes a failure in the file system rather than in the path checks: the path is well formed,
// but its parent is a file.
TEST_F(DiskStoreTest, AFailedWriteLeavesNeitherObjectNorTemporaryFile) {
  ASSERT_TRUE(store->Upload(ctx, "media/file", "x", "text/plain"));
  // "media/file" is a file, so nothing can be stored below it.
  Result<std::string> failed = store->Upload(ctx, "media/file/child", "y", "text/plain");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("storage: write failed: ")) << failed.error().message();
  EXPECT_EQ(FilesUnder(root.path() + "/store/scratch"), std::vector<std::string>{});
  // The earlier object survives the failed write, and nothing was added beside it.
  EXPECT_EQ(FilesUnder(root.path() + "/store/objects"), std::vector<std::string>{"media/file"});
  // A content type cannot smuggle a second head line.
  EXPECT_FALSE(store->Upload(ctx, "media/b", "x", "text/plain\nkorvane-object text/html"));
}

}  // namespace
}  // namespace korvane::storage
