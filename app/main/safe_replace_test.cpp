/*
 * Runs safe_replace_file on real files in a fresh folder under /tmp, with some system calls routed
 * through fakes that fail or interfere on request. Each test sets fields of the shared g_faults,
 * calls the fixture's replace and then checks the answer, the target's content and the temporary
 * files left behind. The fakes pass on to the real calls unless a fault is set, so a test without
 * faults exercises the real file system. SetUp installs the fakes and TearDown puts the real calls
 * back, since the call table is shared by the whole process.
 */
#include "main/safe_replace.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "main/file_handles.h"

namespace tarvik::app {
namespace {

namespace fs = std::filesystem;

// What the replaced calls of a test do; reset before every test.
struct Faults {
  int exchange_errno = 0;       // every exchange fails with this
  int swap_back_errno = 0;      // only the second exchange fails with this
  int no_replace_errno = 0;     // the no-replace rename fails with this
  int list_errno = 0;           // flistxattr fails with this
  bool short_value = false;     // the second read of an attribute value comes back shorter
  std::string rewrite_with;     // written over the target just before the swap
  // False writes into the existing file, which keeps its inode; true puts a different file under
  // the target's name.
  bool rewrite_by_rename = false;
  std::string append_after_swap;  // written onto the end of the new file right after the swap
  // Counts attempted exchanges, failed ones included: 1 is the swap, 2 the swap back.
  int exchanges = 0;
  int reads = 0;
};
// Global because the fakes are plain function pointers and can't carry the state of a test.
Faults g_faults;

int fake_renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  if (flags & RENAME_EXCHANGE) {
    ++g_faults.exchanges;
    // exchange_errno takes priority and hits every exchange; swap_back_errno waits for the second,
    // so the first swap really happens.
    int err = g_faults.exchange_errno ? g_faults.exchange_errno
                                      : (g_faults.exchanges == 2 ? g_faults.swap_back_errno : 0);
    if (err) {
      errno = err;
      return -1;
    }
  }
  // The real swap runs first, so newpath already names our new file when the extra bytes are
  // appended. This stands for a program that writes to the file just after it was replaced.
  if ((flags & RENAME_EXCHANGE) && g_faults.exchanges == 1 && !g_faults.append_after_swap.empty()) {
    int rc = ::renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
    std::ofstream(newpath, std::ios::binary | std::ios::app) << g_faults.append_after_swap;
    return rc;
  }
  if ((flags & RENAME_NOREPLACE) && g_faults.no_replace_errno) {
    errno = g_faults.no_replace_errno;
    return -1;
  }
  return ::renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
}

ssize_t fake_flistxattr(int fd, char* list, size_t size) {
  if (g_faults.list_errno) {
    errno = g_faults.list_errno;
    return -1;
  }
  return ::flistxattr(fd, list, size);
}

ssize_t fake_fgetxattr(int fd, const char* name, void* value, size_t size) {
  ssize_t n = ::fgetxattr(fd, name, value, size);
  // The length query passes a null buffer and gets the true length; only the read that follows is
  // cut. For "abc" the copy sees 3 and then 2.
  if (value && g_faults.short_value && n > 0) return n - 1;
  return n;
}

// Installed as before_exchange, so it runs after the target's version was found unchanged and
// before the names are swapped. Without a text to write it does nothing.
void rewrite_target(const char* target) {
  if (g_faults.rewrite_with.empty()) return;
  if (g_faults.rewrite_by_rename) {
    std::string other = std::string(target) + ".other";
    std::ofstream(other, std::ios::binary) << g_faults.rewrite_with;
    fs::rename(other, target);
  } else {
    std::ofstream(target, std::ios::binary | std::ios::trunc) << g_faults.rewrite_with;
  }
}

class SafeReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarvik-replace-XXXXXX";
    dir = mkdtemp(tmpl);
    // The faults are cleared before the fakes go in, so nothing set by an earlier test carries
    // over.
    g_faults = Faults{};
    FileSystemCalls& calls = file_system_calls();
    calls.renameat2 = fake_renameat2;
    calls.flistxattr = fake_flistxattr;
    calls.fgetxattr = fake_fgetxattr;
    calls.before_exchange = rewrite_target;
    // A fixed umask makes the modes in the tests independent of the environment they are run in.
    old_umask = ::umask(022);
  }
  void TearDown() override {
    file_system_calls() = real_file_system_calls();
    ::umask(old_umask);
    fs::remove_all(dir);
  }
  std::string file(const std::string& name, const std::string& content, mode_t mode = 0644) const {
    // The mode is set after writing, so a file can be made read-only with its content in place,
    // and the umask doesn't affect the result.
    std::string p = dir + "/" + name;
    std::ofstream(p, std::ios::binary) << content;
    ::chmod(p.c_str(), mode);
    return p;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The temporary files left in the folder.
  std::vector<std::string> leftovers() const {
    // Gives full paths, so a test can read a kept copy directly. Only the top level of the test
    // folder is searched.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
      std::string name = e.path().filename();
      if (name.starts_with(kSaveTempPrefix)) out.push_back(e.path());
    }
    return out;
  }
  static std::string version(const std::string& path) {
    auto v = file_version(path);
    EXPECT_TRUE(v.ok()) << path << ": " << v.error();
    return v.ok() ? *v : "";
  }
  static Result<std::string> replace(const std::string& path, const std::string& bytes,
                                     const std::optional<std::string>& expected) {
    return safe_replace_file(path, as_bytes(bytes), expected);
  }

  std::string dir;
  mode_t old_umask = 0;
};

