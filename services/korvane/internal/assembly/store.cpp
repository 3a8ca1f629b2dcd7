/*
 * Picks one object store from the settings and wraps it with what the HTTP server needs to serve
 * it. The order of the tests in SetupStore is the order of precedence: bucket, then folder, then
 * memory. A bucket or folder that is configured but cannot be opened is an error and never falls
 * through to the next kind.
 */
#include "services/korvane/internal/assembly/store.h"

#include "pkg/storage/disk_store.h"
#include "pkg/storage/gcs_store.h"
#include "pkg/storage/memory_store.h"
#include "pkg/storage/settings.h"

namespace korvane::assembly {

StoreSettings StoreSettingsFor(const svcconfig::Config& cfg) {
  // The cast to size_t relies on Load, which takes over a configured budget only when it is above
  // zero; a negative number would turn into a huge one.
  return StoreSettings{.gcs_bucket = cfg.gcs_bucket,
                       .gcs_credentials = cfg.gcs_service_account_json,
                       .gcs_endpoint = cfg.gcs_endpoint,
                       .gce_metadata_host = cfg.gce_metadata_host,
                       .dir = cfg.storage_dir,
                       .base_url = storage::MemoryBaseURL(cfg.storage_base_url),
                       .memory_max_bytes = static_cast<size_t>(cfg.storage_memory_max_bytes)};
}

std::expected<StoreSetup, StoreSetupFailure> SetupStore(const Context& root, const StoreSettings& settings,
                                                        const logging::Logger& logger) {
  if (!settings.gcs_bucket.empty()) {
    auto gcs = storage::NewGCSStore(root, settings.gcs_bucket, settings.gcs_credentials, logger,
                                    storage::GCSOptionsFor(settings.gcs_endpoint, settings.gce_metadata_host));
    if (!gcs) return std::unexpected(StoreSetupFailure{"failed to create GCS store", gcs.error()});
    logger.Info("storage initialized (GCS)", {{"bucket", settings.gcs_bucket}});
    // The empty functions also tell JobDependencies that this process serves no files itself.
    return StoreSetup{.store = *gcs, .kind = StoreKind::kGCS, .serve = {}, .reads_body = {}};
  }
  if (!settings.dir.empty()) {
    auto disk = storage::DiskStore::Open({.dir = settings.dir, .base_url = settings.base_url});
    if (!disk) return std::unexpected(StoreSetupFailure{"failed to open disk store", disk.error()});
    logger.Info("storage initialized (disk)", {{"dir", settings.dir}});
    // Both lambdas copy this pointer, so the store lives on while a handler does, even after the
    // setup record is gone.
    std::shared_ptr<storage::DiskStore> store = *disk;
    return StoreSetup{.store = store,
                      .kind = StoreKind::kDisk,
                      .serve = [store](http::ResponseWriter& w, http::Request& r) { store->ServeHTTP(w, r); },
                      .reads_body = [store](const http::Request& r) { return store->ReadsBody(r); }};
  }
  auto memory = std::make_shared<storage::MemoryStore>(
      storage::MemoryStoreOptions{.base_url = settings.base_url, .max_total_bytes = settings.memory_max_bytes});
  logger.Info("storage initialized (in-memory dev mode)", {{"max_bytes", settings.memory_max_bytes}});
  // Reached only when neither bucket nor folder is set. It warns and carries on, so the caller
  // must set database_mode beforehand to get the warning.
  if (settings.database_mode) {
    logger.Warn("in-memory storage in database mode: files live in this instance only (set STORAGE_DIR or GCS_BUCKET)");
  }
  return StoreSetup{.store = memory,
                    .kind = StoreKind::kMemory,
                    .serve = [memory](http::ResponseWriter& w, http::Request& r) { memory->ServeHTTP(w, r); },
                    .reads_body = [memory](const http::Request& r) { return memory->ReadsBody(r); }};
}

}  // namespace korvane::assembly
