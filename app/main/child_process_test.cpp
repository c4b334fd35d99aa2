/*
 * Runs real shell commands as children and checks how they are started, fed, drained, limited in
 * time, killed and reaped. Two helpers start children with both outputs piped; they differ in
 * whether the child's input is null or a pipe. The tests then hand the child to a run function or
 * a kill function and compare the collected bytes, the exit status and the elapsed time. Process
 * checks use raw system calls, so they do not depend on what Child itself reports.
 */
#include "main/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace tarvik::app {
namespace {

using Clock = std::chrono::steady_clock;

Child start(std::vector<std::string> argv) {
  auto child = Child::start(ChildCommand{std::move(argv)}, ChildStdio::Null, ChildStdio::Pipe, ChildStdio::Pipe);
  EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error());
  return std::move(child).value();
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Signal 0 delivers nothing and tests whether the pid can be signalled. A zombie still counts as
// existing, so a false answer after a kill shows that the child was reaped too.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(TimedRun, KillsAChildPastTheLimitAndReapsIt) {
  // Taken before the start, so the measured time covers the whole limit and the lower bound of 2.0
  // seconds can be exact.
  auto t0 = Clock::now();
  Child child = start({"sleep", "10"});
  pid_t pid = child.pid();
  auto run = run_with_timeout(child, 2);
  double elapsed = seconds_since(t0);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), kTookTooLong);
  EXPECT_GE(elapsed, 2.0);
  EXPECT_LT(elapsed, 3.0);
  // Reaped: neither running nor a zombie, and no longer our child.
  EXPECT_FALSE(process_exists(pid));
  int status = 0;
  // With WNOHANG a running child would give 0 and a zombie its pid; -1 means the pid is no child
  // of this process any more.
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
  ASSERT_TRUE(child.exit_status().has_value());
  // When exited is false, a signal ended the child and code holds the signal's number instead of
  // an exit code.
  EXPECT_FALSE(child.exit_status()->exited);
  EXPECT_EQ(child.exit_status()->code, SIGKILL);
}

TEST(TimedRun, AnswersTheOutputsOfAChildThatEndsInTime) {
  auto t0 = Clock::now();
  // The outputs come after one second of silence, so a quiet child must not be mistaken for a
  // finished one.
  Child child = start({"sh", "-c", "sleep 1; printf out; printf err >&2; exit 4"});
  auto run = run_with_timeout(child, 2);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(as_chars(run->stdout_bytes), "out");
  EXPECT_EQ(as_chars(run->stderr_bytes), "err");
  EXPECT_TRUE(run->status.exited);
  EXPECT_EQ(run->status.code, 4);
  EXPECT_LT(seconds_since(t0), 1.9);  // noticed soon after the exit, before the limit
}

TEST(TimedRun, DrainsLargeOutputsOnBothPipes) {
  // 8 MB on each output, interleaved: a child blocked on a full pipe would never end.
  Child child = start(
      {"sh", "-c", "for i in 1 2 3 4 5 6 7 8; do head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; done"});
  auto run = run_with_timeout(child, 20);
  ASSERT_TRUE(run.ok()) << run.error();
  // 8u << 20 is 8388608, the eight rounds of 1048576 bytes that the loop writes to each output.
  EXPECT_EQ(run->stdout_bytes.size(), 8u << 20);
  EXPECT_EQ(run->stderr_bytes.size(), 8u << 20);
  EXPECT_TRUE(run->status.success());
}

