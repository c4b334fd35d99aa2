/*
 * Exercises the helpers of main/utilities.h against real folders, environment variables and child
 * processes. Tests that write files work inside a Scratch folder, and those that change variables
 * hold an EnvGuard, declared after the folder so that the environment is restored before the
 * folder is deleted. Rules with many inputs are written as tables of input and expected result.
 * Environment, signal handling and descriptors belong to the whole process, so these tests cannot
 * share it with others running on parallel threads.
 */
#include "main/utilities.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <set>

namespace tarvik::app {
namespace {

namespace fs = std::filesystem;

struct Scratch {
  Scratch() {
    char tmpl[] = "/tmp/tarvik-util-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~Scratch() { fs::remove_all(path); }
  std::string path;
};

// Sets or removes environment variables for one test, restoring them afterwards.
struct EnvGuard {
  // Records the present values and changes nothing; the tests call setenv and unsetenv themselves
  // afterwards.
  explicit EnvGuard(std::initializer_list<const char*> names) {
    for (const char* n : names) {
      const char* v = std::getenv(n);
      // The value is copied because a later setenv may invalidate the pointer from getenv, and
      // nullopt keeps an unset variable apart from an empty one.
      saved.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~EnvGuard() {
    for (auto& [n, v] : saved) {
      if (v)
        setenv(n.c_str(), v->c_str(), 1);
      else
        unsetenv(n.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

mode_t mode_of(const std::string& p) {
  // Zeroed so that a path stat cannot read gives mode 0, which matches none of the expected modes.
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

std::string read_text(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DataFolder, FollowsTheEnvironmentRules) {
  Scratch s;
  EnvGuard env({"XDG_DATA_HOME", "HOME", "USERPROFILE", "TMPDIR"});
  struct Case {
    const char* xdg;  // nullptr: unset
    const char* home;
    const char* userprofile;
    const char* tmpdir;
    std::string expected;
  };
  std::string x = s.path + "/xdg", h = s.path + "/home", u = s.path + "/profile", t = s.path + "/tmp";
  std::string id(kAppIdentifier);
  // The rows go down the fallbacks: an absolute XDG_DATA_HOME wins, a relative or empty one is
  // passed over for HOME, then come USERPROFILE and TMPDIR. The pointers stay valid because x, h,
  // u and t outlive the table.
  const Case cases[] = {
      {x.c_str(), h.c_str(), nullptr, nullptr, x + "/" + id},
      {"relative/data", h.c_str(), nullptr, nullptr, h + "/.local/share/" + id},
      {"", h.c_str(), nullptr, nullptr, h + "/.local/share/" + id},
      {nullptr, nullptr, u.c_str(), nullptr, u + "/.local/share/" + id},
      {nullptr, nullptr, nullptr, t.c_str(), t + "/.local/share/" + id},
  };
  for (const Case& c : cases) {
    auto set = [](const char* n, const char* v) { v ? setenv(n, v, 1) : unsetenv(n); };
    set("XDG_DATA_HOME", c.xdg);
    set("HOME", c.home);
    set("USERPROFILE", c.userprofile);
    set("TMPDIR", c.tmpdir);
    EXPECT_EQ(app_data_dir(), c.expected) << (c.xdg ? c.xdg : "(unset)");
    EXPECT_TRUE(fs::is_directory(c.expected));
    EXPECT_EQ(mode_of(c.expected), 0700u);
  }
  // XDG_DATA_HOME needs no change here, since home_dir does not read it.
  unsetenv("HOME");
  unsetenv("USERPROFILE");
  unsetenv("TMPDIR");
  EXPECT_EQ(home_dir(), "/tmp");
}

TEST(DataFolder, NarrowsAnExistingFolderButNotItsParents) {
  Scratch s;
  EnvGuard env({"XDG_DATA_HOME"});
  setenv("XDG_DATA_HOME", s.path.c_str(), 1);
  std::string dir = s.path + "/" + std::string(kAppIdentifier);
  fs::create_directories(dir);
  chmod(dir.c_str(), 0755);
  // 0751 differs from the 0700 given to the private folder, so a chmod that also reached the
  // parent would show.
  chmod(s.path.c_str(), 0751);
  EXPECT_EQ(app_data_dir(), dir);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(s.path), 0751u);
  std::string net = app_temp_dir("net");
  EXPECT_EQ(net, dir + "/tmp/net");
  EXPECT_EQ(mode_of(net), 0700u);
}

TEST(PrivateFiles, ReplaceAtomicallyWithMode0600) {
  Scratch s;
  std::string file = s.path + "/state.json";
  {
    std::ofstream out(file);
    // Longer old text would leave its tail behind if the file were overwritten in place without
    // truncation.
    out << "old content that is longer than the new one";
  }
  // The 0600 found afterwards has to come from the new file, as the old one is widened first.
  chmod(file.c_str(), 0644);
  std::string text = R"({"a":1})";
  ASSERT_TRUE(write_private_file(file, as_bytes(text)).ok());
  EXPECT_EQ(read_text(file), text);
  EXPECT_EQ(mode_of(file), 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(s.path), fs::directory_iterator()), 1);

  // write_private_file does not create parent folders, so opening the temporary file fails with
  // ENOENT, number 2 on Linux.
  auto missing = write_private_file(s.path + "/no/such/folder/x.json", as_bytes(text));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(PrivateFolder, ReportsTheModeChangeFailure) {
  // mkdir cannot create folders in /proc and its error is ignored, so the failure comes from the
  // chmod. The test leaves the error number open.
  auto r = create_private_dir("/proc/self/no-such-folder");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("(os error "), std::string::npos);
}

TEST(Tokens, HaveTheirShapes) {
  std::string a = unique_token(), b = unique_token(), c = unique_token();
  // The search starts at index 12 because "-" is also a character of the URL alphabet and may
  // occur in the random part.
  auto counter = [](const std::string& t) { return std::stoull(t.substr(t.find('-', 12) + 1)); };
  for (const std::string& t : {a, b, c}) {
    ASSERT_GE(t.size(), 14u);
    EXPECT_EQ(t[12], '-');
    for (char ch : t.substr(0, 12)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_');
  }
  EXPECT_EQ(counter(b), counter(a) + 1);
  EXPECT_EQ(counter(c), counter(b) + 1);

  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string u = random_uuid();
    ASSERT_EQ(u.size(), 36u);
    // Index 14 opens the third group and holds the version digit; index 19 opens the fourth, where
    // the variant bits 10 leave 8, 9, a or b.
    EXPECT_EQ(u[14], '4');
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    EXPECT_EQ(u[8], '-');
    EXPECT_EQ(u[23], '-');
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);

  auto hex = random_hex_token();
  ASSERT_TRUE(hex.ok());
  ASSERT_EQ(hex->size(), 48u);
  EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(random_bytes(0)->size(), 0u);
  EXPECT_EQ(random_bytes(33)->size(), 33u);
}

TEST(Encoding, Base64UrlAndPercentComponents) {
  // Lengths 0 to 6 cover every remainder by three. The last row reaches both characters special to
  // the URL alphabet: fb ff bf splits into 62, 63, 62, 63, which is "-_-_".
  const std::pair<std::string, std::string> b64[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "-_-_"},
  };
  for (const auto& [in, out] : b64) EXPECT_EQ(base64url_encode(as_bytes(in)), out) << out;

  const std::pair<std::string, std::string> pct[] = {
      {"a b", "a%20b"}, {"a/b", "a%2Fb"}, {"\xc3\xbc", "%C3%BC"}, {"-._~", "-._~"}, {"a+b?c=d&e", "a%2Bb%3Fc%3Dd%26e"},
      {"AZaz09", "AZaz09"},
  };
  for (const auto& [in, out] : pct) EXPECT_EQ(percent_encode_component(in), out) << in;
}

TEST(FileNames, SafeNameRule) {
  // 511 and 512 sit on either side of the length limit. The NUL row passes its length, since the
  // literal alone would end after "a".
  const std::pair<std::string, bool> cases[] = {
      {"report.pdf", true}, {std::string(511, 'a'), true}, {std::string(512, 'a'), false}, {"", false},
      {"a/b", false},       {"a\\b", false},               {"a:b", false},               {"..", false},
      {"a..b.pdf", false},  {std::string("a\0b", 3), false}, {".hidden", true},           {"a.b.c", true},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(is_safe_file_name(name), safe) << name.size() << " " << name;
}

TEST(ExternalUrls, CheckSchemeLengthAndCharacters) {
  struct Case {
    std::string in;
    std::string out;  // the text opened, or the failure sentence
    bool ok;
  };
  const std::string scheme = "Unsupported URL scheme", chars = "Unsupported characters in URL";
  const Case cases[] = {
      {"  https://example.org/a b  ", "https://example.org/a%20b", true},
      {"\t\nhttp://x.test/\xc2\xa0", "http://x.test/", true},  // U+00A0 trimmed at the end
      {"mailto:someone@example.org", "mailto:someone@example.org", true},
      {"sms:+15551234", "sms:+15551234", true},
      {"ms-settings:printers", "ms-settings:printers", true},
      {"x-apple.systempreferences:com.apple.Print-Scanner-Settings.extension",
       "x-apple.systempreferences:com.apple.Print-Scanner-Settings.extension", true},
      {"javascript:alert(1)", scheme, false},
      {"HTTPS://example.org", scheme, false},
      {"file:///etc/passwd", scheme, false},
      {"ms-settings:printers2", scheme, false},
      {"https://example.org/a|b", chars, false},
      {"https://example.org/\"x\"", chars, false},
      {"https://example.org/a\tb", chars, false},
      {"https://example.org/a\xc2\x85z", chars, false},  // U+0085, a control character
      {"https://example.org/a\xe2\x80\x83z", chars, false},  // U+2003 EM SPACE
      {"https://example.org/" + std::string(16384 - 20, 'a'), "https://example.org/" + std::string(16384 - 20, 'a'), true},
      {"https://example.org/" + std::string(16384 - 19, 'a'), chars, false},
  };
  for (const Case& c : cases) {
    auto r = checked_external_url(c.in);
    ASSERT_EQ(r.ok(), c.ok) << c.in.substr(0, 60);
    EXPECT_EQ(c.ok ? *r : r.error(), c.out) << c.in.substr(0, 60);
  }
}

// Real child programs: fake openers on PATH record how they were started.
TEST(DesktopOpener, TriesOpenersInOrderWithCleanChildState) {
  Scratch s;
  EnvGuard env({"PATH"});
  std::string log = s.path + "/log";
  auto script = [&](const std::string& name, const std::string& body) {
    std::string p = s.path + "/" + name;
    std::ofstream out(p);
    out << "#!/bin/sh\n" << body << "\n";
    out.close();
    chmod(p.c_str(), 0755);
  };
  // Each opener notes its name and arguments, whether descriptor 47 reached it, and
  // whether SIGPIPE is ignored there (bit 13 of SigIgn).
  std::string note = "echo \"$(basename \"$0\") $*\" >> " + log + "; [ -e /proc/$$/fd/47 ] && echo LEAKED >> " + log +
                     "; grep SigIgn /proc/$$/status >> " + log;
  // Status 3 must move the search on to gio, and gio's 0 must end it before sensible-browser.
  script("xdg-open", note + "; exit 3");
  script("gio", note + "; exit 0");
  script("sensible-browser", note + "; exit 0");
  // The scratch folder comes first so that the fakes are found before installed openers; the
  // system folders remain for basename and grep.
  setenv("PATH", (s.path + ":/usr/bin:/bin").c_str(), 1);

  // A descriptor without close-on-exec must not reach the children.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  // dup2 gives the copy no close-on-exec flag, so 47 survives an exec unless the child side closes
  // it.
  ASSERT_EQ(::dup2(leaked, 47), 47);
  ::close(leaked);
  // An ignored signal stays ignored across exec, so it has to be reset for the child if the mask
  // below is to come out clear.
  signal(SIGPIPE, SIG_IGN);
  EXPECT_TRUE(open_with_desktop("https://example.org/"));
  signal(SIGPIPE, SIG_DFL);
  ::close(47);

  std::string text = read_text(log);
  EXPECT_NE(text.find("xdg-open https://example.org/"), std::string::npos) << text;
  EXPECT_NE(text.find("gio open https://example.org/"), std::string::npos) << text;
  EXPECT_EQ(text.find("sensible-browser"), std::string::npos) << text;
  EXPECT_EQ(text.find("LEAKED"), std::string::npos) << text;
  size_t sig = text.find("SigIgn:");
  ASSERT_NE(sig, std::string::npos);
  // The 7 skips "SigIgn:", and the rest is read as hexadecimal. SIGPIPE is signal 13, so its bit
  // is 1 << 12, or 0x1000.
  unsigned long long mask = std::stoull(text.substr(sig + 7), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << text;

  // Nothing succeeds: false, and an address that fails the checks never starts an opener.
  script("gio", "exit 1");
  script("sensible-browser", "exit 1");
  EXPECT_FALSE(open_with_desktop("https://example.org/"));
  // With the old log gone, a new one would prove that an opener ran for the refused address.
  fs::remove(log);
  auto refused = open_external_url("javascript:1");
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(fs::exists(log));
}

TEST(Clock, MillisecondsSinceTheEpoch) {
  EXPECT_EQ(system_time_millis(std::nullopt), 0u);
  EXPECT_EQ(system_time_millis(timespec{-5, 0}), 0u);
  // 12 s are 12000 ms, and 345678901 ns are cut, not rounded, to 345.
  EXPECT_EQ(system_time_millis(timespec{12, 345678901}), 12345u);
  EXPECT_GT(now_millis(), 1600000000000ull);
}

}  // namespace
}  // namespace tarvik::app
