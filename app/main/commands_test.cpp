/*
 * Checks the command table and the path from a call to its reply. Most cases go through run, which
 * looks up a name, builds a request and calls run_command directly, then compares the reply as one
 * string; that skips the staging, so work happens on the test's own thread. The Dispatch test
 * alone goes through dispatch_command and looks at which thread answers. The expected sentences
 * are written out in full, so a change of wording in the program has to be made here too.
 */
#include "main/commands.h"
#include "main/local_models.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

namespace tarvik::app {
namespace {

using shell::Reply;

// Content type and body are set independently, so a case can send text that is not JSON under a
// JSON type, or JSON under a raw type.
shell::Request request(const std::string& command, const std::string& content_type, const std::string& body) {
  shell::Request r;
  r.command = command;
  r.content_type = content_type;
  r.body.assign(body.begin(), body.end());
  return r;
}

// The answer as the page would see it: the sentence of a failure, else the JSON text.
std::string answer(const Reply& r) {
  // Each kind of reply gets its own form, so one string comparison checks both kind and content: a
  // failure starts with "error: ", and binary data shows just its size. "?" marks a reply of no
  // kind listed here.
  if (auto* e = std::get_if<Reply::Error>(&r.body)) return "error: " + e->sentence;
  if (auto* j = std::get_if<Reply::Json>(&r.body)) return j->value.serialize();
  if (auto* b = std::get_if<Reply::Binary>(&r.body)) return "bytes " + std::to_string(b->bytes.size());
  if (auto* t = std::get_if<Reply::Text>(&r.body)) return "text " + t->text;
  if (auto* t = std::get_if<Reply::JsonText>(&r.body)) return t->text;
  return "?";
}

// An unknown name gives "not found", which differs from every reply's form. The context is empty,
// so commands run here without a window and without an application.
std::string run(const std::string& command, const std::string& content_type, const std::string& body) {
  const CommandSpec* spec = find_command(command);
  if (!spec) return "not found";
  return answer(run_command(*spec, CommandContext{}, request(command, content_type, body)));
}

// Guards what find_command and dispatch_command take for granted about the table. Adding or
// removing a row means changing the count, and a synchronous row also has to be listed below.
TEST(CommandTable, HoldsTheSeventyCommandsWithTheirStaging) {
  auto table = command_table();
  // An ASSERT, so a wrong size ends the test here and the row checks below are not run.
  ASSERT_EQ(table.size(), 70u);
  std::set<std::string_view> sync;
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_TRUE(table[i].name.starts_with("tarvik_")) << table[i].name;
    if (i > 0) {
      // Strictly less, so this refuses duplicates as well as a wrong order. The binary search in
      // find_command depends on that order.
      EXPECT_LT(table[i - 1].name, table[i].name);
    }
    if (table[i].staging == Staging::Sync) sync.insert(table[i].name);
  }
  // The whole set is compared, so moving a command between the calling thread and a worker fails
  // here in either direction until the list is changed on purpose.
  const std::set<std::string_view> expected_sync = {
      "tarvik_get_fullscreen",    "tarvik_set_fullscreen",    "tarvik_toggle_maximize",
      "tarvik_start_dragging",    "tarvik_open_external",     "tarvik_close_cancel",
      "tarvik_app_info",          "tarvik_drain_open_files",  "tarvik_take_bytes",
      "tarvik_close_ack",         "tarvik_close_ready",       "tarvik_install_update",
      "tarvik_system_memory_gb",  "tarvik_claude_login_state", "tarvik_chatgpt_status",
      "tarvik_chatgpt_signout",   "tarvik_chatgpt_welcome_seen", "tarvik_account_status",
      "tarvik_account_signin",    "tarvik_account_signout",
  };
  EXPECT_EQ(sync, expected_sync);
}

// The unknown names sit close to real ones: one letter off, cut short, in capitals, or with a
// space at the end. They would pass if the lookup accepted the nearest row or a prefix instead of
// an equal name.
TEST(CommandTable, RecognisesNamesByLookup) {
  const std::pair<const char*, bool> cases[] = {
      {"tarvik_app_info", true},
      {"tarvik_cloud_create_google_doc", true},  // 30 bytes
      {"tarvik_zotero_open_token", true},
      {"tarvik_abcde", false},                    // 12 bytes
      {"tarvik_app_infx", false},                 // misspelt, valid length
      {"tarvik_cloud_create_google_do", false},   // a prefix of a name
      {"TARVIK_APP_INFO", false},
      {"", false},
      {"tarvik_app_info ", false},
  };
  for (const auto& [name, known] : cases) EXPECT_EQ(find_command(name) != nullptr, known) << name;
}

// Each case sends one body and expects one exact sentence. Most expect a refusal by the argument
// check; a few are accepted, or reach the work and show the sentence of its own checks.
TEST(Arguments, AreCheckedBeforeTheWork) {
  const std::string json = "application/json", raw = "application/octet-stream";
  struct Case {
    const char* command;
    std::string content_type;
    std::string body;
    std::string expected;
  };
  // The raw "xyz" case shows that a body not marked as JSON counts as no arguments at all: the key
  // is reported missing, not the body as malformed. The tarvik_cloud_save frame announces a header
  // of 9 bytes but holds only 7 after its length, so it is refused.
  const Case cases[] = {
      // JSON keys: missing, null, wrong type; optional keys may be absent or null.
      {"tarvik_take_bytes", json, "{}", "error: Missing argument token for command tarvik_take_bytes."},
      {"tarvik_take_bytes", json, R"({"token":null})", "error: Missing argument token for command tarvik_take_bytes."},
      {"tarvik_take_bytes", json, R"({"token":7})",
       "error: Invalid argument token for command tarvik_take_bytes: expected a text."},
      {"tarvik_take_bytes", raw, "xyz", "error: Missing argument token for command tarvik_take_bytes."},
      {"tarvik_take_bytes", json, "[1]",
       "error: Invalid arguments for command tarvik_take_bytes: expected a JSON object."},
      {"tarvik_take_bytes", json, "{tok",
       "error: Invalid arguments for command tarvik_take_bytes: the body is not valid JSON."},
      {"tarvik_set_fullscreen", json, R"({"enabled":"yes"})",
       "error: Invalid argument enabled for command tarvik_set_fullscreen: expected true or false."},
      {"tarvik_set_fullscreen", json, R"({"enabled":true})", "null"},
      {"tarvik_close_cancel", json, R"({"requestId":4294967296})",
       "error: Invalid argument requestId for command tarvik_close_cancel: expected a whole number from 0 to "
       "4294967295."},
      {"tarvik_close_cancel", json, R"({"requestId":1.0})",
       "error: Invalid argument requestId for command tarvik_close_cancel: expected a whole number from 0 to "
       "4294967295."},
      {"tarvik_close_cancel", json, R"({"requestId":4294967295})", "null"},
      {"tarvik_close_ack", json, R"({"requestId":1})",
       "error: Missing argument waitingForChoice for command tarvik_close_ack."},
      {"tarvik_zotero_search", json, R"({"query":"x","all":"yes"})",
       "error: Invalid argument all for command tarvik_zotero_search: expected true or false."},
      {"tarvik_http_post_json", json, R"({"url":"u","method":"GET","body":"","extraHeaders":["a: b", 1]})",
       "error: Invalid argument extraHeaders for command tarvik_http_post_json: expected an array of texts."},
      {"tarvik_run_pdf_job", json, R"({"job":"x","bytes":[1,256],"optionsJson":"{}"})",
       "error: Invalid argument bytes for command tarvik_run_pdf_job: expected an array of byte values from 0 to "
       "255."},
      {"tarvik_run_pdf_job", json, R"({"job":"x","bytes":{"$bytes":[1]},"optionsJson":"{}"})",
       "error: Invalid argument bytes for command tarvik_run_pdf_job: expected an array of byte values from 0 to "
       "255."},
      // Commands without arguments do not look at the body.
      {"tarvik_system_memory_gb", json, "not json at all", std::to_string(system_memory_gb())},
      // Raw bodies and framed requests keep their own sentences, also before later work.
      {"tarvik_copy_png", json, "[256]", "error: Expected file bytes."},
      {"tarvik_copy_png", json, R"({"a":1})", "error: Expected file bytes."},
      // A save in place reads its headers before its body.
      {"tarvik_save_in_place", json, "{}", "error: Missing file handle."},
      {"tarvik_save_in_place", raw, "%PDF-1.7", "error: Missing file handle."},
      {"tarvik_cloud_create_google_doc", raw, "abc", "error: Invalid share request."},
      {"tarvik_cloud_save", raw, std::string("\0\0\0\x09{\"a\":1}", 11), "error: Invalid share request."},
  };
  // The command and body are printed on failure, as the line number is the same for all cases.
  for (const Case& c : cases) EXPECT_EQ(run(c.command, c.content_type, c.body), c.expected) << c.command << " " << c.body;
}

// Shows that checked arguments arrive at the work: the sentences expected here are about cloud
// folders, not about arguments. HOME points to an empty folder, so synced folders of the real user
// cannot change the result.
TEST(Arguments, ReachTheCloudWorkOnceChecked) {
  // A home without synced folders.
  auto home = std::filesystem::temp_directory_path() / ("tarvik-args-" + std::to_string(::getpid()));
  // The process id can be used again later, so a folder left by an earlier run is cleared before
  // the new one is made.
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  const std::string json = "application/json", raw = "application/octet-stream";
  const std::string no_drive =
      R"({"ok":false,"error":"No Google Drive folder was selected. Choose your synced Google Drive folder or open )"
      R"(Google Drive in your browser."})";
  const std::string no_target = "error: No synced cloud folder is connected. Connect your cloud folder first.";
  // An optional key set to null and one left out must give the same answer, hence the pair.
  EXPECT_EQ(run("tarvik_cloud_connect", json, R"({"provider":"google","folder":null})"), no_drive);
  EXPECT_EQ(run("tarvik_cloud_connect", json, R"({"provider":"google"})"), no_drive);
  // The length 13 is given because the text holds zero bytes, at which a plain literal would end.
  // It is 4 bytes of header length, the 2 bytes "{}" and the 7 bytes "PAYLOAD".
  EXPECT_EQ(run("tarvik_cloud_save", raw, std::string("\0\0\0\x02{}PAYLOAD", 13)), no_target);
  // The same frame as a JSON array, with 123 and 125 for the braces and an empty payload. It has
  // to be turned into bytes before the frame is parsed.
  EXPECT_EQ(run("tarvik_cloud_save", json, "[0,0,0,2,123,125]"), no_target);
  // A raw-body command takes a JSON byte array as its bytes: the image is written, and the
  // answer is false.
  EXPECT_EQ(run("tarvik_copy_png", json, "[0,255]"), "false");
  std::filesystem::remove_all(home);
}

