/*
 * Looks files up by scanning a flat table and derives folders from the paths, as the table has no
 * folder records. Read returns a view of the table's data, while List builds new entries. Both
 * report a miss through NotExist, which keeps ErrNotExist as the cause for errors::Is.
 */
#include "pkg/embed/file_set.h"

#include <algorithm>

namespace korvane::embed {

const Error ErrNotExist("file does not exist");

namespace {

Error NotExist(std::string_view path) {
  return errors::Wrap(std::string("open ") + std::string(path) + ": {}", ErrNotExist);
}

}  // namespace

Result<std::string_view> FileSet::Read(std::string_view path) const {
  for (const File& file : files_) {
    if (file.path == path) return file.data;
  }
  return Fail(NotExist(path));
}

Result<std::vector<DirEntry>> FileSet::List(std::string_view dir) const {
  while (dir.ends_with('/')) dir.remove_suffix(1);
  // The added slash stops "templ" from matching "templates/README"; the root's empty prefix
  // matches every path.
  std::string prefix = (dir.empty() || dir == ".") ? std::string() : std::string(dir) + "/";
  std::vector<DirEntry> entries;
  for (const File& file : files_) {
    if (!file.path.starts_with(prefix)) continue;
    std::string_view rest = file.path.substr(prefix.size());
    size_t slash = rest.find('/');
    // For "login_otp/body.html" the name is "login_otp", a folder; without a slash, the whole rest
    // is a file name.
    DirEntry entry{.name = std::string(rest.substr(0, slash)), .is_dir = slash != std::string_view::npos};
    auto same = [&](const DirEntry& e) { return e.name == entry.name; };
    if (std::find_if(entries.begin(), entries.end(), same) == entries.end()) entries.push_back(std::move(entry));
  }
  if (entries.empty()) return Fail(NotExist(dir));
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace korvane::embed