TEST(TimedRun, ALeftoverGrandchildHoldingThePipesDoesNotOutlastTheLimit) {
  char dir[] = "/tmp/tarvik-timed-XXXXXX";
  ASSERT_TRUE(::mkdtemp(dir));
  std::string pid_file = std::string(dir) + "/pid";
  auto t0 = Clock::now();
  // The shell ends at once, but the background sleep inherits the write ends of both pipes. End of
  // file would therefore come only after 30 seconds, and waiting for it must stop at the limit of
  // one second.
  Child child = start({"sh", "-c", "sleep 30 & echo $! > " + pid_file + "; echo started"});
  auto run = run_with_timeout(child, 1);
  double elapsed = seconds_since(t0);
  // Cleaning up comes before the assertions, because a failing ASSERT returns from the test and
  // would leave the sleep running and the folder in place.
  std::ifstream in(pid_file);
  pid_t grandchild = 0;
  in >> grandchild;
  if (grandchild > 0) ::kill(grandchild, SIGKILL);
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), kTookTooLong);
  EXPECT_LT(elapsed, 2.0);
  // The shell itself ended with 0 before the limit, so its status is a success although the run as
  // a whole answers kTookTooLong.
  EXPECT_TRUE(child.exit_status().has_value() && child.exit_status()->success());
}

// Differs from start in that the child's input is a pipe, which run_child_with_input needs for
// writing.
Child start_with_input(std::vector<std::string> argv) {
  auto child = Child::start(ChildCommand{std::move(argv)}, ChildStdio::Pipe, ChildStdio::Pipe, ChildStdio::Pipe);
  EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error());
  return std::move(child).value();
}

TEST(InputRun, WritesALargeInputWhileBothOutputsDrain) {
  ignore_sigpipe();
  // The child echoes its input on both outputs as it reads it: neither side may wait for the other.
  Bytes input(6 << 20);
  // The low byte of i * 7 repeats every 256 bytes, and i >> 13 shifts the pattern by one every
  // 8192 bytes. Byte 0 is 0 and byte 8192 is 1, so a lost or swapped block changes the comparison.
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 7 + (i >> 13));
  Child child = start_with_input({"sh", "-c", "tee /dev/stderr; exit 3"});
  auto run = run_child_with_input(child, input, 20);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_TRUE(run->stdout_bytes == input);
  EXPECT_TRUE(run->stderr_bytes == input);
  EXPECT_EQ(run->status.shell_form(), 3);
}

TEST(InputRun, AnEmptyInputIsTheEndOfInputAtOnce) {
  // Matters for the second child below: writing to a pipe without a reader raises SIGPIPE, which
  // by default ends the whole test process.
  ignore_sigpipe();
  Child child = start_with_input({"sh", "-c", "wc -c; exit 0"});
  // wc prints its count only at end of input, so "0" within the limit shows that the pipe was
  // closed without any data.
  auto run = run_child_with_input(child, ByteView(), 10);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(as_chars(run->stdout_bytes), "0\n");
  // A child that stops reading early still answers; the rest of the input is dropped.
  Bytes big(4 << 20, 'x');
  // The shell closes its input before printing. The 4 MiB do not fit into the pipe, so the writer
  // meets a closed reader partway and must still collect the output.
  Child early = start_with_input({"sh", "-c", "exec 0<&-; printf early"});
  auto answered = run_child_with_input(early, big, 10);
  ASSERT_TRUE(answered.ok()) << answered.error();
  EXPECT_EQ(as_chars(answered->stdout_bytes), "early");
}

TEST(InputRun, KillsAChildPastTheLimitAlsoAfterItClosedItsOutputs) {
  // The second script closes both outputs and lives on. Both pipes then reach their end at once,
  // so the limit has to cover waiting for the exit as well as reading.
  for (const char* script : {"sleep 10", "exec >&- 2>&-; sleep 10"}) {
    auto t0 = Clock::now();
    Child child = start_with_input({"sh", "-c", script});
    pid_t pid = child.pid();
    auto run = run_child_with_input(child, ByteView(), 1);
    double elapsed = seconds_since(t0);
    ASSERT_FALSE(run.ok()) << script;
    EXPECT_EQ(run.error(), kTookTooLong);
    EXPECT_GE(elapsed, 1.0) << script;
    EXPECT_LT(elapsed, 2.5) << script;
    EXPECT_FALSE(process_exists(pid)) << script;
  }
}

