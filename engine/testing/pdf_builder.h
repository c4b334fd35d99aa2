// Builds small PDF files for tests: objects are appended as text, their offsets are
// recorded, and a classic cross-reference table or a cross-reference stream is written
// from them, so fixtures stay readable and their offsets right.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tarvik::testing {

class PdfBuilder {
 public:
  explicit PdfBuilder(std::string header = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n") : out_(std::move(header)) {}

  // "N G obj\n" BODY "\nendobj\n"
  PdfBuilder& object(uint32_t num, const std::string& body, uint16_t gen = 0);
  // A stream object; /Length is added to the dictionary entries given.
  PdfBuilder& stream(uint32_t num, const std::string& dict_entries, const std::string& data);
  PdfBuilder& raw(const std::string& bytes);

  size_t offset_of(uint32_t num) const { return offsets_.at(num); }
  size_t size() const { return out_.size(); }
  const std::string& text() const { return out_; }

  // Appends "xref" with one subsection from 0 to the largest number (numbers without an
  // object are free), the trailer (Size added) and startxref/%%EOF. Returns the offset of
  // the table. `prev` adds /Prev.
  size_t finish_classic(const std::string& trailer_entries, long long prev = -1);
  // Appends a cross-reference stream as object `num` (W [1 4 2], uncompressed data)
  // covering the recorded objects, plus startxref/%%EOF. Returns its offset.
  // `lists_itself` false leaves the stream out of its own /Index (as some producers do);
  // `size` >= 0 replaces the /Size it would write.
  size_t finish_xref_stream(uint32_t num, const std::string& trailer_entries, long long prev = -1,
                            bool lists_itself = true, long long size = -1);

  // Records that object `num` is stored at `index` in object stream `stream`; the
  // next cross-reference stream lists it as a type 2 entry.
  PdfBuilder& compressed(uint32_t num, uint32_t stream, uint32_t index) {
    compressed_[num] = {stream, index};
    return *this;
  }

  // Objects recorded since the last finish (for incremental sections).
  void start_update() { section_.clear(); }

 private:
  std::string out_;
  std::map<uint32_t, size_t> offsets_;
  std::map<uint32_t, size_t> section_;
  std::map<uint32_t, uint16_t> gens_;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> compressed_;
};

}  // namespace tarvik::testing
