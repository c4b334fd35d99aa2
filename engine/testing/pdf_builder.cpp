/*
 * Appends PDF syntax to one growing string and notes where each object starts, then writes
 * cross-reference data from those notes. Two maps hold the offsets: one for the whole file, which
 * gives /Size, and one for the current section, which gives the entries and is emptied by each
 * finish. A further object or finish call therefore adds an incremental update; passing the
 * returned offset as `prev` links it to the section before.
 */
#include "testing/pdf_builder.h"

#include <algorithm>
#include <cstdio>

namespace tarvik::testing {

PdfBuilder& PdfBuilder::object(uint32_t num, const std::string& body, uint16_t gen) {
  // Taken before the append, so the offset is that of the object number itself; after the default
  // 15-byte header the first object is at 15.
  offsets_[num] = section_[num] = out_.size();
  gens_[num] = gen;
  out_ += std::to_string(num) + " " + std::to_string(gen) + " obj\n" + body + "\nendobj\n";
  return *this;
}

PdfBuilder& PdfBuilder::stream(uint32_t num, const std::string& dict_entries, const std::string& data) {
  // /Length counts the data alone, not the newline before endstream: "abc" gives 3.
  return object(
      num, "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
}

PdfBuilder& PdfBuilder::raw(const std::string& bytes) {
  out_ += bytes;
  return *this;
}

size_t PdfBuilder::finish_classic(const std::string& trailer_entries, long long prev) {
  size_t at = out_.size();
  uint32_t max = section_.empty() ? 0 : section_.rbegin()->first;
  out_ += "xref\n";
  bool incremental = prev >= 0;
  if (incremental) {
    // One subsection per recorded object.
    for (auto [num, off] : section_) {
      char line[64];
      // Readers find entries by position, so each is exactly 20 bytes: 10 + 1 + 5 + 1 + "n", a
      // space and a newline.
      std::snprintf(line, sizeof line, "%u 1\n%010zu %05u n \n", num, off, unsigned(gens_[num]));
      out_ += line;
    }
  } else {
    out_ += "0 " + std::to_string(max + 1) + "\n";
    // Objects 1 and 3 give "0 4", with 0 and 2 as free entries.
    for (uint32_t n = 0; n <= max; ++n) {
      char line[32];
      auto it = section_.find(n);
      if (it == section_.end())
        std::snprintf(line, sizeof line, "%010u %05u f \n", 0u, n == 0 ? 65535u : 0u);
      else
        std::snprintf(line, sizeof line, "%010zu %05u n \n", it->second, unsigned(gens_[n]));
      out_ += line;
    }
  }
  // Counts objects of earlier sections too: updating only object 2 of a file with five objects
  // still gives 6.
  uint32_t size = offsets_.empty() ? 1 : offsets_.rbegin()->first + 1;
  out_ += "trailer\n<< /Size " + std::to_string(size) + " " + trailer_entries;
  if (prev >= 0) out_ += " /Prev " + std::to_string(prev);
  out_ += " >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
  section_.clear();
  return at;
}

size_t PdfBuilder::finish_xref_stream(uint32_t num, const std::string& trailer_entries, long long prev,
                                      bool lists_itself, long long size) {
  size_t at = out_.size();
  // The stream's own offset must be noted before the rows are built, or its entry would be absent.
  if (lists_itself) {
    section_[num] = at;
    gens_[num] = 0;
    offsets_[num] = at;
  }
  std::string data, index;
  // Entries in number order: type 1 for objects in the file, type 2 for compressed ones.
  std::map<uint32_t, std::string> rows;
  for (auto [n, off] : section_) {
    std::string row(1, '\x01');
    // Four big-endian bytes, the second width in /W: offset 300 becomes 00 00 01 2C.
    for (int s = 24; s >= 0; s -= 8) row.push_back(static_cast<char>((off >> s) & 0xFF));
    row.push_back(static_cast<char>(gens_[n] >> 8));
    row.push_back(static_cast<char>(gens_[n] & 0xFF));
    rows[n] = row;
  }
  for (auto [n, loc] : compressed_) {
    std::string row(1, '\x02');
    for (int s = 24; s >= 0; s -= 8) row.push_back(static_cast<char>((loc.first >> s) & 0xFF));
    row.push_back(static_cast<char>(loc.second >> 8));
    row.push_back(static_cast<char>(loc.second & 0xFF));
    // Set after the in-file rows, so a number present in both maps is listed as compressed.
    rows[n] = row;
  }
  compressed_.clear();
  for (auto& [n, row] : rows) {
    // Each number is its own subsection: 1 and 4 give "1 1 4 1 ".
    index += std::to_string(n) + " 1 ";
    data += row;
  }
  if (size < 0) {
    // Compressed objects have no offset, so the rows are consulted as well: offsets up to 5 and a
    // compressed 7 give /Size 8.
    uint32_t last = offsets_.empty() ? 0 : offsets_.rbegin()->first;
    if (!rows.empty()) last = std::max(last, rows.rbegin()->first);
    size = static_cast<long long>(last) + 1;
  }
  std::string dict =
      "/Type /XRef /Size " + std::to_string(size) + " /W [1 4 2] /Index [" + index + "] " + trailer_entries;
  if (prev >= 0) dict += " /Prev " + std::to_string(prev);
  out_ += std::to_string(num) + " 0 obj\n<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
          data + "\nendstream\nendobj\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
  section_.clear();
  return at;
}

}  // namespace tarvik::testing
