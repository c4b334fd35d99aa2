#include "shell/assets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/platform.h"

namespace tarvik::shell {
namespace {

namespace fs = std::filesystem;

EmbeddedAsset stored(const char* path, const std::string& data) {
  return EmbeddedAsset{path, std::strlen(path), reinterpret_cast<const uint8_t*>(data.data()), data.size(), data.size(),
                       false};
}

TEST(Assets, ResolveRootHtmlAndIndexRetries) {
  const std::string a = "A", b = "B", c = "C", d = "D", e = "E";
  const EmbeddedAsset entries[] = {
      stored("about.html", a), stored("docs/index.html", b), stored("index.html", c), stored("my file.js", d),
      stored("x", e),
  };
  AssetTable table(entries);
  auto name = [&](std::string_view p) {
    const EmbeddedAsset* hit = table.resolve(p);
    return hit ? std::string(hit->name()) : std::string("-");
  };
  const std::pair<const char*, const char*> cases[] = {
      {"/", "index.html"},          {"", "index.html"},           {"/index.html", "index.html"},
      {"/about", "about.html"},     {"/about.html", "about.html"}, {"/docs", "docs/index.html"},
      {"/docs/", "docs/index.html"}, {"/my%20file.js", "my file.js"}, {"/x", "x"},
      {"/missing", "-"},            {"/docs/index", "docs/index.html"}, {"/ABOUT", "-"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(name(path), expected) << path;
}

TEST(Assets, MimeTypeFollowsTheName) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html"},       {"assets/app-1a2b.js", "text/javascript"},
      {"worker.mjs", "text/javascript"}, {"style.CSS", "text/css"},
      {"engine.wasm", "application/wasm"}, {"cmaps/UniGB-UCS2-H.bcmap", "application/octet-stream"},
      {"icon.svg", "image/svg+xml"},     {"font.woff2", "font/woff2"},
      {"README", "text/plain"},          {"data.unknownext", "text/plain"},
      {"dir.v2/file", "text/plain"},     {"trailing.", "text/plain"},
  };
  for (const auto& [file, type] : cases) EXPECT_EQ(mime_type_for(file), type) << file;
}

TEST(Assets, CompressedEntriesDecompress) {
  std::string text(5000, 'z');
  Bytes packed = platform::deflate_zlib_stream(as_bytes(text), 9);
  EmbeddedAsset entry{"z.txt", 5, packed.data(), packed.size(), text.size(), true};
  auto bytes = asset_bytes(entry);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), text);

  EmbeddedAsset wrong_size = entry;
  wrong_size.size = text.size() - 1;
  EXPECT_FALSE(asset_bytes(wrong_size).ok());
}

// The table linked into the program holds exactly the files of the folder it was built
// from, each with its own bytes.
TEST(Assets, EmbeddedPageMatchesItsFolder) {
  AssetTable table = AssetTable::embedded();
  fs::path dir = TARVIK_EMBEDDED_PAGE_DIR;
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::string rel = fs::relative(entry.path(), dir).generic_string();
    const EmbeddedAsset* asset = table.find(rel);
    ASSERT_NE(asset, nullptr) << rel;
    std::ifstream in(entry.path(), std::ios::binary);
    Bytes expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto bytes = asset_bytes(*asset);
    ASSERT_TRUE(bytes.ok()) << rel;
    EXPECT_EQ(*bytes, expected) << rel;
  }
  EXPECT_EQ(table.size(), files);
  EXPECT_NE(table.resolve("/"), nullptr);
}

}  // namespace
}  // namespace tarvik::shell
