/*
 * Turns a PDF into a copy prepared for PDF/UA-1 and reports what was changed. The entry point
 * audits the input bytes, refuses the states it cannot handle, then edits one opened document in
 * place. Pages and a structure root stored directly inside other objects first become objects of
 * their own, because the later steps address them by object number. An untagged document then gets
 * a new structure tree built from its page content, while a tagged one has only the gaps found by
 * the audit filled. Page and annotation entries and the metadata packet follow, and the written
 * result is audited again. An Outcome travels through the steps and gathers messages and counters
 * for the report.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "lib/utf8.h"
#include "page/page.h"
#include "pdfua/pdfua.h"
#include "pdfua/pdfua_internal.h"
#include "structured_text/structured_text.h"
#include "writer/writer.h"

namespace tarvik {
namespace {

using namespace pdfua;

// Limit per page: fix_pages leaves entries of an Annots array beyond this one untouched.
constexpr size_t kMaxAnnotations = 5000;
// A higher MCID makes build_parent_tree give up, since a page's array must be as long as its
// highest MCID plus one.
constexpr int64_t kMaxLinkedMcid = 1000000;
// Entries of all the page arrays a built ParentTree may hold (MCIDs far apart make long ones).
constexpr uint64_t kMaxParentTreeEntries = 4000000;

constexpr const char* kSigned =
    "Digitally signed PDFs cannot be modified for PDF/UA without invalidating their cryptographic signatures.";
constexpr const char* kXfa = "Dynamic XFA forms are prohibited by the PDF/UA-1 (ISO 14289-1) standard.";
constexpr const char* kNeedsOcr =
    "This PDF has no selectable text or structure tags (it appears to be a scanned image). Run Recognise Text (OCR) "
    "first, then prepare PDF/UA.";
constexpr const char* kUntagged =
    "This PDF is not tagged. Enable automatic paragraph and heading tagging to build a logical structure tree.";

Failure<PdfUaError> refuse(const char* code, const char* message) { return fail(PdfUaError{code, message}); }

// Zero takes the plural too, so a run that tagged nothing reads "0 tagged blocks".
std::string plural(uint64_t n) { return n == 1 ? "" : "s"; }
std::string num(uint64_t n) { return std::to_string(n); }

// The option's text (trimmed), the fallback when it is not a text or is empty.
std::string text_option(const JsonValue& options, std::string_view key, std::string_view fallback) {
  std::string value;
  // A value of another JSON type is treated like a missing one.
  if (auto s = options.get(key).get_string()) value = trimmed(*s);
  // The fallback is trimmed as well, so a blank fallback still gives an empty result. Callers that
  // need a value test for that again.
  if (value.empty()) value = trimmed(fallback);
  return value;
}

// Options read here are on by default: only a JSON false switches one off, so a missing key or the
// string "false" counts as true.
bool flag_option(const JsonValue& options, std::string_view key) {
  const JsonValue& v = options.get(key);
  return !(v.is_bool() && !v.as_bool());
}

PDFObject name(std::string_view n) { return PDFObject::name(std::string(n)); }
PDFObject text(std::string_view t) { return new_text_string(t, false); }

// The dictionary an entry holds (directly or through a reference), ready to change;
// null when it holds none.
Dict* held_dict(PDFDocument& doc, Dict& owner, std::string_view key) {
  PDFObject* stored = dict_lookup_mut(owner, key);
  if (!stored) return nullptr;
  if (stored->is_dict()) return &stored->dict_entries();
  if (stored->is_ref()) {
    uint32_t number = stored->ref().num;
    // The target is looked at read-only first, so an object that turns out not to be a dictionary
    // is never requested for changing.
    const PDFObject* target = doc.get(number);
    if (!target || !target->is_dict()) return nullptr;
    return &get_object_mut(doc, number)->dict_entries();
  }
  return nullptr;
}

// Gets or creates the dictionary under key. A value of any other type, or a reference that does
// not lead to a dictionary, is replaced by an empty dictionary.
Dict& dict_entry(PDFDocument& doc, Dict& owner, std::string_view key) {
  if (Dict* d = held_dict(doc, owner, key)) return *d;
  dict_set(owner, std::string(key), PDFObject::dictionary());
  // Looked up again so the caller receives the dictionary stored in owner, not a temporary.
  return dict_lookup_mut(owner, key)->dict_entries();
}

Dict& catalog_mut(PDFDocument& doc) {
  auto root = root_object_number(doc.trailer);
  if (root) {
    PDFObject* catalog = get_object_mut(doc, *root);
    if (catalog && catalog->is_dict()) return catalog->dict_entries();
  }
  // Reached when Root is not a reference to a dictionary; the trailer must then hold the catalog
  // dictionary itself.
  return dict_lookup_mut(doc.trailer, "Root")->dict_entries();
}

// What the page's text says of its sizes.
struct PageLines {
  // While false, tag_page leaves the page untouched, which is also what happens to a page whose
  // text could not be read.
  bool any = false;
  // The default stands in when no visible character has a usable size.
  double median = 11;
  size_t kept = 0;
  double single_largest = 0;  // of the one kept line
};

// Collects one size per visible character rather than per line, so long body text outweighs a
// short heading.
PageLines page_lines(const StructuredText& text) {
  PageLines out;
  std::vector<double> sizes;
  for (const TextLine& line : text.lines) {
    bool blank = true;
    double largest = 0;
    for (size_t i = 0; i < line.chars.size(); ++i) {
      if (trim_engine_white_space(line.chars[i]).empty()) continue;
      blank = false;
      // sizes may be shorter than chars; a character without a size still makes its line count as
      // kept but adds nothing to the median.
      double s = i < line.sizes.size() ? line.sizes[i] : 0;
      if (std::isfinite(s) && s > 0) {
        sizes.push_back(s);
        largest = std::max(largest, s);
      }
    }
    if (blank) continue;
    ++out.kept;
    // Overwritten by each kept line, so the value only means something when kept is 1, which
    // tag_page checks before using it.
    out.single_largest = largest;
  }
  out.any = out.kept > 0;
  std::sort(sizes.begin(), sizes.end());
  // Takes the upper middle for even counts. With 40 characters at 10 and 8 at 24, index 24 of the
  // sorted list is 10, so the heading does not shift the body size.
  if (!sizes.empty()) out.median = sizes[sizes.size() / 2];
  return out;
}

// Lists the page's image XObjects with a leading slash, because tag_page compares them with the
// raw text of the operand of Do. Form XObjects fail the Subtype test and are never tagged as
// figures.
std::vector<std::string> image_names(const PDFDocument& doc, const Dict& page) {
  std::vector<std::string> out;
  std::optional<Dict> resources = page_resources(doc.objects, page);
  if (!resources) return out;
  const PDFObject& xobjects = dict_get(doc.objects, *resources, "XObject");
  if (!xobjects.is_dict()) return out;
  for (const DictEntry& e : xobjects.dict_entries()) {
    const PDFObject& v = doc.resolve(e.value);
    const Dict* d = v.is_stream() ? &v.stream_value().dict : v.is_dict() ? &v.dict_entries() : nullptr;
    if (d && dict_get(doc.objects, *d, "Subtype").is_name("Image")) out.push_back("/" + e.key);
  }
  return out;
}

// One instance lives for the whole of auto_tag, so figure labels keep counting and the H1 is not
// handed out again from page to page.
struct AutoTagState {
  std::string figure_prefix;
  uint64_t figures = 0;  // running number across pages
  uint64_t blocks = 0;
  // Set by the first large text block on page index 0. Later large blocks on that page, and those
  // on other pages, become H2.
  bool first_heading_used = false;
};

// A half-open byte range of the page content to be wrapped. The type serves both as the
// marked-content tag and as the element's S entry.
struct Span {
  size_t start, end;
  std::string type;
};

// Tags one page: its elements (in MCID order), with the page's content rewritten.
std::vector<PDFObject> tag_page(PDFDocument& doc, uint32_t page_number, size_t page_index, const PageLines& lines,
                                const PDFObject& sect, AutoTagState& state) {
  std::vector<PDFObject> elements;
  // An empty result tells auto_tag that the page was not changed, so it gets no Sect in the tree
  // and no StructParents key.
  if (!lines.any) return elements;
  const Dict& page = doc.get(page_number)->dict_entries();
  std::optional<std::string> content = readable_page_content(doc, page);
  // Numbering below starts at MCID 0, which could collide with ids already in the content, so such
  // a page is left as it is.
  if (!content || contains_word(*content, "/MCID")) return elements;
  std::vector<std::string> images = image_names(doc, page);
  const double median = lines.median;
  PDFObject page_ref = PDFObject::reference(page_number);

  // Adds one element whose K is a bare MCID, with Pg naming the page that id belongs to. Calls
  // must come in MCID order, since auto_tag uses the returned list directly as the page's
  // ParentTree array.
  auto add_element = [&](std::string_view type, int64_t mcid, std::optional<std::string> alt) {
    Dict e;
    dict_set(e, "Type", name("StructElem"));
    dict_set(e, "S", name(type));
    dict_set(e, "P", sect);
    dict_set(e, "Pg", page_ref);
    dict_set(e, "K", PDFObject::integer(mcid));
    if (alt) dict_set(e, "Alt", text(*alt));
    elements.push_back(add_object(doc, PDFObject::dictionary(std::move(e))));
  };

  std::vector<Span> spans;
  // If tokenizing fails, spans stays empty and the page falls through to being tagged as a single
  // element.
  auto tokens = tokenize_pdfua_content(*content);
  if (tokens) {
    const std::string& s = *content;
    auto token_text = [&](const PdfUaToken& t) { return std::string_view(s).substr(t.start, t.end - t.start); };
    auto number_of = [&](const PdfUaToken& t) {
      std::string_view v = token_text(t);
      // Copied into a string because strtod needs a terminated buffer and the view ends in the
      // middle of the content.
      return std::strtod(std::string(v).c_str(), nullptr);
    };
    int64_t mc_depth = 0, q_depth = 0;
    // Text shown before any Tf counts as body size. The font size is kept from one text block to
    // the next, because Tf sets graphics state that outlives ET.
    double font_size = median, scale = 1;
    // Indexes of the tokens seen since the last operator. PDF operators follow their operands, so
    // this list is what the next operator acts on.
    std::vector<size_t> operands;
    bool in_text = false, crossed = false, changed = false, showed = false;
    size_t text_start = 0;
    int64_t text_q = 0;
    double largest = 0;
    for (size_t idx = 0; idx < tokens->size(); ++idx) {
      const PdfUaToken& t = (*tokens)[idx];
      if (t.kind == PdfUaToken::Kind::InlineImage) {
        operands.clear();
        continue;
      }
      if (t.kind != PdfUaToken::Kind::Word) {
        operands.push_back(idx);
        continue;
      }
      std::string_view op = token_text(t);
      if (op == "BT") {
        // Only text outside existing marked content starts a candidate. For a block inside it
        // in_text stays false, so its show operators and ET are ignored.
        if (!in_text && mc_depth == 0) {
          in_text = true;
          text_start = t.start;
          text_q = q_depth;
          crossed = changed = showed = false;
          largest = 0;
        }
      } else if (op == "BDC" || op == "BMC") {
        // Marked content that starts or ends between BT and ET could overlap a wrapper around the
        // block, so the block is dropped as a candidate.
        if (in_text) crossed = true;
        ++mc_depth;
      } else if (op == "EMC") {
        if (in_text) crossed = true;
        // Clamped so that a stray EMC does not leave the depth at -1, which would fail the test
        // for zero at every later block.
        mc_depth = std::max<int64_t>(0, mc_depth - 1);
      } else if (op == "q") {
        // Any q or Q inside the text block rules it out, even a balanced pair.
        if (in_text) changed = true;
        ++q_depth;
      } else if (op == "Q") {
        if (in_text) changed = true;
        q_depth = std::max<int64_t>(0, q_depth - 1);
      } else if (op == "Tf") {
        // The size is the last operand of Tf, after the font name.
        if (!operands.empty() && (*tokens)[operands.back()].kind == PdfUaToken::Kind::Number) {
          // A negative size only mirrors the glyphs, so its magnitude counts; zero falls back to
          // the body size.
          double v = std::fabs(number_of((*tokens)[operands.back()]));
          font_size = v == 0 ? median : v;
        }
      } else if (op == "Tm") {
        if (operands.size() >= 4 && std::all_of(operands.begin(), operands.begin() + 4, [&](size_t k) {
              return (*tokens)[k].kind == PdfUaToken::Kind::Number;
            })) {
          // The third and fourth matrix numbers give the vertical scale whatever the rotation: "0
          // 12 -12 0 72 700 Tm" gives hypot(-12, 0) = 12. A zero length keeps the previous scale.
          double len = std::hypot(number_of((*tokens)[operands[2]]), number_of((*tokens)[operands[3]]));
          if (len > 0) scale = len;
        }
      } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
        if (in_text) {
          showed = true;
          // Both factors are needed, since many files set the font to 1 and scale by matrix: "/F1
          // 1 Tf" with "18 0 0 18 72 700 Tm" measures 18. The largest text shown decides the type
          // of the whole block.
          largest = std::max(largest, font_size * scale);
        }
      } else if (op == "ET") {
        if (in_text) {
          in_text = false;
          // Only a block that showed text and kept its marked-content and graphics-state nesting
          // intact is wrapped. Other blocks stay untagged in the content.
          if (mc_depth == 0 && !crossed && !changed && q_depth == text_q && showed) {
            std::string type = "P";
            // The fixed floors keep small body text from turning slightly larger text into
            // headings. With a median of 11 the limits are 15.5 and 13; with 14 the ratios win and
            // they become 18.9 and 16.52.
            if (largest >= std::max(15.5, 1.35 * median)) {
              type = page_index == 0 && !state.first_heading_used ? "H1" : "H2";
              if (page_index == 0) state.first_heading_used = true;
            } else if (largest >= std::max(13.0, 1.18 * median)) {
              type = "H2";
            }
            spans.push_back({text_start, t.end, type});
          }
        }
      } else if (op == "Do") {
        // Inside a text block the image is skipped, which also keeps the spans from overlapping.
        if (!in_text && mc_depth == 0 && operands.size() == 1) {
          const PdfUaToken& operand = (*tokens)[operands[0]];
          if (operand.kind == PdfUaToken::Kind::Name &&
              std::find(images.begin(), images.end(), token_text(operand)) != images.end())
            spans.push_back({operand.start, t.end, "Figure"});
        }
      }
      // Runs after every operator, known or not, so operands never leak into the next one.
      operands.clear();
    }
  }

  std::string rewritten;
  if (!spans.empty()) {
    const std::string& s = *content;
    // Start of the content not yet copied. Spans were pushed in token order and do not overlap, so
    // one forward pass copies everything between them unchanged.
    size_t at = 0;
    for (size_t n = 0; n < spans.size(); ++n) {
      const Span& span = spans[n];
      rewritten.append(s, at, span.start - at);
      // The span's index is its MCID, and ids restart at 0 on each page. "BT (Hi) Tj ET" as the
      // first span becomes "/P <</MCID 0>> BDC", the same text block, then "EMC".
      rewritten += "/" + span.type + " <</MCID " + num(n) + ">> BDC\n";
      rewritten.append(s, span.start, span.end - span.start);
      // The newline keeps EMC from running into the ET or Do that ends the span.
      rewritten += "\nEMC";
      at = span.end;
      std::optional<std::string> alt;
      // The counter is raised first and lives in state, so labels start at 1 and continue on the
      // next page, as in "Figure 1", "Figure 2".
      if (span.type == "Figure") alt = state.figure_prefix + " " + num(++state.figures);
      add_element(span.type, static_cast<int64_t>(n), alt);
    }
    rewritten.append(s, at, std::string::npos);
  } else {
    // The whole page as one element; its marked content stays a P.
    bool heading = lines.kept == 1 && lines.single_largest >= 1.3 * median;
    // The median comes from the same single line, so a line of one uniform size is a P. Twenty
    // characters at 10 with five at 14 give a median of 10, and 14 reaches the limit of 13, so
    // that line is an H1.
    add_element(heading ? "H1" : "P", 0, std::nullopt);
    rewritten = "/P <</MCID 0>> BDC\n" + *content + "\nEMC\n";
  }
  // The new content goes into a fresh stream and the page is pointed at it. The old streams are
  // not edited, so another page that shares them keeps its content.
  PDFObject stream = add_object(doc, PDFObject::stream(Dict{}, StreamData(Bytes(rewritten.begin(), rewritten.end()))));
  set_object_entry(doc, page_number, "Contents", stream);
  return elements;
}

// Pages stored inside their parent's Kids become objects of their own, so structure
// elements and the ParentTree can refer to them.
void store_direct_pages(PDFDocument& doc) {
  const Dict* catalog = catalog_dict(doc);
  const PDFObject* pages = catalog ? dict_lookup(*catalog, "Pages") : nullptr;
  // The walk works with object numbers, so it needs a Pages entry that is a reference.
  if (!pages || !pages->is_ref()) return;
  std::vector<uint32_t> stack{pages->ref().num};
  // Guards against a Kids loop, while the budget bounds the walk in very large trees.
  std::set<uint32_t> seen;
  uint64_t budget = kPageTreeMaxNodes;
  while (!stack.empty() && budget-- > 0) {
    uint32_t number = stack.back();
    stack.pop_back();
    if (!seen.insert(number).second) continue;
    const PDFObject* node = doc.get(number);
    if (!node || !node->is_dict()) continue;
    const PDFObject& kids = dict_get(doc.objects, node->dict_entries(), "Kids");
    if (!kids.is_array()) continue;
    // Works on a copy, because add_object changes the document while the list is being walked.
    Array items = kids.array_items();
    bool changed = false;
    for (PDFObject& item : items) {
      if (item.is_dict()) {
        // Parent is rewritten to the node whose Kids actually holds the page.
        dict_set(item.dict_entries(), "Parent", PDFObject::reference(number));
        item = add_object(doc, std::move(item));
        changed = true;
      }
      // Kids stored just above are references by now, so an intermediate node that was held
      // directly is visited too and its own Kids are handled.
      if (item.is_ref()) stack.push_back(item.ref().num);
    }
    if (changed) set_object_entry(doc, number, "Kids", PDFObject::array(std::move(items)));
  }
}

// A structure tree held in the catalog itself becomes an object, so the ParentTree can be
// linked to it (before the walk that remembers its elements).
void store_direct_root(PDFDocument& doc) {
  Dict& catalog = catalog_mut(doc);
  PDFObject* stored = dict_lookup_mut(catalog, "StructTreeRoot");
  if (!stored || !stored->is_dict()) return;
  // Moved rather than copied, so elements nested directly in the root exist only once. The emptied
  // entry is then overwritten with the reference.
  PDFObject moved = std::move(*stored);
  PDFObject ref = add_object(doc, std::move(moved));
  dict_set(catalog_mut(doc), "StructTreeRoot", ref);
}

// What the run did. The counters become the stats of the report, while the texts are shown to the
// user as fixes and notices.
struct Outcome {
  JsonValue fixes = JsonValue::array();
  JsonValue notices = JsonValue::array();
  uint64_t auto_blocks = 0, auto_figures = 0, figures_alt = 0, headers = 0, roles = 0, annotations = 0, tabs = 0;
  void fix(std::string text) { fixes.push_back(JsonValue(std::move(text))); }
  void notice(std::string text) { notices.push_back(JsonValue(std::move(text))); }
};

// Builds the tree from the top down: root, Document, one Sect per page, then the page's elements.
// Each child stores a reference to its parent in P, so parents are added with an empty K that is
// filled once their children are known. lines must run parallel to pages.
void auto_tag(PDFDocument& doc, const std::vector<uint32_t>& pages, const std::vector<PageLines>& lines,
              std::string_view prefix, Outcome& outcome) {
  Dict& catalog = catalog_mut(doc);
  PDFObject root = add_object(doc, PDFObject::dictionary(Dict{{"Type", name("StructTreeRoot")}}));
  dict_set(catalog, "StructTreeRoot", root);
  Dict document;
  dict_set(document, "Type", name("StructElem"));
  dict_set(document, "S", name("Document"));
  dict_set(document, "P", root);
  dict_set(document, "K", PDFObject::array());
  PDFObject document_ref = add_object(doc, PDFObject::dictionary(std::move(document)));
  set_object_entry(doc, root.ref().num, "K", PDFObject::array(Array{document_ref}));

  AutoTagState state;
  state.figure_prefix = std::string(prefix);
  Array document_kids;
  Array nums;
  for (size_t i = 0; i < pages.size(); ++i) {
    const PDFObject* page = doc.get(pages[i]);
    if (!page || !page->is_dict()) continue;
    Dict sect;
    dict_set(sect, "Type", name("StructElem"));
    dict_set(sect, "S", name("Sect"));
    dict_set(sect, "P", document_ref);
    dict_set(sect, "Pg", PDFObject::reference(pages[i]));
    dict_set(sect, "K", PDFObject::array());
    PDFObject sect_ref = add_object(doc, PDFObject::dictionary(std::move(sect)));
    std::vector<PDFObject> elements = tag_page(doc, pages[i], i, lines[i], sect_ref, state);
    // The Sect had to exist before its elements could point to it. With no elements it is simply
    // never attached to the Document.
    if (elements.empty()) continue;
    Array kids(elements.begin(), elements.end());
    set_object_entry(doc, sect_ref.ref().num, "K", PDFObject::array(kids));
    document_kids.push_back(sect_ref);
    // The page index serves as the ParentTree key, on the page and in Nums alike. Keys therefore
    // ascend, as a number tree requires, with gaps where pages were skipped: tagging pages 0 and 2
    // of 3 gives keys 0 and 2.
    set_object_entry(doc, pages[i], "StructParents", PDFObject::integer(static_cast<int64_t>(i)));
    nums.push_back(PDFObject::integer(static_cast<int64_t>(i)));
    // Elements were added in MCID order, so position n of this array is the element for MCID n,
    // which is how a reader looks it up.
    nums.push_back(add_object(doc, PDFObject::array(std::move(kids))));
    for (const PDFObject& e : elements)
      if (dict_get(doc.objects, doc.get(e.ref().num)->dict_entries(), "S").is_name("Figure")) ++outcome.auto_figures;
    outcome.auto_blocks += elements.size();
  }
  set_object_entry(doc, document_ref.ref().num, "K", PDFObject::array(std::move(document_kids)));
  PDFObject parent_tree = add_object(doc, PDFObject::dictionary(Dict{{"Nums", PDFObject::array(std::move(nums))}}));
  set_object_entry(doc, root.ref().num, "ParentTree", parent_tree);
  // The page count is above every key used, whether or not pages were skipped.
  set_object_entry(doc, root.ref().num, "ParentTreeNextKey", PDFObject::integer(static_cast<int64_t>(pages.size())));
  std::string fix = "Built logical structure tree (/StructTreeRoot & /ParentTree) with " + num(outcome.auto_blocks) +
                    " tagged block" + plural(outcome.auto_blocks);
  if (outcome.auto_figures > 0) fix += " and " + num(outcome.auto_figures) + " figure" + plural(outcome.auto_figures);
  outcome.fix(fix);
  outcome.notice(
      "Headings, paragraphs, and figures were tagged automatically from page layout. Review reading order and figure "
      "descriptions for complex multi-column pages.");
}

// A ParentTree built from what the elements claim: each page's MCIDs listed with their
// element, each annotation's key with its element. False when a claim cannot be placed
// (no page, an element that is not an object, two elements for one MCID, keys shared).
bool build_parent_tree(PDFDocument& doc, const StructureAudit& audit, const std::vector<uint32_t>& pages,
                       uint32_t root_number) {
  std::map<uint32_t, size_t> page_index;
  for (size_t i = 0; i < pages.size(); ++i) page_index.emplace(pages[i], i);
  std::map<uint32_t, std::map<int64_t, uint32_t>> per_page;  // page -> mcid -> element
  for (const McidClaim& c : audit.mcids) {
    if (c.page == 0 || c.element == 0 || !page_index.count(c.page) || c.mcid < 0 || c.mcid > kMaxLinkedMcid)
      return false;
    auto [it, fresh] = per_page[c.page].emplace(c.mcid, c.element);
    // The same element may claim an MCID twice; two different elements may not, as the array has
    // one slot per id.
    if (!fresh && it->second != c.element) return false;
  }
  uint64_t entries = 0;
  for (const auto& [page, mcids] : per_page) {
    // Arrays are dense, so the highest id decides the size: MCIDs 0 and 999999 alone need 1000000
    // entries. Four such pages just fit the limit and a fifth is refused.
    entries += static_cast<uint64_t>(mcids.rbegin()->first) + 1;
    if (entries > kMaxParentTreeEntries) return false;
  }
  std::map<uint32_t, uint32_t> per_annotation;
  for (const ObjrClaim& c : audit.objrs) {
    const PDFObject* target = doc.get(c.object);
    // Claims on pages or on objects that are not dictionaries are skipped without failing the
    // build.
    if (!target || !target->is_dict() || page_index.count(c.object)) continue;
    if (c.element == 0) return false;
    auto [it, fresh] = per_annotation.emplace(c.object, c.element);
    if (!fresh && it->second != c.element) return false;
  }
  // Keys: the ones already there, then the next free ones.
  std::map<int64_t, PDFObject> nums;
  std::vector<std::pair<uint32_t, std::string_view>> unkeyed;  // object, key name
  int64_t next_key = 0;
  std::set<int64_t> used;
  auto existing_key = [&](uint32_t object, std::string_view key) -> std::optional<int64_t> {
    auto k = dict_get_integer(doc.objects, doc.get(object)->dict_entries(), key);
    // A negative key counts as missing and is replaced by a new one further down.
    if (k && *k >= 0) return k;
    return std::nullopt;
  };
  auto page_array = [&](const std::map<int64_t, uint32_t>& mcids) {
    // Ids nobody claims keep a default entry: claims on 0 and 3 give four entries with 1 and 2
    // unfilled. The map is never empty here, because a page enters per_page only together with a
    // claim.
    Array items(static_cast<size_t>(mcids.rbegin()->first + 1));
    for (const auto& [mcid, element] : mcids) items[static_cast<size_t>(mcid)] = PDFObject::reference(element);
    return items;
  };
  // Pages come first in document order, then annotations by object number, so new keys are handed
  // out in a repeatable order.
  std::vector<std::pair<uint32_t, bool>> owners;  // object, is a page
  for (uint32_t page : pages)
    if (per_page.count(page)) owners.push_back({page, true});
  for (const auto& [object, element] : per_annotation) owners.push_back({object, false});
  std::map<uint32_t, int64_t> keys;
  // Existing keys are all collected before any new one is given, so a new key cannot take one that
  // a later owner already has.
  for (const auto& [object, is_page] : owners) {
    if (keys.count(object)) continue;
    auto key = existing_key(object, is_page ? "StructParents" : "StructParent");
    if (!key) continue;
    if (!used.insert(*key).second) return false;
    keys[object] = *key;
    // Stays one above the highest key seen. With a page already at 4, the first owner without a
    // key gets 5.
    next_key = std::max(next_key, *key + 1);
  }
  for (const auto& [object, is_page] : owners) {
    if (keys.count(object)) continue;
    keys[object] = next_key;
    used.insert(next_key);
    unkeyed.push_back({object, is_page ? "StructParents" : "StructParent"});
    ++next_key;
  }
  // The document is changed only from here on. Every return of false lies above, so a failed build
  // leaves it as it was.
  for (const auto& [object, is_page] : owners) {
    if (is_page)
      nums[keys[object]] = add_object(doc, PDFObject::array(page_array(per_page[object])));
    else
      nums[keys[object]] = PDFObject::reference(per_annotation[object]);
  }
  for (const auto& [object, key] : unkeyed) set_object_entry(doc, object, key, PDFObject::integer(keys[object]));
  Array list;
  // The map iterates in ascending key order, which the Nums array of a number tree requires.
  for (auto& [key, value] : nums) {
    list.push_back(PDFObject::integer(key));
    list.push_back(std::move(value));
  }
  PDFObject tree = add_object(doc, PDFObject::dictionary(Dict{{"Nums", PDFObject::array(std::move(list))}}));
  set_object_entry(doc, root_number, "ParentTree", tree);
  set_object_entry(doc, root_number, "ParentTreeNextKey", PDFObject::integer(next_key));
  return true;
}

// The element's entries, ready to change (an element held inside another object is
// changed where it is; its holder is marked changed).
Dict& element_mut(PDFDocument& doc, const ElementSite& site) {
  if (site.object) return get_object_mut(doc, site.object)->dict_entries();
  if (site.owner) (void)get_object_mut(doc, site.owner);
  // The pointer was taken during the audit, so it holds only while that dictionary stays where it
  // was. A step that moves or replaces its holder between the audit and this call would leave it
  // dangling.
  return const_cast<Dict&>(*site.dict);
}

// Changes only what the audit listed as missing; alternative texts, scopes and a ParentTree that
// are already present stay as they are.
void repair_tree(PDFDocument& doc, const StructureAudit& audit, const std::vector<uint32_t>& pages, bool fill_alt,
                 std::string_view prefix, Outcome& outcome) {
  Dict& catalog = catalog_mut(doc);
  PDFObject* stored = dict_lookup_mut(catalog, "StructTreeRoot");
  if (!stored || !stored->is_ref()) return;  // store_direct_root made it an object
  uint32_t root_number = stored->ref().num;
  Dict* root = &get_object_mut(doc, root_number)->dict_entries();
  if (!dict_get(doc.objects, *root, "Type").is_name("StructTreeRoot")) dict_set(*root, "Type", name("StructTreeRoot"));

  if (!audit.custom_roles.empty()) {
    Dict& role_map = dict_entry(doc, *root, "RoleMap");
    for (const std::string& role : audit.custom_roles) {
      auto alias = role_alias(role);
      // A role without a known alias is mapped to P, so each listed custom role ends up with an
      // entry.
      dict_set(role_map, role, name(alias ? *alias : std::string_view("P")));
    }
    outcome.roles = audit.custom_roles.size();
    outcome.fix("Mapped " + num(outcome.roles) + " custom structure role" + plural(outcome.roles) + " in /RoleMap");
  }
  if (fill_alt && !audit.figures_missing_alt.empty()) {
    uint64_t k = 0;
    // Numbers count only the figures that lacked a text, so they need not match a figure's
    // position in the document.
    for (const ElementSite& site : audit.figures_missing_alt)
      dict_set(element_mut(doc, site), "Alt", text(std::string(prefix) + " " + num(++k)));
    outcome.figures_alt = k;
    outcome.fix("Added fallback alternative text (/Alt) to " + num(k) + " <Figure> element" + plural(k));
    outcome.notice(
        "Fallback /Alt text was added to figures that lacked descriptions. Replace generic figure labels with specific "
        "descriptions where needed.");
  }
  if (!audit.headers_without_scope.empty()) {
    for (const ElementSite& site : audit.headers_without_scope) {
      // Column is used for every header listed; row headers are not told apart.
      PDFObject attribute = PDFObject::dictionary(Dict{{"O", name("Table")}, {"Scope", name("Column")}});
      Dict& element = element_mut(doc, site);
      PDFObject* a = dict_lookup_mut(element, "A");
      const PDFObject& resolved = a ? doc.resolve(*a) : NULL_PDF_OBJECT;
      if (a && resolved.is_array()) {
        // Copied before appending, because resolved refers to the very array that is replaced
        // below. An indirect array is replaced in its own object, so the element's A entry stays a
        // reference.
        Array items = resolved.array_items();
        items.push_back(std::move(attribute));
        if (a->is_ref())
          *get_object_mut(doc, a->ref().num) = PDFObject::array(std::move(items));
        else
          *a = PDFObject::array(std::move(items));
      } else if (a && resolved.is_dict()) {
        // Copied first, since setting A overwrites the entry that a points to. The old attributes,
        // direct or by reference, remain first in the new array.
        PDFObject old = *a;
        dict_set(element, "A", PDFObject::array(Array{std::move(old), std::move(attribute)}));
      } else {
        dict_set(element, "A", std::move(attribute));
      }
    }
    outcome.headers = audit.headers_without_scope.size();
    outcome.fix("Added /Scope /Column to " + num(outcome.headers) + " table header (<TH>) cell" +
                plural(outcome.headers));
  }
  // An existing ParentTree is not rebuilt. When building one fails, that becomes a notice and the
  // rest of the preparation still goes on.
  if (!audit.has_parent_tree) {
    if (build_parent_tree(doc, audit, pages, root_number))
      outcome.fix("Added /ParentTree dictionary to /StructTreeRoot");
    else
      outcome.notice("The structure tree could not be linked to page content, so no /ParentTree was added.");
  }
}

// Sets the tab order and fills in missing annotation descriptions, on tagged and newly tagged
// documents alike. Existing descriptions are kept.
void fix_pages(PDFDocument& doc, const std::vector<uint32_t>& pages, Outcome& outcome) {
  for (size_t i = 0; i < pages.size(); ++i) {
    const PDFObject* stored = doc.get(pages[i]);
    if (!stored || !stored->is_dict()) continue;
    if (!dict_get(doc.objects, stored->dict_entries(), "Tabs").is_name("S")) {
      set_object_entry(doc, pages[i], "Tabs", name("S"));
      ++outcome.tabs;
    }
    Dict& page = get_object_mut(doc, pages[i])->dict_entries();
    PDFObject* annots = dict_lookup_mut(page, "Annots");
    if (!annots) continue;
    Array* items = nullptr;
    if (annots->is_array()) {
      items = &annots->array_items();
    } else if (annots->is_ref()) {
      // An Annots array in its own object is requested for changing only after it proved to be an
      // array; anything else is skipped.
      const PDFObject* target = doc.get(annots->ref().num);
      if (target && target->is_array()) items = &get_object_mut(doc, annots->ref().num)->array_items();
    }
    if (!items) continue;
    for (size_t k = 0; k < std::min(items->size(), kMaxAnnotations); ++k) {
      PDFObject& item = (*items)[k];
      Dict* a = nullptr;
      if (item.is_dict()) {
        a = &item.dict_entries();
      } else if (item.is_ref()) {
        const PDFObject* target = doc.get(item.ref().num);
        if (target && target->is_dict()) a = &get_object_mut(doc, item.ref().num)->dict_entries();
      }
      if (!a) continue;
      const PDFObject& subtype = dict_get(doc.objects, *a, "Subtype");
      if (subtype.is_name("Link")) {
        if (has_text(doc.objects, *a, "Contents")) continue;
        std::string uri;
        const PDFObject& action = dict_get(doc.objects, *a, "A");
        // Only a URI action yields an address. Other links get a text with the 1-based page
        // number, so i = 2 gives "Document link on page 3".
        if (action.is_dict()) uri = text_of(doc.objects, action.dict_entries(), "URI");
        dict_set(*a, "Contents", text(uri.empty() ? "Document link on page " + num(i + 1) : "Link: " + uri));
        ++outcome.annotations;
      } else if (subtype.is_name("Widget") && !dict_get(doc.objects, *a, "FT").is_name("Sig")) {
        if (has_text(doc.objects, *a, "TU")) continue;
        // Preference runs from the annotation's Contents to the field name T, then to its place in
        // Annots. That place counts every annotation, not just fields, so index 4 gives "Form
        // field 5".
        std::string label = text_of(doc.objects, *a, "Contents");
        if (label.empty()) label = text_of(doc.objects, *a, "T");
        if (label.empty()) label = "Form field " + num(k + 1);
        dict_set(*a, "TU", text(label));
        ++outcome.annotations;
      }
    }
  }
  if (outcome.tabs > 0)
    outcome.fix("Set keyboard tab order to structure (/Tabs /S) on " + num(outcome.tabs) + " page" +
                plural(outcome.tabs));
  if (outcome.annotations > 0)
    outcome.fix("Added accessible descriptions (/Contents or /TU) to " + num(outcome.annotations) +
                " interactive annotation" + plural(outcome.annotations));
}

JsonValue stats_json(const Outcome& o) {
  JsonValue out = JsonValue::object();
  auto n = [](uint64_t v) { return JsonValue(static_cast<unsigned long long>(v)); };
  out.append("autoTaggedBlocks", n(o.auto_blocks));
  out.append("autoTaggedFigures", n(o.auto_figures));
  out.append("repairedFiguresAlt", n(o.figures_alt));
  out.append("repairedTableHeaders", n(o.headers));
  out.append("mappedCustomRoles", n(o.roles));
  // Counts form fields given a TU as well as links, because fix_pages uses one counter for both.
  out.append("annotatedLinksFixed", n(o.annotations));
  out.append("tabOrderPagesFixed", n(o.tabs));
  return out;
}

}  // namespace

// Runs the whole preparation and returns the new bytes with a report, or the first error met. The
// input bytes are only read. now goes into the metadata as the modification date, so the caller
// decides its format.
Result<PdfUaPrepared, PdfUaError> preparePdfUa(ByteView bytes, const JsonValue& options_in, std::string_view now) {
  if (bytes.size() < kPdfUaMinBytes || bytes.size() > kPdfUaMaxBytes) return refuse("INVALID_PDF", kBadSize);
  // Options that are not a JSON object are treated as if none were given.
  const JsonValue options = options_in.is_object() ? options_in : JsonValue::object();
  auto audited = inspectPdfUa(bytes, options);
  if (!audited.ok()) return std::move(audited).failure();
  const JsonValue& before = *audited;
  bool auto_tag_untagged = flag_option(options, "autoTagUntagged");
  // The order decides which refusal is reported when several apply: a signed file with XFA forms
  // is reported as signed.
  if (before.get("signed").as_bool()) return refuse("PDF_SIGNED", kSigned);
  if (before.get("hasXfa").as_bool()) return refuse("PDF_UNSUPPORTED", kXfa);
  if (before.get("needsOcr").as_bool()) return refuse("PDF_NEEDS_OCR", kNeedsOcr);
  // Missing tags are an error only when automatic tagging is switched off; otherwise they are
  // built below.
  if (!before.get("hasStructTree").as_bool() && !auto_tag_untagged) return refuse("PDF_UNTAGGED", kUntagged);

  auto opened = open_document(bytes);
  if (!opened.ok()) return std::move(opened).failure();
  PDFDocument doc = std::move(opened).value();
  doc.objects.read_all();
  store_direct_pages(doc);
  std::string title = text_option(options, "title", before.get("suggestedTitle").get_string().value_or("Document"));
  // Needed although a fallback was passed, because a suggested title made of white space is
  // trimmed to nothing.
  if (title.empty()) title = "Document";
  std::string language =
      text_option(options, "language", before.get("suggestedLanguage").get_string().value_or("en-GB"));
  if (language.empty()) language = "en-GB";
  std::string prefix = text_option(options, "defaultFigureAlt", "");
  // defaultFigureAlt wins over figureAltFallback, and the plain word "Figure" is used when both
  // are blank.
  if (prefix.empty()) prefix = text_option(options, "figureAltFallback", "Figure");
  if (prefix.empty()) prefix = "Figure";
  bool fill_alt = flag_option(options, "fillMissingFigureAlt");
  Outcome outcome;

  // Title, in the document information.
  {
    Dict* info = held_dict(doc, doc.trailer, "Info");
    // Covers a missing Info as well as one that is not a dictionary; either way the trailer is
    // pointed at a new object.
    if (!info) {
      PDFObject ref = add_object(doc, PDFObject::dictionary());
      dict_set(doc.trailer, "Info", ref);
      info = &get_object_mut(doc, ref.ref().num)->dict_entries();
    }
    dict_set(*info, "Title", text(title));
    // The title is always written, but listed as a fix only if the first audit found a different
    // one or none. The language below works the same way.
    if (!(before.get("hasTitle").as_bool() && before.get("title").as_string() == title))
      outcome.fix("Set document title to \"" + title + "\"");
  }
  {
    Dict& catalog = catalog_mut(doc);
    dict_set(catalog, "Lang", text(language));
    if (!(before.get("hasLanguage").as_bool() && before.get("language").as_string() == language))
      outcome.fix("Set document language (/Lang) to " + language);
    dict_set(dict_entry(doc, catalog_mut(doc), "ViewerPreferences"), "DisplayDocTitle", PDFObject::boolean(true));
    if (!before.get("displayDocTitle").as_bool()) outcome.fix("Enabled /DisplayDocTitle in ViewerPreferences");
    Dict& mark_info = dict_entry(doc, catalog_mut(doc), "MarkInfo");
    dict_set(mark_info, "Marked", PDFObject::boolean(true));
    // Suspects says that the tagging may be wrong, which would contradict Marked, so it is removed
    // rather than set to false.
    dict_remove(mark_info, "Suspects");
    if (!before.get("marked").as_bool() || before.get("suspects").as_bool())
      outcome.fix("Marked document structure (/MarkInfo /Marked true)");
  }

  // Must follow store_direct_pages, so that pages held directly in Kids have an object number by
  // now.
  std::vector<uint32_t> pages = collect_page_refs(doc);
  store_direct_root(doc);
  StructureAudit structure = audit_structure(doc);
  if (!structure.has_struct_tree) {
    // The page texts first: the reader wants a document that does not change under it.
    std::vector<PageLines> lines(pages.size());
    StructuredTextReader reader(doc);
    for (size_t i = 0; i < pages.size(); ++i) {
      const PDFObject* page = doc.get(pages[i]);
      if (!page || !page->is_dict()) continue;
      auto read = reader.read(page->dict_entries());
      // A page that cannot be read keeps its default entry, so lines stays parallel to pages and
      // tag_page skips that page.
      if (read.ok()) lines[i] = page_lines(*read);
    }
    auto_tag(doc, pages, lines, prefix, outcome);
  } else {
    repair_tree(doc, structure, pages, fill_alt, prefix, outcome);
  }
  fix_pages(doc, pages, outcome);

  // The metadata packet.
  {
    // Read before the Metadata entry is replaced below, since the creation date and PDF/A
    // identification are carried over from it.
    XmpFacts old = read_xmp_facts(document_xmp(doc));
    XmpPacketFields f;
    f.title = title;
    f.language = language;
    const PDFObject* info_ref = dict_lookup(doc.trailer, "Info");
    const PDFObject& info = info_ref ? doc.resolve(*info_ref) : NULL_PDF_OBJECT;
    std::string creation;
    if (info.is_dict()) {
      const Dict& d = info.dict_entries();
      f.author = text_of(doc.objects, d, "Author");
      f.subject = text_of(doc.objects, d, "Subject");
      f.keywords = text_of(doc.objects, d, "Keywords");
      f.creator = text_of(doc.objects, d, "Creator");
      f.producer = text_of(doc.objects, d, "Producer");
      creation = pdf_date_to_iso(text_of(doc.objects, d, "CreationDate"));
    }
    if (f.creator.empty()) f.creator = "Tarvik";
    if (f.producer.empty()) f.producer = "Tarvik";
    f.modify_date = std::string(now);
    // The date in the old packet wins over the one in the document information; now is used only
    // when neither gives one.
    f.create_date = !old.create_date.empty() ? old.create_date : !creation.empty() ? creation : std::string(now);
    // The new packet replaces the old one entirely, so a PDF/A identification would be lost if it
    // were not copied.
    f.pdfa_part = old.pdfa_part;
    f.pdfa_conformance = old.pdfa_conformance;
    std::string packet = build_xmp_packet(f);
    Dict dict;
    dict_set(dict, "Type", name("Metadata"));
    dict_set(dict, "Subtype", name("XML"));
    PDFObject stream =
        add_object(doc, PDFObject::stream(std::move(dict), StreamData(Bytes(packet.begin(), packet.end()))));
    dict_set(catalog_mut(doc), "Metadata", stream);
    const JsonValue& part = before.get("pdfuaPart");
    // The packet is embedded on every run, but listed as a fix only if the first audit did not
    // already find part "1".
    if (!(part.is_string() && part.as_string() == "1"))
      outcome.fix("Embedded XMP metadata stream with PDF/UA-1 identification (pdfuaid:part=1)");
    const JsonValue& unembedded = before.get("fonts").get("unembeddedFonts");
    if (unembedded.is_array() && unembedded.size() > 0) {
      std::string names;
      // At most four names are listed while the message gives the full count, so six fonts read as
      // 6 with four names.
      for (size_t i = 0; i < std::min<size_t>(4, unembedded.size()); ++i) {
        if (i) names += ", ";
        names += unembedded[i].as_string();
      }
      outcome.notice("This PDF references " + num(unembedded.size()) + " unembedded font" + plural(unembedded.size()) +
                     " (" + names +
                     "). Strict ISO 14289-1 validators require all font programs to be embedded in the "
                     "source PDF.");
    }
  }

  // Objects nothing reaches any more (replaced contents, Sect elements never attached)
  // are left out.
  auto written = write_document(doc, {.garbage_collect = true, .parity_serialisation = true});
  if (!written.ok()) return refuse("PDF_UNSUPPORTED", "Couldn't prepare the PDF/UA copy.");
  JsonValue after_options = options;
  // The second audit gets the title and language that were actually written. An existing key is
  // overwritten in place, and a new one is appended only when it is absent.
  if (JsonValue* t = after_options.find("title"))
    *t = JsonValue(title);
  else
    after_options.append("title", JsonValue(title));
  if (JsonValue* l = after_options.find("language"))
    *l = JsonValue(language);
  else
    after_options.append("language", JsonValue(language));
  Bytes out = std::move(written).value();
  auto after = inspectPdfUa(ByteView(out), after_options);
  // If the result cannot be audited, the whole call fails and no bytes are returned.
  if (!after.ok()) return std::move(after).failure();

  PdfUaPrepared result;
  result.report = JsonValue::object();
  result.report.append("before", before);
  result.report.append("after", std::move(after).value());
  result.report.append("fixesApplied", outcome.fixes);
  // The same list as fixesApplied, given under a second key.
  result.report.append("actions", outcome.fixes);
  result.report.append("notices", outcome.notices);
  result.report.append("stats", stats_json(outcome));
  result.bytes = std::move(out);
  return result;
}

}  // namespace tarvik
