// tarvik-dev fonts FILE PAGE [--codes] [--annots]: the fonts of a page as the font loader
// sees them, one JSON line per page (PAGE is a 1-based number or "all"). Fonts come from
// the page's resources and, through them, from its form XObjects and tiling patterns; each
// font object is listed once per page. --annots adds the fonts of the annotations'
// appearance streams, marked "from": "annotation". --codes adds each code's text and
// width: every code of a simple font; for a composite font the codes its maps and width
// table name (at most 4,096).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "command.h"
#include "lib/json.h"
#include "lib/utf8.h"
#include "model/document.h"
#include "page/page.h"
#include "parser/load.h"
#include "pdffont/pdffont.h"

namespace tarvik::dev {
namespace {

// Lists the fonts reachable from a page's resource dictionaries and prints one JSON line per page.
// run loads the document and makes a new PageFonts for each page, so what counts as already seen
// starts afresh every time. The page's own resources are walked before the annotations, which
// means a font object shared by both is reported where the page uses it. For each font found,
// describe loads it and, on request, codes_of lists its codes; take then hands over the finished
// list.
constexpr size_t kMaxCompositeCodes = 4096;
// Bounds the work for one page. The count runs on across all walk calls of a PageFonts, so the
// annotations share the budget with the page's resources.
constexpr size_t kMaxResourceDicts = 100000;

const char* program_name(FontProgramKind kind) {
  switch (kind) {
    case FontProgramKind::None: return "none";
    case FontProgramKind::Type1: return "Type1";
    case FontProgramKind::TrueType: return "TrueType";
    case FontProgramKind::Compact: return "Compact";
  }
  return "none";
}

// The big-endian bytes of a code that the font splits back into that code, if any.
std::optional<std::string> code_bytes(const PdfFont& font, uint64_t code) {
  // Tries the shortest length first. For code 0x41 in a font with two-byte codes, the single byte
  // 41 does not come back as a code of length 1, so the loop goes on and returns 00 41.
  for (size_t n = 1; n <= 4; ++n) {
    // Skips lengths too short for the code: 0x1234 shifted right by 8 leaves 0x12, so one byte is
    // not enough.
    if (n < 8 && code >> (8 * n)) continue;
    std::string bytes(n, '\0');
    // Highest byte first: for 0x1234 and n = 2 the shifts are 8 and 0, giving 12 34.
    for (size_t k = 0; k < n; ++k) bytes[k] = static_cast<char>(code >> (8 * (n - 1 - k)));
    NextCode next = font_next_code(font, as_bytes(bytes), 0);
    if (next.length == n && next.code == code) return bytes;
  }
  return std::nullopt;
}

// A simple font has one-byte codes, so all 256 are listed. A composite font's code space is too
// large for that; its codes are gathered from its tables into a set, which removes duplicates and
// sorts them.
JsonValue codes_of(const PdfFont& font) {
  JsonValue list = JsonValue::array();
  if (!font.is_composite) {
    for (uint32_t code = 0; code < 256; ++code) {
      JsonValue c = JsonValue::object();
      c.append("code", JsonValue(code));
      c.append("text", JsonValue(font_code_unicode(font, code, 0)));
      c.append("width", JsonValue(font_code_width(font, code)));
      list.push_back(std::move(c));
    }
    return list;
  }
  std::set<uint64_t> codes;
  auto add = [&](uint64_t code) {
    // Once the set is full, further codes are dropped silently. The order of the sources below
    // therefore decides which ones are kept, with ToUnicode first.
    if (codes.size() < kMaxCompositeCodes) codes.insert(code);
  };
  if (font.to_unicode) {
    for (const auto& [code, text] : font.to_unicode->unicode_mappings()) add(code);
  }
  if (font.encoding_map) {
    for (const auto& [key, cid] : font.encoding_map->single_cids) add(key.second);
    // Only the two ends of a range are added: 0x20 to 0x7E yields two codes, not 95. A wide range
    // would otherwise use up the limit by itself.
    for (const CidRange& r : font.encoding_map->cid_ranges) {
      add(r.low);
      add(r.high);
    }
  }
  // The width table is keyed by CID. Its keys can stand in for codes only under an identity
  // encoding, where the two are equal.
  if (font.identity_encoding) {
    for (const auto& [cid, width] : font.cid_widths) add(cid);
  }
  for (uint64_t code : codes) {
    auto bytes = code_bytes(font, code);
    // A code the font does not split back out of one to four bytes is left out, so the list can be
    // shorter than the set.
    if (!bytes) continue;
    DecodedCode d = font_decode(font, code, bytes->size());
    JsonValue c = JsonValue::object();
    c.append("code", JsonValue(static_cast<unsigned long long>(code)));
    c.append("length", JsonValue(bytes->size()));
    c.append("cid", JsonValue(d.cid));
    c.append("text", d.text ? JsonValue(*d.text) : JsonValue());
    c.append("width", JsonValue(d.width));
    list.push_back(std::move(c));
  }
  return list;
}

// One resource dictionary waiting to be visited. The pointer leads into the document, which has to
// outlive the walk.
struct Pending {
  const Dict* resources;
  std::string from;
};

// Collects the fonts of a single page. It keeps a reference to the document and the sets of
// objects already met, so walk can be called repeatedly without listing a numbered font twice.
class PageFonts {
 public:
  PageFonts(const PDFDocument& doc, bool codes) : doc_(doc), codes_(codes) {}

