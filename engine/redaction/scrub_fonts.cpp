/*
 * Finds which character codes each font still draws, then cuts the fonts' widths, encodings, glyph
 * procedures and text maps down to those codes. A walker comes first: it queues page contents,
 * appearances, forms, patterns and Type 3 procedures, follows what they draw, and records codes
 * under the font's object number. The scrub reads that record, edits the font dictionaries and
 * ends with the font program rebuilds. In planned mode the text maps and CID-to-glyph maps are
 * left to a second pass, which walks the document again and needs the set of descendants the first
 * pass filled. The same walker can instead gather the text of one annotation's appearances.
 */
#include "redaction/scrub_fonts.h"

#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>

#include "content_lexer/content_parse.h"
#include "content_lexer/content_walker.h"
#include "filters/filters.h"
#include "fontdata/truetype.h"
#include "fontprog/font_program.h"
#include "lib/utf8.h"
#include "page/page.h"
#include "pdffont/pdffont.h"
#include "redaction/rewrite.h"

namespace tarvik::redaction {
namespace {

// One decoded stream waiting to be walked. The bytes are its own, but the resources are borrowed
// from the document or from the walker's owned copies, so both must outlive the job. Depth is 0
// for a page or an appearance and grows by one per nested form, pattern or glyph procedure.
struct Job {
  Bytes content;
  const Dict* resources = nullptr;
  size_t depth = 0;
};

// Works through a queue instead of recursing. Streams, resource dictionaries and Type 3 glyphs are
// each remembered when first met, so a form that draws itself ends after one visit. These sets
// hold raw pointers into the document, which must not change during the walk. All state carries
// over between calls, so an instance serves one text_of or one run.
class UsageWalk {
 public:
  explicit UsageWalk(const PDFDocument& doc) : doc_(doc) {}

  // The text an annotation's appearances draw (AP, and I, RI, IX of MK).
  CodedResult<std::string> text_of(const Dict& annot) {
    // Set before the first appearance is queued: add_form applies the size limits, and show
    // gathers text, only in this mode.
    collect_ = true;
    if (const Dict* ap = resolve_dict(doc_, dict_get(doc_.objects, annot, "AP")))
      for (const DictEntry& e : *ap) add_appearance(doc_.resolve(e.value));
    if (const Dict* mk = resolve_dict(doc_, dict_get(doc_.objects, annot, "MK")))
      for (const char* key : {"I", "RI", "IX"}) add_appearance(dict_get(doc_.objects, *mk, key));
    while (!jobs_.empty() && !over_) {
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      TARVIK_TRY(walk(job));
    }
    // A partial text would pass for the whole, so hitting a limit or an unreadable font refuses
    // instead of returning what was gathered so far.
    if (over_) return fail(leak_refusal(""));
    if (unreadable_) return fail(CodedFailure(FailureCode::Unsupported, kUnreadableFont));
    return text_;
  }

  CodedResult<std::map<uint32_t, FontUsage>> run() {
    for (uint32_t page_number : collect_page_refs(doc_)) {
      const PDFObject* page = doc_.get(page_number);
      if (!page || !page->entries()) continue;
      const Dict& pd = *page->entries();
      auto contents = page_contents(doc_, pd);
      // The page's effective resources come back as a temporary value, so own keeps a copy that
      // the queued job can point to.
      const Dict* resources = own(page_resources(doc_.objects, pd));
      if (contents.ok()) jobs_.push_back(Job{std::move(contents).value(), resources, 0});
      // Annotation appearances, Redact annotations aside.
      const PDFObject& annots = dict_get(doc_.objects, pd, "Annots");
      if (!annots.is_array()) continue;
      for (const PDFObject& a : annots.array_items()) {
        const Dict* annot = resolve_dict(doc_, a);
        if (!annot || dict_get(doc_.objects, *annot, "Subtype").is_name("Redact")) continue;
        if (const Dict* ap = resolve_dict(doc_, dict_get(doc_.objects, *annot, "AP")))
          for (const DictEntry& e : *ap) add_appearance(doc_.resolve(e.value));
        if (const Dict* mk = resolve_dict(doc_, dict_get(doc_.objects, *annot, "MK")))
          for (const char* key : {"I", "RI", "IX"}) add_appearance(dict_get(doc_.objects, *mk, key));
      }
    }
    while (!jobs_.empty()) {
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      TARVIK_TRY(walk(job));
    }
    add_fields();
    // A second drain is needed because field text shown in a Type 3 font queues that font's glyph
    // procedures, and those may in turn use other fonts.
    while (!jobs_.empty()) {
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      TARVIK_TRY(walk(job));
    }
    return std::move(usage_);
  }

 private:
  // Each dictionary gets its own allocation, so its address stays the same while the vector grows.
  // Jobs and seen_resources_ rely on that address.
  const Dict* own(std::optional<Dict> d) {
    if (!d) return nullptr;
    owned_.push_back(std::make_unique<Dict>(std::move(*d)));
    return owned_.back().get();
  }

  // An appearance entry is either a stream or a dictionary of named states, such as On and Off.
  // Every state counts as drawn, not just the selected one, because a viewer may switch to another
  // later.
  void add_appearance(const PDFObject& value) {
    if (value.is_stream()) {
      add_form(value, nullptr, 0);
      return;
    }
    if (const Dict* states = value.entries())
      for (const DictEntry& e : *states) {
        const PDFObject& s = doc_.resolve(e.value);
        if (s.is_stream()) add_form(s, nullptr, 0);
      }
  }

