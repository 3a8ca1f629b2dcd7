#include "pkg/storage/gcs_store.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <map>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/config/testing/scoped_env.h"
#include "pkg/httpclient/base64.h"
#include "pkg/httpclient/testing/fake_server.h"
#include "pkg/storage/errors.h"
#include "test/support/fake_clock.h"

namespace korvane::storage {
namespace {

using httpclient::testing::FakeServer;
using httpclient::testing::RecordedRequest;
using httpclient::testing::Reply;
using httpclient::testing::Responder;
using std::chrono::minutes;
using std::chrono::seconds;
using testsupport::FakeClock;

const Context ctx;

std::string Base64URLDecode(std::string text) {
  for (char& c : text) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (text.size() % 4 != 0) text.push_back('=');
  return httpclient::Base64Decode(text).value_or("");
}

std::string QueryParam(const std::string& query, const std::string& name) {
  size_t pos = ("&" + query).find("&" + name + "=");
  if (pos == std::string::npos) return "";
  std::string value = query.substr(pos + name.size() + 1);
  return value.substr(0, value.find('&'));
}

// A fresh RSA key, so the test can check the token assertion's signature.
struct TestKey {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_RSA_gen(2048), &EVP_PKEY_free};

  std::string PEM() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
  }

  bool Verifies(std::string_view data, std::string_view signature) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    return EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
           EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  }
};

const TestKey& SharedKey() {
  static const TestKey key;
  return key;
}

std::string ServiceAccountJSON() {
  return nlohmann::json{{"type", "service_account"},
                        {"client_email", "uploader@proj.iam.gserviceaccount.com"},
                        {"private_key_id", "kid-1"},
                        {"private_key", SharedKey().PEM()},
                        {"token_uri", "https://oauth2.googleapis.com/token"}}
      .dump();
}

// Speaks the parts of the token endpoint and the JSON API the store uses,
// checking what a real service would refuse: a missing bearer token, a bad
// assertion, a malformed upload.
class FakeGCS {
 public:
  explicit FakeGCS(FakeServer& server) {
    server.Handle("/token", [this](const RecordedRequest& r, Responder& w) { Token(r, w); });
    server.SetFallback([this](const RecordedRequest& r, Responder& w) { API(r, w); });
  }

  void Put(const std::string& name, const std::string& data, const std::string& type) {
    std::lock_guard lock(mu_);
    objects_[name] = {data, type};
  }
  std::map<std::string, std::pair<std::string, std::string>> objects() {
    std::lock_guard lock(mu_);
    return objects_;
  }
  int tokens_issued() {
    std::lock_guard lock(mu_);
    return tokens_issued_;
  }
  nlohmann::json last_claims() {
    std::lock_guard lock(mu_);
    return last_claims_;
  }
  int64_t token_lifetime = 3600;

 private:
  static void JSON(Responder& w, int status, const nlohmann::json& body) {
    w.Send(Reply{.status = status, .body = body.dump(), .headers = {}, .delay = {}});
  }
  static void Error(Responder& w, int status, const std::string& message) {
    JSON(w, status, {{"error", {{"code", status}, {"message", message}}}});
  }

  void Token(const RecordedRequest& r, Responder& w) {
    std::string assertion = QueryParam(r.body, "assertion");
    size_t dot1 = assertion.find('.');
    size_t dot2 = assertion.rfind('.');
    bool well_formed = r.method == "POST" && r.Header("Content-Type") == "application/x-www-form-urlencoded" &&
                       QueryParam(r.body, "grant_type") == "urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer" &&
                       dot1 != std::string::npos && dot1 != dot2;
    if (!well_formed ||
        !SharedKey().Verifies(assertion.substr(0, dot2), Base64URLDecode(assertion.substr(dot2 + 1)))) {
      JSON(w, 400, {{"error", "invalid_grant"}, {"error_description", "Invalid JWT Signature."}});
      return;
    }
    std::lock_guard lock(mu_);
    last_claims_ = nlohmann::json::parse(Base64URLDecode(assertion.substr(dot1 + 1, dot2 - dot1 - 1)));
    ++tokens_issued_;
    JSON(w, 200, {{"access_token", "tok-" + std::to_string(tokens_issued_)},
                  {"expires_in", token_lifetime},
                  {"token_type", "Bearer"}});
  }

