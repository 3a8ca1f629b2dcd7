// The process-wide libcurl state behind every transfer: one global
// initialisation, one share handle (DNS cache and TLS sessions, guarded by
// lock callbacks) and a pool of transfer slots.
//
// A slot is an easy handle driven by its own multi handle; the multi handle
// keeps the slot's idle keep-alive connections, so a caller that takes a
// slot from the pool reuses the connections of the previous transfer made
// with it. libcurl does not support one connection cache used by concurrent
// threads, so reuse goes through the pool instead: at most one slot, and so
// one set of connections, per concurrent caller.
//
// Internal to pkg/httpclient.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace korvane::httpclient::internal {

struct TransferSlot {
  TransferSlot();
  ~TransferSlot();
  TransferSlot(const TransferSlot&) = delete;
  TransferSlot& operator=(const TransferSlot&) = delete;

  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
};

// Returns the slot to the pool when destroyed.
class SlotLease {
 public:
  SlotLease();
  ~SlotLease();
  SlotLease(const SlotLease&) = delete;
  SlotLease& operator=(const SlotLease&) = delete;

  TransferSlot& operator*() const { return *slot_; }
  TransferSlot* operator->() const { return slot_.get(); }
  // False when libcurl could not create the handles.
  bool ok() const { return slot_ && slot_->easy != nullptr && slot_->multi != nullptr; }

 private:
  std::unique_ptr<TransferSlot> slot_;
};

// The share handle every transfer uses (DNS and TLS sessions).
CURLSH* SharedHandle();

}  // namespace korvane::httpclient::internal