TEST(KillChild, SendsNothingToAChildThatHasEnded) {
  Child child = start({"sh", "-c", "exit 3"});
  // Wait until it has ended without reaping it.
  siginfo_t info{};
  // WNOWAIT leaves the child a zombie, so kill_child meets a process that has ended but still
  // needs reaping. The exit code 3 below would be lost if a kill were reported instead.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT), 0);
  ASSERT_TRUE(kill_child(child).ok());
  ASSERT_TRUE(child.exit_status().has_value());
  EXPECT_TRUE(child.exit_status()->exited);
  EXPECT_EQ(child.exit_status()->code, 3);
  EXPECT_TRUE(kill_child(child).ok());  // again: still nothing to do
}

TEST(KillChild, KillsAndReapsARunningChild) {
  Child child = start({"sleep", "30"});
  pid_t pid = child.pid();
  ASSERT_TRUE(kill_child(child).ok());
  EXPECT_FALSE(process_exists(pid));
  EXPECT_EQ(child.exit_status()->code, SIGKILL);
}

TEST(Child, GoingAwayKillsAndReapsTheChild) {
  pid_t pid;
  {
    Child child = start({"sleep", "30"});
    pid = child.pid();
    // Moving hands the process over: the source reports -1, so just one of the two objects is
    // responsible for it when the block ends.
    Child moved = std::move(child);
    EXPECT_EQ(moved.pid(), pid);
    EXPECT_EQ(child.pid(), -1);
  }
  EXPECT_FALSE(process_exists(pid));
}

TEST(Child, StartFailuresAreTheSystemsErrorText) {
  // The missing program is reported by the start itself, not later as an exit status of the child.
  // Error 2 is ENOENT.
  auto child =
      Child::start(ChildCommand{{"/nonexistent/program"}}, ChildStdio::Null, ChildStdio::Pipe, ChildStdio::Pipe);
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
}

TEST(Child, TakesVariablesOutOfTheEnvironment) {
  ::setenv("TARVIK_TEST_PROXY", "http://proxy.invalid", 1);
  ::setenv("TARVIK_TEST_KEEP", "kept", 1);
  // The second list names variables to remove. ${NAME-gone} prints "gone" only for an unset
  // variable, so one that was merely emptied would fail the test.
  auto child = Child::start(
      ChildCommand{{"sh", "-c", "echo ${TARVIK_TEST_PROXY-gone} $TARVIK_TEST_KEEP"}, {"TARVIK_TEST_PROXY"}},
      ChildStdio::Null, ChildStdio::Pipe, ChildStdio::Pipe);
  ASSERT_TRUE(child.ok());
  auto run = run_with_timeout(*child, 10);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(as_chars(run->stdout_bytes), "gone kept\n");
}

TEST(Child, SetsVariablesOverTheInheritedOnes) {
  ::setenv("TARVIK_TEST_LANG", "de_DE.UTF-8", 1);
  ::setenv("TARVIK_TEST_KEEP", "kept", 1);
  // Counting the lines of env shows that the inherited entry was replaced: a second entry with the
  // same name would print 2.
  ChildCommand command{{"sh", "-c", "env | grep -c '^TARVIK_TEST_LANG='; echo $TARVIK_TEST_LANG $TARVIK_TEST_KEEP"}};
  command.add_env = {{"TARVIK_TEST_LANG", "C"}, {"TARVIK_TEST_NEW", "x"}};
  auto child = Child::start(command, ChildStdio::Null, ChildStdio::Pipe, ChildStdio::Pipe);
  ASSERT_TRUE(child.ok());
  auto run = run_to_end(*child);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(as_chars(run->stdout_bytes), "1\nC kept\n");
  EXPECT_TRUE(run->status.success());
}

TEST(RunToEnd, CollectsBothOutputsAndTheStatus) {
  // 300000 bytes exceed the usual pipe capacity on Linux, 65536, so the child can only reach its
  // exit while its output is being drained.
  auto child = Child::start(ChildCommand{{"sh", "-c", "head -c 300000 /dev/zero; echo oops >&2; exit 3"}},
                            ChildStdio::Null, ChildStdio::Pipe, ChildStdio::Pipe);
  ASSERT_TRUE(child.ok());
  auto run = run_to_end(*child);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->stdout_bytes.size(), 300000u);
  EXPECT_EQ(as_chars(run->stderr_bytes), "oops\n");
  EXPECT_EQ(run->status.code, 3);
  EXPECT_TRUE(run->status.exited);
}

