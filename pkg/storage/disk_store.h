// DiskStore: the object store of one machine, objects as files under a folder
// that every process on the machine can share (the API instances and the
// workers of database mode), served by the service itself under "/storage/".
//
// The folder holds:
//   objects/<path>  one file per object (see object_file.h)
//   scratch/        files being written, renamed into objects/ when whole
//   upload.key      the key that signs upload URLs, made by the first process
//                   that opens the folder and read by every later one, so an
//                   upload URL made by one instance is accepted by any other
//
// Over HTTP it answers as every served store does (see store_front.h): GET
// reads, PUT stores only through a URL from UploadPresigned and at most
// max_put_bytes, answers are inert, uploads are judged from their head. Its
// room is the file system's: a write that fails answers 500 "write failed".
//
// Object paths that could leave the folder (see object_path.h) are refused by
// every operation: ErrInvalidObjectPath, or 400 "invalid path" over HTTP.
// A path with a segment longer than a file name may be (255 bytes) is refused
// by the writers (Upload, UploadPresigned: ErrInvalidObjectPath) and names
// nothing for the readers (ErrObjectNotExist, 404 over HTTP). Every component
// of a path is opened without following symbolic links (see beneath.h): a
// link inside the folder names nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "pkg/http/http.h"
#include "pkg/storage/object_file.h"
#include "pkg/storage/store.h"
#include "pkg/storage/store_front.h"
#include "pkg/storage/upload_signature.h"

namespace korvane::storage {

struct DiskStoreOptions {
  std::string dir;  // the folder; made when missing
  // The prefix of every URL handed out; a trailing "/" is dropped.
  std::string base_url;
  Clock clock = SystemClock();
  size_t max_put_bytes = kMaxPutBytes;
};

class DiskStore final : public Store, private ServedObjects {
 public:
  // Makes the folder's layout and reads (or makes) the upload key.
  static Result<std::shared_ptr<DiskStore>> Open(DiskStoreOptions options);

  // A missing object is no error.
  Error Delete(const Context& ctx, std::string_view path) override;
  // The URL of a stored object; ErrObjectNotExist when nothing is stored.
  Result<std::string> GetURL(const Context& ctx, std::string_view path) override;
  Result<ObjectInfo> Stat(const Context& ctx, std::string_view path) override;
  // Sorted by path.
  Result<std::vector<MediaObject>> List(const Context& ctx, std::string_view prefix) override;
  Result<std::string> Upload(const Context& ctx, std::string_view path, std::string data,
                             std::string_view content_type) override;
  // The object's URL with "?expires=<unix seconds>&signature=<hex>" added.
  Result<PresignedUpload> UploadPresigned(const Context& ctx, std::string_view path,
                                          std::string_view content_type) override;

  // Serves every method below "/storage/" (StoreFront::ServeHTTP).
  void ServeHTTP(http::ResponseWriter& w, http::Request& r) { front_.ServeHTTP(w, r); }
  // The server's pre-body check for "/storage/" (StoreFront::ReadsBody).
  bool ReadsBody(const http::Request& r) const { return front_.ReadsBody(r); }

  const std::string& base_url() const { return base_url_; }
  const std::string& dir() const { return dir_; }

 private:
  DiskStore(DiskStoreOptions options, const UploadSigner::Key& key);

  std::string ObjectURL(std::string_view path) const;
  // True for a path this store can write: safe, and every segment a
  // possible file name.
  static bool Holds(std::string_view path);
  // The head of the object's file; ErrObjectNotExist (with the path) when
  // none is stored.
  Result<ObjectFileInfo> StatFile(std::string_view path) const;
  Error Write(std::string_view path, std::string_view data, std::string_view content_type);

  // ServedObjects: safe paths only; the file system decides the room.
  bool ValidPath(std::string_view path) const override;
  Result<ServedObject> ReadObject(std::string_view path) const override;
  bool HasRoom(std::string_view, size_t) const override { return true; }
  Error WriteObject(std::string_view path, std::string data, std::string_view content_type) override;

  std::string dir_;
  std::string objects_dir_;
  std::string scratch_dir_;
  std::string base_url_;
  Clock clock_;
  StoreFront front_;
};

}  // namespace korvane::storage
