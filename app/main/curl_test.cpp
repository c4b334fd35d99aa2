/*
 * Exercises the curl runner with shell scripts in curl's place, and the header file writer against
 * a throwaway data folder. The status tests feed split_curl_status fixed bytes, then give
 * run_curl_with_status scripts whose printed text and way of ending play the answer. The config
 * tests point XDG_DATA_HOME at a fresh folder through DataHome, which has to be constructed before
 * the first call that looks up the `net` folder.
 */
#include "main/curl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "main/utilities.h"

namespace tarvik::app {
namespace {

namespace fs = std::filesystem;

// A private data folder for one test.
struct DataHome {
  DataHome() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tarvik-curl-XXXXXX";
    path = ::mkdtemp(tmpl);
    const char* old = std::getenv("XDG_DATA_HOME");
    // The old value is copied now, because the pointer from getenv may no longer hold it once
    // setenv has run. A variable that was unset is kept apart from one that was empty.
    saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_DATA_HOME", path.c_str(), 1);
  }
  ~DataHome() {
    if (saved)
      ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(path);
  }
  // The error_code overload makes a folder that cannot be opened read as an empty list instead of
  // throwing.
  std::vector<std::string> net_files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(app_temp_dir("net"), ec)) out.push_back(e.path().filename().string());
    return out;
  }
  std::string path;
  std::optional<std::string> saved;
};

