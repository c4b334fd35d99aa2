// Child programs: always an argument vector (never a shell command line), every
// descriptor but the three standard ones closed in the child, default signal
// dispositions and an empty signal mask restored there (the program itself ignores
// SIGPIPE, which a child would otherwise inherit).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "lib/result.h"

namespace tarvik::app {

struct ChildSpec {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH when it holds no "/"
  // Descriptors to become the child's standard streams; -1 keeps the program's own.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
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

}  // namespace tarvik::app
