/*
 * Checks the parked store through its public functions: the size at which it empties, single use
 * of tokens, the refusal of a path where bytes are wanted, and how paths are checked and named.
 * The store is shared by the whole process and has no reset, so the test that depends on exact
 * counts first empties it through the clearing rule itself. Tests on real files work in a
 * temporary folder that is removed when they end.
 */
#include "main/parked.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tarvik::app {
namespace {

namespace fs = std::filesystem;

const char* kGone = "This file is no longer available. Open it again.";

// Owns a fresh folder for one test; the destructor removes it with its contents, also when an
// ASSERT returns early.
struct Scratch {
  Scratch() {
    char tmpl[] = "/tmp/tarvik-parked-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~Scratch() { fs::remove_all(path); }
  std::string file(const std::string& name, size_t size) const {
    std::string p = path + "/" + name;
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    return p;
  }
  std::string path;
};

// Brings the process-wide store to empty: fill it to the brim, let the next park clear
// it, then take that last item.
void empty_store() {
  while (parked_item_count() < 65) (void)park_item(ParkedBytes{});
  std::string last = park_item(ParkedBytes{});
  ASSERT_EQ(parked_item_count(), 1u);
  ASSERT_TRUE(take_parked_item(last).ok());
  ASSERT_EQ(parked_item_count(), 0u);
}

TEST(ParkedItems, HoldSixtyFiveThenStartOver) {
  empty_store();
  std::vector<std::string> tokens;
  // The 65th park still finds 64 items, which is not more than 64, so nothing is cleared. The
  // bytes run from 0 to 64.
  for (int i = 0; i < 65; ++i) tokens.push_back(park_item(ParkedBytes{Bytes{static_cast<uint8_t>(i)}}));
  EXPECT_EQ(parked_item_count(), 65u);
  // All 65 are there: take the last one and put it back under a new token.
  auto last = take_parked_bytes(tokens.back());
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(*last, Bytes{64});
  // Brings the count back to 65; with 64 items the next park would clear nothing.
  tokens.back() = park_item(ParkedBytes{Bytes{64}});

  std::string sixty_sixth = park_item(ParkedBytes{Bytes{66}});
  for (const auto& t : tokens) {
    auto r = take_parked_item(t);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kGone);
  }
  auto kept = take_parked_bytes(sixty_sixth);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, Bytes{66});
}

TEST(ParkedItems, EachTokenIsTakenOnce) {
  std::string t = park_item(ParkedBytes{Bytes{1, 2, 3}});
  auto first = take_parked_bytes(t);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, (Bytes{1, 2, 3}));
  auto second = take_parked_bytes(t);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), kGone);
  EXPECT_EQ(take_parked_bytes("never-issued").error(), kGone);
}

TEST(ParkedItems, APathCannotBeTakenAsBytesAndIsGoneAfterwards) {
  Scratch s;
  auto opened = park_path_for_opening(s.file("a.pdf", 10));
  ASSERT_TRUE(opened.has_value());
  // The item leaves the store before its kind is checked, so the refusal uses up the token too.
  auto r = take_parked_bytes(opened->token);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Collect an opened PDF with its disk version.");
  EXPECT_EQ(take_parked_item(opened->token).error(), kGone);
}

TEST(OpenedFiles, DescribeWhatWasParked) {
  Scratch s;
  std::string target = s.file("target.pdf", 1234);
  std::string link = s.path + "/link name.pdf";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // The byte 0xFF can't occur in valid UTF-8, yet a Linux file name may hold it; the record falls
  // back to the default name while the size is still the file's own.
  std::string odd = s.file("bad\xff.pdf", 7);
  fs::create_directory(s.path + "/folder.pdf");

  auto via_link = park_path_for_opening(link);
  ASSERT_TRUE(via_link.has_value());
  EXPECT_EQ(via_link->name, "link name.pdf");
  EXPECT_EQ(via_link->size, 1234u);
  auto item = take_parked_item(via_link->token);
  ASSERT_TRUE(item.ok());
  // The size came from the link's target, but the path parked is the link itself.
  EXPECT_EQ(std::get<ParkedPath>(*item).path, link);

  auto bad_name = park_path_for_opening(odd);
  ASSERT_TRUE(bad_name.has_value());
  EXPECT_EQ(bad_name->name, "Document.pdf");
  EXPECT_EQ(bad_name->size, 7u);

  EXPECT_FALSE(park_path_for_opening(s.path + "/folder.pdf").has_value());
  EXPECT_FALSE(park_path_for_opening(s.path + "/missing.pdf").has_value());
  // A device exists and can be opened, but it is not a regular file.
  EXPECT_FALSE(park_path_for_opening("/dev/null").has_value());
  // Cut at the NUL the path would name the target: it names nothing.
  EXPECT_FALSE(park_path_for_opening(target + std::string("\0.txt", 5)).has_value());

  // The record's keys in their fixed order.
  OpenedFile f{"x.pdf", "tok-1", 42};
  EXPECT_EQ(opened_file_json(f).serialize(), R"({"name":"x.pdf","token":"tok-1","size":42})");
}

TEST(OpenedFiles, FinalComponentOfAPath) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/home/u/a.pdf", "a.pdf"}, {"a.pdf", "a.pdf"},     {"dir/a.pdf/", "a.pdf"}, {"dir/a.pdf/.", "a.pdf"},
      {"/", std::nullopt},        {"", std::nullopt},     {"a/..", std::nullopt},  {".", std::nullopt},
      {"./", std::nullopt},       {"//x//y.pdf", "y.pdf"}, {".pdf", ".pdf"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(path_file_name(path), name) << path;
}

}  // namespace
}  // namespace tarvik::app
