// Child programs: always an argument vector (never a shell command line), every
// descriptor but the three standard ones closed in the child, default signal
// dispositions and an empty signal mask restored there (the program itself ignores
// SIGPIPE, which a child would otherwise inherit).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/bytes.h"
#include "lib/result.h"

namespace tarvik::app {

struct ChildSpec {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH when it holds no "/"
  // Descriptors to become the child's standard streams; -1 keeps the program's own.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // Variables taken out of the environment the child inherits.
  std::vector<std::string> unset_env = {};
  // Variables set (or replaced) in it, as NAME and value.
  std::vector<std::pair<std::string, std::string>> add_env = {};
  // The child's working folder; empty keeps the program's own.
  std::string working_dir = {};
  // The child leads a process group of its own, so that it and what it starts can be
  // killed together.
  bool new_process_group = false;
};

// Starts the child; fails with the operating system's error text.
Result<pid_t> spawn_child(const ChildSpec& spec);

// Waits for the child to end: its exit status, or 128 + the signal that ended it.
int wait_child(pid_t pid);

// spawn_child, then wait_child.
Result<int> run_child(const ChildSpec& spec);

// Ignores SIGPIPE for the whole program: a write to a closed pipe then fails with
// EPIPE instead of ending the process.
void ignore_sigpipe();

// --- started children with pipes ------------------------------------------------------

// A program and its arguments, with the environment changes it runs under.
struct ChildCommand {
  std::vector<std::string> argv;
  std::vector<std::string> unset_env = {};
  std::vector<std::pair<std::string, std::string>> add_env = {};
  std::string working_dir = {};
  bool new_process_group = false;
};

// How one standard stream of a child is connected.
enum class ChildStdio : uint8_t { Inherit, Null, Pipe };

struct ExitStatus {
  bool exited = false;  // false: ended by a signal
  int code = 0;         // the exit code, or the signal's number
  bool success() const { return exited && code == 0; }
  // The shell's form: the exit code, or 128 + the signal.
  int shell_form() const { return exited ? code : 128 + code; }
};

// A started child and the program's ends of its pipes. Descriptors are close-on-exec.
// Going away closes the pipes and, if the child was not reaped yet, kills and reaps it:
// no child outlives its owner and none is left a zombie.
class Child {
 public:
  static Result<Child> start(const ChildCommand& command, ChildStdio in, ChildStdio out, ChildStdio err);

  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  int stdin_fd() const { return fds_[0]; }
  int stdout_fd() const { return fds_[1]; }
  int stderr_fd() const { return fds_[2]; }
  // Hands a pipe end over to the caller (-1 when there is none); the caller closes it.
  int take_stdin() { return take(0); }
  int take_stdout() { return take(1); }
  int take_stderr() { return take(2); }
  void close_stdin();

  // Asks without blocking whether the child has ended, and reaps it if so. Fails with
  // the operating system's error text.
  Result<bool> try_wait();
  // Waits for the child to end and reaps it.
  Result<ExitStatus> wait();
  // The status once the child has been reaped.
  std::optional<ExitStatus> exit_status() const { return status_; }

 private:
  int take(int i);
  void release();

  pid_t pid_ = -1;
  int fds_[3] = {-1, -1, -1};
  std::optional<ExitStatus> status_;
};

// What a timed child left behind.
struct TimedRun {
  Bytes stdout_bytes;
  Bytes stderr_bytes;
  ExitStatus status;
};

inline constexpr std::string_view kTookTooLong = "The request took too long and was stopped.";

// Waits for the child while two threads drain its standard output and standard error
// (both must be pipes). Past the limit the child is killed and reaped and the answer is
// kTookTooLong; that also holds when the child has exited but something it started still
// holds its pipes open at the limit.
Result<TimedRun> run_with_timeout(Child& child, uint32_t limit_seconds);

// Writes the input to the child's standard input while both outputs drain (all three
// must be pipes; an empty input closes standard input at once), then waits for the child.
// A failed write is ignored: the child sees the end of its input. Past the limit the
// child is killed and reaped and the answer is kTookTooLong. Fails with the operating
// system's error text when reading or waiting fails.
Result<TimedRun> run_child_with_input(Child& child, ByteView input, uint32_t limit_seconds);
// Waits without a limit for the child to end while its standard output and standard
// error (both pipes) are drained.
Result<TimedRun> run_to_end(Child& child);

// Reads the pipe to its end (keeping what was read when a read fails), closes it and
// answers the bytes; -1 gives no bytes.
Bytes drain_child_pipe(int fd);

// Kills the child with SIGKILL and reaps it; a child that has already ended is only
// reaped.
Status kill_child(Child& child);

// For a child that leads its own process group: SIGKILL to the whole group (what the
// child started included), then the child is reaped.
Status kill_child_group(Child& child);

}  // namespace tarvik::app
