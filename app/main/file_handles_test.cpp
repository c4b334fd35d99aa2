/*
 * Exercises the handle table and the file versions on real files in a temporary folder. The
 * fixture points XDG_DATA_HOME into that folder, so file_handles_path() leads there and the user's
 * own table is not touched. Registration tests go through the public functions and then look at
 * the table on disk; version tests compare with a version computed separately from stat and the
 * content. A change in the middle of a read is produced through the after_read_block hook.
 */
#include "main/file_handles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>

#include "crypto/sha2.h"

namespace tarvik::app {
namespace {

namespace fs = std::filesystem;

// A private folder that is also the program's data folder for the test.
class HandlesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name into this array, so it can't be a string literal.
    char tmpl[] = "/tmp/tarvik-handles-XXXXXX";
    dir = mkdtemp(tmpl);
    // Copied at once, since the setenv below may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_xdg = old;
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
  }
  void TearDown() override {
    // An empty optional means the variable was not set before, which differs from set but empty,
    // so it is removed again.
    saved_xdg ? setenv("XDG_DATA_HOME", saved_xdg->c_str(), 1) : unsetenv("XDG_DATA_HOME");
    // Hooks live in process-wide state; one left behind would run in the next test.
    file_system_calls() = real_file_system_calls();
    fs::remove_all(dir);
  }
  // Tests that resolve the returned path need the temporary folder's path to be canonical, because
  // resolve_file_handle compares it with what realpath gives.
  std::string file(const std::string& name, const std::string& content) const {
    std::string p = dir + "/" + name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string table() const { return read(file_handles_path()); }
  // Writes past save_file_handles, so that text it would never produce can be put on disk.
  void write_table(const std::string& text) const {
    fs::create_directories(dir + "/data/app.tarvik");
    std::ofstream(file_handles_path(), std::ios::binary) << text;
  }
  // Sorted, as directory order is not defined. Leftover temporary files would show up in this
  // list.
  std::vector<std::string> data_files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir + "/data/app.tarvik")) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string dir;
  std::optional<std::string> saved_xdg;
};

std::string hex(const Sha256Digest& d) {
  std::string out;
  char b[3];
  for (uint8_t x : d) {
    std::snprintf(b, sizeof b, "%02x", x);
    out += b;
  }
  return out;
}

// SHA-256 of 314,572,800 zero bytes (sha256sum of a sparse file of that size).
const char* kLimitZerosDigest = "17a88af83717f68b8bd97873ffcf022c8aed703416fe9b08e0fa9e3287692bf0";

// Builds the expected version without the code under test. A file of exactly the limit size is not
// read but taken to be all zeros, so only sparse files may have that size here.
std::string expected_version(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  std::string digest = kLimitZerosDigest;
  if (static_cast<uint64_t>(st.st_size) != kMaxVersionedFileSize) {
    std::ifstream in(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    digest = hex(sha256(as_bytes(content)));
  }
  // 1700000000 s and 123456789 ns give 1700000000123456789, well within int64_t.
  int64_t ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  return std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) + "-" + std::to_string(ns) + "-" +
         std::to_string(st.st_size) + ":" + digest;
}

// Turns success and failure into one string to compare; the "ok: " prefix keeps a success from
// being mistaken for an error sentence.
std::string error_of(const Result<std::string>& r) { return r.ok() ? "ok: " + *r : r.error(); }

TEST_F(HandlesTest, RegisteringCreatesTheTableAndReusesTheHandle) {
  std::string a = file("a.pdf", "%PDF-a");
  auto first = register_file_handle(a);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(first->size() == 48 && first->find_first_not_of("0123456789abcdef") == std::string::npos) << *first;
  EXPECT_EQ(table(), "{\"" + *first + "\":{\"path\":\"" + a + "\"}}");
  EXPECT_EQ(data_files(), std::vector<std::string>{"file-handles.json"});

  // The same path, also written with repeated and trailing separators: the same handle,
  // and the table is not rewritten.
  struct stat before {};
  ASSERT_EQ(::stat(file_handles_path().c_str(), &before), 0);
  std::string spelled = dir + "//a.pdf/";
  for (const std::string& p : {a, spelled}) {
    auto again = register_file_handle(p);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *first) << p;
  }
  struct stat after {};
  ASSERT_EQ(::stat(file_handles_path().c_str(), &after), 0);
  // A save puts a new file in place by rename, so an unchanged inode proves that the table was not
  // written again.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  auto other = register_file_handle(file("b.pdf", "%PDF-b"));
  ASSERT_TRUE(other.ok());
  EXPECT_NE(*other, *first);
  auto loaded = load_file_handles();
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->size(), 2u);
  EXPECT_EQ(loaded->at(*first).path, a);
}

