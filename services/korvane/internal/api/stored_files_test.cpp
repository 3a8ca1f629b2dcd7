// Uploads end to end through the real server, with the memory and the disk
// store serving "/storage/": a completed upload is recorded as the store
// holds it; the disk store refuses names it cannot hold and never follows a
// symbolic link inside its folder; an upload that turns out too large while
// it is read gets the upload route's own 413.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/storage/disk_store.h"
#include "services/korvane/internal/api/route_table_fixture.h"
#include "test/support/temp_dir.h"

namespace korvane::api {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace api::testing;

constexpr std::string_view kBase = "http://store.test/storage";

// The request target of a URL the store handed out.
std::string TargetOf(std::string_view url) { return "/storage" + std::string(url.substr(kBase.size())); }

// Each test picks a store, starts a server over it with Start and then plays the client: Init asks
// for an upload URL, Raw sends the bytes to it, and the completion call is made through the server
// helper. The store must be hooked into the server in three places, which is what Start does.
class StoredFilesTest : public RouteTableTest {
 protected:
  // A server whose files go to `store`, served under "/storage/".
  template <class Store>
  std::unique_ptr<TestServer> Start(std::shared_ptr<Store> store) {
    Dependencies deps = InMemoryDependencies(service_, hub_);
    deps.store = store;
    // The lambdas hold the shared pointer by value, so the store stays alive as long as the
    // server's handlers do, even when the test passed a temporary.
    deps.serve_storage = [store](http::ResponseWriter& w, http::Request& r) { store->ServeHTTP(w, r); };
    deps.storage_reads_body = [store](const http::Request& r) { return store->ReadsBody(r); };
    return std::make_unique<TestServer>(deps);
  }

  std::shared_ptr<storage::DiskStore> Disk() {
    auto store = storage::DiskStore::Open({.dir = dir.path(), .base_url = std::string(kBase)});
    EXPECT_TRUE(store) << store.error().message();
    return *store;
  }

  // upload/init's answer for a PNG named `filename`.
  static Reply Init(const TestServer& server, const std::string& token, const std::string& filename) {
    return server.Call("POST", "/media/upload/init", json{{"filename", filename}, {"contentType", "image/png"}}.dump(),
                       token);
  }

  // Sends no token, unlike Init: the PUT goes to the upload URL as it was handed out. A failed
  // exchange marks the test failed and yields a default response, so the caller's own checks still
  // run.
  static http::testing::Response Raw(const TestServer& server, std::string_view method, const std::string& target,
                                     std::string body = "", std::string_view content_type = "") {
    http::Headers headers;
    if (!content_type.empty()) headers.Set("Content-Type", content_type);
    http::testing::Client client(server.Port());
    auto response = client.Do(method, target, headers, body);
    EXPECT_TRUE(response) << response.error().message();
    return response ? *response : http::testing::Response{};
  }