// Turns success into "ok", so an unexpected success shows up as a readable mismatch in the same
// comparison.
std::string error_of(const Result<std::string>& r) { return r.ok() ? "ok" : r.error(); }

TEST_F(SafeReplaceTest, KeepsModeOwnerAndEveryAttribute) {
  std::string target = file("doc.pdf", "%PDF-old", 02640);
  ASSERT_EQ(::setxattr(target.c_str(), "user.one", "1", 1, 0), 0) << "no user attributes here";
  // A value of a different length from the first shows that the buffer is sized anew for each
  // attribute.
  std::string big(3000, 'v');
  ASSERT_EQ(::setxattr(target.c_str(), "user.two", big.data(), big.size(), 0), 0);
  bool root = ::geteuid() == 0;
  if (root) {
    // Only root can give the file away. The temporary file then starts with a different owner,
    // which makes the copy take the chown path and restore the mode after it.
    ASSERT_EQ(::chown(target.c_str(), 1234, 2345), 0);
  }
  ASSERT_EQ(::chmod(target.c_str(), 02640), 0);  // chown cleared the set-group-id bit
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);

  auto saved = replace(target, "%PDF-new content", version(target));
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(read(target), "%PDF-new content");
  // The version returned was worked out before the swap; it must still match the file under its
  // final name, or the next save with it would be refused.
  EXPECT_EQ(*saved, version(target));
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  // A new inode shows that the file was exchanged rather than written in place.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_mode & 07777, 02640u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  char value[4096];
  ASSERT_EQ(::getxattr(target.c_str(), "user.one", value, sizeof value), 1);
  EXPECT_EQ(value[0], '1');
  ASSERT_EQ(::getxattr(target.c_str(), "user.two", value, sizeof value), 3000);
  EXPECT_EQ(std::string(value, 3000), big);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(SafeReplaceTest, RefusesWhatItMustNotReplace) {
  std::string readonly = file("ro.pdf", "%PDF-ro", 0444);
  std::string target = file("doc.pdf", "%PDF-old");
  std::string link = dir + "/link.pdf";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  std::string stale = version(target);
  // The link's row gets the version its target really has, so its refusal comes from the link
  // itself and not from a version mismatch.
  std::string current_target = version(target);

  struct Case {
    std::string path;
    std::optional<std::string> expected;
    std::string answer;
  };
  const Case cases[] = {
      // Even root, who could open it for writing, does not write a file without write bits.
      {readonly, version(readonly), std::string(kFileReadOnly)},
      {link, current_target, "Too many levels of symbolic links (os error 40)"},
      {dir + "/missing.pdf", stale, std::string(kFileGone)},
      {"", stale, std::string(kNoFolder)},
      {"/", stale, std::string(kNoFolder)},
      {target, stale + "0", std::string(kFileChanged)},
      // Without an expected version an existing file is never replaced.
      {target, std::nullopt, "File exists (os error 17)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(replace(c.path, "%PDF-new", c.expected)), c.answer) << c.path;
    // The last two rows fail only after the temporary file was written, so here the cleanup is
    // tested too and not just the refusal.
    EXPECT_TRUE(leftovers().empty()) << c.path;
  }
  EXPECT_EQ(read(target), "%PDF-old");
  EXPECT_EQ(read(readonly), "%PDF-ro");
}

TEST_F(SafeReplaceTest, NewFilesAreCreatedPrivateAndNeverOverAnother) {
  std::string fresh = dir + "/fresh.pdf";
  auto saved = replace(fresh, "%PDF-fresh", std::nullopt);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(read(fresh), "%PDF-fresh");
  EXPECT_EQ(*saved, version(fresh));
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  // 0600 comes from the creation mode alone, as there is no target to copy from; the umask of 022
  // takes nothing away from it.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A file system without the no-replace flag: a hard link, then the temporary name goes.
  for (int err : {EINVAL, ENOSYS, EOPNOTSUPP}) {
    g_faults.no_replace_errno = err;
    std::string linked = dir + "/linked-" + std::to_string(err) + ".pdf";
    ASSERT_TRUE(replace(linked, "%PDF-linked", std::nullopt).ok()) << err;
    EXPECT_EQ(read(linked), "%PDF-linked");
    ASSERT_EQ(::stat(linked.c_str(), &st), 0);
    // A link count of 1 proves that the temporary name was removed after the hard link was made.
    EXPECT_EQ(st.st_nlink, 1u);
    // The hard link has to refuse an existing name just as the flagged rename does.
    EXPECT_EQ(error_of(replace(linked, "%PDF-again", std::nullopt)), "File exists (os error 17)");
    EXPECT_EQ(read(linked), "%PDF-linked");
    EXPECT_TRUE(leftovers().empty()) << err;
  }
  // Another failure of the rename is the answer.
  g_faults.no_replace_errno = EXDEV;
  // EXDEV isn't one of the errors that mean a missing flag, so no hard link is tried and nothing
  // appears under the new name.
  EXPECT_EQ(error_of(replace(dir + "/cross.pdf", "%PDF-x", std::nullopt)), "Invalid cross-device link (os error 18)");
  EXPECT_FALSE(fs::exists(dir + "/cross.pdf"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(SafeReplaceTest, FoldersWithoutTheExchangeFlagAreRefusedUntouched) {
  std::string target = file("doc.pdf", "%PDF-old");
  for (int err : {EINVAL, EOPNOTSUPP, ENOSYS}) {
    g_faults.exchange_errno = err;
    // An exchange that isn't supported has no fallback: a plain rename could overwrite a change
    // made since the last check. The old file therefore has to stay as it was.
    EXPECT_EQ(error_of(replace(target, "%PDF-new", version(target))), kNoSafeReplacement) << err;
    EXPECT_EQ(read(target), "%PDF-old");
    EXPECT_TRUE(leftovers().empty());
  }
  // Other errors are passed on with their own text instead of the advice to save elsewhere.
  g_faults.exchange_errno = EBUSY;
  EXPECT_EQ(error_of(replace(target, "%PDF-new", version(target))), "Device or resource busy (os error 16)");
  EXPECT_EQ(read(target), "%PDF-old");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(SafeReplaceTest, AttributesOfFileSystemsWithoutThemOrThatChange) {
  std::string target = file("doc.pdf", "%PDF-old");
  ASSERT_EQ(::setxattr(target.c_str(), "user.note", "abc", 3, 0), 0);
  // Listing fails as if the file system had no attributes, which counts as an empty list, so the
  // save goes through.
  g_faults.list_errno = EOPNOTSUPP;
  ASSERT_TRUE(replace(target, "%PDF-new", version(target)).ok());
  EXPECT_EQ(read(target), "%PDF-new");
  EXPECT_TRUE(leftovers().empty());

  // The attribute is set again because the save above replaced the file without copying it.
  ASSERT_EQ(::setxattr(target.c_str(), "user.note", "abc", 3, 0), 0);
  g_faults.list_errno = EIO;
  // Unlike a missing feature, a real read error stops the save, as attributes would otherwise be
  // lost silently.
  EXPECT_EQ(error_of(replace(target, "%PDF-newer", version(target))), "Input/output error (os error 5)");
  g_faults.list_errno = 0;
  g_faults.short_value = true;
  EXPECT_EQ(error_of(replace(target, "%PDF-newer", version(target))), kFileChanged);
  EXPECT_EQ(read(target), "%PDF-new");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(SafeReplaceTest, AChangeDuringTheSwapIsUndone) {
  for (bool by_rename : {false, true}) {
    std::string target = file("doc.pdf", "%PDF-old");
    // The reset also sets the exchange counter back to 0, so the count of 2 below belongs to this
    // round alone.
    g_faults = Faults{};
    g_faults.rewrite_with = "%PDF-the other program's";
    g_faults.rewrite_by_rename = by_rename;
    EXPECT_EQ(error_of(replace(target, "%PDF-ours", version(target))), kFileChanged) << by_rename;
    EXPECT_EQ(read(target), "%PDF-the other program's");
    // One swap put our file in place and found the other program's under the temporary name; the
    // second put that one back. Our bytes then had the temporary name and were removed.
    EXPECT_EQ(g_faults.exchanges, 2);
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(SafeReplaceTest, AFailedSwapBackKeepsTheOnlyCopyOfThePreviousFile) {
  std::string target = file("doc.pdf", "%PDF-old");
  g_faults.rewrite_with = "%PDF-the other program's";
  // The first swap succeeds and finds the other program's file; the way back then fails, so each
  // file stays under the name the swap gave it.
  g_faults.swap_back_errno = EIO;
  EXPECT_EQ(error_of(replace(target, "%PDF-ours", version(target))), kChangedDuringReplacement);
  EXPECT_EQ(read(target), "%PDF-ours");
  auto kept = leftovers();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read(kept[0]), "%PDF-the other program's");
  std::string name = fs::path(kept[0]).filename();
  // The prefix has 13 characters, so the whole name has 13 + 48 + 4 = 65.
  EXPECT_EQ(name.size(), kSaveTempPrefix.size() + 48 + 4) << name;
  EXPECT_TRUE(name.ends_with(".tmp"));
}

// Both files changed around the swap: neither may be dropped, so both names stay.
TEST_F(SafeReplaceTest, ChangesOnBothSidesOfTheSwapKeepACopy) {
  std::string target = file("doc.pdf", "%PDF-old");
  g_faults.rewrite_with = "%PDF-the other program's";
  // The added bytes change the version of the file now at the target, which rules out swapping
  // back.
  g_faults.append_after_swap = " and more";
  EXPECT_EQ(error_of(replace(target, "%PDF-ours", version(target))), kChangedDuringReplacement);
  EXPECT_EQ(g_faults.exchanges, 1) << "swapped back over a file that is not ours";
  EXPECT_EQ(read(target), "%PDF-ours and more");
  auto kept = leftovers();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read(kept[0]), "%PDF-the other program's");
}

TEST_F(SafeReplaceTest, TheTargetPathMustStillBeCanonical) {
  fs::create_directory(dir + "/real");
  std::string target = file("real/doc.pdf", "%PDF-old");
  fs::create_directory_symlink(dir + "/real", dir + "/via");
  std::string through_link = dir + "/via/doc.pdf";
  // The version passed is the right one and the last component is a real file, so opening it
  // succeeds; the refusal comes from the resolved path, which names "real" where the given one
  // names "via".
  EXPECT_EQ(error_of(replace(through_link, "%PDF-new", version(target))), kFileChanged);
  EXPECT_EQ(read(target), "%PDF-old");
  // The temporary file was made through the link and so lands in "real", a subfolder that
  // leftovers() doesn't search.
  for (const auto& e : fs::directory_iterator(dir + "/real"))
    EXPECT_FALSE(e.path().filename().string().starts_with(kSaveTempPrefix));
}

}  // namespace
}  // namespace tarvik::app