TEST_F(HandlesTest, RegistrationPrunesOnlyFilesThatAreGone) {
  std::string a = file("a.pdf", "a");
  std::string b = file("b.pdf", "b");
  std::string kept_odd = b + "/below";  // an error other than absence (not a folder) keeps it
  auto ha = register_file_handle(a);
  ASSERT_TRUE(ha.ok());
  FileHandles with_odd = *load_file_handles();
  // A handle read from the table may be any string; only new ones are random tokens. Saving the
  // entry directly avoids registration, which would give it a token.
  with_odd["odd"] = FileRecord{kept_odd};
  ASSERT_TRUE(save_file_handles(with_odd).ok());
  ASSERT_EQ(::unlink(a.c_str()), 0);

  // Registering b is what prunes a, whose file was just removed. The odd entry fails with ENOTDIR
  // instead of ENOENT and stays.
  auto hb = register_file_handle(b);
  ASSERT_TRUE(hb.ok());
  auto loaded = load_file_handles();
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded->count(*ha));
  EXPECT_TRUE(loaded->count("odd"));
  EXPECT_TRUE(loaded->count(*hb));

  // A registration that finds its path but prunes still rewrites the table.
  std::string c = file("c.pdf", "c");
  auto hc = register_file_handle(c);
  ASSERT_TRUE(hc.ok());
  ASSERT_EQ(::unlink(b.c_str()), 0);
  // The path of c is already known, so its old handle comes back, yet the entry of b must be gone
  // from the disk as well.
  ASSERT_EQ(*register_file_handle(c), *hc);
  EXPECT_FALSE(load_file_handles()->count(*hb));
}

TEST_F(HandlesTest, TablesThatCannotBeReadStopRegistrationAndResolution) {
  std::string a = file("a.pdf", "a");
  // In order: not an object, text after the object, no path, a path that is no string, a record
  // that is no object, a NUL in the path, invalid UTF-8, and an empty file. The last is an error
  // although a missing file is an empty table.
  const std::string cases[] = {
      "[]",
      "{}x",
      R"({"h":{}})",
      R"({"h":{"path":1}})",
      R"({"h":"/x"})",
      R"({"h":{"path":"/x\u0000y"}})",
      "{\"h\":{\"path\":\"/x\xff\"}}",
      "",
  };
  for (const std::string& text : cases) {
    write_table(text);
    // Called before the lock below is taken, because register_file_handle takes the same mutex
    // itself.
    EXPECT_EQ(error_of(register_file_handle(a)), kHandlesUnreadable) << text;
    auto lock = lock_file_handles();
    EXPECT_EQ(error_of(resolve_file_handle("h")), kHandlesUnreadable) << text;
    EXPECT_EQ(table(), text) << "an unreadable table was rewritten";
  }
  // Keys other than path are ignored.
  write_table("{\"h\":{\"path\":\"" + a + "\",\"seen\":3}}");
  auto lock = lock_file_handles();
  EXPECT_EQ(error_of(resolve_file_handle("h")), "ok: " + a);
}

