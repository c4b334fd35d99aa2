// Tools the clean-up shares: the deep copy of shared data (so that retained places keep
// their own copy of what a removal would take), the neutral resource names, and the
// per-document cache of decoded streams and their operator lists.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string_view>

#include "content_lexer/content_parse.h"
#include "lib/failure.h"
#include "model/document.h"

namespace tarvik::redaction {

inline constexpr const char* kCopyTooLarge =
    "This PDF has shared data that cannot be copied within the safe processing limit.";
inline constexpr const char* kCopyForbidden = "This PDF shares private discarded data with retained resources.";
inline constexpr const char* kCopyCycle = "This PDF shares cyclic data that cannot be copied safely.";
inline constexpr const char* kCopyTooManyBytes =
    "This PDF shares stream data that cannot be copied within the safe processing limit.";
inline constexpr const char* kCopyUnsupportedKind =
    "This PDF shares data of an unsupported kind that cannot be copied safely.";

struct DeepCopyLimits {
  uint64_t nodes = 100000;
  uint64_t bytes = 67108864;
  uint32_t depth = 256;
};

// One deep copy's memo: a source object copied once, so that shared structure stays
// shared among the copies made through it.
struct DeepCopy {
  std::map<uint32_t, uint32_t> memo;  // source object -> its copy
  uint64_t nodes = 0;
  uint64_t bytes = 0;
};

// A copy of `value` whose indirect objects are new objects of the document (streams with
// their stored bytes and every entry but Length). `forbidden` (may be empty) names objects
// that must not be reached. Fails with the sentences above; nothing of a failed copy stays.
CodedResult<PDFObject> deep_copy_shared(PDFDocument& doc, const PDFObject& value, DeepCopy& copy,
                                        const std::function<bool(uint32_t)>& forbidden,
                                        const DeepCopyLimits& limits = {});

// Im, Img, Image, Fm, Form, MWFOForm, X, XOb, XObject, im, img, image, fm, form, x, R, r,
// A, a, F, Ob, Obj, I, i, RE, REI and QuenlowInline, each followed by at most six digits.
bool is_neutral_resource_name(std::string_view name);

// Decoded streams kept for one run over a document, at most kCacheBytes in all, with their
// operator lists when they have fewer than 100,000 operators. Whoever writes to the
// document drops it.
class DecodedStreamCache {
 public:
  static constexpr size_t kCacheBytes = 33554432;
  static constexpr size_t kMaxCachedOperators = 100000;

  explicit DecodedStreamCache(const PDFDocument& doc) : doc_(doc) {}
  // The decoded bytes of stream object `number`.
  Result<std::shared_ptr<const Bytes>> bytes(uint32_t number);
  // Its operations as parse_content(bytes, max_footprint) gives them: null when they are
  // too large to hold within `max_footprint`.
  Result<std::shared_ptr<const ParsedContent>> operations(uint32_t number, size_t max_footprint = kCacheBytes);
  void drop();
  size_t held() const { return held_; }

 private:
  const PDFDocument& doc_;
  std::map<uint32_t, std::shared_ptr<const Bytes>> bytes_;
  std::map<uint32_t, std::shared_ptr<const ParsedContent>> operations_;
  size_t held_ = 0;
};

}  // namespace tarvik::redaction
