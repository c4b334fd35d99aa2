// The page's files, embedded in the program at build time and stored compressed;
// served over tarvik://localhost/PATH and decompressed when asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/bytes.h"
#include "lib/result.h"

namespace tarvik::shell {

struct EmbeddedAsset {
  const char* path;  // relative, "/"-separated, no leading slash
  size_t path_size;
  const uint8_t* data;
  size_t stored_size;
  size_t size;      // decompressed
  bool compressed;  // zlib stream; otherwise stored as is

  std::string_view name() const { return {path, path_size}; }
};

class AssetTable {
 public:
  // Entries sorted by path.
  explicit AssetTable(std::span<const EmbeddedAsset> entries) : entries_(entries) {}
  // The assets linked into the program.
  static AssetTable embedded();

  const EmbeddedAsset* find(std::string_view path) const;
  // The asset for a request path: "/" is index.html; a missing path is tried again with
  // ".html" and then "/index.html" appended. The path is percent-decoded first.
  const EmbeddedAsset* resolve(std::string_view request_path) const;
  size_t size() const { return entries_.size(); }
  std::span<const EmbeddedAsset> entries() const { return entries_; }

 private:
  std::span<const EmbeddedAsset> entries_;
};

// The asset's bytes, decompressed.
Result<Bytes> asset_bytes(const EmbeddedAsset& asset);

// The MIME type that the file name gives, "text/plain" when it gives none.
std::string_view mime_type_for(std::string_view name);

}  // namespace tarvik::shell