// run passes an empty context, so these commands must do without a window pointer. Toggling
// answers true because a missing window counts as not maximized.
TEST(WindowCommands, WithoutAWindow) {
  EXPECT_EQ(run("tarvik_get_fullscreen", "application/json", "{}"), "false");
  EXPECT_EQ(run("tarvik_toggle_maximize", "application/json", "{}"), "true");
  EXPECT_EQ(run("tarvik_start_dragging", "application/json", "{}"), "null");
  // Both addresses are texts and pass the argument check; the refusals come from open_external_url
  // and reach the page unchanged as error replies.
  EXPECT_EQ(run("tarvik_open_external", "application/json", R"({"url":"javascript:x"})"),
            "error: Unsupported URL scheme");
  EXPECT_EQ(run("tarvik_open_external", "application/json", R"({"url":"https://a.test/|"})"),
            "error: Unsupported characters in URL");
}

TEST(Dispatch, SynchronousAtOnceAsynchronousOnAWorker) {
  std::thread::id caller = std::this_thread::get_id();

  // Left empty until the reply runs, so the assertion after the call can tell an answer that came
  // in time from one that did not.
  std::optional<std::thread::id> sync_thread;
  shell::CommandCall info{request("tarvik_app_info", "application/json", "{}")};
  ASSERT_TRUE(dispatch_command(std::move(info), [&](Reply r) {
    sync_thread = std::this_thread::get_id();
    // The version is written out, so this line has to change together with the version that
    // app_info reports.
    EXPECT_NE(answer(r).find("\"version\":\"2.1.17\""), std::string::npos);
  }));
  // Answered before dispatch returned, on the calling thread.
  ASSERT_TRUE(sync_thread.has_value());
  EXPECT_EQ(*sync_thread, caller);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread::id async_thread;
  std::string async_answer;
  shell::CommandCall same{request("tarvik_default_reader_status", "application/json", "{}")};
  ASSERT_TRUE(dispatch_command(std::move(same), [&](Reply r) {
    async_thread = std::this_thread::get_id();
    async_answer = answer(r);
    g_main_loop_quit(loop);
  }));
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  // A different thread id is the proof of staging; the answer alone would be the same if the
  // command had run at once.
  EXPECT_NE(async_thread, caller);
  EXPECT_EQ(async_answer, R"({"supported":false,"isDefault":false,"platform":"linux"})");

  shell::CommandCall unknown{request("tarvik_nope", "application/json", "{}")};
  // Both halves matter: false tells the shell that the call was not taken, and a reply as well
  // would answer the page twice.
  EXPECT_FALSE(dispatch_command(std::move(unknown), [](Reply) { ADD_FAILURE() << "an unknown command answered"; }));
  EXPECT_EQ(shell::command_not_found("tarvik_nope"), "Command tarvik_nope not found");
}

}  // namespace
}  // namespace tarvik::app