TEST_F(HandlesTest, TableReadAndWriteFailuresKeepThePreviousTable) {
  // The folder can be opened for reading, but read fails with EISDIR; on saving, the rename of the
  // temporary file onto it fails with the same error.
  fs::create_directories(file_handles_path());  // a folder where the table should be
  auto loaded = load_file_handles();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "Is a directory (os error 21)");
  auto saved = save_file_handles({{"h", FileRecord{"/x"}}});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Is a directory (os error 21)");
  EXPECT_EQ(data_files(), std::vector<std::string>{"file-handles.json"}) << "a temporary file was left";
  fs::remove(file_handles_path());

  ASSERT_TRUE(save_file_handles({{"h", FileRecord{"/x"}}}).ok());
  // The invalid path is refused before a temporary file is opened, so the table saved just before
  // must still be there word for word.
  auto bad = save_file_handles({{"h", FileRecord{"/x\xff"}}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(table(), R"({"h":{"path":"/x"}})");
}

TEST_F(HandlesTest, ResolutionChecksThatThePathStillLeadsToItself) {
  fs::create_directories(dir + "/docs");
  fs::create_directories(dir + "/elsewhere");
  std::string a = file("docs/a.pdf", "a");
  // The same name with other content: if the link made later were followed, this file would be
  // taken for the registered one.
  file("elsewhere/a.pdf", "other");
  std::string gone = file("gone.pdf", "g");
  auto ha = register_file_handle(a);
  auto hg = register_file_handle(gone);
  ASSERT_TRUE(ha.ok() && hg.ok());
  ASSERT_EQ(::unlink(gone.c_str()), 0);

  // Held to the end of the test, as resolve_file_handle requires; nothing after this line may
  // register a handle.
  auto lock = lock_file_handles();
  EXPECT_EQ(error_of(resolve_file_handle(*ha)), "ok: " + a);
  // Has the form of a real handle but is not in the table, so this tests the lookup and not the
  // format.
  EXPECT_EQ(error_of(resolve_file_handle(std::string(48, '0'))), kHandleUnavailable);
  EXPECT_EQ(error_of(resolve_file_handle(*hg)), kFileGone);
  EXPECT_TRUE(load_file_handles()->count(*hg)) << "resolution pruned";

  // The folder becomes a link to another folder holding a file of the same name.
  fs::rename(dir + "/docs", dir + "/docs.old");
  fs::create_directory_symlink(dir + "/elsewhere", dir + "/docs");
  // realpath succeeds here and gives elsewhere/a.pdf, so the answer is the changed path and not a
  // missing file.
  EXPECT_EQ(error_of(resolve_file_handle(*ha)), kPathChanged);
}

TEST_F(HandlesTest, VersionsOfFilesAndOfWhatIsNoFile) {
  // 200009 bytes, more than three read blocks, so the digest has to be carried from block to
  // block.
  std::string pdf = file("a.pdf", std::string("%PDF-1.7\n") + std::string(200000, 'x'));
  std::string empty = file("empty.pdf", "");
  fs::create_directory(dir + "/folder");
  std::string fifo = dir + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string link = dir + "/link.pdf";
  ASSERT_EQ(::symlink(pdf.c_str(), link.c_str()), 0);
  std::string big = dir + "/limit.pdf";
  std::string over = dir + "/over.pdf";
  for (auto [path, size] : {std::pair{big, kMaxVersionedFileSize}, std::pair{over, kMaxVersionedFileSize + 1}}) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);  // sparse: no disk needed
    ::close(fd);
  }

  struct Case {
    std::string path;
    std::string answer;  // empty: the version computed from stat and the content
  };
  // The folder, /dev/null and the pipe can be opened and are refused for their type; the link
  // already fails at the open. The file one byte over the limit is refused by its size before
  // anything is read. The last path is built with an explicit length, because a plain literal
  // would end at the NUL.
  const Case cases[] = {
      {pdf, ""},
      {empty, ""},
      {big, ""},
      {over, std::string(kFileTooLarge)},
      {dir + "/missing.pdf", std::string(kFileGone)},
      {dir + "/folder", std::string(kFileGone)},
      {"/dev/null", std::string(kFileGone)},
      {fifo, std::string(kFileGone)},
      {link, "Too many levels of symbolic links (os error 40)"},
      {pdf + "/below", "Not a directory (os error 20)"},
      {pdf + std::string("\0x", 2), std::string(kFileGone)},
  };
  for (const Case& c : cases) {
    // A named pipe without a writer must not block the read: run it with a deadline.
    auto running = std::async(std::launch::async, [&] { return file_version(c.path); });
    // Generous, as one of the files has 300 MB to be hashed.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(120)), std::future_status::ready) << c.path;
    auto v = running.get();
    EXPECT_EQ(error_of(v), c.answer.empty() ? "ok: " + expected_version(c.path) : c.answer) << c.path;
  }

  auto kept = read_file_with_version(pdf);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->version, expected_version(pdf));
  EXPECT_EQ(std::string(kept->bytes.begin(), kept->bytes.end()), read(pdf));
  // A caller can append up to 512 bytes without the buffer being moved.
  EXPECT_GE(kept->bytes.capacity(), kept->bytes.size() + 512);
}

