/*
 * Starts programs and collects their exit status and output. Both ways in go through spawn_child:
 * run_child waits on the bare pid, while Child::start adds pipes and keeps the pid in a Child,
 * whose status_ marks it as reaped so that its number is not waited for or signalled again. The
 * runners at the end expect a Child with piped outputs. run_with_timeout and run_to_end hand those
 * pipes to two detached threads that report through a DrainShared; run_child_with_input serves all
 * the pipes from one poll loop.
 */
#include "main/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "main/utilities.h"

extern char** environ;

namespace tarvik::app {

Result<pid_t> spawn_child(const ChildSpec& spec) {
  // An empty vector gets the same error text as a program that is not found, and argv[0] can be
  // used below.
  if (spec.argv.empty() || spec.argv[0].empty()) return fail(os_error_text(ENOENT));
  std::vector<char*> argv;
  argv.reserve(spec.argv.size() + 1);
  // The spawn call takes char* but does not write through it. The pointers lead into spec.argv,
  // which outlives the call.
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int wanted[3] = {spec.stdin_fd, spec.stdout_fd, spec.stderr_fd};
  // File actions run in the order they are added. The dup2 steps must come before the closefrom
  // step, which would otherwise close their sources; the copies lose close-on-exec and so survive
  // into the program.
  for (int target = 0; target < 3; ++target)
    if (wanted[target] >= 0) posix_spawn_file_actions_adddup2(&actions, wanted[target], target);
  // Whatever a library opened without close-on-exec stays out of the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The folder changes before the program is executed, so a relative argv[0] with a slash in it is
  // resolved from the new folder.
  if (!spec.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.working_dir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  // A caught signal returns to its default at exec, but an ignored one stays ignored, so SIGPIPE
  // has to be named here.
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (spec.new_process_group) {
    // Group 0 makes the child's own pid the group's number, which is what kill_child_group relies
    // on when it negates the pid.
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  // The inherited environment, less the variables the caller takes out or sets anew.
  std::vector<char*> env;
  std::vector<std::string> added;
  char** envp = environ;
  if (!spec.unset_env.empty() || !spec.add_env.empty()) {
    // The = must follow the name directly: PATH matches "PATH=/bin" but not "PATHEXT=x". The size
    // check keeps the index inside the entry.
    auto named = [](std::string_view entry, std::string_view name) {
      return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
    };
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      bool drop = false;
      for (const auto& name : spec.unset_env) drop = drop || named(entry, name);
      // The inherited entry goes as well when a variable is set anew, so the child never sees two
      // entries for that name. A name in both lists ends up set.
      for (const auto& pair : spec.add_env) drop = drop || named(entry, pair.first);
      if (!drop) env.push_back(*e);
    }
    added.reserve(spec.add_env.size());
    for (const auto& pair : spec.add_env) {
      std::string entry = pair.first;
      entry += '=';
      entry += pair.second;
      added.push_back(std::move(entry));
    }
    // Pointers are taken only once the vector is complete, since a short string keeps its text
    // inside the object and would move with it.
    for (auto& entry : added) env.push_back(entry.data());
    env.push_back(nullptr);
    envp = env.data();
  }

  pid_t pid = -1;
  // The error number is the return value here; errno is not used.
  int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(os_error_text(rc));
  return pid;
}

// Gives 3 for a child that exits with 3 and 137 for one killed by SIGKILL (128 + 9). 127 stands
// for a failed wait, such as a pid that was already reaped.
int wait_child(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}

Result<int> run_child(const ChildSpec& spec) {
  TARVIK_ASSIGN(pid_t pid, spawn_child(spec));
  return wait_child(pid);
}

// run_child_with_input depends on this: a child that stops reading early must lead to a failed
// write there, not to the end of the program.
void ignore_sigpipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
}

// --- started children with pipes ------------------------------------------------------

namespace {

ExitStatus decode_wait_status(int status) {
  if (WIFEXITED(status)) return ExitStatus{true, WEXITSTATUS(status)};
  return ExitStatus{false, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

// Setting -1 makes a second call harmless; the number may by then belong to another descriptor.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// On an early return the program's pipe ends are closed by the destructor of the local Child, so
// only the child's ends need closing by hand. Inherit leaves -1 in place, which spawn_child takes
// as keeping the program's own stream.
Result<Child> Child::start(const ChildCommand& command, ChildStdio in, ChildStdio out, ChildStdio err) {
  Child child;
  int child_ends[3] = {-1, -1, -1};
  auto close_child_ends = [&child_ends] {
    for (int& fd : child_ends) close_fd(fd);
  };
  const ChildStdio modes[3] = {in, out, err};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == ChildStdio::Pipe) {
      int p[2];
      // Close-on-exec is set in the same call, so a child started by another thread in between
      // cannot inherit an end and hold the pipe open.
      if (::pipe2(p, O_CLOEXEC) != 0) {
        int e = errno;
        close_child_ends();
        return fail(os_error_text(e));
      }
      // The child reads its standard input and writes the two outputs.
      child_ends[i] = i == 0 ? p[0] : p[1];
      child.fds_[i] = i == 0 ? p[1] : p[0];
    } else if (modes[i] == ChildStdio::Null) {
      int fd = ::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      if (fd < 0) {
        int e = errno;
        close_child_ends();
        return fail(os_error_text(e));
      }
      child_ends[i] = fd;
    }
  }
  ChildSpec spec{command.argv, child_ends[0], child_ends[1], child_ends[2], command.unset_env};
  spec.add_env = command.add_env;
  spec.working_dir = command.working_dir;
  spec.new_process_group = command.new_process_group;
  auto pid = spawn_child(spec);
  // The program must drop its copies of the child's ends whether or not the start worked. A write
  // end kept here would stop the output pipes from ever reaching their end.
  close_child_ends();
  if (!pid.ok()) return std::move(pid).failure();
  child.pid_ = *pid;
  return child;
}

// The source is left without pid or descriptors, so its destructor has nothing to close or kill.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {
  for (int i = 0; i < 3; ++i) fds_[i] = std::exchange(other.fds_[i], -1);
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // A child still held by the target is killed and reaped before its place is taken.
    release();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    for (int i = 0; i < 3; ++i) fds_[i] = std::exchange(other.fds_[i], -1);
  }
  return *this;
}

