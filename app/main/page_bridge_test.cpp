/*
 * Exercises the navigation guard, the page scripts, dropped files and the close handshake against
 * a fake window that records the scripts it is given and a fake application that records exit
 * codes. No page runs here, so the tests play its part by calling close_ack, close_ready and
 * close_cancel, and they play the clock's part by passing chosen times to watchdog_step. The fake
 * application, the open-file queue, the pending close and close_allowed outlive a single test. The
 * tests therefore clear the recorders they compare in full, and the first handshake test must run
 * before anything has allowed closing.
 */
#include "main/page_bridge.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "main/startup.h"

namespace tarvik::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Recording is all that eval does, so a script gets no answer unless the test supplies it.
class FakeWindow final : public shell::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  std::optional<bool> is_fullscreen() const override { return false; }
  void set_fullscreen(bool) override {}
  std::optional<bool> is_maximized() const override { return false; }
  void maximize() override {}
  void unmaximize() override {}
  void start_dragging() override {}
  void eval(const std::string& script) override { scripts.push_back(script); }
  GtkWidget* widget() override { return nullptr; }

  std::vector<std::string> scripts;

 private:
  std::string label_;
};

class FakeApp final : public shell::App {
 public:
  shell::Window* window(const std::string& label) override {
    // Turning has_main off makes the lookup answer null, as it does for a label other than "main";
    // this is how the tests close the main window.
    return label == "main" && has_main ? &main : nullptr;
  }
  void exit(int code) override { exits.push_back(code); }
  void menu_event(const std::string&) override {}
  int run(shell::RunEventHandler) override { return 0; }

  FakeWindow main{"main"};
  bool has_main = true;
  // An exit is noted, not carried out, so a test can go on and check that no second one follows.
  std::vector<int> exits;
};

// Watchdog threads may still hold the application for a wake-up after a test.
FakeApp& app() {
  // One instance serves all the tests, so scripts and exit codes stay until a test clears them.
  static FakeApp a;
  return a;
}

TEST(PageScripts, AreGuardedAndQuoted) {
  EXPECT_EQ(menu_action_script("export:docx"),
            "window.__tarvikDispatchMenuAction && window.__tarvikDispatchMenuAction(\"export:docx\");");
  EXPECT_EQ(menu_action_script("a\"b\\c\n</script>"),
            "window.__tarvikDispatchMenuAction && window.__tarvikDispatchMenuAction(\"a\\\"b\\\\c\\n</script>\");");
  EXPECT_EQ(kOpenedFilesScript, "window.__tarvikOnNativeOpenFile && window.__tarvikOnNativeOpenFile();");
  EXPECT_EQ(close_request_script(1), "window.__tarvikPrepareClose?.(1)");
  // The largest 32-bit id must be written unsigned; as a signed number it would read -1.
  EXPECT_EQ(close_request_script(4294967295u), "window.__tarvikPrepareClose?.(4294967295)");
}

TEST(NavigationGuard, KeepsThePageOnItsOwnContent) {
  // The guard's bool can't tell a link handed to the opener from a plain refusal, so the third
  // outcome comes from whether the callback ran.
  enum Outcome { Allowed, Opened, Refused };
  const std::pair<const char*, Outcome> cases[] = {
      {"tarvik://localhost/", Allowed},
      {"tarvik://localhost/index.html#top", Allowed},
      {"TARVIK://elsewhere/x", Allowed},  // the scheme alone; its handler serves only localhost
      {"data:text/html,<p>x</p>", Allowed},
      {"blob:tarvik://localhost/8d7c5c0e", Allowed},
      {"about:blank", Allowed},
      {"ipc://localhost/tarvik_app_info", Allowed},
      {"ipc://ipc.localhost/tarvik_app_info", Allowed},
      {"ipc://user@LOCALHOST:80/x", Allowed},
      {"https://example.test/page?q=1", Opened},
      {"HTTP://example.test/", Opened},
      {"mailto:someone@example.test", Opened},
      // The program's host names count only under its own schemes.
      {"http://localhost:8080/", Opened},
      {"http://ipc.localhost/tarvik_app_info", Opened},
      {"ipc://example.test/tarvik_app_info", Refused},
      {"ipc://localhost.example.test/", Refused},
      {"file:///etc/hostname", Refused},
      {"file://localhost/etc/hostname", Refused},
      {"javascript:alert(1)", Refused},
      {"ftp://localhost/", Refused},
      {"sms:+100", Refused},
      {"localhost/index.html", Refused},
      {"", Refused},
      {":x", Refused},
      {"1http://example.test/", Refused},
  };
  for (const auto& [uri, want] : cases) {
    std::vector<std::string> opened;
    bool allowed = navigation_guard(uri, [&](const std::string& link) { opened.push_back(link); });
    Outcome got = allowed ? Allowed : opened.empty() ? Refused : Opened;
    EXPECT_EQ(got, want) << uri;
    if (got == Opened) {
      EXPECT_EQ(opened, std::vector<std::string>{uri});
    }
  }
  EXPECT_EQ(nav_guard_plugin().name, "tarvik-nav-guard");
  // The plug-in is tried with an address of the program's own, so no desktop opener is started by
  // the test.
  EXPECT_TRUE(nav_guard_plugin().on_navigation("tarvik://localhost/"));
}