  testsupport::TempDir dir{"stored-files-"};
};

TEST_F(StoredFilesTest, CompletionRecordsWhatTheStoreHolds) {
  // Eight signature bytes and 1234 of filler, 1242 in all; the record's size must match this and
  // not the claimed one.
  const std::string png = "\x89PNG\r\n\x1a\n" + std::string(1234, 'p');
  for (const std::string store : {"memory", "disk"}) {
    SCOPED_TRACE(store);
    auto server = store == "memory" ? Start(std::make_shared<storage::MemoryStore>(
                                          storage::MemoryStoreOptions{.base_url = std::string(kBase)}))
                                    : Start(Disk());
    // The store's name is part of the address because both rounds build their server over the
    // fixture's one service_, and the second must not register the first one's account again.
    const std::string token = server->Register("complete-" + store + "@example.com");
    const std::string user_id = server->Call("GET", "/auth/me", "", token).body["data"]["id"];

    Reply init = Init(*server, token, "fox.png");
    ASSERT_EQ(init.status, 200) << init.text;
    const std::string path = init.body["data"]["objectPath"];
    EXPECT_EQ(Raw(*server, "PUT", TargetOf(init.body["data"]["uploadURL"].get<std::string>()), png, "image/png").status,
              200);

    struct Case {
      std::string name;
      std::string path;
      int status;
      std::string message;
    };
    Reply unsent = Init(*server, token, "never-sent.png");
    // The first row is the path just filled by the PUT and the second was initialised but never
    // sent, which separates a valid path from a stored file. The dot-dot row climbs two levels,
    // out of "media/" and the user's folder, and must be refused for its form.
    const std::vector<Case> cases = {
        {"uploaded, whatever the body claims", path, 200, ""},
        {"nothing uploaded", unsent.body["data"]["objectPath"], 400, "no file was uploaded to this path"},
        {"dot-dot", "media/" + user_id + "/../../upload.key", 400, "invalid object path"},
        {"empty segment", "media/" + user_id + "//x.png", 400, "invalid object path"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The claimed type and size are wrong on purpose in all rows; a record that shows image/png
      // and 1242 can't have taken them from this body.
      Reply done = server->Call("POST", "/media/upload/complete",
                                json{{"objectPath", c.path}, {"contentType", "text/html"}, {"size", -5}}.dump(), token);
      ASSERT_EQ(done.status, c.status) << done.text;
      if (c.status != 200) {
        EXPECT_EQ(ErrorMessage(done), c.message);
        continue;
      }
      Reply record = server->Call("GET", "/media/" + done.body["data"]["id"].get<std::string>(), "", token);
      EXPECT_EQ(record.body["data"]["contentType"], "image/png");
      EXPECT_EQ(record.body["data"]["size"], png.size());
    }
  }
}

TEST_F(StoredFilesTest, TheDiskStoreRefusesNamesItCannotHold) {
  auto server = Start(Disk());
  const std::string token = server->Register("names@example.com");
  // Builds names whose byte count is three times their character count, so that a limit on bytes
  // can be told from a limit on characters.
  auto euros = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "\xe2\x82\xac";  // three bytes each
    return text;
  };
  struct Case {
    std::string name;
    std::string filename;
    int status;
    std::string message;
  };
  // Two limits meet here. 251 + 4 and 85 * 3 both give 255 bytes and pass; 86 * 3 = 258 bytes is
  // short in characters but too long for the store; 252 + 4 = 256 characters fails the request's
  // validation first, hence the other message.
  const std::vector<Case> cases = {
      {"255 bytes", std::string(251, 'n') + ".png", 200, ""},
      {"255 bytes in 85 characters", euros(85), 200, ""},
      {"258 bytes in 86 characters", euros(86), 400, "file name cannot be stored (too long)"},
      {"256 characters", std::string(252, 'n') + ".png", 400, "validation failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply init = Init(*server, token, c.filename);
    EXPECT_EQ(init.status, c.status) << init.text.substr(0, 300);
    if (c.status == 400) {
      EXPECT_EQ(ErrorMessage(init), c.message);
    }
  }

  // Reads of such names find nothing.
  for (const std::string& target : {"/storage/" + std::string(300, 'a'), "/storage/media/" + std::string(256, 'b') + "/x"}) {
    // One target has the overlong name as its last part (300 bytes), the other as a folder on the
    // way (256 bytes). Both must look like a missing object, not a server error.
    http::testing::Response read = Raw(*server, "GET", target);
    EXPECT_EQ(read.status, 404) << read.body;
  }
}

TEST_F(StoredFilesTest, TheDiskStoreNeverFollowsALinkInsideItsFolder) {
  testsupport::TempDir outside{"stored-files-outside-"};
  {
    // The inner block closes the stream, and so flushes the file, before any request can read it.
    std::ofstream secret(outside.path() + "/secret.txt");
    secret << "korvane-object text/plain\nsecret";
  }
  auto store = Disk();
  auto server = Start(store);
  const std::string objects = dir.path() + "/objects";
  // The parent folder has to exist before links can be placed in it. The links are made directly
  // on disk, behind the store's back.
  fs::create_directories(objects + "/media");
  // This link stands in the middle of a path and the next one at its end, so a check of the last
  // name alone would not be enough.
  fs::create_directory_symlink(outside.path(), objects + "/media/linked");
  fs::create_symlink(outside.path() + "/secret.txt", objects + "/media/secret.txt");

  for (const std::string target : {"/storage/media/linked/secret.txt", "/storage/media/secret.txt"}) {
    SCOPED_TRACE(target);
    http::testing::Response read = Raw(*server, "GET", target);
    EXPECT_EQ(read.status, 404) << read.body;
    EXPECT_EQ(read.body.find("secret\n"), std::string::npos);
  }

  // An upload whose folder is a link does not write through it.
  const std::string token = server->Register("links@example.com");
  const std::string user_id = server->Call("GET", "/auth/me", "", token).body["data"]["id"];
  // Planted before the upload, while the user's folder does not exist yet; once an upload had made
  // it, creating the link would throw.
  fs::create_directory_symlink(outside.path(), objects + "/media/" + user_id);
  Reply init = Init(*server, token, "fox.png");
  ASSERT_EQ(init.status, 200) << init.text;
  http::testing::Response put =
      Raw(*server, "PUT", TargetOf(init.body["data"]["uploadURL"].get<std::string>()), "png bytes", "image/png");
  EXPECT_EQ(put.status, 500);
  // The listing is recursive and compared whole, so a leftover temporary file or a new folder
  // outside would fail the test as well as the finished object.
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(outside.path())) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"secret.txt"});
  Reply done = server->Call("POST", "/media/upload/complete",
                            json{{"objectPath", init.body["data"]["objectPath"]}}.dump(), token);
  EXPECT_EQ(done.status, 400) << done.text;
}

TEST_F(StoredFilesTest, AChunkedUploadThatPassesTheLimitGetsTheUploadAnswer) {
  auto server = Start(Disk());
  const std::string token = server->Register("chunked@example.com");
  Reply init = Init(*server, token, "big.png");
  ASSERT_EQ(init.status, 200) << init.text;

  // Written by hand over a raw connection because chunked encoding announces no total length: the
  // server can find out that the body is too large only by reading it.
  auto conn = http::testing::Connection::Dial(server->Port());
  ASSERT_TRUE(conn) << conn.error().message();
  ASSERT_FALSE(conn->Send("PUT " + TargetOf(init.body["data"]["uploadURL"].get<std::string>()) +
                          " HTTP/1.1\r\nHost: x\r\nContent-Type: image/png\r\nTransfer-Encoding: chunked\r\n\r\n"));
  // 101 chunks of 1 MiB: the server stops reading once 100 MiB have passed.
  const std::string chunk = "100000\r\n" + std::string(1 << 20, 'x') + "\r\n";
  // The chunk size is hexadecimal, 100000 = 1,048,576 bytes, so 101 chunks carry 105,906,176 bytes
  // against a limit of 104,857,600. A failed send ends the loop without failing the test, since
  // the server may answer and hang up early.
  for (int i = 0; i < 101; ++i) {
    if (conn->Send(chunk)) break;
  }
  (void)conn->Send("0\r\n\r\n");  // the server may have closed already
  Result<http::testing::Response> answer = conn->ReadResponse();
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->status, 413);
  EXPECT_EQ(answer->body, "file too large (max 100MB)\n");
}

}  // namespace
}  // namespace korvane::api
