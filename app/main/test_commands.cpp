// Commands that exist only in a test build, for tests that drive the real window.
#include "main/commands.h"

#ifdef TARVIK_TEST_COMMANDS
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "main/args.h"
#include "main/page_bridge.h"
#include "main/startup.h"
#endif

namespace tarvik::app {

#ifdef TARVIK_TEST_COMMANDS
namespace {

using shell::Reply;

// Echoes the raw body as a framed file reply, through the ordinary worker staging.
Reply cmd_test_echo_framed(const CommandContext&, CallArgs& args) {
  return Reply::bytes(framed_file_reply(args.body, "echo", std::nullopt));
}

// Prints the JSON body on one line of standard output for the test to read.
Reply cmd_test_report(const CommandContext&, CallArgs& args) {
  std::string text(as_chars(args.request->body));
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  std::printf("TARVIK-TEST-REPORT %s\n", text.c_str());
  std::fflush(stdout);
  return Reply::null();
}

// A 100 ms timer on the main loop that records how late its ticks come.
struct Ticker {
  guint source = 0;
  gint64 last = 0;
  gint64 max_late = 0;
  uint64_t ticks = 0;
};
Ticker g_ticker;  // main thread only

gboolean on_tick(gpointer) {
  gint64 now = g_get_monotonic_time();
  gint64 late = now - g_ticker.last - 100000;
  if (late > g_ticker.max_late) g_ticker.max_late = late;
  g_ticker.last = now;
  ++g_ticker.ticks;
  return G_SOURCE_CONTINUE;
}

Reply cmd_test_ticker(const CommandContext&, CallArgs& args) {
  const std::string& action = args.text("action");
  if (action == "start") {
    if (g_ticker.source) g_source_remove(g_ticker.source);
    g_ticker = Ticker{};
    g_ticker.last = g_get_monotonic_time();
    g_ticker.source = g_timeout_add(100, on_tick, nullptr);
    return Reply::null();
  }
  if (g_ticker.source) g_source_remove(g_ticker.source);
  g_ticker.source = 0;
  // The time since the last tick counts too: a stall just before the stop is seen.
  gint64 late = g_get_monotonic_time() - g_ticker.last - 100000;
  if (late > g_ticker.max_late) g_ticker.max_late = late;
  JsonValue out = JsonValue::object();
  out.append("ticks", g_ticker.ticks);
  out.append("maxLateMs", static_cast<long long>(g_ticker.max_late / 1000));
  return Reply::json(out);
}

// The state of the open-file queue and the close handshake, as the native side sees it.
Reply cmd_test_state(const CommandContext&, CallArgs&) {
  JsonValue out = JsonValue::object();
  out.append("queueLength", static_cast<uint64_t>(open_file_queue_length()));
  out.append("frontEndReady", front_end_ready.load());
  out.append("closeAllowed", close_allowed.load());
  JsonValue pending;
  if (auto p = pending_close()) {
    pending = JsonValue::object();
    pending.append("requestId", static_cast<uint64_t>(p->request_id));
    pending.append("acked", p->acked);
    pending.append("waitingForChoice", p->waiting_for_choice);
  }
  out.append("pendingClose", std::move(pending));
  return Reply::json(out);
}

constexpr CommandSpec kTestCommands[] = {
    {"tarvik_test_echo_framed", Staging::Async, Input::Body, "", cmd_test_echo_framed},
    {"tarvik_test_report", Staging::Sync, Input::Json, "", cmd_test_report},
    {"tarvik_test_state", Staging::Sync, Input::Json, "", cmd_test_state},
    {"tarvik_test_ticker", Staging::Sync, Input::Json, "action", cmd_test_ticker},
};

struct FolderPage {
  std::vector<std::string> paths;
  std::vector<std::string> data;
  std::vector<shell::EmbeddedAsset> entries;
};

}  // namespace

std::span<const CommandSpec> test_command_table() { return kTestCommands; }

shell::AssetTable test_page_assets(const std::string& folder) {
  namespace fs = std::filesystem;
  static FolderPage page;  // read once at start, kept for the program's life
  std::error_code ec;
  std::vector<std::pair<std::string, fs::path>> files;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) files.emplace_back(fs::relative(it->path(), folder).generic_string(), it->path());
  }
  if (ec || files.empty()) {
    std::fprintf(stderr, "cannot read the page folder %s\n", folder.c_str());
    std::abort();
  }
  std::sort(files.begin(), files.end());
  for (const auto& [name, path] : files) {
    std::ifstream in(path, std::ios::binary);
    page.paths.push_back(name);
    page.data.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& d = page.data[i];
    page.entries.push_back(shell::EmbeddedAsset{page.paths[i].c_str(), page.paths[i].size(),
                                                reinterpret_cast<const uint8_t*>(d.data()), d.size(), d.size(),
                                                false});
  }
  return shell::AssetTable(page.entries);
}
#else
std::span<const CommandSpec> test_command_table() { return {}; }
#endif

}  // namespace tarvik::app