TEST(MenuEvents, ReachTheMainWindowOnly) {
  FakeApp& a = app();
  a.main.scripts.clear();
  on_menu_event(a, "save");
  EXPECT_EQ(a.main.scripts, std::vector<std::string>{menu_action_script("save")});
  // Without a main window the event is dropped, not kept for later: the count below is still 1
  // after the window is back.
  a.has_main = false;
  on_menu_event(a, "print");
  a.has_main = true;
  EXPECT_EQ(a.main.scripts.size(), 1u);
}

TEST(Drops, QueuePdfsAndTellThePageOnlyAfterItsFirstDrain) {
  FakeApp& a = app();
  char tmpl[] = "/tmp/tarvik-drop-XXXXXX";
  // mkdtemp writes the final name over the X characters, so the template has to be a writable
  // array.
  fs::path dir = mkdtemp(tmpl);
  auto file = [&](const char* name) {
    std::ofstream(dir / name) << "%PDF-1.4\n";
    return (dir / name).string();
  };
  std::string a_pdf = file("a.pdf"), b_pdf = file("b.PDF"), text = file("notes.txt");
  // A folder with a PDF's name shows that the ending alone does not get a path into the queue.
  fs::create_directory(dir / "folder.pdf");
  shell::WindowEvent drop;
  drop.kind = shell::WindowEventKind::FilesDropped;
  a.main.scripts.clear();

  // The whole binary in one process may have drained already; each test alone has not.
  if (!front_end_ready.load()) {
    drop.paths = {a_pdf, text};
    on_window_event(a, a.main, drop);
    // The PDF is queued, but the page has not drained yet, so it is not told; it will find the
    // file at its first drain.
    EXPECT_TRUE(a.main.scripts.empty());
    EXPECT_EQ(open_file_queue_length(), 1u);
  }
  // Draining empties the queue and sets front_end_ready, so a.pdf counts as new again in the next
  // drop.
  JsonValue first = drain_open_files();
  EXPECT_TRUE(front_end_ready.load());

  // Five paths add two entries: the text file and the folder are passed over, the "//" spelling is
  // the same file as b.PDF, and a.pdf is new since the drain. The page is told once for the whole
  // drop.
  drop.paths = {text, (dir / "folder.pdf").string(), b_pdf, dir.string() + "//b.PDF", a_pdf};
  on_window_event(a, a.main, drop);
  EXPECT_EQ(a.main.scripts, std::vector<std::string>{std::string(kOpenedFilesScript)});
  EXPECT_EQ(open_file_queue_length(), 2u);
  // Nothing new: the page is not told again.
  drop.paths = {text, b_pdf, (dir / "missing.pdf").string()};
  on_window_event(a, a.main, drop);
  EXPECT_EQ(a.main.scripts.size(), 1u);
  JsonValue second = drain_open_files();
  ASSERT_EQ(second.items().size(), 2u);
  // Entries come out in the order they were dropped, with the case of their names kept.
  EXPECT_EQ(second.items()[0].get("name").as_string(), "b.PDF");
  EXPECT_EQ(second.items()[1].get("name").as_string(), "a.pdf");
  fs::remove_all(dir);
}

