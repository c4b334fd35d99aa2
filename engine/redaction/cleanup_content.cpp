// The passes that rewrite content streams: joined contents (13), inline images made image
// XObjects (14) and marked content removed (16).
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "content_lexer/content_parse.h"
#include "filters/filters.h"
#include "page/page.h"
#include "redaction/ancillary.h"
#include "redaction/cleanup.h"
#include "redaction/cleanup_content.h"
#include "redaction/cleanup_tools.h"
#include "redaction/scrub_fonts.h"

namespace tarvik::redaction {
namespace {

// 100 MiB of decoded bytes. The passes apply it differently: per page when joining, per stream and
// per image for inline images, and over all rewritten streams together for marked content.
constexpr size_t kMaxContentBytes = 104857600;
constexpr size_t kMaxParseFootprint = size_t(256) << 20;
constexpr size_t kMaxPages = 2000;
constexpr size_t kMaxInlineImages = 10000;
// Limits width times height of one image, not the sum over the document.
constexpr uint64_t kMaxInlineSamples = 20000000;
// How many marked sections may be open at once, not how many a stream may hold.
constexpr size_t kMaxMarkedNesting = 64;
constexpr size_t kMaxResourceReferences = 100000;

constexpr const char* kMalformed = "This PDF has malformed content that cannot be redacted safely.";
constexpr const char* kTooLarge = "The PDF content is too large for safe redaction.";
constexpr const char* kInlineImages = "This PDF has inline images that cannot be normalized safely.";
constexpr const char* kInlineImage = "This PDF has an inline image that cannot be normalized safely.";
constexpr const char* kInlineTooLarge = "The PDF content is too large for safe inline-image normalization.";
constexpr const char* kMarked = "This PDF has marked content that cannot be removed safely.";
constexpr const char* kMarkedParms =
    "Marked content with image or stream decode parameters cannot be rewritten safely yet.";
constexpr const char* kMarkedReferences = "This PDF has too many marked-content resource references.";
constexpr const char* kMarkedTooLarge = "The PDF content is too large for safe marked-content removal.";
constexpr const char* kLayers = kOptionalContentLayers;

CodedFailure unsupported(const char* message) { return CodedFailure(FailureCode::Unsupported, message); }

// Type is read through a reference, and a stream is ruled out first, since it too has entries.
bool is_page_object(const PDFDocument& doc, const PDFObject& value) {
  const Dict* d = value.is_dict() ? value.entries() : nullptr;
  if (!d) return false;
  const PDFObject& type = dict_get(doc.objects, *d, "Type");
  return type.is_name("Page") || type.is_name("Pages");
}

bool is_white(uint8_t c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

// Accepts the general-purpose filters under their full and abbreviated names. An image codec such
// as DCTDecode makes the answer false, as does a single unaccepted filter anywhere in the array.
bool decodable_filters(const PDFDocument& doc, const Dict& d) {
  const PDFObject& filter = dict_get(doc.objects, d, "Filter");
  if (filter.is_null()) return true;
  auto ok = [](const PDFObject& n) {
    if (!n.is_name()) return false;
    const std::string& s = n.name_bytes();
    return s == "FlateDecode" || s == "Fl" || s == "ASCIIHexDecode" || s == "AHx" || s == "ASCII85Decode" ||
           s == "A85" || s == "RunLengthDecode" || s == "RL" || s == "LZWDecode" || s == "LZW";
  };
  if (filter.is_name()) return ok(filter);
  // At most eight filters in a chain; a Filter that is neither a name nor an array is refused as
  // well.
  if (!filter.is_array() || filter.array_items().size() > 8) return false;
  for (const PDFObject& f : filter.array_items())
    if (!ok(doc.resolve(f))) return false;
  return true;
}

// A stream read from the file has the Length of its stored bytes; one this run made has
// none yet (the writer gives it).
bool length_matches(const PDFDocument& doc, const PDFObject& stream) {
  const PDFObject* stored = dict_lookup(stream.stream_value().dict, "Length");
  if (!stored) return true;
  const PDFObject& length = doc.resolve(*stored);
  // A negative Length becomes a huge unsigned number and so cannot match. The comparison is with
  // the stored, still encoded bytes.
  return length.is_integer() && uint64_t(length.int_value()) == stream.stream_value().data.size();
}

// Only Length, Filter and DecodeParms.
bool plain_content_dict(const Dict& d) {
  for (const DictEntry& e : d)
    if (e.key != "Length" && e.key != "Filter" && e.key != "DecodeParms") return false;
  return true;
}

// The data passed in is already decoded, so the old Filter, DecodeParms and Length would describe
// it wrongly. dict is taken by value because callers pass the dictionary of the very object that
// insert_object replaces.
void put_stream(PDFDocument& doc, uint32_t number, Dict dict, Bytes data) {
  dict_remove(dict, "Filter");
  dict_remove(dict, "DecodeParms");
  dict_remove(dict, "Length");
  insert_object(doc, number, PDFObject::stream(std::move(dict), StreamData(std::move(data))));
}

// The content stream objects of a page, in order.
std::vector<uint32_t> content_streams(const PDFDocument& doc, const Dict& page) {
  // Covers the forms Contents can take: a reference to a stream, a reference to an array, or a
  // direct array. Array items are listed without checking that they are streams, and repeats are
  // kept, so callers have to test each number.
  std::vector<uint32_t> out;
  const PDFObject* contents = dict_lookup(page, "Contents");
  if (!contents) return out;
  if (contents->is_ref()) {
    const PDFObject& v = doc.resolve(*contents);
    if (v.is_stream()) {
      out.push_back(contents->ref().num);
      return out;
    }
    if (!v.is_array()) return out;
    for (const PDFObject& item : v.array_items())
      if (item.is_ref()) out.push_back(item.ref().num);
    return out;
  }
  if (contents->is_array())
    for (const PDFObject& item : contents->array_items())
      if (item.is_ref()) out.push_back(item.ref().num);
  return out;
}

// Whether a part of a page's content ends outside every string, array and dictionary (the
// inline images' data skipped): a part split inside one of them is not content of its own.
bool ends_whole(ByteView content, const std::vector<ContentOperation>& ops) {
  // Image samples may hold brackets and parentheses that mean nothing, so the ranges from BI to
  // the end of the operation are left out of the count.
  std::vector<std::pair<size_t, size_t>> skips;
  for (const ContentOperation& op : ops)
    if (op.code == ContentOp::BI) skips.emplace_back(op.op_start, op.end);
  size_t skip = 0;
  int64_t strings = 0, brackets = 0, dicts = 0;
  bool hex = false;
  for (size_t i = 0; i < content.size(); ++i) {
    while (skip < skips.size() && skips[skip].second <= i) ++skip;
    if (skip < skips.size() && skips[skip].first <= i) {
      // One short of the end, because the loop adds one: for an image at 40 to 90, i becomes 89
      // and the scan goes on at 90.
      i = skips[skip].second - 1;
      continue;
    }
    uint8_t c = content[i];
    if (strings > 0) {
      // Steps over the escaped byte, so \) does not close the string.
      if (c == '\\') {
        ++i;
      } else if (c == '(') {
        // Balanced parentheses may nest inside a string, so depth is counted and not just open or
        // closed.
        ++strings;
      } else if (c == ')') {
        --strings;
      }
      continue;
    }
    if (hex) {
      if (c == '>') hex = false;
      continue;
    }
    // Brackets inside a comment do not count, so the scan jumps to the end of the line.
    if (c == '%') {
      while (i < content.size() && content[i] != '\n' && content[i] != '\r') ++i;
      continue;
    }
    if (c == '(') {
      strings = 1;
    } else if (c == '<') {
      // Two signs open a dictionary and one opens a hex string; the second sign has to be consumed
      // or it would be read as a hex string of its own.
      if (i + 1 < content.size() && content[i + 1] == '<') {
        ++dicts;
        ++i;
      } else {
        hex = true;
      }
    } else if (c == '>' && i + 1 < content.size() && content[i + 1] == '>') {
      --dicts;
      ++i;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      --brackets;
    }
  }
  // A closer without its opener leaves a count below zero, which fails here just as an unclosed
  // one does. A part ending in "[(a" has one string and one bracket open and is not whole.
  return strings == 0 && !hex && brackets == 0 && dicts == 0;
}

}  // namespace

// ---- pass 13 --------------------------------------------------------------------------------

CodedStatus joined_contents_pass(PDFDocument& doc, DecodedStreamCache& cache, std::vector<std::string>& notices) {
  // Replaces a page's list of content streams with one new stream. The part streams stay
  // unmodified because other pages may list them too; such a page gets a joined copy of its own.
  bool joined = false;
  for (uint32_t page : collect_page_refs(doc)) {
    const PDFObject* p = doc.get(page);
    if (!p || !p->entries()) continue;
    const PDFObject& contents = dict_get(doc.objects, *p->entries(), "Contents");
    // A page with one stream, or a list of one, has nothing to join.
    if (!contents.is_array() || contents.array_items().size() < 2) continue;
    std::vector<std::shared_ptr<const Bytes>> parts;
    size_t total = 0;
    for (const PDFObject& item : contents.array_items()) {
      // A stream is an indirect object.
      const PDFObject& stream = doc.resolve(item);
      // From here on a page that cannot be joined fails the whole pass instead of being skipped.
      if (!item.is_ref() || !stream.is_stream() || !plain_content_dict(stream.stream_value().dict))
        return fail(unsupported(kMalformed));
      auto data = cache.bytes(item.ref().num);
      if (!data.ok()) return fail(unsupported(kMalformed));
      total += (*data)->size();
      if (total > kMaxContentBytes) return fail(unsupported(kTooLarge));
      // Each part has to parse by itself and end outside strings, arrays and dictionaries;
      // otherwise the newline put between parts would land inside one of them.
      auto parsed = cache.operations(item.ref().num, kMaxParseFootprint);
      if (!parsed.ok() || !*parsed || !ends_whole(ByteView(**data), (*parsed)->operations))
        return fail(unsupported(kMalformed));
      parts.push_back(std::move(data).value());
    }
    Bytes all;
    // Leaves room for the separators as well: n parts need n - 1 newlines.
    all.reserve(total + parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) {
        const Bytes& a = *parts[i - 1];
        const Bytes& b = *parts[i];
        // Without white space at the seam the added newline could change the reading: "1" followed
        // by "0 g" might mean 10 or 1 and 0. An empty part offers no white space, so its neighbour
        // has to.
        bool meet = (!a.empty() && is_white(a.back())) || (!b.empty() && is_white(b.front()));
        if (!meet) return fail(unsupported(kMalformed));
        all.push_back('\n');
      }
      all.insert(all.end(), parts[i]->begin(), parts[i]->end());
    }
    // contents and its items lead into the document, so they are not read again once an object has
    // been added.
    PDFObject stream = add_object(doc, PDFObject::stream(Dict{}, StreamData(std::move(all))));
    set_object_entry(doc, page, "Contents", stream);
    joined = true;
  }
  if (joined) notices.push_back(kJoinedContents);
  return {};
}

// ---- pass 14 --------------------------------------------------------------------------------

namespace {

// Filled in by canonical, which leaves width and height at 1 or more, bits at 1, 2, 4 or 8, and
// components matching the colour space.
struct CanonicalImage {
  int64_t width = 0, height = 0, bits = 0;
  std::string space;  // DeviceGray, DeviceRGB, DeviceCMYK
  int components = 0;
};

// Accepts an image with exactly the four basic keys. Any further key, such as Filter, Decode or
// ImageMask, gives nothing, and the pass then refuses the document. This is why the samples can be
// copied out as they stand.
std::optional<CanonicalImage> canonical(const InlineImage& image) {
  CanonicalImage c;
  std::set<std::string> seen;
  for (const OperandDictEntry& e : image.dict) {
    std::string key = e.key == "W"     ? "Width"
                      : e.key == "H"   ? "Height"
                      : e.key == "BPC" ? "BitsPerComponent"
                      : e.key == "CS"  ? "ColorSpace"
                                       : e.key;
    // Short and long names are the same key by now, so a dictionary with both W and Width is a
    // duplicate and is rejected.
    if (!seen.insert(key).second) return std::nullopt;
    const ContentOperand& v = e.value;
    if (key == "Width" || key == "Height" || key == "BitsPerComponent") {
      // Numbers arrive as doubles: 8.0 passes as 8, while 8.5, 0 and negative values do not.
      if (!v.is_num() || v.num != double(int64_t(v.num)) || v.num < 1 || v.num > 1e9) return std::nullopt;
      (key == "Width" ? c.width : key == "Height" ? c.height : c.bits) = int64_t(v.num);
    } else if (key == "ColorSpace") {
      if (!v.is_name()) return std::nullopt;
      if (v.bytes == "G" || v.bytes == "DeviceGray") {
        c.space = "DeviceGray";
        c.components = 1;
      } else if (v.bytes == "RGB" || v.bytes == "DeviceRGB") {
        c.space = "DeviceRGB";
        c.components = 3;
      } else if (v.bytes == "CMYK" || v.bytes == "DeviceCMYK") {
        c.space = "DeviceCMYK";
        c.components = 4;
      } else {
        return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
  }
  // Unknown keys and duplicates have already been rejected, so a count of four means that all the
  // required keys are there.
  if (seen.size() != 4) return std::nullopt;
  if (c.bits != 1 && c.bits != 2 && c.bits != 4 && c.bits != 8) return std::nullopt;
  // Both factors are at most 1e9, so their product fits in 64 bits.
  if (uint64_t(c.width) * uint64_t(c.height) > kMaxInlineSamples) return std::nullopt;
  return c;
}

// The image's data as written: after ID and one white-space byte (or CR LF), `size` bytes,
// then white space and EI.
std::optional<std::pair<size_t, size_t>> image_data(ByteView content, const ContentOperation& op, uint64_t size) {
  // op.end lies just past EI. At least three bytes are needed: one white space and the two
  // letters.
  if (op.end < 3 || op.end > content.size()) return std::nullopt;
  size_t ei = op.end - 2;
  if (content[ei] != 'E' || content[ei + 1] != 'I') return std::nullopt;
  // Works backwards from EI, because the size is known and samples may contain the bytes EI
  // themselves. With ID at 20, a space at 22, six samples from 23, a newline at 29 and EI at 30,
  // end is 29 and start is 23, and ID is found where it should be. A second white-space byte
  // before EI is allowed for.
  for (size_t trailing = 1; trailing <= 2 && trailing <= ei; ++trailing) {
    if (!is_white(content[ei - trailing])) break;
    size_t end = ei - trailing;
    // Keeps the subtraction below from wrapping when the expected size is larger than what
    // precedes EI.
    if (end < size) break;
    size_t start = end - size;
    // sep is the number of separator bytes between ID and the first sample. Finding ID exactly
    // there proves that the computed size fits the bytes present.
    auto id_at = [&](size_t sep) {
      return start >= sep + 2 && content[start - sep - 2] == 'I' && content[start - sep - 1] == 'D';
    };
    bool crlf = start >= 2 && content[start - 2] == '\r' && content[start - 1] == '\n' && id_at(2);
    bool one = start >= 1 && is_white(content[start - 1]) && id_at(1);
    if (crlf || one) return std::make_pair(start, end);
  }
  return std::nullopt;
}

// Every resource name of XObject dictionaries in the document.
std::set<std::string> xobject_names(const PDFDocument& doc) {
  // Looks at objects that hold an XObject dictionary themselves and at those that reach one
  // through Resources, so shared, inherited and form resources all add their names.
  std::set<std::string> names;
  for (const auto& [number, entry] : doc.objects) {
    const Dict* d = entry.object.entries();
    if (!d) continue;
    const PDFObject& xobjects = dict_get(doc.objects, *d, "XObject");
    if (const Dict* x = xobjects.is_dict() ? xobjects.entries() : nullptr)
      for (const DictEntry& e : *x) names.insert(e.key);
    const PDFObject& res = dict_get(doc.objects, *d, "Resources");
    if (const Dict* r = res.is_dict() ? res.entries() : nullptr) {
      const PDFObject& inner = dict_get(doc.objects, *r, "XObject");
      if (const Dict* x = inner.is_dict() ? inner.entries() : nullptr)
        for (const DictEntry& e : *x) names.insert(e.key);
    }
  }
  return names;
}

}  // namespace

CodedStatus inline_images_pass(PDFDocument& doc, DecodedStreamCache& cache, std::vector<std::string>& notices) {
  std::vector<uint32_t> pages = collect_page_refs(doc);
  // Filled on the first inline image and extended with each new name, so documents without inline
  // images do not pay for the scan.
  std::set<std::string> used;
  bool names_read = false;
  uint32_t counter = 0;
  size_t images = 0;
  bool changed = false;
  // A fresh copy of the page's resources with the new images.
  auto give = [&](uint32_t page, const Dict& added) {
    // Starts from the resources in force, inherited ones included, and stores the result on the
    // page itself. Both Resources and its XObject dictionary are copies, so other pages sharing
    // the originals see no change.
    std::optional<Dict> resources = page_resources(doc.objects, *doc.get(page)->entries());
    Dict fresh = resources ? *resources : Dict{};
    const PDFObject& xobjects = dict_get(doc.objects, fresh, "XObject");
    Dict merged = xobjects.is_dict() ? xobjects.dict_entries() : Dict{};
    for (const DictEntry& e : added) dict_set(merged, e.key, e.value);
    dict_set(fresh, "XObject", PDFObject::dictionary(std::move(merged)));
    set_object_entry(doc, page, "Resources", PDFObject::dictionary(std::move(fresh)));
  };
  // Content streams already rewritten, with the images they now paint: another page that
  // draws the same stream needs them in its resources too.
  std::map<uint32_t, Dict> rewritten;
  for (uint32_t page : pages) {
    const PDFObject* p = doc.get(page);
    if (!p || !p->entries()) continue;
    std::vector<uint32_t> streams = content_streams(doc, *p->entries());
    for (size_t s = 0; s < streams.size(); ++s) {
      // The stream no longer holds BI operations, so parsing it again would find nothing to do and
      // leave this page without the images it now paints.
      if (auto done = rewritten.find(streams[s]); done != rewritten.end()) {
        give(page, done->second);
        continue;
      }
      const PDFObject* stream = doc.get(streams[s]);
      if (!stream || !stream->is_stream()) continue;
      auto decoded = cache.bytes(streams[s]);
      // Unreadable streams are passed over here, unlike in joined_contents_pass. The refusals
      // below concern streams known to hold an inline image.
      if (!decoded.ok()) continue;
      std::shared_ptr<const Bytes> data = *decoded;
      if (data->size() > kMaxContentBytes) return fail(unsupported(kInlineTooLarge));
      auto parsed_ops = cache.operations(streams[s], kMaxParseFootprint);
      if (!parsed_ops.ok() || !*parsed_ops) continue;
      std::shared_ptr<const ParsedContent> parsed = *parsed_ops;  // held past the cache's drops
      const std::vector<ContentOperation>& ops = parsed->operations;
      bool any = false;
      for (const ContentOperation& op : ops) any = any || op.code == ContentOp::BI;
      if (!any) continue;
      // Tested only after an inline image has been found, so a long document without any is not
      // refused.
      if (pages.size() > kMaxPages) return fail(unsupported(kInlineImages));
      const Dict& sd = stream->stream_value().dict;
      if (!plain_content_dict(sd) || !decodable_filters(doc, sd)) return fail(unsupported(kInlineImages));
      if (!length_matches(doc, *stream)) return fail(unsupported(kInlineImages));
      if (!names_read) {
        used = xobject_names(doc);
        names_read = true;
      }
      ByteView content(*data);
      Bytes out;
      // The first byte of the old content not yet copied to out. Each image moves it past its EI,
      // and the remaining bytes follow after the loop.
      size_t from = 0;
      // Starts afresh for each stream. An image between BT and ET is refused.
      bool in_text = false;
      Dict added;
      for (const ContentOperation& op : ops) {
        if (op.code == ContentOp::BT) in_text = true;
        if (op.code == ContentOp::ET) in_text = false;
        if (op.code != ContentOp::BI || !op.image) continue;
        // images counts across the whole document, not per stream.
        if (in_text || ++images > kMaxInlineImages) return fail(unsupported(kInlineImages));
        if (count_objects(doc) + images + pages.size() > 100000) return fail(unsupported(kInlineImages));
        auto c = canonical(*op.image);
        if (!c) return fail(unsupported(kInlineImage));
        // Rows are padded to whole bytes. Ten RGB pixels at 1 bit take 30 bits, (30 + 7) / 8 = 4
        // bytes, and five such rows make 20 bytes.
        uint64_t row = (uint64_t(c->width) * uint64_t(c->components) * uint64_t(c->bits) + 7) / 8;
        uint64_t size = row * uint64_t(c->height);
        if (size > kMaxContentBytes) return fail(unsupported(kInlineImage));
        auto range = image_data(content, op, size);
        if (!range) return fail(unsupported(kInlineImage));
        std::string name;
        // The counter is not reset between pages, and names found in the document are skipped, so
        // a new name cannot hide an image that an existing resource already provides.
        do {
          name = "QuenlowInline" + std::to_string(counter++);
        } while (used.count(name));
        used.insert(name);
        Dict image;
        dict_set(image, "Type", PDFObject::name("XObject"));
        dict_set(image, "Subtype", PDFObject::name("Image"));
        dict_set(image, "Width", PDFObject::integer(c->width));
        dict_set(image, "Height", PDFObject::integer(c->height));
        dict_set(image, "BitsPerComponent", PDFObject::integer(c->bits));
        dict_set(image, "ColorSpace", PDFObject::name(c->space));
        // The samples are copied as they are, and the new stream needs no Filter.
        Bytes samples(content.begin() + long(range->first), content.begin() + long(range->second));
        dict_set(added, name, add_object(doc, PDFObject::stream(std::move(image), StreamData(std::move(samples)))));
        size_t start = op.op_start;  // BI itself
        // Copies what lies between the previous image and this one. Only the bytes from BI to EI
        // are replaced, so the graphics state operators around them still place the image.
        out.insert(out.end(), content.begin() + long(from), content.begin() + long(start));
        std::string call = "/" + name + " Do";
        out.insert(out.end(), call.begin(), call.end());
        from = op.end;
      }
      out.insert(out.end(), content.begin() + long(from), content.end());
      // sd and stream lead into the object replaced here and must not be read afterwards.
      put_stream(doc, streams[s], sd, std::move(out));
      // The cache still holds the old bytes and operations under this number, and another read of
      // it would bring the inline images back.
      cache.drop();
      // Has to come before the line below, which moves added away.
      give(page, added);
      rewritten.emplace(streams[s], std::move(added));
      changed = true;
    }
  }
  if (changed) notices.push_back(kInlineImagesNormalised);
  return {};
}

// ---- passes 15 and 17 ------------------------------------------------------------------------

CodedStatus unused_xobjects_pass(PDFDocument& doc, bool forms_only, RemovedTextRecord* removed,
                                 DecodedStreamCache& cache, std::vector<std::string>& notices) {
  // Works in three steps: gather the names that page content invokes, gather what is used in other
  // ways, then prune each XObject dictionary. Unreadable content or an exhausted budget during the
  // first step returns success with nothing changed, because an incomplete list of uses could make
  // a painted object look unused.
  constexpr const char* kUnusedRefusal =
      "This PDF contains unused image or form resources that may retain hidden content.";
  // The XObject dictionaries of the pages' resources, and the names their content (and the
  // forms it draws that inherit them) invokes.
  struct Holder {
    uint32_t owner = 0;                   // the page-tree node whose Resources entry holds it
    const PDFObject* xobjects = nullptr;  // the XObject dictionary, resolved
    std::set<std::string> invoked;
  };
  // Keyed by the dictionary's address, so pages sharing one dictionary pool their names: an image
  // that only the first page draws is not unused because the second leaves it out.
  std::map<const PDFObject*, Holder> holders;
  std::set<uint32_t> painted;  // XObjects some content invokes
  size_t budget = 0;
  for (uint32_t page : collect_page_refs(doc)) {
    const PDFObject* p = doc.get(page);
    if (!p || !p->entries()) continue;
    // The Resources in force, as the document stores them (the page's or an ancestor's).
    uint32_t owner = page;
    const PDFObject* stored = nullptr;
    // The nearest Resources entry wins and nothing is merged from further up. The level limit also
    // ends a Parent chain that loops.
    for (int level = 0; level < 64 && !stored; ++level) {
      const PDFObject* node = doc.get(owner);
      if (!node || !node->entries()) break;
      stored = dict_lookup(*node->entries(), "Resources");
      if (stored) break;
      const PDFObject* up = dict_lookup(*node->entries(), "Parent");
      if (!up || !up->is_ref()) break;
      owner = up->ref().num;
    }
    if (!stored) continue;
    const PDFObject& resources = doc.resolve(*stored);
    if (!resources.is_dict()) continue;
    const PDFObject& xobjects = dict_get(doc.objects, resources.dict_entries(), "XObject");
    if (!xobjects.is_dict()) continue;
    Holder& h = holders[&xobjects];
    // Several pages may set this in turn for a shared dictionary. Any of the owners will do, since
    // each leads to the same dictionary.
    h.owner = owner;
    h.xobjects = &xobjects;
    std::vector<uint32_t> contents;
    for (uint32_t s : content_streams(doc, *p->entries())) {
      const PDFObject* stream = doc.get(s);
      if (!stream || !stream->is_stream()) continue;
      if (!cache.bytes(s).ok()) return {};  // unreadable content: the pass stops, changing nothing
      contents.push_back(s);
    }
    // Forms already followed for this page, so forms that draw each other or are drawn repeatedly
    // are read once.
    std::set<uint32_t> entered;
    while (!contents.empty()) {
      // Counts content streams over the whole document, forms included, not operations.
      if (++budget > 100000) return {};
      uint32_t number = contents.back();
      contents.pop_back();
      auto parsed = cache.operations(number, kMaxParseFootprint);
      if (!parsed.ok() || !*parsed) return {};
      for (const ContentOperation& op : (*parsed)->operations) {
        if (op.code != ContentOp::Do || op.operands.size() != 1 || !op.operands[0].is_name()) continue;
        const std::string& name = op.operands[0].bytes;
        // Recorded before the lookup, so a name counts as invoked whatever its entry turns out to
        // be.
        h.invoked.insert(name);
        const PDFObject* entry = dict_lookup(xobjects.dict_entries(), name);
        if (!entry || !entry->is_ref()) continue;
        // Kept by object number, since another dictionary may list the same object under a
        // different name.
        painted.insert(entry->ref().num);
        const PDFObject& form = doc.resolve(*entry);
        // A form without resources of its own draws from the page's. An image is no content:
        // its samples read as operators would name XObjects at random (or stop the pass).
        if (form.is_stream() && !dict_lookup(form.stream_value().dict, "Resources") &&
            dict_get(doc.objects, form.stream_value().dict, "Subtype").is_name("Form") &&
            entered.insert(entry->ref().num).second) {
          if (!cache.bytes(entry->ref().num).ok()) return {};
          contents.push_back(entry->ref().num);
        }
      }
    }
  }
  // Used elsewhere: appearance streams, image masks, anything painted.
  std::set<uint32_t> elsewhere = painted;
  std::set<const PDFObject*> shared_dicts;  // XObject dictionaries something else's Resources hold
  for (const auto& [number, entry] : doc.objects) {
    const Dict* d = entry.object.entries();
    if (!d) continue;
    for (const char* key : {"SMask", "Mask"})
      if (const PDFObject* m = dict_lookup(*d, key))
        if (m->is_ref()) elsewhere.insert(m->ref().num);
    if (const PDFObject* ap = dict_lookup(*d, "AP")) {
      // An appearance entry is either a stream or a dictionary of states, so references are
      // collected at both levels, for example N itself or N's On state.
      const PDFObject& a = doc.resolve(*ap);
      if (a.is_dict())
        for (const DictEntry& e : a.dict_entries()) {
          if (e.value.is_ref()) elsewhere.insert(e.value.ref().num);
          const PDFObject& v = doc.resolve(e.value);
          if (v.is_dict())
            for (const DictEntry& s : v.dict_entries())
              if (s.value.is_ref()) elsewhere.insert(s.value.ref().num);
        }
    }
    // Pages are left out because their use of a dictionary is what the holders already record. The
    // dictionaries noted below belong to forms and other objects, whose content was not fully
    // followed.
    if (is_page_object(doc, entry.object)) continue;
    const PDFObject& res = dict_get(doc.objects, *d, "Resources");
    if (res.is_dict()) shared_dicts.insert(&dict_get(doc.objects, res.dict_entries(), "XObject"));
  }
  bool changed = false;
  std::set<uint32_t> recorded;  // deleted forms whose text the record has
  for (auto& [dict, h] : holders) {
    std::vector<std::string> unused;
    for (const DictEntry& e : h.xobjects->dict_entries()) {
      if (h.invoked.count(e.key)) continue;
      const PDFObject& x = doc.resolve(e.value);
      // An entry that does not lead to a stream is left in place.
      if (!x.is_stream()) continue;
      const PDFObject& subtype = dict_get(doc.objects, x.stream_value().dict, "Subtype");
      // The first call removes forms alone; the second also takes images. Other subtypes stay in
      // both.
      if (forms_only ? !subtype.is_name("Form") : !(subtype.is_name("Form") || subtype.is_name("Image"))) continue;
      // A dictionary that forms or appearances share may be invoked from their content: it
      // keeps every name.
      if (!shared_dicts.count(dict)) unused.push_back(e.key);
    }
    if (unused.empty()) continue;
    // Where the dictionary is stored: its own object, or inside the page's Resources.
    std::vector<RemovalEdge> edges;
    for (const std::string& key : unused) {
      RemovalEdge edge;
      edge.parent = dict;
      edge.key = key;
      edges.push_back(std::move(edge));
    }
    // Stops the removed subtree at pages and at objects used elsewhere. If object 7 is unused
    // under this name but painted through another dictionary, the name goes and object 7 does not
    // count as removed.
    auto boundary = [&](std::string_view, const PDFObject& stored, const PDFObject& value) {
      return is_page_object(doc, value) || (stored.is_ref() && elsewhere.count(stored.ref().num));
    };
    CodedStatus checked = check_ancillary_removal(doc, edges, boundary);
    // The specific reason given by the check is replaced by one message that fits this pass.
    if (!checked.ok()) return fail(unsupported(kUnusedRefusal));
    // The deleted forms' text joins the record (images draw none), as a removed
    // appearance's would.
    std::vector<std::string> texts;
    for (const std::string& key : unused) {
      const PDFObject* entry = dict_lookup(h.xobjects->dict_entries(), key);
      // Without a record there is nothing to collect. A form listed under two names, or in two
      // dictionaries, adds its text once.
      if (!removed || !entry || !entry->is_ref() || !recorded.insert(entry->ref().num).second) continue;
      const PDFObject& x = doc.resolve(*entry);
      if (!x.is_stream() || !dict_get(doc.objects, x.stream_value().dict, "Subtype").is_name("Form")) continue;
      // appearance_text reads an annotation's AP entry, so the form is wrapped as the normal
      // appearance N of a made-up holder.
      Dict states;
      dict_set(states, "N", *entry);
      Dict holder;
      dict_set(holder, "AP", PDFObject::dictionary(std::move(states)));
      TARVIK_ASSIGN(std::string drawn, appearance_text(doc, holder));
      if (!drawn.empty()) texts.push_back(std::move(drawn));
    }
    // Added after the loop above, so a failure while reading one form leaves no text from this
    // dictionary in the record. It also has to come before the pruning, while the entries can
    // still be looked up.
    for (const std::string& text : texts) removed->add_text(text);
    // Edited where it is stored: its own object, the Resources object, or the node's entry.
    const PDFObject* res_entry = dict_lookup(*doc.get(h.owner)->entries(), "Resources");
    // Both lookups repeat the path that led to this holder in the first step, which is why they
    // are used without null checks.
    const PDFObject* x_entry = dict_lookup(doc.resolve(*res_entry).dict_entries(), "XObject");
    auto prune = [&](Dict& x) {
      for (const std::string& key : unused) dict_remove(x, key);
    };
    // A dictionary that is its own object is edited there, which changes it for all the pages that
    // share it. Their uses were pooled above, so none of them loses a name it invokes.
    if (x_entry->is_ref()) {
      PDFObject* x = get_object_mut(doc, x_entry->ref().num);
      if (x && x->entries()) prune(*x->entries());
    } else {
      // For a dictionary held inside Resources, the edit goes to the Resources object when there
      // is one, and otherwise to the entry on the page-tree node.
      PDFObject* holder = res_entry->is_ref() ? get_object_mut(doc, res_entry->ref().num) : nullptr;
      if (!holder) {
        PDFObject* node = get_object_mut(doc, h.owner);
        for (DictEntry& e : *node->entries())
          if (e.key == "Resources") holder = &e.value;
      }
      if (holder && holder->entries())
        for (DictEntry& e : *holder->entries())
          if (e.key == "XObject" && e.value.entries()) prune(*e.value.entries());
    }
    changed = true;
  }
  if (changed) {
    bool already = false;
    // The pass runs twice in one clean-up, and the notice should appear once.
    for (const std::string& n : notices) already = already || n == kUnusedXObjects;
    if (!already) notices.push_back(kUnusedXObjects);
  }
  return {};
}

// ---- pass 16 --------------------------------------------------------------------------------

namespace {

// Answers for a property list taken from resources. One telling key or Type is enough, and a
// Visible entry counts unless it resolves to true.
bool names_optional_content(const PDFDocument& doc, const Dict& d) {
  for (const char* key : {"OC", "OCG", "OCGs", "OCMD", "OCProperties", "VE"})
    if (dict_lookup(d, key)) return true;
  const PDFObject& type = dict_get(doc.objects, d, "Type");
  if (type.is_name("OCG") || type.is_name("OCMD")) return true;
  const PDFObject* visible = dict_lookup(d, "Visible");
  if (visible && !(doc.resolve(*visible).is_bool() && doc.resolve(*visible).bool_value())) return true;
  return false;
}

// The same test for a dictionary written directly in the content. It holds parsed operands instead
// of document objects, so it needs its own loop; a key added to one list belongs in the other too.
bool operand_names_optional_content(const ContentOperand& o) {
  if (!o.is_dict()) return false;
  for (const OperandDictEntry& e : o.dict) {
    if (e.key == "OC" || e.key == "OCG" || e.key == "OCGs" || e.key == "OCMD" || e.key == "OCProperties" ||
        e.key == "VE")
      return true;
    if (e.key == "Type" && e.value.is_name() && (e.value.bytes == "OCG" || e.value.bytes == "OCMD")) return true;
    if (e.key == "Visible" && !(e.value.kind == OperandKind::Bool && e.value.boolean)) return true;
  }
  return false;
}

struct ContentHolder {
  uint32_t number;        // the stream object
  const Dict* resources;  // its resources (for named property lists)
};

}  // namespace

CodedStatus marked_content_pass(PDFDocument& doc, DecodedStreamCache& cache, std::vector<std::string>& notices) {
  // Layers declared in the catalog refuse the document before anything is rewritten.
  const Dict* catalog = catalog_dict(doc);
  if (catalog && dict_lookup(*catalog, "OCProperties")) return fail(unsupported(kLayers));
  // The streams: page contents, every form and tiling pattern, and annotation appearances.
  std::vector<ContentHolder> holders;
  // Numbers already listed, so a stream shared by pages, or reached as both a form and an
  // appearance, is rewritten once.
  std::set<uint32_t> met;
  for (uint32_t page : collect_page_refs(doc)) {
    const PDFObject* p = doc.get(page);
    if (!p || !p->entries()) continue;
    for (uint32_t s : content_streams(doc, *p->entries()))
      if (met.insert(s).second) holders.push_back(ContentHolder{s, nullptr});
  }
  size_t references = 0;
  // Object numbers and not pointers, because the streams are replaced before these entries are
  // dealt with.
  std::vector<uint32_t> with_properties;  // resource holders whose Properties go
  for (const auto& [number, entry] : doc.objects) {
    // Counts every object scanned, so this stops a document with more than 1,000,000 of them.
    if (++references > kMaxResourceReferences * 10) return fail(unsupported(kMarkedReferences));
    const Dict* d = entry.object.entries();
    if (!d) continue;
    // A resource dictionary carries no Type, so it is recognised by its neighbours: Properties
    // beside Font, XObject, ExtGState or ProcSet, or Properties on its own.
    if (dict_lookup(*d, "Properties") && (dict_lookup(*d, "Font") || dict_lookup(*d, "XObject") ||
                                          dict_lookup(*d, "ExtGState") || dict_lookup(*d, "ProcSet") || d->size() == 1))
      with_properties.push_back(number);
    const PDFObject* res = dict_lookup(*d, "Resources");
    // Direct Resources only. An indirect one is an object of its own and meets the test above when
    // the scan reaches it.
    if (res && !res->is_ref() && res->is_dict() && dict_lookup(res->dict_entries(), "Properties"))
      with_properties.push_back(number);
    if (!entry.object.is_stream()) continue;
    bool form = dict_get(doc.objects, *d, "Subtype").is_name("Form");
    // PatternType 1 is a tiling pattern, which has content of its own; a shading pattern has none.
    bool tiling = dict_get(doc.objects, *d, "PatternType").is_integer() &&
                  dict_get(doc.objects, *d, "PatternType").int_value() == 1;
    if ((form || tiling) && met.insert(number).second) holders.push_back(ContentHolder{number, nullptr});
  }
  // Appearance streams without a Subtype are still content.
  for (uint32_t page : collect_page_refs(doc)) {
    const PDFObject* p = doc.get(page);
    if (!p || !p->entries()) continue;
    const PDFObject& annots = dict_get(doc.objects, *p->entries(), "Annots");
    if (!annots.is_array()) continue;
    for (const PDFObject& a : annots.array_items()) {
      const PDFObject& annot = doc.resolve(a);
      const PDFObject& ap = annot.entries() ? dict_get(doc.objects, *annot.entries(), "AP") : NULL_PDF_OBJECT;
      if (!ap.entries()) continue;
      for (const DictEntry& e : *ap.entries()) {
        // The value may be the appearance stream itself or a dictionary of states, so both the
        // entry and its states are tried.
        std::vector<const PDFObject*> states{&e.value};
        const PDFObject& v = doc.resolve(e.value);
        if (v.is_dict())
          for (const DictEntry& s : v.dict_entries()) states.push_back(&s.value);
        for (const PDFObject* s : states)
          if (s->is_ref() && doc.resolve(*s).is_stream() && met.insert(s->ref().num).second)
            holders.push_back(ContentHolder{s->ref().num, nullptr});
      }
    }
  }
  if (holders.size() > kMaxResourceReferences) return fail(unsupported(kMarkedReferences));

  bool changed = false;
  size_t total = 0;
  // A refusal part way leaves the earlier streams rewritten. That does no harm in redact_clean,
  // which returns the refusal without writing the document.
  for (const ContentHolder& h : holders) {
    const PDFObject* stream = doc.get(h.number);
    if (!stream || !stream->is_stream()) continue;
    const Dict& sd = stream->stream_value().dict;
    auto decoded = cache.bytes(h.number);
    if (!decoded.ok()) continue;
    std::shared_ptr<const Bytes> data = *decoded;
    auto parsed_ops = cache.operations(h.number, kMaxParseFootprint);
    if (!parsed_ops.ok() || !*parsed_ops) continue;
    std::shared_ptr<const ParsedContent> parsed = *parsed_ops;  // held past the cache's drops
    const std::vector<ContentOperation>& ops = parsed->operations;
    bool any = false;
    for (const ContentOperation& op : ops)
      any = any || op.op == "BMC" || op.op == "BDC" || op.op == "EMC" || op.op == "MP" || op.op == "DP";
    if (!any) continue;
    // Reached only by streams with marked content, so the limit does not count the rest of the
    // document.
    total += data->size();
    if (total > kMaxContentBytes) return fail(unsupported(kMarkedTooLarge));
    if (!decodable_filters(doc, sd) || !length_matches(doc, *stream)) return fail(unsupported(kMarked));
    // put_stream would discard these parameters along with the filter, so such a stream is refused
    // with its own message.
    if (dict_lookup(sd, "DecodeParms")) return fail(unsupported(kMarkedParms));
    const PDFObject& res = dict_get(doc.objects, sd, "Resources");
    const Dict* resources = res.is_dict() ? res.entries() : nullptr;
    const PDFObject& properties = resources ? dict_get(doc.objects, *resources, "Properties") : NULL_PDF_OBJECT;
    if (!properties.is_null() && !properties.is_dict()) return fail(unsupported(kMarked));

    ByteView content(*data);
    Bytes out;
    size_t from = 0;
    // A stack, so that an EMC is treated like the operator that opened its section, however deeply
    // the sections nest.
    std::vector<bool> spans;  // per open marked section: kept as a Span
    auto replace = [&](const ContentOperation& op, std::string_view with) {
      // Copies up to op.start, which takes the operands away together with the operator: "/P
      // <</MCID 0>> BDC (Hi) Tj EMC" keeps just the text operation between two newlines.
      out.insert(out.end(), content.begin() + long(from), content.begin() + long(op.start));
      out.insert(out.end(), with.begin(), with.end());
      from = op.end;
    };
    for (const ContentOperation& op : ops) {
      bool begin = op.op == "BMC" || op.op == "BDC";
      bool point = op.op == "MP" || op.op == "DP";
      bool end = op.op == "EMC";
      if (!begin && !point && !end) continue;
      // Operands required: one tag for BMC and MP, none for EMC, and a tag with a property list
      // for BDC and DP.
      size_t want = op.op == "BMC" || op.op == "MP" ? 1 : op.op == "EMC" ? 0 : 2;
      if (op.operands.size() != want || (want >= 1 && !op.operands[0].is_name())) return fail(unsupported(kMarked));
      bool span = false;
      if (want == 2) {
        const ContentOperand& prop = op.operands[1];
        if (!prop.is_name() && !prop.is_dict()) return fail(unsupported(kMarked));
        // The tag OC marks layer content, and removing the marks would show what a viewer might
        // have hidden, so the document is refused.
        if (op.operands[0].bytes == "OC") return fail(unsupported(kLayers));
        if (prop.is_dict() && operand_names_optional_content(prop)) return fail(unsupported(kLayers));
        if (prop.is_name()) {
          const PDFObject& named =
              properties.is_dict() ? dict_get(doc.objects, properties.dict_entries(), prop.bytes) : NULL_PDF_OBJECT;
          if (named.entries() && names_optional_content(doc, *named.entries())) return fail(unsupported(kLayers));
        }
        // The one section kept is a BDC whose property list holds nothing but an ActualText of
        // U+2060 in UTF-16. With a second key such as MCID it is removed like the others.
        span = op.op == "BDC" && prop.is_dict() && prop.dict.size() == 1 && prop.dict[0].key == "ActualText" &&
               prop.dict[0].value.is_str() && prop.dict[0].value.bytes == std::string("\xFE\xFF\x20\x60", 4);
      }
      if (begin) {
        if (spans.size() >= kMaxMarkedNesting) return fail(unsupported(kMarked));
        spans.push_back(span);
        // The kept opener is written anew in a fixed form, so neither the old tag nor its spelling
        // survives. The newline keeps the operators on either side from running together.
        replace(op, span ? "/Span <</ActualText <FEFF2060>>> BDC\n" : "\n");
      } else if (end) {
        // An EMC with no open section means the stream is not balanced, and guessing which marks
        // belong together could change its meaning.
        if (spans.empty()) return fail(unsupported(kMarked));
        bool kept = spans.back();
        spans.pop_back();
        replace(op, kept ? "EMC\n" : "\n");
      } else {
        replace(op, "\n");
      }
    }
    out.insert(out.end(), content.begin() + long(from), content.end());
    // As in inline_images_pass, sd and stream lead into the object replaced here; the operations
    // stay valid because parsed holds them.
    put_stream(doc, h.number, sd, std::move(out));
    cache.drop();
    changed = true;
  }
  // Every Properties dictionary of resources.
  for (uint32_t number : with_properties) {
    const PDFObject* o = doc.get(number);
    if (!o || !o->entries()) continue;
    if (dict_lookup(*o->entries(), "Properties")) {
      remove_object_entry(doc, number, "Properties");
      changed = true;
    }
    const PDFObject* res = dict_lookup(*o->entries(), "Resources");
    if (res && !res->is_ref() && res->is_dict() && dict_lookup(res->dict_entries(), "Properties")) {
      // The inner dictionary has no number of its own, so a copy without Properties takes its
      // place in the holder.
      Dict kept = res->dict_entries();
      dict_remove(kept, "Properties");
      set_object_entry(doc, number, "Resources", PDFObject::dictionary(std::move(kept)));
      changed = true;
    }
  }
  // Given once for the whole document, and also when the only change was the removal of a
  // Properties dictionary.
  if (changed) notices.push_back(kMarkedContentRemoved);
  return {};
}

}  // namespace tarvik::redaction
