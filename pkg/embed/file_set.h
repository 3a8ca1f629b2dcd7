// A read-only set of files compiled into the binary (e-mail templates, SQL
// migrations): paths relative to the folder that was embedded, "/"-separated.
// The build generates the file table with korvane_embed (cmake/Embed.cmake);
// nothing is read from disk at run time.
//
//   const embed::FileSet& fs = emailtemplates::TemplateFS();
//   Result<std::string_view> body = fs.Read("templates/login_otp/body.html");
//
// A FileSet is immutable and safe to share between threads.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/error.h"

namespace korvane::embed {

// "file does not exist": Read of a path that is not a file, List of a path
// that is not a folder.
extern const Error ErrNotExist;

struct File {
  std::string_view path;  // "templates/login_otp/body.html"
  std::string_view data;
};

struct DirEntry {
  std::string name;  // one path segment
  bool is_dir = false;
};

class FileSet {
 public:
  FileSet() = default;
  // `files` must outlive the set (the generated tables are static).
  explicit FileSet(std::span<const File> files) : files_(files) {}

  // The contents of the file at `path`; "open <path>: file does not exist"
  // around ErrNotExist when there is none.
  Result<std::string_view> Read(std::string_view path) const;

  // The entries directly inside folder `dir` ("" or "." for the root), sorted
  // by name, folders included once. "open <dir>: file does not exist" when
  // no file lies under it.
  Result<std::vector<DirEntry>> List(std::string_view dir) const;

  std::span<const File> files() const { return files_; }

 private:
  std::span<const File> files_;
};

}  // namespace korvane::embed