  // Every font of the resources and of the forms and patterns they use.
  void walk(const Dict& resources, const std::string& from) {
    // An explicit stack replaces recursion, so deeply nested forms do not deepen the call stack.
    std::vector<Pending> stack{{&resources, from}};
    while (!stack.empty() && visited_dicts_ < kMaxResourceDicts) {
      // Copied, because pop_back destroys the element.
      Pending p = stack.back();
      stack.pop_back();
      ++visited_dicts_;
      fonts_of(*p.resources, p.from);
      for (const char* category : {"XObject", "Pattern"}) {
        const Dict* entries = dict_get(doc_.objects, *p.resources, category).entries();
        if (!entries) continue;
        for (const DictEntry& e : *entries) {
          // Each numbered object is followed once per page, which ends the loop when forms refer
          // to each other. Values written inline have no number to remember and are held in check
          // by the dictionary limit alone.
          if (e.value.is_ref() && !seen_objects_.insert(e.value.ref().num).second) continue;
          const PDFObject& object = resolve(doc_.objects, e.value);
          if (!object.is_stream()) continue;
          if (const Dict* res = dict_get(doc_.objects, object.stream_value().dict, "Resources").entries()) {
            // A stream that uses the very dictionary being visited would add nothing new. Below
            // the page the origin becomes "form", while "annotation" is passed down unchanged.
            if (res != p.resources) stack.push_back({res, p.from == "page" ? "form" : p.from});
          }
        }
      }
    }
  }

  // The appearance streams of the page's annotations.
  void walk_annotations(const Dict& page) {
    const PDFObject& annots = dict_get(doc_.objects, page, "Annots");
    if (!annots.is_array()) return;
    for (const PDFObject& item : annots.array_items()) {
      const Dict* annot = resolve(doc_.objects, item).entries();
      if (!annot) continue;
      const Dict* ap = dict_get(doc_.objects, *annot, "AP").entries();
      if (!ap) continue;
      // Each of the three appearance entries is either a stream or a dictionary of streams keyed
      // by state, as with a check box's on and off looks. Both are brought into one list.
      for (const char* key : {"N", "R", "D"}) {
        const PDFObject& entry = dict_get(doc_.objects, *ap, key);
        std::vector<const PDFObject*> streams;
        if (entry.is_stream()) {
          streams.push_back(&entry);
        } else if (const Dict* states = entry.entries()) {
          for (const DictEntry& s : *states) streams.push_back(&resolve(doc_.objects, s.value));
        }
        for (const PDFObject* s : streams) {
          if (!s->is_stream()) continue;
          if (const Dict* res = dict_get(doc_.objects, s->stream_value().dict, "Resources").entries()) {
            walk(*res, "annotation");
          }
        }
      }
    }
  }

  // Moves the list out, so call it once, after the walks.
  JsonValue take() { return std::move(fonts_); }

 private:
  void fonts_of(const Dict& resources, const std::string& from) {
    const Dict* fonts = dict_get(doc_.objects, resources, "Font").entries();
    if (!fonts) return;
    for (const DictEntry& e : *fonts) {
      std::optional<uint32_t> number;
      if (e.value.is_ref()) {
        number = e.value.ref().num;
        // A font object listed under a second resource name or in another form is skipped, so the
        // output shows the name and origin met first. Inline fonts have no number and are listed
        // each time they are met.
        if (!seen_fonts_.insert(*number).second) continue;
      }
      const PDFObject& object = resolve(doc_.objects, e.value);
      const Dict* dict = object.entries();
      if (!dict) continue;
      fonts_.push_back(describe(e.key, number, from, *dict));
    }
  }