Child::~Child() { release(); }

void Child::release() {
  for (int& fd : fds_) close_fd(fd);
  // With a status present the pid was already reaped and may belong to another process, so it is
  // left alone. A child that has ended but was not reaped takes the signal without effect and is
  // then collected.
  if (pid_ >= 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  status_.reset();
}

int Child::take(int i) { return std::exchange(fds_[i], -1); }

void Child::close_stdin() { close_fd(fds_[0]); }

Result<bool> Child::try_wait() {
  // A second waitpid for the same child would fail with ECHILD, so the stored status answers from
  // then on.
  if (status_) return true;
  if (pid_ < 0) return fail(os_error_text(ECHILD));
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = decode_wait_status(st);
      return true;
    }
    if (r == 0) return false;
    if (errno != EINTR) return fail(os_error_text(errno));
  }
}

// Blocks without reading the pipes. A child with more output than a pipe holds would never end, so
// its outputs must be drained first.
Result<ExitStatus> Child::wait() {
  if (status_) return *status_;
  if (pid_ < 0) return fail(os_error_text(ECHILD));
  for (;;) {
    int st = 0;
    if (::waitpid(pid_, &st, 0) == pid_) {
      status_ = decode_wait_status(st);
      return *status_;
    }
    if (errno != EINTR) return fail(os_error_text(errno));
  }
}

