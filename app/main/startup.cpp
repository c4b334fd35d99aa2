/*
 * Starts the program and ends it: builds the window settings and icons, connects the menu, event
 * and command handlers to the shell, runs it and leaves with its exit code. PDF paths from the
 * command line wait in a mutex-guarded queue, filled before the shell is built, until
 * drain_open_files parks them and marks the front end ready. Exit requests pass through
 * on_run_event, which can hold them back for a close handshake with the main window.
 */
#include "main/startup.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "lib/utf8.h"
#include "main/chatgpt.h"
#include "main/child_process.h"
#include "main/claude_auth.h"
#include "main/commands.h"
#include "main/curl.h"
#include "main/local_models.h"
#include "main/menu.h"
#include "main/page_bridge.h"
#include "main/parked.h"
#include "main/utilities.h"
#include "main/web_url.h"
#include "shell/shell.h"

namespace tarvik::app {

// False until the first drain_open_files; nothing here sets it back.
std::atomic<bool> front_end_ready{false};

namespace {

// 8 shifted left by 20 bits is 8 MiB, the size the error text in build_context_on_thread names;
// change both together.
constexpr size_t kContextStackSize = 8u << 20;

// Paths of PDF files waiting to be opened, in order of arrival and without two spellings of the
// same path. Hold `mutex` for every access to `paths`.
struct OpenFileQueue {
  std::mutex mutex;
  std::vector<std::string> paths;
};

OpenFileQueue& open_file_queue() {
  static OpenFileQueue q;
  return q;
}

// A programming fault or an unrecoverable start-up failure: the message, then the end.
[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// The components of a path as a path library compares them: the root, then every
// non-empty part; "." parts are dropped except a leading one.
std::vector<std::string_view> path_components(std::string_view p) {
  // "/a//b/./c/" gives "/", "a", "b", "c", and "./a" gives ".", "a". A ".." is kept as it is,
  // since nothing is resolved on disk. The views point into `p`, whose text must outlive them.
  std::vector<std::string_view> out;
  bool absolute = !p.empty() && p.front() == '/';
  if (absolute) out.push_back("/");
  bool at_start = true;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    if (!part.empty()) {
      if (part != ".")
        out.push_back(part);
      else if (at_start && !absolute)
        out.push_back(part);
      // Cleared by a leading "." as well, so "././a" keeps only the first one.
      at_start = false;
    }
    i = j + 1;
  }
  return out;
}

bool has_pdf_extension(const std::string& path) {
  auto name = path_file_name(path);
  if (!name || *name == "..") return false;
  size_t dot = name->rfind('.');
  // A name whose only dot comes first, such as ".pdf", is a hidden file without an extension.
  if (dot == std::string::npos || dot == 0) return false;
  std::string_view ext = std::string_view(*name).substr(dot + 1);
  if (ext.size() != 3 || !is_valid_utf8(ext)) return false;
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
  return lower(ext[0]) == 'p' && lower(ext[1]) == 'd' && lower(ext[2]) == 'f';
}

std::string_view arch_name() {
#if defined(__x86_64__)
  return "x64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "x86";
#else
  return "unknown";
#endif
}

// The program's icon: a red rounded square with a white page, drawn at any size.
shell::Icon make_icon(int size) {
  shell::Icon icon;
  icon.size = size;
  // All zero means fully transparent; pixels outside the rounded square are skipped below and stay
  // that way.
  icon.rgba.assign(static_cast<size_t>(size) * size * 4, 0);
  const double s = size;
  const double radius = s * 0.18;
  auto inside_rounded = [&](double x, double y) {
    // Clamping gives the nearest point of an inner rectangle set in by the radius. Along the
    // straight sides the distance from it is at most the radius, so only the corners are cut
    // round.
    double cx = std::clamp(x, radius, s - radius);
    double cy = std::clamp(y, radius, s - radius);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
  };
  const double left = s * 0.28, right = s * 0.72, top = s * 0.18, bottom = s * 0.82, fold = s * 0.14;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // Tests the centre of each pixel, which keeps the shape symmetric at small sizes.
      double px = x + 0.5, py = y + 0.5;
      uint8_t* p = &icon.rgba[(static_cast<size_t>(y) * size + x) * 4];
      if (!inside_rounded(px, py)) continue;
      uint8_t r = 0xC8, g = 0x37, b = 0x2D;
      // The last condition cuts off the top right corner of the page. At size 100 the fold is 14:
      // a point 5 from the right edge and 5 below the top sums to 10 and stays red.
      bool page = px >= left && px <= right && py >= top && py <= bottom && (right - px) + (py - top) >= fold;
      if (page) {
        r = g = b = 0xFF;
        // Grey text lines, 4% of the size thick and repeating every 12%. At size 100 they cover 44
        // to 48, 56 to 60 and 68 to 72 from the top. The lower bound on py is needed because fmod
        // of a negative number is negative and would pass the thickness test.
        bool line = px >= left + s * 0.08 && px <= right - s * 0.08 &&
                    std::fmod(py - (top + s * 0.26), s * 0.12) < s * 0.04 && py >= top + s * 0.26 &&
                    py <= bottom - s * 0.08;
        if (line) r = g = b = 0xB0;
      }
      p[0] = r;
      p[1] = g;
      p[2] = b;
      p[3] = 0xFF;
    }
  }
  return icon;
}