  JsonValue describe(const std::string& resource, std::optional<uint32_t> number, const std::string& from,
                     const Dict& dict) {
    JsonValue out = JsonValue::object();
    out.append("resource", JsonValue(resource));
    out.append("object", number ? JsonValue(*number) : JsonValue());
    out.append("from", JsonValue(from));
    std::string descendant;
    const PDFObject& descendants = dict_get(doc_.objects, dict, "DescendantFonts");
    // DescendantFonts should be an array with one font; a dictionary given directly in its place
    // is accepted as well.
    const PDFObject& first = descendants.is_array() && !descendants.array_items().empty()
                                 ? resolve(doc_.objects, descendants.array_items()[0])
                                 : descendants;
    if (first.entries()) descendant = dict_get_name(doc_.objects, *first.entries(), "Subtype").value_or("");
    auto font = load_font(doc_, dict);
    // A font that fails to load still gets an entry, with the error after resource, object and
    // from, and the remaining fonts are still listed.
    if (!font) {
      out.append("error", JsonValue(font.error()));
      return out;
    }
    const PdfFont& f = *font;
    out.append("subtype", JsonValue(f.subtype));
    out.append("descendant", descendant.empty() ? JsonValue() : JsonValue(descendant));
    // The name comes from the PDF and need not be valid UTF-8, which JSON text requires.
    out.append("baseFont", JsonValue(sanitize_utf8(f.base_font)));
    out.append("composite", JsonValue(f.is_composite));
    out.append("vertical", JsonValue(f.vertical));
    out.append("ascent", JsonValue(f.ascent));
    out.append("descent", JsonValue(f.descent));
    out.append("program", JsonValue(program_name(f.program_kind)));
    out.append("sfnt", JsonValue(read_truetype(f) != nullptr));
    out.append("toUnicode", JsonValue(f.to_unicode ? "map" : f.identity_to_unicode ? "identity" : "none"));
    out.append("standardName", f.standard_name ? JsonValue(*f.standard_name) : JsonValue());
    if (codes_) out.append("codes", codes_of(f));
    return out;
  }

  const PDFDocument& doc_;
  bool codes_;
  JsonValue fonts_ = JsonValue::array();
  // Separate sets, as one is filled by font entries and the other by XObjects and patterns.
  std::set<uint32_t> seen_fonts_, seen_objects_;
  size_t visited_dicts_ = 0;
};

int run(const Args& args) {
  const char* usage = "fonts FILE PAGE [--codes] [--annots]";
  std::vector<std::string> positional;
  bool codes = false, annots = false;
  for (const std::string& a : args) {
    if (a == "--codes") {
      codes = true;
    } else if (a == "--annots") {
      annots = true;
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return usage_error(usage);
  bool all = positional[1] == "all";
  unsigned long page_number = 0;
  if (!all) {
    char* end = nullptr;
    page_number = std::strtoul(positional[1].c_str(), &end, 10);
    // Refuses an empty argument, trailing text as in "3x", and 0, since pages count from 1. The
    // upper bound can only be checked once the document is loaded.
    if (positional[1].empty() || *end || page_number == 0) return usage_error(usage);
  }
  std::vector<uint8_t> data;
  std::string error;
  if (!read_file(positional[0], data, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  auto loaded = load_document(std::make_shared<const Bytes>(std::move(data)));
  if (!loaded) {
    std::fprintf(stderr, "%s\n", load_error_message(loaded.error()).c_str());
    return 1;
  }
  const PDFDocument& doc = *loaded;
  std::vector<uint32_t> pages = collect_page_refs(doc);
  if (!all && page_number > pages.size()) {
    std::fprintf(stderr, "the document has %zu pages\n", pages.size());
    return 1;
  }
  std::string text;
  // Page 3 gives i = 2 and stops before 3; "all" runs from 0 to the page count.
  for (size_t i = all ? 0 : page_number - 1; i < (all ? pages.size() : page_number); ++i) {
    PageFonts fonts(doc, codes);
    const PDFObject* page = doc.get(pages[i]);
    const Dict* page_dict = page ? page->entries() : nullptr;
    if (page_dict) {
      if (auto resources = page_resources(doc.objects, *page_dict)) fonts.walk(*resources, "page");
      if (annots) fonts.walk_annotations(*page_dict);
    }
    // A page whose object is missing or no dictionary still gets its line, with an empty font
    // list, so lines and pages stay in step.
    JsonValue line = JsonValue::object();
    line.append("page", JsonValue(i + 1));
    line.append("fonts", fonts.take());
    line.serialize_to(text);
    text.push_back('\n');
  }
  return write_stdout(reinterpret_cast<const uint8_t*>(text.data()), text.size()) ? 0 : 1;
}

const DevCommand kFonts("fonts", "fonts FILE PAGE [--codes] [--annots]", run);

}  // namespace
}  // namespace tarvik::dev
