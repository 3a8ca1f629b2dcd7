// The application server shell with only the in-memory object store mounted
// under "/storage/", as the service mounts it in development mode, for the
// storage benchmark. Writes a presigned upload URL for each benchmark object
// (one per line, in argument order) to the file named first, then serves
// until SIGINT or SIGTERM.
//
//   storage_bench_server URL_FILE OBJECT_PATH...
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "pkg/app/app.h"
#include "pkg/config/layer.h"
#include "pkg/httprouter/router.h"
#include "pkg/storage/memory_store.h"
#include "pkg/storage/settings.h"

using namespace korvane;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: storage_bench_server URL_FILE OBJECT_PATH...\n", stderr);
    return 2;
  }
  app::BlockTerminationSignals();
  config::MustInit(config::Options{.app_name = "korvane", .default_port = 8001});
  app::App server("korvane", app::ReadSettings(config::DefaultLayer()));
  const char* base_url = std::getenv("STORAGE_BASE_URL");
  auto store = std::make_shared<storage::MemoryStore>(
      storage::MemoryStoreOptions{.base_url = storage::MemoryBaseURL(base_url != nullptr ? base_url : "")});
  server.router().HandleAll("/storage/*",
                            [store](http::ResponseWriter& w, http::Request& r) { store->ServeHTTP(w, r); });
  server.SetBodyLimit("/storage/", storage::kMaxPutBytes);

  std::ofstream urls(argv[1]);
  for (int i = 2; i < argc; ++i) {
    urls << store->UploadPresigned(Context(), argv[i], "application/octet-stream")->url << "\n";
  }
  urls.close();
  return server.Run() ? 1 : 0;
}