  void add_form(const PDFObject& stream, const Dict* inherited, size_t depth) {
    // Nesting past the limit is left out of a usage walk but makes a text collection fail. Only
    // the latter has to vouch for complete text.
    if (depth > kUsageWalkDepth) {
      if (collect_) over_ = true;
      return;
    }
    // Marked before decoding, so a stream is decoded at most once even when many pages draw it,
    // and loops between forms end here.
    if (!forms_.insert(&stream).second) return;
    if (collect_ && forms_.size() > kAppearanceObjects) over_ = true;
    auto data = decoded_stream_data(doc_, stream);
    if (!data.ok()) return;
    // Counts decoded bytes over all forms of the walk, not per form, so many small appearances
    // reach the limit just as one large one does.
    bytes_ += data->size();
    if (collect_ && bytes_ > kAppearanceBytes) over_ = true;
    const Dict* resources = resolve_dict(doc_, dict_get(doc_.objects, stream.stream_value().dict, "Resources"));
    // A form without Resources of its own is read with those of the content that draws it.
    // Otherwise its Tf and Do names would find nothing.
    jobs_.push_back(Job{std::move(data).value(), resources ? resources : inherited, depth});
  }

  // Tiling patterns and Type 3 fonts' resources are drawn with what they hold.
  void add_resources(const Dict* resources, size_t depth) {
    // Patterns count as drawn merely by being listed in the resources, whether or not the content
    // selects them, so usage can be too wide here but keeps their fonts. Only PatternType 1 has
    // content to walk; a shading pattern shows no text.
    if (!resources || !seen_resources_.insert(resources).second) return;
    if (const Dict* patterns = resolve_dict(doc_, dict_get(doc_.objects, *resources, "Pattern")))
      for (const DictEntry& e : *patterns) {
        const PDFObject& p = doc_.resolve(e.value);
        if (p.is_stream() && dict_get(doc_.objects, p.stream_value().dict, "PatternType").is_number() &&
            dict_get(doc_.objects, p.stream_value().dict, "PatternType").number() == 1)
          add_form(p, resources, depth + 1);
      }
  }

  // Loads each font once. A failed load is stored as an empty slot, so it is not tried again and
  // comes back as null. The returned pointer stays valid while more fonts are added, since a map
  // does not move its elements.
  const SharedFont* font(uint32_t number) {
    auto it = fonts_.find(number);
    if (it != fonts_.end()) return it->second ? &it->second : nullptr;
    const PDFObject* object = doc_.get(number);
    SharedFont loaded;
    if (object && object->entries()) {
      auto f = load_font(doc_, *object->entries());
      if (f.ok()) loaded = std::make_shared<const PdfFont>(std::move(f).value());
    }
    auto& slot = fonts_[number];
    slot = loaded;
    return slot ? &slot : nullptr;
  }

