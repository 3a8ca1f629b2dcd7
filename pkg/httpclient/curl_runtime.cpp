/*
 * Holds one lazily created runtime with the libcurl share handle and a stack of idle transfer
 * slots. A lease takes a slot from the stack, or a new one when it is empty, and its destructor
 * gives the slot back. The pool has its own mutex, apart from the ones libcurl locks through the
 * callbacks.
 */
#include "pkg/httpclient/curl_runtime.h"

#include <array>
#include <mutex>
#include <utility>
#include <vector>

namespace korvane::httpclient::internal {
namespace {

// Idle slots kept for reuse; more concurrent callers than this still work,
// their slots are closed when returned.
constexpr size_t kMaxIdleSlots = 64;

class Runtime {
 public:
  Runtime() {
    // Has to come before the other libcurl calls; the static local in TheRuntime makes it run once
    // even when threads race for the first use.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Runtime::Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Runtime::Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  CURLSH* share() const { return share_; }

  std::unique_ptr<TransferSlot> Take() {
    {
      std::lock_guard lock(pool_mu_);
      if (!idle_.empty()) {
        // Takes the slot returned last, whose kept connections have been idle for the shortest
        // time.
        std::unique_ptr<TransferSlot> slot = std::move(idle_.back());
        idle_.pop_back();
        return slot;
      }
    }
    return std::make_unique<TransferSlot>();
  }

  void Give(std::unique_ptr<TransferSlot> slot) {
    {
      std::lock_guard lock(pool_mu_);
      if (idle_.size() < kMaxIdleSlots) {
        idle_.push_back(std::move(slot));
        return;
      }
    }
    slot.reset();  // closes its connections outside the lock
  }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Runtime*>(user)->LockFor(data).lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) { static_cast<Runtime*>(user)->LockFor(data).unlock(); }
  std::mutex& LockFor(curl_lock_data data) {
    auto index = static_cast<size_t>(data);
    // Each kind of shared data has its own mutex, so a DNS lookup does not wait for TLS sessions;
    // an index out of range falls back to the first.
    return index < locks_.size() ? locks_[index] : locks_[0];
  }

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  std::mutex pool_mu_;
  std::vector<std::unique_ptr<TransferSlot>> idle_;
};

// Created on first use and never destroyed: transfers may still run while
// static objects are torn down at exit.
Runtime& TheRuntime() {
  static Runtime* runtime = new Runtime();
  return *runtime;
}

}  // namespace

TransferSlot::TransferSlot() : easy(curl_easy_init()), multi(curl_multi_init()) {}

TransferSlot::~TransferSlot() {
  if (multi != nullptr) curl_multi_cleanup(multi);
  if (easy != nullptr) curl_easy_cleanup(easy);
}

SlotLease::SlotLease() : slot_(TheRuntime().Take()) {}

SlotLease::~SlotLease() {
  if (!slot_) return;
  // A slot lacking a handle is destroyed with the lease instead of being pooled, where a later
  // caller would get it.
  if (ok()) {
    TheRuntime().Give(std::move(slot_));
  }
}

CURLSH* SharedHandle() { return TheRuntime().share(); }

}  // namespace korvane::httpclient::internal
