/*
 * Finds embedded files for request paths, unpacks their bytes and names their MIME types.
 * AssetTable::resolve decodes a path and tries several names through find, a binary search over
 * the table's entries. The asset found can then go to asset_bytes for its content, while
 * mime_type_for needs only a name.
 */
#include "shell/assets.h"

#include <algorithm>
#include <cctype>

#include "platform/platform.h"

namespace tarvik::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass, so "%2541" becomes "%41" and no further. An incomplete or non-hex
// escape stays as written.
std::string decode_path(std::string_view p) {
  std::string out;
  out.reserve(p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '%' && i + 2 < p.size()) {
      int hi = hex_value(p[i + 1]);
      int lo = hex_value(p[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(p[i]);
  }
  return out;
}

struct MimeEntry {
  std::string_view ext;
  std::string_view type;
};

constexpr MimeEntry kMimeTypes[] = {
    {"avif", "image/avif"},
    {"bcmap", "application/octet-stream"},
    {"bin", "application/octet-stream"},
    {"bmp", "image/bmp"},
    {"cjs", "text/javascript"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"md", "text/markdown"},
    {"mjs", "text/javascript"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"pfb", "application/octet-stream"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"traineddata", "application/octet-stream"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xml", "application/xml"},
    {"zip", "application/zip"},
};

}  // namespace

// The binary search relies on entries_ being sorted by name in string_view order; out of order, an
// existing asset could be missed.
const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.name() < p; });
  // lower_bound gives the first name not less than path, which may be a different one.
  if (it == entries_.end() || it->name() != path) return nullptr;
  return &*it;
}

// For "/docs" the tries are "docs", "docs.html" and "docs/index.html", in that order, so an exact
// name wins.
const EmbeddedAsset* AssetTable::resolve(std::string_view request_path) const {
  std::string path = decode_path(request_path);
  size_t start = path.find_first_not_of('/');
  path = start == std::string::npos ? std::string() : path.substr(start);
  if (path.empty()) return find("index.html");
  if (const auto* a = find(path)) return a;
  if (const auto* a = find(path + ".html")) return a;
  if (path.back() == '/') return find(path + "index.html");
  return find(path + "/index.html");
}

Result<Bytes> asset_bytes(const EmbeddedAsset& asset) {
  // Uncompressed data is copied by stored_size; size is compared only after inflating.
  if (!asset.compressed) return Bytes(asset.data, asset.data + asset.stored_size);
  TARVIK_ASSIGN(Bytes out, platform::inflate(ByteView(asset.data, asset.stored_size), platform::InflateFormat::Zlib,
                                             asset.size));
  if (out.size() != asset.size) return fail("embedded asset has the wrong size");
  return out;
}

std::string_view mime_type_for(std::string_view name) {
  // Cutting off the directories first keeps a dot in a folder name from counting as an extension:
  // "v1.2/README" is text/plain.
  size_t slash = name.rfind('/');
  std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  size_t dot = file.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == file.size()) return "text/plain";
  std::string ext(file.substr(dot + 1));
  // The cast to unsigned char matters because tolower is undefined for negative values other than
  // EOF. Entries in kMimeTypes must be lower case to match.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& m : kMimeTypes)
    if (m.ext == ext) return m.type;
  return "text/plain";
}

}  // namespace tarvik::shell
