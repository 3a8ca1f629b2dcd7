/*
 * Hands the input to node in a temporary file, collects what the script prints through a pipe, and
 * removes the file on success and failure alike.
 */
#include "test/support/node_script.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace korvane::testsupport {

Result<std::string> RunNodeScript(const std::filesystem::path& script, std::string_view input) {
  std::string path = (std::filesystem::temp_directory_path() / "korvane-node-XXXXXX").string();
  // mkstemp replaces the X characters in place, so path names the real file from here on.
  const int fd = mkstemp(path.data());
  if (fd < 0) return Fail(errors::New("create a temporary file"));
  const bool written = write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
  close(fd);
  if (!written) {
    std::remove(path.c_str());
    return Fail(errors::New("write the temporary file"));
  }
  const std::string command = "node '" + script.string() + "' '" + path + "'";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    pclose(pipe);
  }
  // pclose has waited for the command to end, so the script no longer needs the file.
  std::remove(path.c_str());
  if (!pipe) return Fail(errors::New("start node"));
  return out;
}

}  // namespace korvane::testsupport
