/*
 * Tests the open and save helpers and the refusals of their commands, with no real dialog shown.
 * The text helpers are checked against tables of input and expected output. The dialog tests put a
 * shell script named zenity first on PATH, so run_file_dialog starts it in place of the real
 * program. The command tests go through find_command and run_command and compare replies as plain
 * text.
 */
#include "main/open_save.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "main/default_reader.h"
#include "main/parked.h"

namespace tarvik::app {
namespace {

namespace fs = std::filesystem;

TEST(OpenSave, PdfContentIsASignatureWithinTheFirstKilobyte) {
  auto body = [](size_t at, size_t total) {
    std::string s(total, ' ');
    s.replace(at, 5, "%PDF-");
    return s;
  };
  const std::pair<std::string, bool> cases[] = {
      {"%PDF", false},
      {"%PDF-", true},
      {"x%PDF", false},
      {body(0, 100), true},
      {body(1019, 2000), true},
      {body(1020, 2000), false},  // it would end past the first 1,024 bytes
      {body(1019, 1024), true},
      {std::string(2000, ' '), false},
  };
  for (const auto& [text, pdf] : cases) EXPECT_EQ(is_pdf_content(as_bytes(text)), pdf) << text.size();
}

TEST(OpenSave, DefaultNamesLoseQuotesAndBackslashesAndTheirSlashes) {
  EXPECT_EQ(clean_default_name("a/b\"c\\.pdf"), "a-bc.pdf");
  EXPECT_EQ(clean_default_name("Report \xc3\xa9t\xc3\xa9.pdf"), "Report \xc3\xa9t\xc3\xa9.pdf");
  EXPECT_EQ(clean_default_name("//"), "--");
}

// A line feed, tab, 0x7F and NUL each become one space, so 0x7F and NUL side by side give two. The
// byte 0xFF is not UTF-8 and turns into U+FFFD, three bytes long.
TEST(OpenSave, DialogTitlesAreOneLineOfWholeCharacters) {
  const std::string long_title = std::string(199, 'a') + "\xc3\xa9";  // the last character would end at byte 201
  const std::pair<std::string, std::string> cases[] = {
      {"Save protected copy", "Save protected copy"},
      {"Korumal\xc4\xb1 kopyay\xc4\xb1 kaydet", "Korumal\xc4\xb1 kopyay\xc4\xb1 kaydet"},
      {"two\nlines\tand\x7f" + std::string("\0", 1) + "nul", "two lines and  nul"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
      {"  \n ", std::string(kDefaultSaveTitle)},
      {"", std::string(kDefaultSaveTitle)},
      {long_title, std::string(199, 'a')},
      {"--help", "--help"},
  };
  for (const auto& [title, want] : cases) EXPECT_EQ(clean_dialog_title(title), want) << title;
}

TEST(OpenSave, TheSaveDialogStartsInTheFolderItIsGiven) {
  using Args = std::vector<std::string>;
  const Args head = {"zenity", "--file-selection", "--save", "--confirm-overwrite", "--filename"};
  auto with = [&](std::string filename, std::string title) {
    Args out = head;
    out.push_back(std::move(filename));
    out.push_back("--title");
    out.push_back(std::move(title));
    return out;
  };
  EXPECT_EQ(save_dialog_argv("a/b\"c.pdf", std::string("/home/u/my docs"), "Save as"),
            with("/home/u/my docs/a-bc.pdf", "Save as"));
  EXPECT_EQ(save_dialog_argv("x.pdf", std::string("/"), "T"), with("/x.pdf", "T"));
  // Without a folder the bare name, as zenity resolves it against its working folder.
  EXPECT_EQ(save_dialog_argv("x.pdf", std::nullopt, ""), with("x.pdf", std::string(kDefaultSaveTitle)));
  // A name made only of slashes stays a name inside the folder.
  EXPECT_EQ(save_dialog_argv("//", std::string("/d"), "T"), with("/d/--", "T"));
}

// Gives each test its own folder for a zenity script, with PATH pointing there first. PATH belongs
// to the whole process, so it is put back afterwards.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so it needs a writable array and not a
    // literal.
    char tmpl[] = "/tmp/tarvik-dialog-XXXXXX";
    dir = mkdtemp(tmpl);
    // Copied into a string at once, as setenv may invalidate the pointer getenv gave.
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The system folders stay on PATH because the scripts call programs such as yes and head.
    setenv("PATH", (dir + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path.c_str(), 1);
    fs::remove_all(dir);
  }
  void program(const std::string& script, mode_t mode = 0755) {
    std::string p = dir + "/zenity";
    // The temporary stream is closed at the end of this statement, so the script is complete
    // before it is run.
    std::ofstream(p) << "#!/bin/sh\n" << script << "\n";
    ::chmod(p.c_str(), mode);
  }
  static std::string outcome(const Result<std::optional<std::string>>& r) {
    if (!r.ok()) return "error: " + r.error();
    return *r ? "path: " + **r : "cancelled";
  }
  std::string dir;
  std::string old_path;
};

// Spaces, tabs and line ends around the path are trimmed, but those inside it stay. A failing
// status or a signal means a cancel even after a path was printed. The 300000 bytes are more than
// a default Linux pipe holds, 65536, so the child would hang if nobody read them.
TEST_F(DialogTest, ThePrintedPathOrACancel) {
  const std::vector<std::string> argv = {"zenity", "--file-selection"};
  const std::pair<std::string, std::string> cases[] = {
      {"printf '/tmp/a b.pdf\\n'", "path: /tmp/a b.pdf"},
      {"printf '  \\t/tmp/x.pdf \\r\\n\\n'", "path: /tmp/x.pdf"},
      {"printf '/tmp/\\377.pdf\\n'", "path: /tmp/\xef\xbf\xbd.pdf"},
      {"printf '\\n'", "cancelled"},
      {"printf '/tmp/a.pdf\\n'; exit 1", "cancelled"},
      {"exit 5", "cancelled"},
      {"kill -9 $$", "cancelled"},
      // Output that outlives its reader's interest is still drained, so the child ends.
      {"yes /tmp/long | head -c 300000; exit 1", "cancelled"},
  };
  for (const auto& [script, want] : cases) {
    program(script);
    EXPECT_EQ(outcome(run_file_dialog(argv)), want) << script;
  }
}

TEST_F(DialogTest, AProgramThatCannotStartIsAFailureNotACancel) {
  const std::string need = "error: " + std::string(kNeedZenity);
  setenv("PATH", dir.c_str(), 1);  // only the test's folder: the machine's own zenity stays out
  EXPECT_EQ(outcome(run_file_dialog({"zenity"})), need);  // not on PATH
  program("exit 0", 0644);
  EXPECT_EQ(outcome(run_file_dialog({"zenity"})), need);  // not executable
}

TEST_F(DialogTest, TheArgumentsReachTheProgramAsGiven) {
  program("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + dir + "/args\"; printf '/x.pdf\\n'");
  const std::vector<std::string> argv = {"zenity", "--file-selection", "--save", "--filename", "a \"b\" $HOME;.pdf"};
  EXPECT_EQ(outcome(run_file_dialog(argv)), "path: /x.pdf");
  std::ifstream in(dir + "/args");
  std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // $HOME, the quotes and the semicolon arrive untouched, which shows that no shell reads the
  // arguments on the way.
  EXPECT_EQ(args, "--file-selection\n--save\n--filename\na \"b\" $HOME;.pdf\n");
}

// Looks the command up by name, checks that it is bound to the expected function and runs it
// through run_command, so argument and header handling is part of the test.
shell::Reply call(CommandWork work, const std::string& command, const std::string& content_type,
                  const std::string& body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  shell::Request request;
  request.command = command;
  request.content_type = content_type;
  request.body.assign(body.begin(), body.end());
  request.headers = std::move(headers);
  const CommandSpec* spec = find_command(command);
  EXPECT_NE(spec, nullptr);
  EXPECT_EQ(spec->work, work);
  return run_command(*spec, CommandContext{}, request);
}

// A reply that is neither an error nor JSON gives "?", which matches no expected text.
std::string answer(const shell::Reply& r) {
  if (auto* e = std::get_if<shell::Reply::Error>(&r.body)) return "error: " + e->sentence;
  if (auto* j = std::get_if<shell::Reply::Json>(&r.body)) return j->value.serialize();
  return "?";
}

// The cases follow the order of the checks: handle header, version header, body, then content.
// With "[256]" the body is bad too, since 256 does not fit in a byte, so a header error there
// proves that headers come first. The marker after 1020 spaces ends at byte 1025, one too late.
// None of the cases gets as far as the handle table, so "h" need not exist.
TEST(OpenSave, SaveInPlaceReadsItsHeadersFirstAndWantsAPdf) {
  const std::string raw = "application/octet-stream";
  const std::string json = "application/json";
  const std::pair<std::string, std::string> both[] = {{"x-tarvik-handle", "h"}, {"x-tarvik-expected-version", "v"}};
  struct Case {
    std::string content_type, body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string want;
  };
  const Case cases[] = {
      {json, "[256]", {}, "error: Missing file handle."},
      {json, "[256]", {both[0]}, "error: Missing expected file version."},
      {json, "[256]", {both[1]}, "error: Missing file handle."},
      {json, "[256]", {both[0], both[1]}, "error: Expected file bytes."},
      {raw, "%PDF", {both[0], both[1]}, "error: Expected a PDF no larger than 300 MB."},
      {raw, std::string(1020, ' ') + "%PDF-", {both[0], both[1]}, "error: Expected a PDF no larger than 300 MB."},
      // A header holding a line feed counts as missing.
      {raw, "%PDF-1.7", {{"x-tarvik-handle", "h\n"}, both[1]}, "error: Missing file handle."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(answer(call(save_in_place_command, "tarvik_save_in_place", c.content_type, c.body, c.headers)), c.want)
        << c.body;
}

TEST(OpenSave, ABytesTokenIsNoOpenedFileAndIsConsumed) {
  std::string token = park_item(ParkedBytes{Bytes{1, 2, 3}});
  const std::string args = R"({"token":")" + token + R"("})";
  EXPECT_EQ(answer(call(read_opened_pdf_command, "tarvik_read_opened_pdf", "application/json", args)),
            "error: This token does not refer to an opened file.");
  // The first call took the item before checking its kind, so the same token now finds nothing.
  EXPECT_EQ(answer(call(read_opened_pdf_command, "tarvik_read_opened_pdf", "application/json", args)),
            "error: This file is no longer available. Open it again.");
}

TEST(DefaultReader, AlwaysUnsupportedOnLinux) {
  const std::string want = R"({"supported":false,"isDefault":false,"platform":"linux"})";
  // Repeated, with the two commands taking turns, to show that asking to become the default
  // changes nothing in the status.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(answer(call(default_reader_status_command, "tarvik_default_reader_status", "application/json", "{}")),
              want);
    EXPECT_EQ(answer(call(make_default_reader_command, "tarvik_make_default_reader", "application/json", "{}")), want);
  }
}

}  // namespace
}  // namespace tarvik::app
