// What stream data decode to, kept for one repair job: its rebuild check and both of its
// assessments decode the same streams, and a decode depends only on the data and on its
// steps (the Filter names and their DecodeParms values).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/bytes.h"
#include "lib/result.h"
#include "model/document.h"

namespace tarvik::repair {

class DecodedSizes {
 public:
  // The size decoded_stream_data gives the stream, or its failure. A size is kept for data
  // in a shared buffer (held here, so it outlives the document it was met in) and found
  // again only for data equal byte for byte under equal steps.
  Result<uint64_t> decoded_size(const PDFDocument& doc, const PDFObject& stream);

 private:
  struct Entry {
    SharedBuffer buffer;
    ByteView data;
    std::string steps;
    uint64_t size;
  };
  // Entries compared for one lookup, and kept in all: equal-looking hostile streams cost
  // a bounded number of comparisons each.
  static constexpr size_t kPerBucket = 4;
  static constexpr size_t kMaxEntries = size_t{1} << 20;
  std::unordered_map<uint64_t, std::vector<Entry>> buckets_;
  size_t count_ = 0;
};

}  // namespace tarvik::repair
