// An object store whose uploads fail for chosen paths, for the tests of what
// happens to a job when storing its result fails. Header-only; a test links
// the storage library.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/storage/memory_store.h"

namespace korvane::storage::testing {

// A memory store whose uploads fail for paths with one of the given endings.
class FlakyStore final : public Store {
 public:
  explicit FlakyStore(std::set<std::string> failing, std::string base_url = "http://store.test/storage")
      : inner{{.base_url = std::move(base_url)}}, failing_(std::move(failing)) {}
  Error Delete(const Context& ctx, std::string_view path) override { return inner.Delete(ctx, path); }
  Result<std::string> GetURL(const Context& ctx, std::string_view path) override { return inner.GetURL(ctx, path); }
  Result<ObjectInfo> Stat(const Context& ctx, std::string_view path) override {
    return inner.Stat(ctx, path);
  }
  Result<std::vector<MediaObject>> List(const Context& ctx, std::string_view prefix) override {
    return inner.List(ctx, prefix);
  }
  Result<std::string> Upload(const Context& ctx, std::string_view path, std::string data,
                             std::string_view content_type) override {
    for (const std::string& ending : failing_) {
      if (path.ends_with(ending)) return Fail(errors::New("bucket unavailable"));
    }
    return inner.Upload(ctx, path, std::move(data), content_type);
  }
  Result<PresignedUpload> UploadPresigned(const Context& ctx, std::string_view path,
                                                   std::string_view content_type) override {
    return inner.UploadPresigned(ctx, path, content_type);
  }

  MemoryStore inner;

 private:
  std::set<std::string> failing_;
};

}  // namespace korvane::storage::testing