shell::Context build_context() {
  shell::Context context;
  context.config.product_name = std::string(kProductName);
  context.config.version = std::string(app_version());
  context.config.identifier = std::string(kAppIdentifier);
  shell::WindowConfig main;
  // main_window looks the window up by this label, so the two must agree.
  main.label = "main";
  main.title = std::string(kProductName);
  main.page = "index.html";
  main.width = 1340;
  main.height = 860;
  main.min_width = 900;
  main.min_height = 620;
  context.config.windows.push_back(main);
  context.assets = shell::AssetTable::embedded();
#ifdef TARVIK_TEST_COMMANDS
  // Replaces the embedded pages as a whole; without the variable a test build shows the embedded
  // ones.
  if (const char* folder = std::getenv("TARVIK_TEST_PAGE_DIR")) context.assets = test_page_assets(folder);
#endif
  for (int size : {16, 32, 48, 64, 128, 256}) context.icons.push_back(make_icon(size));
  return context;
}

// Thread entry: `out` is the context on the stack of build_context_on_thread, which joins this
// thread before it returns, so the pointer stays valid.
void* context_thread(void* out) {
  *static_cast<shell::Context*>(out) = build_context();
  return nullptr;
}

// Built on a thread of its own with a generous stack; the main thread waits for it.
shell::Context build_context_on_thread() {
  shell::Context context;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackSize);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, context_thread, &context);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error code instead of setting errno, hence the text is made from
  // rc.
  if (rc != 0) fatal("unable to create thread with 8MiB stack: " + os_error_text(rc));
  pthread_join(thread, nullptr);
  return context;
}

#ifdef TARVIK_TEST_COMMANDS
// Test builds: the ChatGPT sign-in service and API on an https loopback origin named in the
// environment, as the test driver's --chatgpt-origin does.
void use_test_chatgpt_origin() {
  const char* text = std::getenv("TARVIK_TEST_CHATGPT_ORIGIN");
  if (!text) return;
  auto url = parse_web_url(text);
  if (!url.ok() || url->scheme != "https" || !url->host || url->host->kind != UrlHost::Kind::Ipv4 ||
      (url->host->ipv4 >> 24) != 127)
    fatal(std::string("TARVIK_TEST_CHATGPT_ORIGIN is not an https origin on 127.0.0.0/8: ") + text);
  ChatGptEndpoints endpoints = chatgpt_endpoints();
  endpoints.auth_origin = url->origin();
  endpoints.api_base = endpoints.auth_origin + "/v1";
  set_chatgpt_endpoints_for_test_driver(std::move(endpoints));
}
#endif

}  // namespace

void run_exit_handling() {
  (void)cancel_claude_sign_in(true);
  stop_local_servers();
}

void on_run_event(shell::App& app, shell::RunEvent& event) {
  if (event.kind == shell::RunEventKind::Exit) {
    run_exit_handling();
    return;
  }
  if (event.kind != shell::RunEventKind::ExitRequested) return;
  // With no main window there is no page to ask, so the exit goes through. Otherwise it is held
  // and the handshake begins, until close_allowed is set.
  if (!close_allowed.load() && main_window(app)) {
    event.prevent_exit = true;
    begin_close_handshake(app);
  }
}

std::string_view app_version() { return "2.1.17"; }

shell::Window* main_window(shell::App& app) { return app.window("main"); }