Bytes drain_child_pipe(int fd) {
  Bytes out;
  if (fd < 0) return out;
  uint8_t buf[65536];
  for (;;) {
    // The end is reached only when every holder of the write end has closed it, including
    // processes the child started.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.insert(out.end(), buf, buf + n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fd);
  return out;
}

Status kill_child(Child& child) {
  TARVIK_ASSIGN(bool exited, child.try_wait());
  if (exited) return {};
  if (::kill(child.pid(), SIGKILL) != 0) {
    // Kept before try_wait, which may change errno. If the child turns out to have ended, the
    // failed signal does not matter.
    int err = errno;
    auto again = child.try_wait();
    if (!again.ok() || !*again) return fail(os_error_text(err));
    return {};
  }
  TARVIK_TRY(child.wait());
  return {};
}

Status kill_child_group(Child& child) {
  // Without a positive pid the negated number would name something else: -1 would become process
  // 1, and 0 means the program's own group.
  if (child.pid() > 0 && !child.exit_status()) ::kill(-child.pid(), SIGKILL);
  return kill_child(child);
}

namespace {

// What the two reader threads of a timed run share with it. Each thread holds it too, so
// a thread left behind after a time-out never touches freed memory.
struct DrainShared {
  // Guards pending and out; pending counts the readers that have not yet stored their bytes.
  std::mutex mutex;
  std::condition_variable done;
  int pending = 2;
  Bytes out[2];
};

struct DrainTask {
  std::shared_ptr<DrainShared> shared;
  int fd;
  int index;
};

void* drain_thread(void* arg) {
  std::unique_ptr<DrainTask> task(static_cast<DrainTask*>(arg));
  Bytes bytes = drain_child_pipe(task->fd);
  // Taken only after the pipe is read, so the readers do not hold each other up. Being declared
  // after task, it is released before task drops what may be the last reference to this mutex.
  std::lock_guard lock(task->shared->mutex);
  task->shared->out[task->index] = std::move(bytes);
  --task->shared->pending;
  task->shared->done.notify_all();
  return nullptr;
}

void start_drain(const std::shared_ptr<DrainShared>& shared, int fd, int index) {
  auto* task = new DrainTask{shared, fd, index};
  pthread_t thread;
  int rc = ::pthread_create(&thread, nullptr, drain_thread, task);
  // Without its reader pending would never reach zero and the pipe would go unread, so the program
  // stops here.
  if (rc != 0) {
    std::fprintf(stderr, "unable to start a reader thread: %s\n", os_error_text(rc).c_str());
    std::fflush(stderr);
    std::abort();
  }
  ::pthread_detach(thread);
}

}  // namespace

Result<TimedRun> run_with_timeout(Child& child, uint32_t limit_seconds) {
  using Clock = std::chrono::steady_clock;
  auto shared = std::make_shared<DrainShared>();
  // Taking the descriptor out of the Child makes the thread its only owner, so release cannot
  // close it during a read.
  start_drain(shared, child.take_stdout(), 0);
  start_drain(shared, child.take_stderr(), 1);
  const Clock::time_point start = Clock::now();
  const Clock::time_point limit = start + std::chrono::seconds(limit_seconds);
  // Once the outputs have closed the child is about to end: look again soon.
  int quick_looks = 20;
  std::unique_lock lock(shared->mutex);
  for (;;) {
    lock.unlock();
    auto exited = child.try_wait();
    lock.lock();
    if (!exited.ok()) return std::move(exited).failure();
    if (*exited) {
      // Something the child started may still hold the pipes: wait no longer than the limit.
      Clock::time_point until = std::max(limit, Clock::now() + std::chrono::milliseconds(200));
      // The deadline is the later of the limit and 200 ms from now. With a limit of 10 s and an
      // exit at 9.9 s, the readers have until 10.1 s.
      if (!shared->done.wait_until(lock, until, [&] { return shared->pending == 0; }))
        return fail(std::string(kTookTooLong));
      return TimedRun{std::move(shared->out[0]), std::move(shared->out[1]), *child.exit_status()};
    }
    if (Clock::now() > limit) {
      // Killing also waits for the child, so the readers get the lock meanwhile to store their
      // bytes.
      lock.unlock();
      (void)kill_child(child);
      return fail(std::string(kTookTooLong));
    }
    if (shared->pending == 0) {
      lock.unlock();
      // Nothing signals the exit itself, so it is polled for: 20 looks 5 ms apart, then one every
      // 100 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(quick_looks > 0 ? 5 : 100));
      --quick_looks;
      lock.lock();
    } else {
      // Wakes early when the second reader finishes; otherwise the child and the limit are looked
      // at every 100 ms.
      shared->done.wait_for(lock, std::chrono::milliseconds(100), [&] { return shared->pending == 0; });
    }
  }
}

Result<TimedRun> run_child_with_input(Child& child, ByteView input, uint32_t limit_seconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point limit = Clock::now() + std::chrono::seconds(limit_seconds);
  auto past_limit = [&]() -> Result<TimedRun> {
    (void)kill_child(child);
    return fail(std::string(kTookTooLong));
  };
  // The input is written while the outputs are read: the child may answer (and fill its
  // output pipes) before it has read all of a large input.
  ByteView pending = input;
  if (pending.empty()) child.close_stdin();
  if (child.stdin_fd() >= 0) {
    int flags = ::fcntl(child.stdin_fd(), F_GETFL);
    // A blocking write of a large input could wait for a child that is itself waiting for its
    // output to be read. The child's read end keeps its own flags.
    if (flags >= 0) ::fcntl(child.stdin_fd(), F_SETFL, flags | O_NONBLOCK);
  }
  TimedRun run;
  int out_fd = child.stdout_fd(), err_fd = child.stderr_fd();
  uint8_t buf[65536];
  while (out_fd >= 0 || err_fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count();
    if (left < 0) return past_limit();
    struct pollfd fds[3];
    nfds_t n = 0;
    int in_fd = child.stdin_fd();
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    // left is cut to whole milliseconds, so 0.4 ms counts as 0; adding one makes poll sleep for 1
    // ms instead of spinning. The cap of 1000 keeps the value within an int.
    int ready = ::poll(fds, n, static_cast<int>(std::min<long long>(left + 1, 1000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      // Also reached when poll reports that the child closed its input. The write then fails and
      // closes our end, so the entry does not come back in every round.
      if (fds[i].fd == in_fd) {
        ssize_t w = ::write(in_fd, pending.data(), pending.size());
        if (w > 0) pending = pending.subspan(static_cast<size_t>(w));
        // EAGAIN and EINTR keep the remaining input for the next round. Any other error, or
        // nothing left to send, ends the child's input.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || pending.empty()) child.close_stdin();
        continue;
      }
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (r < 0) return fail(os_error_text(errno));
      bool is_out = fds[i].fd == out_fd;
      if (r == 0) {
        (is_out ? out_fd : err_fd) = -1;  // closed with the child below
        continue;
      }
      Bytes& sink = is_out ? run.stdout_bytes : run.stderr_bytes;
      sink.insert(sink.end(), buf, buf + r);
    }
  }
  // The child may close its outputs without having read all its input; closing here keeps it from
  // waiting for more.
  child.close_stdin();
  // Both outputs have closed, so the child is ending (looked at soon, then less often);
  // it still may not outlast the limit.
  auto pause = std::chrono::microseconds(50);
  for (;;) {
    TARVIK_ASSIGN(bool exited, child.try_wait());
    if (exited) break;
    if (Clock::now() > limit) return past_limit();
    std::this_thread::sleep_for(pause);
    // Doubles from 50 µs up to 12.8 ms, then stays at 20 ms.
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
  }
  run.status = *child.exit_status();
  return run;
}

Result<TimedRun> run_to_end(Child& child) {
  auto shared = std::make_shared<DrainShared>();
  start_drain(shared, child.take_stdout(), 0);
  start_drain(shared, child.take_stderr(), 1);
  {
    std::unique_lock lock(shared->mutex);
    // The outputs are drained before the child is waited for, since a full pipe would keep it from
    // ending.
    shared->done.wait(lock, [&] { return shared->pending == 0; });
  }
  TARVIK_ASSIGN(ExitStatus status, child.wait());
  std::lock_guard lock(shared->mutex);
  return TimedRun{std::move(shared->out[0]), std::move(shared->out[1]), status};
}

}  // namespace tarvik::app
