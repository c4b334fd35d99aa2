/*
 * Checks the file names, the share addresses and the pruning of the temporary folder. The first
 * two tests compare plain strings; the last works on real files under /tmp with set modification
 * times, and touch is its helper for making them.
 */
#include "main/share.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

namespace tarvik::app {
namespace {

TEST(ShareFileName, SeparatorsReplacedAndTheExtensionKept) {
  EXPECT_EQ(share_file_name(std::string("a/b:c"), true), "a-b-c.pdf");
  // Backslash and both quotes become "-", and the upper-case ".PDF" is accepted as the extension,
  // so nothing is appended.
  EXPECT_EQ(share_file_name(std::string("x\\\"y\".PDF"), true), "x--y-.PDF");
  // The extension has to fit the kind, not just be a known one, so a PNG named "report.pdf" gets a
  // second ending.
  EXPECT_EQ(share_file_name(std::string("report.pdf"), false), "report.pdf.png");
  EXPECT_EQ(share_file_name(std::string("Shot.Png"), false), "Shot.Png");
  EXPECT_EQ(share_file_name(std::nullopt, true), "Document.pdf");
  EXPECT_EQ(share_file_name(std::nullopt, false), "Tarvik-Snapshot.png");
  EXPECT_EQ(share_file_name(std::string(""), true), ".pdf");
}

TEST(ShareAddress, ByDestination) {
  EXPECT_EQ(share_address("mail", "hi there"), "mailto:?body=hi%20there");
  EXPECT_EQ(share_address("messages", "a&b=c"), "sms:?body=a%26b%3Dc");
  EXPECT_EQ(share_address("mail", ""), std::nullopt);
  EXPECT_EQ(share_address("messages", ""), std::nullopt);
  EXPECT_EQ(share_address("notes", "text"), std::nullopt);
  EXPECT_EQ(share_address("", "text"), std::nullopt);
  auto linkedin = share_address("linkedin", "ignored words");
  ASSERT_TRUE(linkedin);
  EXPECT_TRUE(linkedin->ends_with("/feed/?shareActive=true")) << *linkedin;
  // The text plays no part in this address, so empty text gives the same result.
  EXPECT_EQ(linkedin, share_address("linkedin", ""));
  auto whatsapp = share_address("whatsapp", "");
  ASSERT_TRUE(whatsapp);
  EXPECT_TRUE(whatsapp->starts_with("https://")) << *whatsapp;
  EXPECT_TRUE(share_address("whatsapp", "a b")->ends_with("/?text=a%20b"));
}

// Creates a one-byte file, then sets its access and modification times. The write has to come
// first, since it would set the modification time to the present.
void touch(const std::string& path, time_t when) {
  std::ofstream(path) << "x";
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(PruneStaleFiles, AnHourOldGoesYoungerAndFutureStay) {
  char tmpl[] = "/tmp/tarvik-prune-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string dir = tmpl, outside = dir + "-target";
  time_t now = ::time(nullptr);
  // One minute on either side of the one-hour limit, so a slow run does not tip a file over it.
  touch(dir + "/old", now - 61 * 60);
  touch(dir + "/young", now - 59 * 60);
  touch(dir + "/future", now + 3600);
  touch(outside, now - 3 * 3600);
  ASSERT_EQ(::symlink(outside.c_str(), (dir + "/link").c_str()), 0);
  // The link gets a time of its own, two hours back; without it the fresh link would count as
  // young and stay.
  struct timespec old_link[2] = {{now - 2 * 3600, 0}, {now - 2 * 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/link").c_str(), old_link, AT_SYMLINK_NOFOLLOW), 0);
  prune_stale_files(dir);
  struct stat st {};
  EXPECT_NE(::lstat((dir + "/old").c_str(), &st), 0);
  EXPECT_NE(::lstat((dir + "/link").c_str(), &st), 0);
  EXPECT_EQ(::lstat((dir + "/young").c_str(), &st), 0);
  EXPECT_EQ(::lstat((dir + "/future").c_str(), &st), 0);
  // Removing the link must not reach through it, although the target is itself three hours old.
  EXPECT_EQ(::lstat(outside.c_str(), &st), 0) << "the link's target stays";
  prune_stale_files(dir + "/missing");  // an unreadable folder is left alone
  std::string cleanup = "rm -rf '" + dir + "' '" + outside + "'";
  EXPECT_EQ(std::system(cleanup.c_str()), 0);
}

}  // namespace
}  // namespace tarvik::app
