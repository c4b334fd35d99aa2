/*
 * Runs the start-up queue, path comparison and app info against real files in a temporary folder.
 * The queue belongs to the process and not to a test, so each queue test drains it first and then
 * checks what its own drain returns. Names and sizes in the records show which files got in and in
 * what order.
 */
#include "main/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tarvik::app {
namespace {

namespace fs = std::filesystem;

// A temporary folder that lives as long as the object; the destructor removes it with everything
// in it.
struct Scratch {
  Scratch() {
    char tmpl[] = "/tmp/tarvik-startup-XXXXXX";
    // mkdtemp writes the final name over the X's, so the template is a writable array and not a
    // literal.
    path = mkdtemp(tmpl);
  }
  ~Scratch() { fs::remove_all(path); }
  std::string file(const std::string& name, size_t size = 5) const {
    std::string p = path + "/" + name;
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    return p;
  }
  std::string path;
};

std::vector<std::string> names(const JsonValue& records) {
  std::vector<std::string> out;
  for (const auto& r : records.items()) out.push_back(r.get("name").as_string());
  return out;
}

TEST(StartupArguments, QueueEachExistingPdfOnce) {
  (void)drain_open_files();
  Scratch s;
  // The sizes differ, so the size in a record tells which file it was read from.
  std::string a = s.file("a.PDF", 11);
  s.file("b.txt");
  // This file exists, so only the leading dash can keep it out of the queue.
  s.file("-x.pdf");
  std::string x = s.file("x.pdf", 22);
  std::string spaced = s.file("with%20escape.pdf", 33);
  s.file("nope.pdfx");
  s.file(".pdf");
  fs::create_directory(s.path + "/folder.pdf");
  std::string link = s.path + "/link.pdf";
  ASSERT_EQ(symlink(a.c_str(), link.c_str()), 0);
  // The relative arguments need the scratch folder as working folder; the old one is restored
  // before the destructor deletes that folder.
  std::string cwd = fs::current_path();
  fs::current_path(s.path);

  queue_arguments({
      "a.PDF", "b.txt", "--flag", "-x.pdf", "a.PDF",   // relative, from the working folder
      "file://" + x,                                   // prefix removed
      "file://file://" + x,                            // doubled prefix removed; already queued
      s.path + "//x.pdf",                              // the same path with a doubled slash
      "with%20escape.pdf",                             // taken literally, not decoded
      "with escape.pdf",                               // no such file
      "folder.pdf", "missing.pdf", "nope.pdfx", ".pdf", "",
      "link.pdf",                                      // queued under the link's own path
      "file://",                                       // "" after the prefix
  });
  EXPECT_EQ(open_file_queue_length(), 4u);
  JsonValue first = drain_open_files();
  fs::current_path(cwd);
  EXPECT_EQ(names(first), (std::vector<std::string>{"a.PDF", "x.pdf", "with%20escape.pdf", "link.pdf"}));
  ASSERT_EQ(first.size(), 4u) << first.serialize();
  EXPECT_EQ(first[0].get("size").as_uint(), 11u);
  EXPECT_EQ(first[1].get("size").as_uint(), 22u);
  // 11 is the size of a.PDF, the link's target.
  EXPECT_EQ(first[3].get("size").as_uint(), 11u);
  EXPECT_TRUE(front_end_ready.load());
  EXPECT_EQ(drain_open_files().size(), 0u);
}

// The missing file is queued first, so the drain must go on past it to the one behind it.
TEST(StartupArguments, AFileDeletedBeforeTheDrainIsSkipped) {
  (void)drain_open_files();
  Scratch s;
  std::string keep = s.file("keep.pdf");
  std::string gone = s.file("gone.pdf");
  queue_open_file(gone);
  queue_open_file(keep);
  fs::remove(gone);
  JsonValue records = drain_open_files();
  EXPECT_EQ(names(records), std::vector<std::string>{"keep.pdf"});
  EXPECT_EQ(records[0].members()[1].first, "token");
}

// Repeated slashes, an inner "." and a trailing slash make no difference; a leading ".", a root
// slash and letter case do.
TEST(PathEquality, ComponentByComponent) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"/a//b.pdf", "/a/b.pdf", true}, {"/a/./b.pdf", "/a/b.pdf", true}, {"a/b.pdf/", "a/b.pdf", true},
      {"./a.pdf", "a.pdf", false},     {"/a.pdf", "a.pdf", false},       {"a/B.pdf", "a/b.pdf", false},
  };
  for (const auto& [x, y, same] : cases) EXPECT_EQ(same_path(x, y), same) << x << " vs " << y;
}

TEST(AppInfo, KeysInOrder) {
  JsonValue info = app_info();
  ASSERT_EQ(info.members().size(), 4u);
  EXPECT_EQ(info.members()[0].first, "version");
  EXPECT_EQ(info.members()[1].first, "platform");
  EXPECT_EQ(info.members()[2].first, "arch");
  EXPECT_EQ(info.members()[3].first, "location");
  EXPECT_EQ(info.get("version").as_string(), "2.1.17");
  EXPECT_EQ(info.get("platform").as_string(), "linux");
  EXPECT_EQ(info.get("location").as_string(), fs::read_symlink("/proc/self/exe").string());
}

}  // namespace
}  // namespace tarvik::app
