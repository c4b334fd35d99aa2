/*
 * Finds a stream's decoded size among earlier results, and runs the decode when there is no match.
 * The filter chain is written out as a string key, and that key with a sample of the data is
 * hashed to pick a bucket. The hash only narrows the search: a match needs an equal key and equal
 * bytes. Failed decodes are not kept, so they run again. Lookups and inserts take no lock, so
 * calls on one object must not overlap between threads.
 */
#include "repair/decoded_sizes.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "filters/filters.h"

namespace tarvik::repair {
namespace {

void append_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The length in front keeps neighbouring fields apart: "ab" then "c" can't give the same key as
// "a" then "bc".
void append_bytes(std::string& out, std::string_view bytes) {
  append_u64(out, bytes.size());
  out.append(bytes);
}

// A parameter as the decode reads it; false for a value that is no plain scalar.
bool append_value(std::string& out, const PDFObject& v) {
  // The leading tag separates types, so integer 1 and real 1.0, or a name and a string with the
  // same bytes, give different keys.
  if (v.is_null()) {
    out.push_back('n');
  } else if (v.is_bool()) {
    out.push_back(v.bool_value() ? 't' : 'f');
  } else if (v.is_integer()) {
    out.push_back('i');
    append_u64(out, static_cast<uint64_t>(v.int_value()));
  } else if (v.is_real()) {
    out.push_back('r');
    double d = v.real_value();
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    append_u64(out, bits);
  } else if (v.is_name()) {
    out.push_back('N');
    append_bytes(out, v.name_bytes());
  } else if (v.is_string()) {
    out.push_back('S');
    append_bytes(out, v.string_bytes());
  } else {
    return false;
  }
  return true;
}

// The steps of the stream's decode: each Filter name with its DecodeParms entries,
// resolved. None when a parameter holds an array, dictionary or stream.
std::optional<std::string> steps_key(const PDFDocument& doc, const Dict& dict) {
  std::string key;
  for (const FilterStep& step : filter_chain(dict, doc.objects)) {
    append_bytes(key, step.name);
    if (!step.params) {
      key.push_back('-');
      continue;
    }
    // The mark and the entry count separate an empty parameter dictionary from none, and show
    // where this step's entries end.
    key.push_back('+');
    append_u64(key, step.params->size());
    for (const DictEntry& e : *step.params) {
      append_bytes(key, e.key);
      // References are resolved first, so the key holds values and not object numbers, which may
      // differ between documents.
      if (!append_value(key, resolve(doc.objects, e.value))) return std::nullopt;
    }
  }
  return key;
}

uint64_t mix(uint64_t h, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

// The bucket: the steps, the size and the data's first and last bytes.
uint64_t bucket_of(const std::string& steps, ByteView data) {
  constexpr size_t kEdge = 64;
  uint64_t h = mix(14695981039346656037ull, steps.data(), steps.size());
  const uint64_t size = data.size();
  h = mix(h, &size, sizeof size);
  const size_t head = std::min(kEdge, data.size());
  h = mix(h, data.data(), head);
  // The tail is taken from what the head left: 100 bytes give 64 and 36, and 40 bytes give 40 and
  // 0.
  const size_t tail = std::min(kEdge, data.size() - head);
  return mix(h, data.data() + data.size() - tail, tail);
}

}  // namespace

Result<uint64_t> DecodedSizes::decoded_size(const PDFDocument& doc, const PDFObject& stream) {
  auto decode = [&]() { return decoded_stream_size(doc, stream); };
  if (!stream.is_stream()) return decode();
  const StreamObject& s = stream.stream_value();
  std::optional<std::string> steps = steps_key(doc, s.dict);
  if (!steps) return decode();
  const ByteView data = s.data.bytes();
  const uint64_t bucket = bucket_of(*steps, data);
  auto it = buckets_.find(bucket);
  if (it != buckets_.end()) {
    for (const Entry& e : it->second) {
      if (e.data.size() != data.size() || e.steps != *steps) continue;
      // Equal pointers with equal sizes mean the same bytes, which saves the full comparison.
      if (e.data.data() == data.data() || std::memcmp(e.data.data(), data.data(), data.size()) == 0) return e.size;
    }
  }
  Result<uint64_t> size = decode();
  // An entry keeps only a view of the data, so without a shared buffer to hold, that view could
  // outlive its bytes.
  if (!size.ok() || !s.data.is_shared() || !s.data.span().buffer || count_ >= kMaxEntries) return size;
  std::vector<Entry>& entries = buckets_[bucket];
  // A full bucket keeps its old entries, so a fifth colliding stream is decoded at each call.
  if (entries.size() >= kPerBucket) return size;
  entries.push_back(Entry{s.data.span().buffer, data, std::move(*steps), *size});
  ++count_;
  return size;
}

}  // namespace tarvik::repair
