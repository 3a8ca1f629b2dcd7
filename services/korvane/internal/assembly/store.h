// The object store chosen at start-up, shared by the server and the worker:
// a Cloud Storage bucket when GCS_BUCKET is set, else a folder on this
// machine when STORAGE_DIR is set, else process memory.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "pkg/context/context.h"
#include "pkg/http/http.h"
#include "pkg/logging/logger.h"
#include "pkg/storage/memory_store.h"
#include "pkg/storage/store.h"
#include "services/korvane/internal/config/config.h"

namespace korvane::assembly {

// Where the choice comes from: the service configuration, read once by main
// (see StoreSettingsFor).
struct StoreSettings {
  std::string gcs_bucket;        // GCS_BUCKET
  std::string gcs_credentials;   // GCS_SERVICE_ACCOUNT_JSON
  std::string gcs_endpoint;      // GCS_ENDPOINT, "" for Google's
  std::string gce_metadata_host; // GCE_METADATA_HOST, "" for the standard one
  std::string dir;               // STORAGE_DIR
  std::string base_url;          // STORAGE_BASE_URL, or the loopback default
  // Database mode: files in process memory are this instance's only, which
  // earns a warning.
  bool database_mode = false;
  // STORAGE_MEMORY_MAX_BYTES: the in-memory store's budget.
  size_t memory_max_bytes = storage::kDefaultMemoryMaxBytes;
};

enum class StoreKind { kGCS, kDisk, kMemory };

struct StoreSetup {
  std::shared_ptr<storage::Store> store;
  StoreKind kind = StoreKind::kMemory;
  // Serves the store's objects under "/storage/*"; empty for a bucket, which
  // serves its own.
  std::function<void(http::ResponseWriter&, http::Request&)> serve;
  // The pre-body check of "/storage/" requests (see StoreFront::ReadsBody);
  // empty for a bucket.
  std::function<bool(const http::Request&)> reads_body;
};

// A start-up step that failed: the log message for it and the cause.
struct StoreSetupFailure {
  std::string message;  // "failed to create GCS store", "failed to open disk store"
  Error cause;
};

// The settings from the configuration; database_mode stays false (the server
// sets it: the worker refuses the in-memory store outright).
StoreSettings StoreSettingsFor(const svcconfig::Config& cfg);

// Builds the store and logs which one runs ("storage initialized (GCS)" with
// `bucket`, "storage initialized (disk)" with `dir`, "storage initialized
// (in-memory dev mode)" with `max_bytes`).
std::expected<StoreSetup, StoreSetupFailure> SetupStore(const Context& root, const StoreSettings& settings,
                                                        const logging::Logger& logger);

}  // namespace korvane::assembly