// close_allowed is never cleared, so the steps that depend on it run in this order.
TEST(CloseHandshake, OneRequestAtATimeUntilClosingIsAllowed) {
  ASSERT_FALSE(close_allowed.load());
  FakeApp& a = app();
  a.main.scripts.clear();
  FakeWindow other("other");
  // Left at its default kind, which on_window_event treats as a close request.
  shell::WindowEvent close;
  on_window_event(a, other, close);
  EXPECT_FALSE(close.prevent_close);
  EXPECT_FALSE(pending_close().has_value());

  on_window_event(a, a.main, close);
  EXPECT_TRUE(close.prevent_close);
  ASSERT_TRUE(pending_close().has_value());
  // The id is read back, not assumed to be 1, because an earlier request in the process would have
  // used that number.
  const uint32_t id = pending_close()->request_id;
  EXPECT_FALSE(pending_close()->acked);
  EXPECT_EQ(a.main.scripts, std::vector<std::string>{close_request_script(id)});

  // A second close while one is pending changes nothing.
  shell::WindowEvent again;
  on_window_event(a, a.main, again);
  EXPECT_TRUE(again.prevent_close);
  EXPECT_EQ(pending_close()->request_id, id);
  EXPECT_EQ(a.main.scripts.size(), 1u);

  // Ready needs an acknowledgement; stale ids are refused.
  close_ready(&a, id);
  EXPECT_TRUE(pending_close().has_value());
  EXPECT_FALSE(close_ack(id + 1, false));
  close_cancel(id + 1);
  EXPECT_TRUE(pending_close().has_value());

  // Taken before the acknowledgement, so the check on p.time proves that the clock was restarted.
  CloseClock::time_point before = CloseClock::now();
  EXPECT_TRUE(close_ack(id, true));
  PendingClose p = *pending_close();
  EXPECT_TRUE(p.acked && p.waiting_for_choice);
  EXPECT_GE(p.time, before);
  // While the page waits for the user's choice, even an hour does not expire the request.
  EXPECT_EQ(watchdog_step(id, p.time + 3600s), WatchdogStep::Continue);

  // Not waiting: more than 7 whole seconds since the last acknowledgement.
  EXPECT_TRUE(close_ack(id, false));
  p = *pending_close();
  // 7999 ms is cut to 7 whole seconds, which is not more than 7; the first expiring value is 8 s,
  // tried further down.
  EXPECT_EQ(watchdog_step(id, p.time + 7999ms), WatchdogStep::Continue);
  // A different id stops its watchdog even while a request is pending, so a watchdog left from an
  // earlier request can't expire a later one.
  EXPECT_EQ(watchdog_step(id + 1, p.time), WatchdogStep::Stop);
  close_cancel(id);
  EXPECT_FALSE(pending_close().has_value());
  EXPECT_EQ(watchdog_step(id, p.time), WatchdogStep::Stop);
  // A late acknowledgement does not bring a cancelled request back.
  EXPECT_FALSE(close_ack(id, false));
  EXPECT_TRUE(a.exits.empty());

  // An exit request goes through the handshake too, with the next id.
  shell::RunEvent exit{shell::RunEventKind::ExitRequested};
  on_run_event(a, exit);
  EXPECT_TRUE(exit.prevent_exit);
  ASSERT_TRUE(pending_close().has_value());
  const uint32_t next = pending_close()->request_id;
  EXPECT_EQ(next, id + 1);
  EXPECT_EQ(a.main.scripts.back(), close_request_script(next));
  p = *pending_close();
  // The time is passed in, so nothing waits 8 seconds. Expiry clears the request and sets
  // close_allowed, which is why the checks that need closing to be held back come before it.
  EXPECT_EQ(watchdog_step(next, p.time + 8s), WatchdogStep::Expire);
  EXPECT_FALSE(pending_close().has_value());
  EXPECT_TRUE(close_allowed.load());

  // Once allowed, closing stays allowed.
  shell::WindowEvent later;
  on_window_event(a, a.main, later);
  EXPECT_FALSE(later.prevent_close);
  shell::RunEvent exit_again{shell::RunEventKind::ExitRequested};
  on_run_event(a, exit_again);
  EXPECT_FALSE(exit_again.prevent_exit);
  EXPECT_FALSE(pending_close().has_value());
}

TEST(CloseHandshake, ReadyForTheAcknowledgedRequestExitsWithZero) {
  FakeApp& a = app();
  a.exits.clear();
  // Called directly because closing may already be allowed by the test before, and a window event
  // would then start no handshake.
  begin_close_handshake(a);
  ASSERT_TRUE(pending_close().has_value());
  const uint32_t id = pending_close()->request_id;
  EXPECT_TRUE(close_ack(id, true));
  close_ready(&a, id + 1);
  EXPECT_TRUE(a.exits.empty());
  close_ready(&a, id);
  EXPECT_EQ(a.exits, std::vector<int>{0});
  EXPECT_FALSE(pending_close().has_value());
  EXPECT_TRUE(close_allowed.load());
  // The first ready consumed the request, so repeating it causes no second exit.
  close_ready(&a, id);
  EXPECT_EQ(a.exits.size(), 1u);
}

TEST(CloseHandshake, WithoutTheMainWindowExitsAtOnce) {
  FakeApp& a = app();
  a.exits.clear();
  a.main.scripts.clear();
  a.has_main = false;
  begin_close_handshake(a);
  a.has_main = true;
  EXPECT_EQ(a.exits, std::vector<int>{0});
  EXPECT_TRUE(a.main.scripts.empty());
  EXPECT_TRUE(close_allowed.load());
  // Leaves no request pending for whatever runs next in the same process.
  if (auto p = pending_close()) close_cancel(p->request_id);
}

}  // namespace
}  // namespace tarvik::app