  void API(const RecordedRequest& r, Responder& w) {
    if (!r.Header("Authorization").starts_with("Bearer tok-")) return Error(w, 401, "Invalid Credentials");
    const std::string objects = "/storage/v1/b/bkt/o";
    std::lock_guard lock(mu_);
    if (r.method == "POST" && r.path == "/upload" + objects) {
      if (QueryParam(r.query, "uploadType") != "media") return Error(w, 400, "bad upload type");
      std::string name = Unescape(QueryParam(r.query, "name"));
      objects_[name] = {r.body, r.Header("Content-Type")};
      return JSON(w, 200, {{"name", name}, {"bucket", "bkt"}, {"size", std::to_string(r.body.size())}});
    }
    if (r.method == "DELETE" && r.path.starts_with(objects + "/")) {
      std::string name = Unescape(r.path.substr(objects.size() + 1));
      if (objects_.erase(name) == 0) return Error(w, 404, "No such object: bkt/" + name);
      return w.Send(Reply{.status = 204, .body = "", .headers = {}, .delay = {}});
    }
    if (r.method == "GET" && r.path.starts_with(objects + "/")) {
      std::string name = Unescape(r.path.substr(objects.size() + 1));
      auto it = objects_.find(name);
      if (it == objects_.end()) return Error(w, 404, "No such object: bkt/" + name);
      return JSON(w, 200, {{"name", name}, {"contentType", it->second.second}, {"size", std::to_string(it->second.first.size())}});
    }
    if (r.method == "GET" && r.path == objects) {
      // Pages of two, in name order, like the service with maxResults=2.
      std::string prefix = Unescape(QueryParam(r.query, "prefix"));
      std::string token = Unescape(QueryParam(r.query, "pageToken"));
      nlohmann::json items = nlohmann::json::array();
      std::string next;
      for (auto it = objects_.lower_bound(std::max(prefix, token)); it != objects_.end(); ++it) {
        if (!it->first.starts_with(prefix)) break;
        if (items.size() == 2) {
          next = it->first;
          break;
        }
        items.push_back({{"name", it->first},
                         {"contentType", it->second.second},
                         {"size", std::to_string(it->second.first.size())},
                         {"timeCreated", "2024-05-01T10:20:30.250Z"}});
      }
      nlohmann::json page = {{"kind", "storage#objects"}, {"items", items}};
      if (!next.empty()) page["nextPageToken"] = next;
      return JSON(w, 200, page);
    }
    Error(w, 404, "Not Found");
  }

  static std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size()) {
        out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(text[i]);
      }
    }
    return out;
  }

  std::mutex mu_;
  std::map<std::string, std::pair<std::string, std::string>> objects_;
  int tokens_issued_ = 0;
  nlohmann::json last_claims_;
};

class GCSStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<GCSStore> NewStore(std::string_view credentials) {
    GCSOptions options{.endpoint = server.url() + "/", .auth = {}, .call_timeout = seconds(10),
                       .upload_timeout = seconds(10)};
    options.auth.clock = clock.AsClock();
    options.auth.metadata_url = server.url();
    options.auth.iam_url = server.url();
    Result<std::shared_ptr<GCSStore>> store = NewGCSStore(ctx, "bkt", credentials, logging::Logger(), options);
    EXPECT_TRUE(store) << store.error().message();
    return store ? *store : nullptr;
  }

  FakeClock clock;
  FakeServer server;
  FakeGCS gcs{server};
};