// Compares spelling only: "/a//b/" equals "/a/b", but "/a/../b" differs from "/b", and symbolic
// links are not followed.
bool same_path(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

void queue_open_file(const std::string& path) {
  // stat follows links, so a link to a regular file is accepted, while a folder named "x.pdf" or a
  // missing path is dropped without a message.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (!has_pdf_extension(path)) return;
  OpenFileQueue& q = open_file_queue();
  // Held from the duplicate check to the push, so two threads cannot both add the same path.
  std::lock_guard lock(q.mutex);
  for (const auto& queued : q.paths)
    if (same_path(queued, path)) return;
  q.paths.push_back(path);
}

void queue_arguments(const std::vector<std::string>& args) {
  static constexpr std::string_view kFileScheme = "file://";
  for (const std::string& arg : args) {
    std::string_view a = arg;
    if (a.size() >= kFileScheme.size() && a.starts_with(kFileScheme)) {
      while (a.starts_with(kFileScheme)) a.remove_prefix(kFileScheme.size());
      queue_open_file(std::string(a));
    } else if (a.starts_with("-")) {
      // Options are skipped, so a file whose name begins with a dash has to be given as
      // "./-x.pdf".
      continue;
    } else {
      queue_open_file(arg);
    }
  }
}

size_t open_file_queue_length() {
  OpenFileQueue& q = open_file_queue();
  std::lock_guard lock(q.mutex);
  return q.paths.size();
}

JsonValue drain_open_files() {
  // Raised before the queue is emptied, so whoever queues a path after this drain already finds it
  // true.
  front_end_ready.store(true);
  JsonValue out = JsonValue::array();
  OpenFileQueue& q = open_file_queue();
  std::lock_guard lock(q.mutex);
  std::vector<std::string> paths = std::move(q.paths);
  // A moved-from vector has no specified content; clearing it makes the queue empty for certain.
  q.paths.clear();
  // A path that can no longer be parked is left out of the answer and not queued again.
  for (const auto& path : paths) {
    // The queue's lock is held while parking: the queue comes before the parked store.
    if (auto file = park_path_for_opening(path)) out.push_back(opened_file_json(*file));
  }
  return out;
}

JsonValue app_info() {
  std::string location;
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) break;
    // readlink cuts a long path without saying so and adds no ending zero. A completely filled
    // buffer may therefore hold a shortened path: 4096 bytes read lead to another try with 8192.
    // If readlink fails, the location stays empty.
    if (static_cast<size_t>(n) < buf.size()) {
      location = sanitize_utf8(std::string_view(buf.data(), static_cast<size_t>(n)));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  JsonValue info = JsonValue::object();
  info.append("version", JsonValue(app_version()));
  info.append("platform", JsonValue("linux"));
  info.append("arch", JsonValue(arch_name()));
  info.append("location", JsonValue(location));
  return info;
}

void run_app(int argc, char** argv) {
  ignore_sigpipe();
  // Request header files of a run that ended abnormally may still hold tokens.
  remove_leftover_curl_configs();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    // An argument that is not text cannot name a file the page could show by name.
    if (is_valid_utf8(argv[i])) args.emplace_back(argv[i]);
  }
  // Done before the shell exists, so the paths are already waiting when the page first asks for
  // them.
  queue_arguments(args);
#ifdef TARVIK_TEST_COMMANDS
  use_test_chatgpt_origin();
#endif

  shell::Context context = build_context_on_thread();

  shell::Builder builder;
  builder.plugin(nav_guard_plugin());
  builder.menu(build_app_menu);
  builder.on_menu_event(on_menu_event);
  builder.on_window_event(on_window_event);
  builder.invoke_handler(dispatch_command);
#ifdef TARVIK_TEST_COMMANDS
  // Test builds: a script file named in the environment runs in the page at document start.
  if (const char* script = std::getenv("TARVIK_TEST_SCRIPT")) {
    std::ifstream in(script, std::ios::binary);
    if (!in) fatal(std::string("cannot read TARVIK_TEST_SCRIPT ") + script);
    builder.user_script(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    builder.console_to_stdout(true);
  }
#endif

  auto app = builder.build(std::move(context));
  if (!app.ok()) fatal("error while building tarvikV2: " + app.error());
  // Has to come before run, since commands can arrive from the page as soon as the loop turns.
  set_dispatch_app(app->get());
  int code = (*app)->run(on_run_event);
  // Workers may still be inside a command: end without running static destructors.
  std::fflush(stdout);
  // _exit does not flush the stdio buffers, so output still held in them would be lost without
  // these two calls.
  std::fflush(stderr);
  _exit(code);
}

}  // namespace tarvik::app
