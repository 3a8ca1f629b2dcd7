// Starting and stopping the helper servers of tests (PostgreSQL, Redis) as
// child processes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/error.h"

namespace korvane::testsupport {

// The account PostgreSQL runs under when the tests run as root (it refuses
// to run as root itself).
inline constexpr const char* kPostgresAccount = "postgres";

// Starts argv[0] (a full path) with its output appended to `log_path`. With
// `as_account` set and the tests running as root, the child runs under that
// account. The child gets `death_signal` when the test process ends, so a
// crashed test leaves no server behind. Returns the pid, or -1.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log_path, const char* as_account,
            int death_signal);

// Runs a command to its end; its exit status, or nullopt when it could not run.
std::optional<int> RunToEnd(const std::vector<std::string>& argv, const std::string& log_path,
                            const char* as_account);

// Sends `signal_number` and waits up to `timeout` for the exit, then kills.
void StopChild(pid_t pid, int signal_number, std::chrono::milliseconds timeout);

// True while the child has not exited (reaps it when it has).
bool ChildRunning(pid_t pid);

// Waits until `ready()` holds while the child runs. Fails when the child
// exits first (pid becomes -1) or is not ready within `timeout` (it is then
// killed); the failure quotes the child's log.
Error WaitUntilReady(pid_t& pid, std::string_view what, std::chrono::seconds timeout,
                     const std::function<bool()>& ready, const std::string& log_path);

// Calls `launch` with a free port in `port` until it succeeds, a few times:
// another process may take a free port first.
Error LaunchOnFreePort(int& port, const std::function<Error()>& launch);

// The whole text of a file; "" when it cannot be read.
std::string ReadText(const std::string& path);

// A fresh directory under the system's temporary folder, owned by
// `as_account` when the tests run as root; "" on failure.
std::string MakeTempDir(const std::string& prefix, const char* as_account);

}  // namespace korvane::testsupport
