/*
 * Forks and executes helper programs for tests, then polls, signals and reaps them. Spawn starts a
 * child, RunToEnd waits for its exit, and WaitUntilReady polls it until a probe succeeds, turning
 * an early exit or a timeout into an error that carries the log. LaunchOnFreePort wraps such a
 * launch in retries, with a new port for each. A pid is the only handle passed between these
 * functions, and once a child is reaped its pid must be dropped, because the system may give the
 * number to another process.
 */
#include "test/support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "test/e2e/process.h"

namespace korvane::testsupport {

namespace {

// Null for an unknown name and whenever the tests do not run as root, since only root may switch
// user; callers then keep the current account. The result points to storage that a later getpwnam
// call may overwrite.
const passwd* Account(const char* name) {
  if (name == nullptr || getuid() != 0) return nullptr;
  return getpwnam(name);
}

}  // namespace

pid_t Spawn(const std::vector<std::string>& argv, const std::string& log_path, const char* as_account,
            int death_signal) {
  std::vector<std::string> args = argv;
  std::vector<char*> raw;
  // The pointers refer to the strings in args, so args must not change from here on.
  for (std::string& arg : args) raw.push_back(arg.data());
  raw.push_back(nullptr);
  const passwd* account = Account(as_account);
  uid_t uid = account != nullptr ? account->pw_uid : 0;
  gid_t gid = account != nullptr ? account->pw_gid : 0;
  std::string user = account != nullptr ? account->pw_name : "";
  // Taken before the fork so that the child can compare it with its parent later.
  pid_t parent = getpid();

  pid_t pid = fork();
  if (pid != 0) return pid;
  // The test runner may block signals; the child starts with a clean mask.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  setpgid(0, 0);  // a terminal's Ctrl-C goes to the test, which stops us in order
  int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (log >= 0) {
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
  }
  int devnull = open("/dev/null", O_RDONLY);
  dup2(devnull, STDIN_FILENO);
  if (!user.empty()) {
    // The groups change first because setuid gives up the root rights they need.
    if (setgid(gid) != 0 || initgroups(user.c_str(), gid) != 0 || setuid(uid) != 0) _exit(126);
  }
  // Set after changing the account, which clears it.
  if (death_signal != 0) {
    prctl(PR_SET_PDEATHSIG, death_signal);
    // If the parent died before prctl took effect, no death signal would ever come; a changed
    // parent pid reveals that.
    if (getppid() != parent) _exit(125);
  }
  execv(raw[0], raw.data());
  // Reached only when execv fails. _exit skips the exit handlers and buffered output inherited
  // from the test process; RunToEnd reports the 127 as an ordinary exit status.
  _exit(127);
}

std::optional<int> RunToEnd(const std::vector<std::string>& argv, const std::string& log_path,
                            const char* as_account) {
  pid_t pid = Spawn(argv, log_path, as_account, SIGKILL);
  if (pid < 0) return std::nullopt;
  int status = 0;
  // A child ended by a signal has no exit status and gives nullopt too.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

void StopChild(pid_t pid, int signal_number, std::chrono::milliseconds timeout) {
  if (pid <= 0) return;
  kill(pid, signal_number);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    // A negative result means there is nothing left to wait for, for example because ChildRunning
    // has already reaped the child.
    if (done == pid || done < 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

bool ChildRunning(pid_t pid) {
  if (pid <= 0) return false;
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == 0;
}

Error WaitUntilReady(pid_t& pid, std::string_view what, std::chrono::seconds timeout,
                     const std::function<bool()>& ready, const std::string& log_path) {
  if (pid < 0) return errors::Newf("cannot start {}", what);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Checked before the probe: if another process holds the port, it could answer in place of a
    // child that has already exited.
    if (!ChildRunning(pid)) {
      pid = -1;
      return errors::Newf("{} exited at start: {}", what, ReadText(log_path));
    }
    if (ready()) return Error();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  StopChild(pid, SIGKILL, std::chrono::seconds(5));
  pid = -1;
  return errors::Newf("{} was not ready in time: {}", what, ReadText(log_path));
}

Error LaunchOnFreePort(int& port, const std::function<Error()>& launch) {
  Error err;
  for (int attempt = 0; attempt < 5; attempt++) {
    port = e2e::FreePort();
    // Any error leads to another try, not just a taken port; after the fifth the last error is
    // returned.
    err = launch();
    if (!err) return err;
  }
  return err;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string MakeTempDir(const std::string& prefix, const char* as_account) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return "";
  if (const passwd* account = Account(as_account)) {
    if (chown(pattern.c_str(), account->pw_uid, account->pw_gid) != 0) return "";
  }
  chmod(pattern.c_str(), 0700);
  return pattern;
}

}  // namespace korvane::testsupport