  void show(uint32_t number, const SharedFont& f, const std::string& bytes, size_t depth) {
    // The entry is made even when the string is empty, so a font can have usage without a single
    // code. Code that takes the lowest or highest code must check for that first.
    FontUsage& u = usage_[number];
    u.composite = f->is_composite;
    ByteView b(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    for (size_t pos = 0; pos < b.size();) {
      NextCode next = font_next_code(*f, b, pos);
      // A zero length would never advance the position, so the loop stops there.
      if (next.length == 0) break;
      pos += next.length;
      MapCode code{uint32_t(next.length), uint32_t(next.code)};
      // The set removes duplicates, and order keeps first use. For codes shown as 66, 65, 66 it
      // holds 66, 65, and scrub_neutral_type3 numbers its glyphs by it.
      if (u.codes.insert(code).second) u.order.push_back(code);
      uint32_t cid = f->is_composite ? font_code_to_cid(*f, next.code, next.length) : 0;
      if (f->is_composite) u.cids.insert(cid);
      if (collect_) text_ += font_code_unicode(*f, next.code, cid);
      if (f->is_type3) type3_glyph(number, uint8_t(next.code), depth);
    }
  }

  // The font a DA string names (its last Tf), looked up in `dr`'s Font dictionary.
  std::optional<uint32_t> da_font(const std::string& da, const Dict* dr, bool& named) {
    // Reads the string as content and lets a later Tf replace an earlier one: "/F1 10 Tf /F2 12
    // Tf" names F2. The loop stops after 1000 operations to bound a long string.
    ContentParser parser{ByteView(reinterpret_cast<const uint8_t*>(da.data()), da.size())};
    std::vector<ContentOperand> operands;
    parser.set_sink(&operands);
    std::string name;
    for (size_t n = 0; n < 1000; ++n) {
      operands.clear();
      if (parser.next() != ContentParser::Step::Operation) break;
      std::span<const ContentOperand> ops(operands.data() + parser.first, parser.count);
      if (parser.op == "Tf" && !ops.empty() && ops[0].is_name()) name = ops[0].bytes;
    }
    // Tells the caller that a font was named even if the lookup below fails, so that a missing
    // font is not mistaken for a DA that names none.
    named = !name.empty();
    const Dict* fonts = dr ? resolve_dict(doc_, dict_get(doc_.objects, *dr, "Font")) : nullptr;
    const PDFObject* entry = fonts && named ? dict_lookup(*fonts, name) : nullptr;
    // Only an indirect font has an object number, and usage is kept by that number.
    if (entry && entry->is_ref()) return entry->ref().num;
    return std::nullopt;
  }

  // The codes a field's text needs in one font: its bytes as codes, and for a simple font
  // every code whose text is one of the value's characters.
  void show_field_text(uint32_t number, const PDFObject& value) {
    const SharedFont* f = font(number);
    if (!f || !value.is_string()) return;
    const std::string& bytes = value.string_bytes();
    bool utf16 =
        bytes.size() >= 2 && ((bytes[0] == '\xFE' && bytes[1] == '\xFF') || (bytes[0] == '\xFF' && bytes[1] == '\xFE'));
    // A string that starts with a UTF-16 byte order mark holds characters, not font codes, so its
    // bytes are not shown as codes. Other strings are shown as they stand, besides the character
    // match below.
    if (!utf16) show(number, *f, bytes, 0);
    if ((*f)->is_composite) return;
    std::string text = decode_text_string(value);
    std::set<uint32_t> chars;
    for (size_t pos = 0; pos < text.size();) chars.insert(next_utf8(text, pos));
    std::string codes;
    // Covers fonts whose encoding differs from the string's. An é stored as byte 0xE9 retains code
    // 0xE9 above, and here also code 0x8E if the font draws é there. A code whose text is several
    // characters, such as a ligature, does not match.
    for (uint32_t code = 0; code < 256; ++code) {
      std::string t = font_code_unicode(**f, code, 0);
      size_t pos = 0;
      if (!t.empty() && chars.count(next_utf8(t, pos)) && pos == t.size()) codes.push_back(char(code));
    }
    show(number, *f, codes, 0);
  }

  // Form fields: the V, DV and Opt strings in the font their DA names, or every font of the
  // field's or the form's default resources when DA names none.
  void add_fields() {
    const Dict* catalog = catalog_dict(doc_);
    const Dict* form = catalog ? resolve_dict(doc_, dict_get(doc_.objects, *catalog, "AcroForm")) : nullptr;
    if (!form) return;
    const PDFObject& fields = dict_get(doc_.objects, *form, "Fields");
    if (!fields.is_array()) return;
    const Dict* form_dr = resolve_dict(doc_, dict_get(doc_.objects, *form, "DR"));
    const PDFObject& form_da = dict_get(doc_.objects, *form, "DA");
    // A field waiting to be visited, with the DA and DR that hold for it so far. Kids receive
    // copies of both, so a value set on a parent applies until a kid sets its own.
    struct Node {
      const PDFObject* value;
      std::string da;
      const Dict* dr;
      size_t depth;
    };
    std::vector<Node> stack;
    std::string top_da = form_da.is_string() ? form_da.string_bytes() : std::string();
    for (const PDFObject& f : fields.array_items()) stack.push_back(Node{&f, top_da, nullptr, 0});
    std::set<const Dict*> seen;
    while (!stack.empty() && seen.size() < kAppearanceObjects) {
      Node node = std::move(stack.back());
      stack.pop_back();
      const Dict* field = resolve_dict(doc_, *node.value);
      // Refuses a field already seen, which ends loops through Kids. The size of the same set
      // bounds the whole traversal.
      if (!field || !seen.insert(field).second) continue;
      const PDFObject& da = dict_get(doc_.objects, *field, "DA");
      if (da.is_string()) node.da = da.string_bytes();
      if (const Dict* dr = resolve_dict(doc_, dict_get(doc_.objects, *field, "DR"))) node.dr = dr;
      const PDFObject& kids = dict_get(doc_.objects, *field, "Kids");
      if (kids.is_array() && node.depth < kUsageWalkDepth)
        for (const PDFObject& kid : kids.array_items()) stack.push_back(Node{&kid, node.da, node.dr, node.depth + 1});
      std::vector<const PDFObject*> texts;
      for (const char* key : {"V", "DV"}) {
        const PDFObject& v = dict_get(doc_.objects, *field, key);
        // A choice field may hold an array of selected values, so both a single string and an
        // array are taken. Items that are not strings are ignored later by show_field_text.
        if (v.is_string()) texts.push_back(&v);
        if (v.is_array())
          for (const PDFObject& item : v.array_items()) texts.push_back(&doc_.resolve(item));
      }
      const PDFObject& opt = dict_get(doc_.objects, *field, "Opt");
      if (opt.is_array())
        for (const PDFObject& item : opt.array_items()) {
          // An option is either one string or an array of strings, such as an export value with
          // its display text. All parts are taken.
          const PDFObject& o = doc_.resolve(item);
          if (o.is_array())
            for (const PDFObject& part : o.array_items()) texts.push_back(&doc_.resolve(part));
          else
            texts.push_back(&o);
        }
      if (texts.empty()) continue;
      std::vector<uint32_t> fonts;
      bool named = false;
      std::optional<uint32_t> chosen = da_font(node.da, node.dr ? node.dr : form_dr, named);
      // The name is looked up in the nearest DR first. If that one lacks it, the form's own DR is
      // tried before giving up.
      if (!chosen && node.dr && named) chosen = da_font(node.da, form_dr, named);
      if (chosen) {
        fonts.push_back(*chosen);
      } else if (!named) {
        for (const Dict* dr : {node.dr, form_dr}) {
          const Dict* font_dict = dr ? resolve_dict(doc_, dict_get(doc_.objects, *dr, "Font")) : nullptr;
          if (font_dict)
            for (const DictEntry& e : *font_dict)
              if (e.value.is_ref()) fonts.push_back(e.value.ref().num);
        }
      }
      for (uint32_t number : fonts)
        for (const PDFObject* t : texts) show_field_text(number, *t);
    }
  }

  // The glyph procedure of a Type 3 code, drawn with the font's resources.
  void type3_glyph(uint32_t number, uint8_t code, size_t depth) {
    // The key packs the font number and code together: font 12, code 65 gives 12 * 256 + 65 =
    // 3137. Marking it first ends the loop of a glyph procedure that shows its own glyph.
    if (!type3_done_.insert((uint64_t(number) << 8) | code).second) return;
    const Dict* fd = doc_.get(number)->entries();
    const SharedFont* f = font(number);
    if (!fd || !f) return;
    // The code leads to a procedure through its name in the encoding, so a code without a name
    // draws nothing and queues nothing.
    const std::optional<std::string>& entry = (*f)->encoding[code];
    const Dict* procs = resolve_dict(doc_, dict_get(doc_.objects, *fd, "CharProcs"));
    if (!procs || !entry) return;
    const std::string& name = *entry;
    const PDFObject& proc = dict_get(doc_.objects, *procs, name);
    const Dict* resources = resolve_dict(doc_, dict_get(doc_.objects, *fd, "Resources"));
    if (proc.is_stream()) {
      auto data = decoded_stream_data(doc_, proc);
      if (data.ok() && depth < kUsageWalkDepth) jobs_.push_back(Job{std::move(data).value(), resources, depth + 1});
    }
  }

  CodedStatus walk(const Job& job) {
    add_resources(job.resources, job.depth);
    ContentParser parser{ByteView(job.content)};
    std::vector<ContentOperand> operands;
    parser.set_sink(&operands);
    uint32_t current = 0;  // the font's object number; 0 while none is set
    for (;;) {
      operands.clear();
      ContentParser::Step step = parser.next();
      if (step != ContentParser::Step::Operation) break;
      std::span<const ContentOperand> ops(operands.data() + parser.first, parser.count);
      std::string_view op = parser.op;
      if (op == "Tf" && !ops.empty() && ops[0].is_name()) {
        // Cleared before the lookup, so text after an unknown or direct font is skipped instead of
        // being charged to the font set before.
        current = 0;
        const Dict* fonts =
            job.resources ? resolve_dict(doc_, dict_get(doc_.objects, *job.resources, "Font")) : nullptr;
        const PDFObject* entry = fonts ? dict_lookup(*fonts, ops[0].bytes) : nullptr;
        if (entry && entry->is_ref()) current = entry->ref().num;
      } else if ((op == "Tj" || op == "'" || op == "\"" || op == "TJ") && current != 0 && !ops.empty()) {
        const SharedFont* f = font(current);
        if (!f) {
          // Sets the flag only while collecting text. A usage walk passes over text in a font that
          // cannot be loaded, and that font then gets no usage from it.
          unreadable_ = collect_;
          continue;
        }
        // The string or array is the last operand of all four operators; the double-quote operator
        // has two spacing numbers before it. Numbers inside a TJ array are adjustments and show no
        // code.
        const ContentOperand& last = ops.back();
        if (last.is_str()) show(current, *f, last.bytes, job.depth);
        if (last.is_array())
          for (const ContentOperand& item : last.array)
            if (item.is_str()) show(current, *f, item.bytes, job.depth);
      } else if (op == "Do" && !ops.empty() && ops[0].is_name() && job.resources) {
        const Dict* xobjects = resolve_dict(doc_, dict_get(doc_.objects, *job.resources, "XObject"));
        const PDFObject& x = xobjects ? dict_get(doc_.objects, *xobjects, ops[0].bytes) : NULL_PDF_OBJECT;
        // Image XObjects hold no text operators, so only forms are followed.
        if (x.is_stream() && dict_get(doc_.objects, x.stream_value().dict, "Subtype").is_name("Form"))
          add_form(x, job.resources, job.depth + 1);
      }
    }
    return {};
  }

  const PDFDocument& doc_;
  std::deque<Job> jobs_;
  std::vector<std::unique_ptr<Dict>> owned_;
  std::set<const PDFObject*> forms_;
  std::set<const Dict*> seen_resources_;
  std::map<uint32_t, SharedFont> fonts_;
  std::set<uint64_t> type3_done_;
  std::map<uint32_t, FontUsage> usage_;
  bool collect_ = false, over_ = false, unreadable_ = false;
  uint64_t bytes_ = 0;
  std::string text_;
};

// Null when the object is absent or holds no dictionary. Callers below ask for it again after an
// edit instead of relying on a reference taken earlier.
const Dict* dict_of(PDFDocument& doc, uint32_t number) {
  const PDFObject* o = doc.get(number);
  return o ? o->entries() : nullptr;
}

// Reads the entry without resolving it, because the caller needs the number of the object to edit
// or share. A direct value gives none.
std::optional<uint32_t> ref_number(const Dict& d, std::string_view key) {
  const PDFObject* v = dict_lookup(d, key);
  if (v && v->is_ref()) return v->ref().num;
  return std::nullopt;
}

// Names the kind of embedded program for the font's record. Type 3 is decided first because its
// glyphs are content streams, whatever its descriptor holds.
std::string program_kind(const PDFDocument& doc, const Dict& font) {
  const Dict* fd = resolve_dict(doc, dict_get(doc.objects, font, "FontDescriptor"));
  if (dict_get(doc.objects, font, "Subtype").is_name("Type3")) return "type3";
  if (!fd) return "none";
  if (dict_lookup(*fd, "FontFile")) return "type1";
  if (dict_lookup(*fd, "FontFile2")) return "truetype";
  const PDFObject& ff3 = dict_get(doc.objects, *fd, "FontFile3");
  if (!ff3.is_stream()) return "none";
  auto data = decoded_stream_data(doc, ff3);
  // FontFile3 holds either bare CFF data or an OpenType file, and the latter starts with the bytes
  // OTTO. Data that cannot be decoded is reported as cff.
  if (data.ok() && data->size() >= 4 && std::string_view(reinterpret_cast<const char*>(data->data()), 4) == "OTTO")
    return "opentype-cff";
  return "cff";
}

// CharSet and CIDSet list glyphs of the font as it was before the cut. For a simple font this must
// follow scrub_simple, which still reads MissingWidth for codes outside the old Widths array.
void scrub_descriptor(PDFDocument& doc, const Dict& font) {
  auto fd = ref_number(font, "FontDescriptor");
  if (!fd || !dict_of(doc, *fd)) return;
  for (const char* key : {"CharSet", "CIDSet", "MissingWidth"}) remove_object_entry(doc, *fd, key);
}

// A Type 3 font rebuilt neutrally: each procedure still drawn is renamed g1, g2, … in the
// order its codes were first met (codes without one show .notdef), CharProcs keeps only those
// and .notdef, and the codes' text goes into a map of the font's own, since the glyph names
// that gave it are gone. CharProcs that is no dictionary, or an entry that is no stream,
// gives no procedure.
CodedStatus scrub_neutral_type3(PDFDocument& doc, uint32_t number, const FontUsage& usage) {
  // Loaded before anything is changed: the old encoding is needed both to find the procedures and
  // to work out each code's text, which names like g1 no longer give.
  auto loaded = load_font(doc, *dict_of(doc, number));
  const Dict* procs = resolve_dict(doc, dict_get(doc.objects, *dict_of(doc, number), "CharProcs"));
  std::map<std::string, std::string> renamed;  // the procedure's name to its neutral one
  std::map<uint32_t, std::string> names;       // code to the name its Differences entry gives
  Dict kept;
  UnicodeMap pairs;
  std::set<MapCode> used;
  for (const MapCode& c : usage.order) {
    uint32_t code = c.second & 255;
    // Walks codes in first-use order, and the first visit settles a code's name. A font that did
    // not load gives every code .notdef and yields no text.
    if (names.count(code)) continue;
    std::string neutral = ".notdef";
    const std::optional<std::string>* entry = loaded.ok() ? &loaded->encoding[code] : nullptr;
    const PDFObject* proc = procs && entry && *entry ? dict_lookup(*procs, **entry) : nullptr;
    if (proc && doc.resolve(*proc).is_stream()) {
      // Keyed by the old name, so two codes that share a procedure share one neutral name. The
      // size after insertion gives the number: the first new procedure is g1, the second g2.
      auto [it, fresh] = renamed.emplace(**entry, std::string());
      if (fresh) {
        char neutral_name[24];  // built in place: g++ 12 misreads appending to_string here
        std::snprintf(neutral_name, sizeof neutral_name, "g%zu", renamed.size());
        it->second = neutral_name;
        dict_set(kept, it->second, *proc);
      }
      neutral = it->second;
    }
    names[code] = neutral;
    if (!loaded.ok()) continue;
    std::string text = font_code_unicode(*loaded, code, 0), utf16;
    for (size_t pos = 0; pos < text.size();) append_utf16be(utf16, next_utf8(text, pos));
    // A map destination holds 1 to 64 bytes.
    if (utf16.empty() || utf16.size() > 64) continue;
    pairs.pairs[MapCode{1, code}] = std::move(utf16);
    used.insert(MapCode{1, code});
  }
  if (procs)
    if (const PDFObject* p = dict_lookup(*procs, ".notdef"); p && doc.resolve(*p).is_stream())
      dict_set(kept, ".notdef", *p);
  Array diffs;
  // Starts at -2, which no code can follow, so the first code always writes its number. Codes 65,
  // 66 and 70 named g2, g1 and g3 give [65 /g2 /g1 70 /g3].
  int64_t next = -2;
  for (const auto& [c, n] : names) {
    if (int64_t(c) != next) diffs.push_back(PDFObject::integer(c));
    diffs.push_back(PDFObject::name(n));
    next = int64_t(c) + 1;
  }
  Dict encoding;
  dict_set(encoding, "Type", PDFObject::name("Encoding"));
  dict_set(encoding, "Differences", PDFObject::array(std::move(diffs)));
  set_object_entry(doc, number, "Encoding", PDFObject::dictionary(std::move(encoding)));
  set_object_entry(doc, number, "CharProcs", PDFObject::dictionary(std::move(kept)));
  if (!used.empty()) {
    std::string text = write_unicode_map(pairs, used, false, true);
    Dict d;
    dict_set(d, "Type", PDFObject::name("CMap"));
    dict_set(d, "CMapName", PDFObject::name(kNeutralMapName));
    dict_set(d, "Length", PDFObject::integer(int64_t(text.size())));
    PDFObject map = add_object(doc, PDFObject::stream(std::move(d), StreamData(Bytes(text.begin(), text.end()))));
    set_object_entry(doc, number, "ToUnicode", map);
  }
  return {};
}

// The simple font's steps: Widths, Encoding, CharProcs.
CodedStatus scrub_simple(PDFDocument& doc, uint32_t number, const FontUsage& usage, bool neutral_type3) {
  const Dict& font = *dict_of(doc, number);
  std::set<uint32_t> codes;
  for (const MapCode& c : usage.codes) codes.insert(c.second & 255);
  const Dict* fd = resolve_dict(doc, dict_get(doc.objects, font, "FontDescriptor"));
  bool embedded =
      fd && (dict_lookup(*fd, "FontFile") || dict_lookup(*fd, "FontFile2") || dict_lookup(*fd, "FontFile3"));
  const PDFObject& widths = dict_get(doc.objects, font, "Widths");
  // A font with neither Widths nor a program is left alone: numbers written here would come only
  // from MissingWidth or 0 and would override the metrics a viewer has for it. The check for codes
  // guards the lookups of the lowest and highest code.
  if ((widths.is_array() || embedded) && !codes.empty()) {
    double first_char = dict_get_number(doc.objects, font, "FirstChar").value_or(0);
    double missing = fd ? dict_get_number(doc.objects, *fd, "MissingWidth").value_or(0) : 0;
    uint32_t lo = *codes.begin(), hi = *codes.rbegin();
    // The new array spans only the retained range. With FirstChar 32 and codes 65 and 67, the
    // widths come from old positions 33 and 35, and the result is FirstChar 65, LastChar 67 and
    // [w65 0 w67]. Code 66 is no longer shown, so its width becomes 0.
    std::vector<double> out(hi - lo + 1, 0);
    for (uint32_t c : codes) {
      double w = missing;
      double index = double(c) - first_char;
      if (widths.is_array() && index >= 0 && index < double(widths.array_items().size())) {
        const PDFObject& v = doc.resolve(widths.array_items()[size_t(index)]);
        // An entry that is no number becomes NAN and is refused below, since a guessed advance
        // would move the text after it.
        w = v.is_number() ? v.number() : NAN;
      }
      if (!std::isfinite(w)) return fail(CodedFailure(FailureCode::Unsupported, kInvalidRetainedAdvance));
      out[c - lo] = w;
    }
    set_object_entry(doc, number, "FirstChar", PDFObject::integer(lo));
    set_object_entry(doc, number, "LastChar", PDFObject::integer(hi));
    set_object_entry(doc, number, "Widths", number_array_object(out));
  }
  // A CFF program's font: a new Encoding naming the glyph of every retained code.
  if (fd && !dict_get(doc.objects, *dict_of(doc, number), "Subtype").is_name("Type3")) {
    const PDFObject& ff3 = dict_get(doc.objects, *fd, "FontFile3");
    if (ff3.is_stream()) {
      auto data = decoded_stream_data(doc, ff3);
      auto program = data.ok() ? FontProgram::read(ByteView(*data)) : Result<FontProgram>(fail("unreadable"));
      auto loaded = load_font(doc, *dict_of(doc, number));
      // Without a readable CFF program and a loaded font, the glyph behind a code cannot be named,
      // so the font is refused instead of keeping its old Encoding.
      if (!program.ok() || !loaded.ok() ||
          (program->format() != FontProgramFormat::Cff && program->format() != FontProgramFormat::OpenTypeCff))
        return fail(CodedFailure(FailureCode::Unsupported, kUnknownRetainedGlyphName));
      Array diffs;
      int64_t next = -2;
      for (uint32_t c : codes) {
        std::optional<uint32_t> glyph;
        const std::optional<std::string>& name = loaded->encoding[c];
        // The encoding's name decides first, and the program's built-in encoding serves codes
        // without a usable name. Writing the resulting glyph name for every retained code means
        // the font no longer depends on that built-in encoding.
        if (name) glyph = program->glyph_by_name(*name);
        if (!glyph) glyph = program->builtin_glyph(uint8_t(c));
        std::optional<std::string> glyph_name = glyph ? program->glyph_name(*glyph) : std::nullopt;
        if (!glyph_name) return fail(CodedFailure(FailureCode::Unsupported, kUnknownRetainedGlyphName));
        if (int64_t(c) != next) diffs.push_back(PDFObject::integer(c));
        diffs.push_back(PDFObject::name(*glyph_name));
        next = int64_t(c) + 1;
      }
      Dict encoding;
      dict_set(encoding, "Type", PDFObject::name("Encoding"));
      dict_set(encoding, "Differences", PDFObject::array(std::move(diffs)));
      set_object_entry(doc, number, "Encoding", PDFObject::dictionary(std::move(encoding)));
      return {};
    }
  }
  if (neutral_type3 && dict_get(doc.objects, *dict_of(doc, number), "Subtype").is_name("Type3"))
    return scrub_neutral_type3(doc, number, usage);
  // Encoding: the Differences of retained codes only, in a dictionary of this font's own.
  const Dict& again = *dict_of(doc, number);
  // An Encoding that is just a name, such as WinAnsiEncoding, has no entries and stays as it is. A
  // dictionary is rebuilt with Type, BaseEncoding and Differences alone, so other keys do not
  // carry over.
  const PDFObject& encoding = dict_get(doc.objects, again, "Encoding");
  std::map<uint32_t, std::string> names;  // the Differences entries of retained codes
  if (const Dict* enc = encoding.entries()) {
    Dict rebuilt;
    if (const PDFObject* t = dict_lookup(*enc, "Type")) dict_set(rebuilt, "Type", *t);
    if (const PDFObject* b = dict_lookup(*enc, "BaseEncoding")) dict_set(rebuilt, "BaseEncoding", doc.resolve(*b));
    const PDFObject& diffs = dict_get(doc.objects, *enc, "Differences");
    if (diffs.is_array()) {
      // A number sets the code and each name after it takes the next one; names before the first
      // number are ignored. With 66 and 70 retained, [65 /A /B 70 /F] becomes [66 /B 70 /F].
      int64_t code = -1;
      for (const PDFObject& item : diffs.array_items()) {
        const PDFObject& v = doc.resolve(item);
        if (v.is_number()) {
          code = int64_t(v.number());
        } else if (v.is_name() && code >= 0) {
          if (code < 256 && codes.count(uint32_t(code)) && v.name_bytes() != ".notdef")
            names[uint32_t(code)] = v.name_bytes();
          // Advances for dropped names too, or the names after them would land on the wrong codes.
          ++code;
        }
      }
      Array out;
      int64_t next = -2;
      for (const auto& [c, n] : names) {
        if (int64_t(c) != next) out.push_back(PDFObject::integer(c));
        out.push_back(PDFObject::name(n));
        next = int64_t(c) + 1;
      }
      dict_set(rebuilt, "Differences", PDFObject::array(std::move(out)));
    }
    set_object_entry(doc, number, "Encoding", PDFObject::dictionary(std::move(rebuilt)));
  }
  // Type 3: only the glyph procedures of retained codes.
  if (dict_get(doc.objects, *dict_of(doc, number), "Subtype").is_name("Type3")) {
    // Reached only outside planned mode, where the procedures keep their names. The retained codes
    // still have their Differences entries, so loading the font after the Encoding change finds
    // the same procedures.
    auto loaded = load_font(doc, *dict_of(doc, number));
    const Dict* procs = resolve_dict(doc, dict_get(doc.objects, *dict_of(doc, number), "CharProcs"));
    if (loaded.ok() && procs) {
      Dict kept;
      for (uint32_t c : codes) {
        const std::optional<std::string>& n = loaded->encoding[c];
        if (!n) continue;
        if (const PDFObject* p = dict_lookup(*procs, *n)) dict_set(kept, *n, *p);
      }
      if (const PDFObject* p = dict_lookup(*procs, ".notdef")) dict_set(kept, ".notdef", *p);
      set_object_entry(doc, number, "CharProcs", PDFObject::dictionary(std::move(kept)));
    }
  }
  return {};
}

// A Type 0 font's descendant: W, W2 and (unless planned) its CIDToGIDMap.
CodedStatus scrub_descendant(PDFDocument& doc, uint32_t descendant, const FontUsage& usage, const PdfFont& loaded,
                             bool planned) {
  // Lists each retained CID with its own width, taken from the font as loaded before the edits. If
  // CID 5 is 600 wide and CID 9 uses a default of 1000, W becomes [5 [600] 9 [1000]].
  Array w;
  for (uint32_t cid : usage.cids) {
    auto it = loaded.cid_widths.find(cid);
    double width = it != loaded.cid_widths.end() ? it->second : loaded.default_width;
    if (!std::isfinite(width)) return fail(CodedFailure(FailureCode::Unsupported, kInvalidRetainedAdvance));
    w.push_back(PDFObject::integer(cid));
    w.push_back(number_array_object({width}));
  }
  set_object_entry(doc, descendant, "W", PDFObject::array(std::move(w)));
  // The default can be 0 because W now names every retained CID, including those that used the old
  // default.
  set_object_entry(doc, descendant, "DW", PDFObject::integer(0));
  if (dict_lookup(*dict_of(doc, descendant), "W2")) {
    Array w2;
    for (uint32_t cid : usage.cids) {
      auto it = loaded.cid_vertical_metrics.find(cid);
      // A CID without vertical metrics of its own is left out, and DW2, which is not changed here,
      // goes on covering it.
      if (it == loaded.cid_vertical_metrics.end()) continue;
      w2.push_back(PDFObject::integer(cid));
      w2.push_back(number_array_object({it->second.w1y, it->second.vx, it->second.vy}));
      w2.push_back(PDFObject::integer(cid));
    }
    // The single-CID form: c [w1y vx vy] lists one CID each.
    Array compact;
    // Entries stand in groups of three, the last being a repeat of the CID, and only the first two
    // are copied: 7 [m] 7 becomes 7 [m].
    for (size_t i = 0; i + 2 < w2.size(); i += 3) {
      compact.push_back(w2[i]);
      compact.push_back(w2[i + 1]);
    }
    set_object_entry(doc, descendant, "W2", PDFObject::array(std::move(compact)));
  }
  const PDFObject& map = dict_get(doc.objects, *dict_of(doc, descendant), "CIDToGIDMap");
  // A map given by name, such as Identity, holds no table to cut. In planned mode the map is left
  // for the program rebuild or rebuild_planned_maps.
  if (!planned && map.is_stream()) {
    std::vector<uint16_t> glyphs;
    auto decoded = decoded_stream_data(doc, map);
    if (decoded.ok())
      for (size_t i = 0; i + 1 < decoded->size(); i += 2)
        glyphs.push_back(uint16_t(((*decoded)[i] << 8) | (*decoded)[i + 1]));
    // Written as a new object, so another font that points to the old map is not affected.
    PDFObject stream = add_object(doc, PDFObject::stream(Dict{}, StreamData(write_cid_to_gid_map(glyphs, usage.cids))));
    set_object_entry(doc, descendant, "CIDToGIDMap", stream);
  }
  scrub_descriptor(doc, *dict_of(doc, descendant));
  return {};
}

PDFObject unicode_map_stream(PDFDocument& doc, const std::string& text) {
  Dict d;
  dict_set(d, "Type", PDFObject::name("CMap"));
  dict_set(d, "CMapName", PDFObject::name(kNeutralMapName));
  return add_object(doc, PDFObject::stream(std::move(d), StreamData(Bytes(text.begin(), text.end()))));
}

// Gives the codes in the form the map's pairs use. Composite codes keep their length; for a simple
// font only the low byte counts, and adapt_simple_codes fits those bytes to the given map.
std::set<MapCode> used_codes(const UnicodeMap& map, const FontUsage& usage) {
  if (usage.composite) return usage.codes;
  std::set<uint32_t> simple;
  for (const MapCode& c : usage.codes) simple.insert(c.second & 255);
  return adapt_simple_codes(map, simple);
}

}  // namespace

CodedResult<std::string> appearance_text(const PDFDocument& doc, const Dict& annotation) {
  UsageWalk walk(doc);
  return walk.text_of(annotation);
}

CodedResult<std::map<uint32_t, FontUsage>> glyphs_still_shown(const PDFDocument& doc) {
  UsageWalk walk(doc);
  return walk.run();
}

CodedResult<std::vector<ScrubbedFont>> scrub_redacted_fonts(PDFDocument& doc, bool planned, const RemovedText& removed,
                                                            NeutralNames& names,
                                                            std::set<uint32_t>& rebuilt_cid_fonts) {
  // Taken once, before any edit, and used for every step below, including the program rebuilds.
  auto usage = glyphs_still_shown(doc);
  if (!usage.ok()) return fail(usage.error());
  std::vector<ScrubbedFont> out;
  // Object numbers are gathered before the edits because the steps below add objects, which must
  // not happen while the object table is being iterated.
  std::vector<uint32_t> numbers;
  for (const auto& entry : doc.objects) {
    const Dict* d = entry.second.object.entries();
    if (!d || !dict_get(doc.objects, *d, "Type").is_name("Font")) continue;
    const PDFObject& subtype = dict_get(doc.objects, *d, "Subtype");
    for (const char* s : {"Type0", "Type1", "MMType1", "TrueType", "Type3"})
      if (subtype.is_name(s)) numbers.push_back(entry.first);
  }
  // Carried across all fonts, so the map reader sees the total decoded so far and not just one
  // stream's size.
  uint64_t decoded_total = 0;
  for (uint32_t n : numbers) {
    auto it = usage->find(n);
    if (it == usage->end()) continue;  // drawn by nothing still shown
    const FontUsage& u = it->second;
    const Dict& font = *dict_of(doc, n);
    ScrubbedFont record;
    record.object = n;
    record.base_font = dict_get_name(doc.objects, font, "BaseFont").value_or("");
    bool composite = dict_get(doc.objects, font, "Subtype").is_name("Type0");
    if (composite) {
      const PDFObject& descendants = dict_get(doc.objects, font, "DescendantFonts");
      auto loaded = load_font(doc, font);
      // A descendant that names no dictionary has nothing to scrub.
      if (descendants.is_array() && !descendants.array_items().empty() && descendants.array_items()[0].is_ref() &&
          dict_of(doc, descendants.array_items()[0].ref().num) && loaded.ok()) {
        uint32_t descendant = descendants.array_items()[0].ref().num;
        record.kind = program_kind(doc, *dict_of(doc, descendant));
        TARVIK_TRY(scrub_descendant(doc, descendant, u, *loaded, planned));
      }
    } else {
      record.kind = program_kind(doc, font);
      TARVIK_TRY(scrub_simple(doc, n, u, planned));
      scrub_descriptor(doc, *dict_of(doc, n));
    }
    // Outside planned mode each font gets a text map of its own, even if it shared one before. In
    // planned mode shared maps stay shared until rebuild_planned_maps can take the union of their
    // users.
    if (!planned) {
      const PDFObject& to_unicode = dict_get(doc.objects, *dict_of(doc, n), "ToUnicode");
      if (to_unicode.is_stream()) {
        auto map = read_unicode_map_stream(doc, to_unicode, decoded_total);
        if (!map.ok()) return fail(map.error());
        std::string text = write_unicode_map(*map, used_codes(*map, u), composite, false);
        set_object_entry(doc, n, "ToUnicode", unicode_map_stream(doc, text));
      }
    }
    out.push_back(std::move(record));
  }
  // The rebuild receives the set of descendants by reference; rebuild_planned_maps must later be
  // given the same set to know which maps are already written.
  TARVIK_TRY(rebuild_font_programs(doc, *usage, removed, names, rebuilt_cid_fonts));
  TARVIK_TRY(rebuild_cff_programs(doc, *usage, removed, names));
  return out;
}

CodedStatus rebuild_planned_maps(PDFDocument& doc, const RemovedText& record, std::vector<std::string>& notices,
                                 const std::set<uint32_t>& rebuilt_cid_fonts) {
  // Usage is taken afresh, since the scrub has changed the encodings, procedures and maps in the
  // meantime.
  auto usage = glyphs_still_shown(doc);
  if (!usage.ok()) return fail(usage.error());
  // Shared maps: the union of what their fonts still use.
  struct Shared {
    std::vector<uint32_t> fonts;
    std::set<MapCode> used;
    bool composite = false;
  };
  std::map<uint32_t, Shared> maps;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> cid_maps;  // descendant -> (map, font)
  uint64_t decoded_total = 0;
  std::map<uint32_t, UnicodeMap> parsed;
  for (const auto& [n, u] : *usage) {
    const Dict* font = dict_of(doc, n);
    if (!font) continue;
    if (auto ref = ref_number(*font, "ToUnicode")) {
      const PDFObject* stream = doc.get(*ref);
      if (!stream || !stream->is_stream()) continue;
      // A map shared by several fonts is read once, which also counts its bytes only once toward
      // the decoded total.
      if (!parsed.count(*ref)) {
        auto map = read_unicode_map_stream(doc, *stream, decoded_total);
        if (!map.ok()) return fail(map.error());
        parsed[*ref] = std::move(map).value();
      }
      Shared& s = maps[*ref];
      s.fonts.push_back(n);
      s.composite = u.composite;
      // Two fonts may share a map while one shows code 65 and the other 66. Writing it for either
      // alone would lose the other's text, so their codes are joined before anything is written.
      std::set<MapCode> used = used_codes(parsed[*ref], u);
      s.used.insert(used.begin(), used.end());
    }
  }
  bool dropped = false;
  for (auto& [ref, s] : maps) {
    const UnicodeMap& map = parsed[ref];
    // The pairs to be kept are checked against the removed text before the map is written, and a
    // failure ends the whole step.
    TARVIK_TRY(check_retained_pairs(map, s.used, record));
    size_t kept = 0;
    // Counts used codes that really have a pair. With three pairs and used codes 65, 66 and 90, of
    // which 90 has none, two are kept; two is less than three, so a pair was dropped.
    for (const MapCode& c : s.used) kept += map.pairs.count(c);
    if (kept < map.pairs.size()) dropped = true;
    std::string text = write_unicode_map(map, s.used, s.composite, true);
    Dict d;
    dict_set(d, "Type", PDFObject::name("CMap"));
    dict_set(d, "CMapName", PDFObject::name(kNeutralMapName));
    // Replaced in place under the same number, so every font that refers to the map gets the new
    // one without being edited.
    if (PDFObject* target = get_object_mut(doc, ref))
      *target = PDFObject::stream(std::move(d), StreamData(Bytes(text.begin(), text.end())));
  }
  // CID-to-glyph maps of CIDFontType2 fonts with an embedded TrueType program.
  for (const auto& [n, u] : *usage) {
    const Dict* font = dict_of(doc, n);
    if (!font || !u.composite) continue;
    const PDFObject& descendants = dict_get(doc.objects, *font, "DescendantFonts");
    if (!descendants.is_array() || descendants.array_items().empty() || !descendants.array_items()[0].is_ref())
      continue;
    uint32_t descendant = descendants.array_items()[0].ref().num;
    const Dict* cid_font = dict_of(doc, descendant);
    if (!cid_font || !dict_get(doc.objects, *cid_font, "Subtype").is_name("CIDFontType2")) continue;
    if (rebuilt_cid_fonts.count(descendant)) continue;  // the program rebuild wrote its map
    const PDFObject& map = dict_get(doc.objects, *cid_font, "CIDToGIDMap");
    if (!map.is_stream()) continue;
    auto loaded = load_font(doc, *font);
    uint32_t glyphs = 0;
    if (loaded.ok() && loaded->program) {
      auto tables = read_table_directory(ByteView(*loaded->program));
      auto maxp = tables.find("maxp");
      // The glyph count sits in bytes 4 and 5 of the maxp table, high byte first: 01 00 means 256
      // glyphs. It stays 0 when the program or the table is not available.
      if (maxp != tables.end() && maxp->second.size() >= 6) glyphs = (uint32_t(maxp->second[4]) << 8) | maxp->second[5];
    }
    auto glyph_map = read_cid_to_gid_map(doc, map, glyphs);
    if (!glyph_map.ok()) return fail(glyph_map.error());
    Bytes bytes = write_cid_to_gid_map(*glyph_map, u.cids);
    // The old map takes two bytes per CID, so 300 entries are 600 bytes; a shorter result means
    // that entries were cut off.
    if (bytes.size() < glyph_map->size() * 2) dropped = true;
    PDFObject stream = add_object(doc, PDFObject::stream(Dict{}, StreamData(std::move(bytes))));
    set_object_entry(doc, descendant, "CIDToGIDMap", stream);
  }
  // Each notice is added at most once, however many maps were involved. The second covers both
  // text maps and CID-to-glyph maps.
  if (!maps.empty()) notices.push_back(kMapsRebuiltNotice);
  if (dropped) notices.push_back(kUnusedMappingNotice);
  return {};
}

}  // namespace tarvik::redaction