std::string read_text(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Covers the split alone. The status text is trimmed and may carry a plus sign, 65535 is the
// largest that fits, and output without a line feed is all status and no body. "000" still counts
// as the number 0 here; turning zero into a failure is left to run_curl_with_status.
TEST(CurlStatus, SplitsTheStatusAfterTheLastLineFeed) {
  struct Case {
    std::string output;
    std::optional<uint16_t> status;
    std::string body;
  };
  const Case cases[] = {
      {"hello\n200", 200, "hello"},
      {"hello\n\n200", 200, "hello\n"},  // only the last line feed goes
      {"\n204", 204, ""},
      {"204", 204, ""},
      {"a\nb\n 404 \r", 404, "a\nb"},
      {"x\n+201", 201, "x"},
      {"x\n65535", 65535, "x"},
      {"x\n000", 0, "x"},
      {"x\nabc", std::nullopt, "x"},
      {"x\n70000", std::nullopt, "x"},
      {"x\n-1", std::nullopt, "x"},
      {"x\n+", std::nullopt, "x"},
      {"x\n", std::nullopt, "x"},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    auto [status, body] = split_curl_status(Bytes(c.output.begin(), c.output.end()));
    EXPECT_EQ(status, c.status) << c.output;
    EXPECT_EQ(as_chars(body), c.body) << c.output;
  }
}

// A stand-in for curl: a shell script that prints what a request would and ends with a
// chosen status (the options run_curl_with_status appends become its arguments).
ChildCommand script(const std::string& text) { return ChildCommand{{"sh", "-c", text, "sh"}}; }

// A believable status line is not enough: the scripts that print 200 and then exit with 7 or die
// from a signal must fail too. curl prints 000 when it got no HTTP answer, hence the zero case.
TEST(CurlStatus, OnlyACleanExitWithANonZeroStatusSucceeds) {
  ignore_sigpipe();
  struct Case {
    std::string script;
    bool ok;
    uint16_t status;
    std::string body;
  };
  const Case cases[] = {
      {"printf 'hello\\n200'", true, 200, "hello"},
      {"printf 'gone\\n404'", true, 404, "gone"},  // an HTTP error is the caller's to judge
      {"printf '\\n204'", true, 204, ""},
      {"printf 'x\\n000'", false, 0, ""},
      {"printf 'x\\nabc'", false, 0, ""},
      {"printf 'x\\n70000'", false, 0, ""},
      {"printf 'x\\n200'; exit 7", false, 0, ""},
      {"printf 'x\\n200'; kill -9 $$", false, 0, ""},
  };
  for (const Case& c : cases) {
    auto r = run_curl_with_status(script(c.script), "http://example.invalid/", std::nullopt);
    ASSERT_EQ(r.ok(), c.ok) << c.script;
    if (r.ok()) {
      EXPECT_EQ(r->status, c.status);
      EXPECT_EQ(as_chars(r->body), c.body);
    } else {
      EXPECT_EQ(r.error(), kCurlFailure);
    }
  }
}

TEST(CurlStatus, AppendsTheStatusOptionAndTheAddressLast) {
  // With `sh -c`, the word after the script becomes $0, so the appended options start at $1 and
  // `for a` walks exactly those. The address "-x" looks like an option on purpose: it has to come
  // after "--". The line feed inside the -w value is the one that split_curl_status later cuts at.
  auto r = run_curl_with_status(script("for a; do printf '%s|' \"$a\"; done; printf '\\n200'"), "-x", std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(as_chars(r->body), "-w|\n%{http_code}|--|-x|");
}

TEST(CurlStatus, WritesTheBodyWhileReadingTheAnswer) {
  // One script below closes its input early. Writing to such a pipe raises SIGPIPE, which by
  // default would end the whole test process.
  ignore_sigpipe();
  // 4 MiB is far more than a pipe holds, so the write cannot finish before the child reads. The
  // size, 4194304, is also the count that `wc -c` prints back.
  Bytes body(4 << 20);
  // The bytes vary with their position (i = 1 gives 7, i = 37 gives 259 - 256 = 3), so the echoed
  // copy is compared by content and not just by length.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7);
  // Answers 2 MB before reading its input: writing the body first would block forever.
  auto r = run_curl_with_status(
      script("head -c 2097152 /dev/zero; n=$(wc -c); printf '\\n%s\\n200' \"$n\""), "http://x/", ByteView(body));
  ASSERT_TRUE(r.ok()) << r.error();
  std::string tail(as_chars(r->body).substr(2097152));
  EXPECT_EQ(tail, "\n4194304");
  // A child that never reads its input: the write fails, which is ignored.
  auto early = run_curl_with_status(script("exec 0<&-; printf 'early\\n200'"), "http://x/", ByteView(body));
  ASSERT_TRUE(early.ok()) << early.error();
  EXPECT_EQ(as_chars(early->body), "early");
  // The body arrives whole.
  auto echoed = run_curl_with_status(script("cat; printf '\\n200'"), "http://x/", ByteView(body));
  ASSERT_TRUE(echoed.ok());
  EXPECT_TRUE(echoed->body == body);
}

// A failure to start keeps the system's own text, so it can be told apart from kCurlFailure, which
// stands for a curl that ran and failed.
TEST(CurlStatus, AProgramThatCannotStartIsTheSystemsError) {
  auto r = run_curl_with_status(ChildCommand{{"/nonexistent/curl"}}, "http://x/", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

// The order matters: if quotes were escaped first, the backslash put before each quote would
// itself be doubled and the quote would end the value early. The tab passes through unchanged.
TEST(CurlConfig, EscapesBackslashesThenQuotes) {
  std::vector<std::string> lines = {"Authorization: Bearer a\\b\"c", "X-Plain: value with spaces\t"};
  EXPECT_EQ(curl_config_text(lines),
            "header = \"Authorization: Bearer a\\\\b\\\"c\"\n"
            "header = \"X-Plain: value with spaces\t\"\n");
}

TEST(CurlConfig, IsPrivateAndGoesAwayWithItsOwner) {
  DataHome home;
  std::vector<std::string> lines = {"Authorization: Bearer secret"};
  std::string path;
  {
    auto config = write_curl_config(lines);
    ASSERT_TRUE(config.ok()) << config.error();
    path = config->path();
    std::string name = fs::path(path).filename().string();
    EXPECT_TRUE(name.starts_with("h-") && name.ends_with(".cfg")) << name;
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(app_temp_dir("net")));
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read_text(path), "header = \"Authorization: Bearer secret\"\n");
    // Moving empties the path in the source, so the file has a single owner when both objects are
    // destroyed at the end of this block.
    TempConfigFile moved = std::move(config).value();
    EXPECT_EQ(moved.path(), path);
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(home.net_files().empty());
}

TEST(CurlConfig, ABadHeaderAnywhereWritesNoFile) {
  DataHome home;
  // The explicit length 8 keeps the NUL and the letter after it; built from the bare literal, the
  // string would stop after six characters and be a valid header.
  for (const std::string& bad : {std::string("X-B: a\rb"), std::string("X-B: a\nb"), std::string("X-B: a\0b", 8)}) {
    std::vector<std::string> lines = {"X-A: 1", bad, "X-C: 3"};
    auto config = write_curl_config(lines);
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error(), kInvalidHeader);
    EXPECT_TRUE(home.net_files().empty());
  }
}

// Both files are alive at the same time, as with two requests running at once, so a repeated name
// would show as a clash or as a count of one.
TEST(CurlConfig, NamesDifferBetweenCalls) {
  DataHome home;
  std::vector<std::string> lines = {"X: y"};
  auto a = write_curl_config(lines);
  auto b = write_curl_config(lines);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->path(), b->path());
  EXPECT_EQ(home.net_files().size(), 2u);
}

TEST(CurlConfig, LeftoversAreRemovedAndOtherFilesKept) {
  DataHome home;
  std::string net = app_temp_dir("net");
  // "h-.cfgx" has the prefix and contains ".cfg", but does not end with it, so it must survive.
  for (const char* name : {"h-abc-1.cfg", "h-zzz-99.cfg", "notes.txt", "h-.cfgx"}) std::ofstream(path_join(net, name)) << "x";
  remove_leftover_curl_configs();
  auto files = home.net_files();
  // Directory order is unspecified, so the names are sorted before they are compared.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"h-.cfgx", "notes.txt"}));
}

}  // namespace
}  // namespace tarvik::app