TEST(Child, SetsVariablesAndTheWorkingFolder) {
  ::setenv("TARVIK_TEST_REPLACED", "old", 1);
  // The process id keeps the folders of test runs side by side apart.
  std::string folder = std::filesystem::temp_directory_path() / ("tarvik-cwd-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  ChildCommand command{{"sh", "-c", "pwd; echo $TARVIK_TEST_REPLACED $TARVIK_TEST_ADDED"}};
  // The space, the semicolon and the $(x) must arrive unchanged. The shell does not evaluate the
  // result of an expansion again, so echo prints them as they are.
  command.add_env = {{"TARVIK_TEST_REPLACED", "new"}, {"TARVIK_TEST_ADDED", "a b;$(x)"}};
  command.working_dir = folder;
  auto child = Child::start(command, ChildStdio::Null, ChildStdio::Pipe, ChildStdio::Pipe);
  ASSERT_TRUE(child.ok());
  auto run = run_with_timeout(*child, 10);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(as_chars(run->stdout_bytes), folder + "\nnew a b;$(x)\n");
  std::filesystem::remove_all(folder);
  command.working_dir = folder;  // gone now: the start fails
  EXPECT_FALSE(Child::start(command, ChildStdio::Null, ChildStdio::Null, ChildStdio::Null).ok());
}

TEST(Child, AProcessGroupIsKilledWithWhatItStarted) {
  // The wait keeps the shell alive, so the group has two members when it is killed; echo $! tells
  // the test the pid of the second.
  ChildCommand command{{"sh", "-c", "sleep 30 & echo $!; wait"}};
  command.new_process_group = true;
  auto child = Child::start(command, ChildStdio::Null, ChildStdio::Pipe, ChildStdio::Null);
  ASSERT_TRUE(child.ok());
  // The leader of a group has a group id equal to its own pid, and the background sleep inherits
  // that id.
  EXPECT_EQ(::getpgid(child->pid()), child->pid());
  char buf[32] = {};
  // Reading one byte less than the zero-filled buffer holds keeps the text terminated for atoi.
  ssize_t n = ::read(child->stdout_fd(), buf, sizeof buf - 1);
  ASSERT_GT(n, 0);
  pid_t grandchild = static_cast<pid_t>(std::atoi(buf));
  ASSERT_GT(grandchild, 0);
  EXPECT_EQ(::getpgid(grandchild), child->pid());
  EXPECT_TRUE(kill_child_group(*child).ok());
  ASSERT_TRUE(child->exit_status());
  EXPECT_FALSE(child->exit_status()->exited);
  // The grandchild was the shell's: killed, it is left for init to reap (a zombie meanwhile).
  auto running = [grandchild] {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The line reads "pid (name) state ...", and the name may itself contain parentheses, so the
    // last one counts. In "123 (sleep) Z" it is at index 10 and the state letter at 12. A vanished
    // process gives empty text and counts as not running.
    size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
  };
  auto until = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < until && running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(running());
}

TEST(DrainChildPipe, ReadsToTheEndAndCloses) {
  // A descriptor of -1 stands for no pipe and gives no bytes.
  EXPECT_TRUE(drain_child_pipe(-1).empty());
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // The writer needs its own thread: the 1000000 bytes do not fit into the pipe, so its writes
  // block until the other side reads. Closing its end is what lets the drain finish.
  std::thread writer([fd = p[1]] {
    std::string chunk(100000, 'x');
    for (int i = 0; i < 10; ++i) (void)!::write(fd, chunk.data(), chunk.size());
    ::close(fd);
  });
  Bytes bytes = drain_child_pipe(p[0]);
  writer.join();
  EXPECT_EQ(bytes.size(), 1000000u);
  EXPECT_EQ(::fcntl(p[0], F_GETFD), -1);  // closed
}

}  // namespace
}  // namespace tarvik::app