TEST_F(GCSStoreTest, UploadListDeleteWithServiceAccountKey) {
  auto store = NewStore(ServiceAccountJSON());

  Result<std::string> url = store->Upload(ctx, "media/u1/a b.png", "PNGDATA", "image/png");
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_TRUE(url->starts_with(server.url() + "/bkt/media/u1/a%20b.png?X-Goog-Algorithm=GOOG4-RSA-SHA256&"))
      << *url;
  EXPECT_NE(url->find("X-Goog-Expires=3600&"), std::string::npos);
  EXPECT_NE(url->find("X-Goog-Credential=uploader%40proj.iam.gserviceaccount.com%2F20231114%2F"), std::string::npos);
  EXPECT_EQ(gcs.objects()["media/u1/a b.png"], std::make_pair(std::string("PNGDATA"), std::string("image/png")));

  nlohmann::json claims = gcs.last_claims();
  EXPECT_EQ(claims["iss"], "uploader@proj.iam.gserviceaccount.com");
  EXPECT_EQ(claims["aud"], "https://oauth2.googleapis.com/token");
  EXPECT_EQ(claims["scope"], "https://www.googleapis.com/auth/devstorage.read_write");
  EXPECT_EQ(claims["iat"], 1'700'000'000);
  EXPECT_EQ(claims["exp"], 1'700'003'600);

  for (const char* name : {"media/u1/b.png", "media/u1/c.png", "media/u1/d.png", "media/u2/x.png"}) {
    gcs.Put(name, "1234", "image/webp");
  }
  auto listed = store->List(ctx, "media/u1/");
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 4u);
  EXPECT_EQ((*listed)[0].path, "media/u1/a b.png");
  EXPECT_EQ((*listed)[3].path, "media/u1/d.png");
  EXPECT_EQ((*listed)[3].size, 4);
  EXPECT_EQ((*listed)[3].content_type, "image/webp");
  EXPECT_EQ((*listed)[3].created_at, Time(seconds(1'714'558'830)) + std::chrono::milliseconds(250));
  EXPECT_TRUE((*listed)[3].url.starts_with(server.url() + "/bkt/media/u1/d.png?"));
  EXPECT_EQ(server.request_count("/storage/v1/b/bkt/o"), 2u);  // two pages

  EXPECT_FALSE(store->Delete(ctx, "media/u1/a b.png"));
  Error missing = store->Delete(ctx, "media/u1/a b.png");
  EXPECT_EQ(missing.message(), "storage: delete failed: HTTP 404: No such object: bkt/media/u1/a b.png");
  EXPECT_TRUE(errors::Is(missing, ErrObjectNotExist));

  EXPECT_EQ(gcs.tokens_issued(), 1);  // cached across calls
  for (const RecordedRequest& r : server.requests()) {
    if (r.path == "/token") continue;
    EXPECT_EQ(r.Header("Authorization"), "Bearer tok-1") << r.target;
  }
}

TEST_F(GCSStoreTest, StatReadsTheStoredObjectAndRefusesOverlongNames) {
  auto store = NewStore(ServiceAccountJSON());
  gcs.Put("media/u1/a b.png", std::string(1234, 'p'), "image/png");
  Result<ObjectInfo> info = store->Stat(ctx, "media/u1/a b.png");
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->content_type, "image/png");
  EXPECT_EQ(info->size, 1234);
  Result<ObjectInfo> missing = store->Stat(ctx, "media/u1/none.png");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(errors::Is(missing.error(), ErrObjectNotExist));

  EXPECT_TRUE(store->UploadPresigned(ctx, std::string(1024, 'a'), "image/png"));
  Result<PresignedUpload> long_name = store->UploadPresigned(ctx, std::string(1025, 'a'), "image/png");
  ASSERT_FALSE(long_name);
  EXPECT_TRUE(errors::Is(long_name.error(), ErrInvalidObjectPath));
}

TEST_F(GCSStoreTest, TokenIsRenewedShortlyBeforeItExpires) {
  auto store = NewStore(ServiceAccountJSON());
  ASSERT_TRUE(store->List(ctx, ""));
  clock.now += seconds(3600) - kTokenRefreshMargin - seconds(1);
  ASSERT_TRUE(store->List(ctx, ""));
  EXPECT_EQ(gcs.tokens_issued(), 1);
  clock.now += seconds(2);
  ASSERT_TRUE(store->List(ctx, ""));
  EXPECT_EQ(gcs.tokens_issued(), 2);
  EXPECT_EQ(server.requests().back().Header("Authorization"), "Bearer tok-2");
}

TEST_F(GCSStoreTest, PresignedUploadBindsTheContentType) {
  auto store = NewStore(ServiceAccountJSON());
  Result<PresignedUpload> upload = store->UploadPresigned(ctx, "media/u1/id/a.png", "image/png");
  ASSERT_TRUE(upload) << upload.error().message();
  EXPECT_EQ(upload->method, "PUT");
  EXPECT_EQ(upload->headers, (std::map<std::string, std::string>{{"Content-Type", "image/png"}}));
  EXPECT_EQ(upload->expires, clock.now + minutes(15));
  EXPECT_TRUE(upload->url.starts_with(server.url() + "/bkt/media/u1/id/a.png?")) << upload->url;
  EXPECT_NE(upload->url.find("&X-Goog-Expires=900&X-Goog-SignedHeaders=content-type%3Bhost&"), std::string::npos)
      << upload->url;
  EXPECT_EQ(server.request_count(), 0u);  // signing with a key needs no call
}

TEST_F(GCSStoreTest, ServiceFailuresAreWrapped) {
  auto store = NewStore(ServiceAccountJSON());
  server.Script("/upload/storage/v1/b/bkt/o", {{.status = 403, .body = R"({"error":{"code":403,"message":"denied"}})"}});
  server.Script("/storage/v1/b/bkt/o", {{.status = 503, .body = "unavailable"}});
  Result<std::string> upload = store->Upload(ctx, "a", "x", "image/png");
  ASSERT_FALSE(upload);
  EXPECT_EQ(upload.error().message(), "storage: write failed: HTTP 403: denied");
  Result<std::vector<MediaObject>> list = store->List(ctx, "");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "storage: list failed: HTTP 503");
}

TEST_F(GCSStoreTest, RefusedAssertionFailsTheCall) {
  TestKey other_key;
  std::string json = nlohmann::json{{"type", "service_account"},
                                    {"client_email", "x@proj.iam.gserviceaccount.com"},
                                    {"private_key", other_key.PEM()}}
                         .dump();
  auto store = NewStore(json);
  Error err = store->Delete(ctx, "a");
  EXPECT_EQ(err.message(), "storage: delete failed: token exchange: HTTP 400: invalid_grant: Invalid JWT Signature.");
}

TEST_F(GCSStoreTest, DefaultCredentialsUseMetadataServerAndSignBlob) {
  config::testing::ScopedEnv env({{"GOOGLE_APPLICATION_CREDENTIALS", std::nullopt}});
  const std::string account = "/computeMetadata/v1/instance/service-accounts/default/";
  auto needs_flavor = [](const RecordedRequest& r, Responder& w, std::string body) {
    if (r.Header("Metadata-Flavor") != "Google") return w.Send(403, "missing Metadata-Flavor");
    w.Send(Reply{.status = 200, .body = std::move(body), .headers = {{"Content-Type", "text/plain"}}, .delay = {}});
  };
  server.Handle(account + "email", [&](const RecordedRequest& r, Responder& w) {
    needs_flavor(r, w, "vm@proj.iam.gserviceaccount.com\n");
  });
  server.Handle(account + "token", [&](const RecordedRequest& r, Responder& w) {
    needs_flavor(r, w, R"({"access_token":"meta-tok","expires_in":3599,"token_type":"Bearer"})");
  });
  std::string signed_payload;
  server.Handle("/v1/projects/-/serviceAccounts/vm%40proj.iam.gserviceaccount.com:signBlob",
                [&](const RecordedRequest& r, Responder& w) {
                  if (r.Header("Authorization") != "Bearer meta-tok") return w.Send(401, "{}");
                  signed_payload = *httpclient::Base64Decode(nlohmann::json::parse(r.body)["payload"].get<std::string>());
                  w.Send(200, nlohmann::json{{"keyId", "k"}, {"signedBlob", httpclient::Base64Encode("sig")}}.dump());
                });

  auto store = NewStore("");
  Result<std::string> first = store->GetURL(ctx, "media/u1/a.png");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(first->ends_with("&X-Goog-Signature=736967")) << *first;
  EXPECT_NE(first->find("X-Goog-Credential=vm%40proj.iam.gserviceaccount.com%2F"), std::string::npos);
  EXPECT_TRUE(signed_payload.starts_with("GOOG4-RSA-SHA256\n20231114T221320Z\n20231114/auto/storage/goog4_request\n"))
      << signed_payload;
  ASSERT_TRUE(store->GetURL(ctx, "media/u1/b.png"));
  EXPECT_EQ(server.request_count(account + "email"), 1u);
  EXPECT_EQ(server.request_count(account + "token"), 1u);
}

TEST(NewGCSStoreTest, RefusesUnusableCredentials) {
  struct Case {
    const char* name;
    std::string json;
    const char* message;
  };
  const Case cases[] = {
      {"not JSON", "{oops", "storage: failed to create GCS client: credentials are not valid JSON"},
      {"unknown type", R"({"type":"external_account"})",
       "storage: failed to create GCS client: unsupported credentials type \"external_account\""},
      {"no key", R"({"type":"service_account","client_email":"a@b"})",
       "storage: failed to create GCS client: service account key has no private_key"},
      {"broken key", R"({"type":"service_account","client_email":"a@b","private_key":"-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"})",
       "storage: failed to create GCS client: private key is not a readable PEM key"},
  };
  for (const Case& c : cases) {
    Result<std::shared_ptr<GCSStore>> store = NewGCSStore(ctx, "bkt", c.json, logging::Logger());
    ASSERT_FALSE(store) << c.name;
    EXPECT_EQ(store.error().message(), c.message) << c.name;
  }
  config::testing::ScopedEnv env({{"GOOGLE_APPLICATION_CREDENTIALS", "/nonexistent/key.json"}});
  Result<std::shared_ptr<GCSStore>> store = NewGCSStore(ctx, "bkt", "", logging::Logger());
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message(),
            "storage: failed to create GCS client: cannot open credentials file \"/nonexistent/key.json\"");
}

}  // namespace
}  // namespace korvane::storage