TEST_F(HandlesTest, TheIdentityFollowsTheModificationTime) {
  std::string pdf = file("a.pdf", "%PDF-1.4 same bytes");
  auto before = file_version(pdf);
  ASSERT_TRUE(before.ok());
  // UTIME_OMIT leaves the access time alone; only the modification time enters the identity.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, pdf.c_str(), times, 0), 0);
  auto touched = file_version(pdf);
  ASSERT_TRUE(touched.ok());
  EXPECT_NE(*touched, *before);
  // From the colon on stands the digest, which must be equal because the bytes are; only the
  // identity before it differs.
  EXPECT_EQ(touched->substr(touched->find(':')), before->substr(before->find(':')));
  EXPECT_NE(touched->find("-1700000000123456789-"), std::string::npos) << *touched;

  // Before the epoch: "-" and the nanoseconds before it.
  const std::pair<struct timespec, const char*> early[] = {
      {{-2, 500000000}, "--1500000000-"},
      {{-1, 0}, "--1000000000-"},
      {{-1, 999999999}, "--1-"},
      {{0, 5}, "-5-"},
  };
  for (const auto& [when, text] : early) {
    struct timespec t[2] = {{0, UTIME_OMIT}, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, pdf.c_str(), t, 0), 0);
    struct stat st {};
    ASSERT_EQ(::stat(pdf.c_str(), &st), 0);
    EXPECT_NE(file_identity(st).find(text), std::string::npos) << file_identity(st) << " for " << when.tv_sec;
  }
}

// Counts hook calls so that only the first block of a read triggers the append; it has to be set
// to 0 before each read that should see a change.
int g_appended = 0;
// The hook is a plain function pointer and can't capture anything, so the path reaches it through
// the environment.
void append_once(int) {
  if (g_appended++ > 0) return;
  std::ofstream(std::getenv("TARVIK_TEST_APPEND_TO"), std::ios::app) << "more";
}

TEST_F(HandlesTest, AFileThatChangesWhileReadIsAConflict) {
  // 300000 bytes need at least five reads. The append comes after the first, so the later reads
  // pick up the four new bytes and the byte count matches the final size; the identity taken
  // before the read reveals the change.
  std::string pdf = file("a.pdf", std::string(300000, 'p'));
  setenv("TARVIK_TEST_APPEND_TO", pdf.c_str(), 1);
  g_appended = 0;
  file_system_calls().after_read_block = append_once;
  EXPECT_EQ(error_of(file_version(pdf)), kFileChanged);
  // The second round covers the branch that keeps the bytes, which must report the same conflict
  // and hand out no content.
  g_appended = 0;
  auto kept = read_file_with_version(pdf);
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(kept.error(), kFileChanged);
  unsetenv("TARVIK_TEST_APPEND_TO");
}

TEST(FileErrors, SentencesForTheUser) {
  EXPECT_EQ(file_error_text(ENOENT), kFileGone);
  EXPECT_EQ(file_error_text(EACCES), kFileReadOnly);
  EXPECT_EQ(file_error_text(EPERM), kFileReadOnly);
  // A read-only file system is not mapped to the read-only sentence: only EACCES and EPERM are,
  // and other errors keep the system's text and number.
  EXPECT_EQ(file_error_text(EROFS), "Read-only file system (os error 30)");
  EXPECT_EQ(file_error_text(ENOSPC), "No space left on device (os error 28)");
  EXPECT_EQ(file_error_text(ELOOP), "Too many levels of symbolic links (os error 40)");
  // The three bytes are the UTF-8 form of U+2026, which the header writes as an escape; the
  // sentence must reach the page in that encoding.
  EXPECT_EQ(kFileGone, "This file is gone or cannot be read. Use Save as\xe2\x80\xa6.");
}

}  // namespace
}  // namespace tarvik::app
