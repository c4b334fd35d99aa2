// The retained-data walk: one stack of tasks, each a value and the role it is checked in.
// An indirect object is checked once per role; meeting one again while its own check is
// still open (a cycle through resources) refuses.
#include "redaction/admission.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <map>
#include <string_view>
#include <utility>

#include "content_lexer/content_parse.h"
#include "filters/filters.h"
#include "fontdata/glyph_names.h"
#include "fontprog/font_program.h"
#include "lib/utf8.h"
#include "redaction/cleanup.h"
#include "structured_text/structured_text.h"

namespace tarvik::redaction {
namespace {

// A role names the rule set a value is held to, and check() turns it into a call. With the object
// number it keys done_ and open_, so a colour space met in resources and again as an image's
// ColorSpace is checked once, while a form met as an XObject and as an appearance is checked in
// both roles. A new role needs a case in check(); without one its values refuse at the end of that
// function.
enum class Role : uint8_t {
  Resources,
  Font,
  FontDescriptor,
  Encoding,
  Type3Encoding,
  CMapStream,
  CIDSystemInfo,
  PlainStream,
  FontFile,
  DecodeParms,
  ColourSpace,
  ExtGState,
  XObject,
  Pattern,
  Shading,
  Function,
  Annotation,
  Appearance,
  Action,
  Destination,
  Metadata,
  CharProc,
};

// Refusals share one failure code and differ in their sentence, so the order of the tests in a
// check decides which sentence is reported when a value breaks several rules.
CodedFailure refuse(const char* sentence) { return CodedFailure(FailureCode::Unsupported, sentence); }

// An allow-list: a key that is not listed fails the dictionary, so unknown data refuses instead of
// being passed over. The test sees keys and not values, and an empty dictionary passes, so
// required keys and value ranges need tests of their own in the caller.
bool only_keys(const Dict& d, std::initializer_list<std::string_view> allowed) {
  for (const DictEntry& e : d)
    if (std::find(allowed.begin(), allowed.end(), std::string_view(e.key)) == allowed.end()) return false;
  return true;
}

// The comparison is exact, byte for byte and case-sensitive.
bool one_of(std::string_view v, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
}

// A prefix from the list followed by at most `digits` digits (and optionally a suffix).
bool prefixed_name(std::string_view name, std::initializer_list<std::string_view> prefixes, size_t min_digits,
                   size_t max_digits, std::string_view optional_suffix = {}) {
  for (std::string_view p : prefixes) {
    // A prefix that does not lead to a match moves on to the next one, because prefixes overlap.
    // "Image7" first meets "Im", which leaves "age7" and fails the digit test, and then passes
    // with "Image" and "7".
    if (name.substr(0, p.size()) != p) continue;
    std::string_view rest = name.substr(p.size());
    // The suffix is cut before the digits are counted: with prefix "Fo" and suffix "Form",
    // "Fo12Form" leaves "12Form" and then "12". A name without the suffix goes on unchanged.
    if (!optional_suffix.empty() && rest.size() >= optional_suffix.size() &&
        rest.substr(rest.size() - optional_suffix.size()) == optional_suffix)
      rest.remove_suffix(optional_suffix.size());
    // With min_digits at 0 the rest may be empty, and all_of over an empty range is true, so the
    // bare prefix passes.
    if (rest.size() < min_digits || rest.size() > max_digits) continue;
    if (std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
  }
  return false;
}

// Up to six digits may follow a listed prefix: "Im" and "Im123456" pass, "Im1234567" and "Logo"
// fail. check_xobject applies this to an XObject's own Name, and check_tiling_content to the
// operand of Do.
bool neutral_resource_name(std::string_view name) {
  return prefixed_name(name, {"Im", "Img", "Image", "Fm",  "Form", "MWFOForm", "X",  "XOb", "XObject",
                              "im", "img", "image", "fm",  "form", "x",        "R",  "r",   "A",
                              "a",  "F",   "Ob",    "Obj", "I",    "i",        "RE", "REI", "QuenlowInline"},
                       0, 6);
}

// The bound is inclusive, so 1000000 and -1000000 pass. The value must already be resolved, since
// a reference is not a number.
bool finite_coordinate(const PDFObject& v) {
  return v.is_number() && std::isfinite(v.number()) && std::fabs(v.number()) <= 1e6;
}

// A rectangle of four finite coordinates, lower-left corner first, with positive width and height.
bool valid_rect(const PDFDocument& doc, const PDFObject& stored) {
  // Both the array and its items may be indirect, so each is resolved before it is tested.
  const PDFObject& v = doc.resolve(stored);
  if (!v.is_array() || v.array_items().size() != 4) return false;
  double n[4];
  for (size_t i = 0; i < 4; ++i) {
    const PDFObject& item = doc.resolve(v.array_items()[i]);
    if (!finite_coordinate(item)) return false;
    n[i] = item.number();
  }
  // The comparisons are strict: [0 0 612 792] passes, while [0 0 0 792] has no width and [612 792
  // 0 0] has its corners swapped, and both refuse.
  return n[0] < n[2] && n[1] < n[3];
}

// A number array of at most 100,000 items, nested at most 8 deep, every number finite.
bool number_array(const PDFDocument& doc, const PDFObject& stored, size_t max_items = 100000) {
  // One array being read and the index of its next item. Keeping the levels in a vector makes
  // nesting cost heap entries instead of call stack. The array pointers are borrowed from the
  // document.
  struct Level {
    const Array* items;
    size_t next;
  };
  const PDFObject& root = doc.resolve(stored);
  // max_items bounds the outer array alone; nested arrays have the fixed limit further down. An
  // empty array passes, so callers that need an exact length compare the size as well.
  if (!root.is_array() || root.array_items().size() > max_items) return false;
  std::vector<Level> stack{{&root.array_items(), 0}};
  uint64_t seen = 0;
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next == top.items->size()) {
      stack.pop_back();
      continue;
    }
    // The index moves on before an inner array is pushed, because push_back may reallocate the
    // vector and leave `top` dangling. For the same reason `top` must not be used after the push.
    const PDFObject& item = doc.resolve((*top.items)[top.next++]);
    // This total runs over all levels. Without it, an outer array of 100,000 references to one
    // array of 100,000 numbers would pass the size limits and still cost ten thousand million
    // visits.
    if (++seen > 1000000) return false;
    if (item.is_array()) {
      // The outer array is level 1, so with eight levels open a ninth refuses. The same limit ends
      // an array that contains itself through a reference.
      if (stack.size() >= 8 || item.array_items().size() > 100000) return false;
      stack.push_back({&item.array_items(), 0});
    } else if (!item.is_number() || !std::isfinite(item.number())) {
      return false;
    }
  }
  return true;
}

// A glyph name standing for more than one character: the ligatures, a character with
// combining marks, and the few pairs the glyph list itself gives.
bool is_allowed_multi(const std::string& text) {
  // Some literals are split after their hex escapes on purpose. A hex escape in C++ takes in the
  // hex digits that follow it, so "0", "A" or "a" written directly after one would become part of
  // the escape instead of a character of the text.
  if (one_of(text, {"ff", "fi", "fl", "ffi", "ffl", "st", "\xC5\xBFt", "ij", "IJ", "fj", "FJ",
                    "\xE2\x80\xB0"
                    "0",
                    "\xCD\xA1"
                    "A",
                    "\xCD\xA1"
                    "a"}))
    return true;
  // Otherwise the first character may be anything and what follows it must be combining marks. The
  // caller has already found that the text is longer than one character, so the remainder is not
  // empty.
  size_t pos = 0;
  next_utf8(text, pos);
  return is_combining_marks(std::string_view(text).substr(pos));
}

// False for null as well as for a wrong type, so for an optional key the caller tests is_null()
// first. The value must be resolved.
bool is_name_in(const PDFObject& v, std::initializer_list<std::string_view> names) {
  return v.is_name() && one_of(v.name_bytes(), names);
}

// A unit of pending work. The stack holds two kinds: a value to check, and an exit marker that
// closes an object once everything below it has been checked.
struct Task {
  Role role;
  // The entry as it stands in its container, possibly an unresolved reference, because drain()
  // needs the object number to recognise repeats. It points into the document and is null for an
  // exit marker.
  const PDFObject* stored;
  // Counted from the catalog or page that started the walk and raised by one for each step down,
  // so the limits that compare it measure distance from there and not nesting of one kind of
  // object.
  uint32_t depth;
  bool exit = false;
  uint32_t number = 0;  // for an exit
};

// One walker serves one run. The check methods test a value on the spot and push the values it
// refers to, and drain() takes those up later. Page numbers, finished objects and size totals
// build up over the whole document and are not reset between pages.
class Walker {
 public:
  Walker(const PDFDocument& doc, const RetainedDataOptions& options) : doc_(doc), options_(options) {}

  CodedStatus run(std::span<const uint32_t> pages);

 private:
  CodedStatus check_catalog();
  CodedStatus check_page_tree();
  CodedStatus check_page(uint32_t number);
  CodedStatus check_content(ByteView content, const Dict* resources, bool form);
  CodedStatus drain();
  CodedStatus check(Role role, const PDFObject& value, uint32_t depth);
  CodedStatus check_resources(const Dict& d, uint32_t depth);
  CodedStatus check_font(const Dict& d, uint32_t depth);
  CodedStatus check_xobject(const PDFObject& v, uint32_t depth, bool appearance = false);
  CodedStatus check_pattern(const PDFObject& v, uint32_t depth);
  CodedStatus check_shading(const PDFObject& v, uint32_t depth);
  CodedStatus check_extgstate(const Dict& d, uint32_t depth);
  CodedStatus check_colour_space(const PDFObject& v, uint32_t depth);
  CodedStatus check_annotation(const Dict& d, uint32_t depth);
  CodedStatus check_destination(const PDFObject& v);
  CodedStatus check_action(const Dict& d, uint32_t depth);
  CodedStatus check_type3_procedure(const PDFObject& v);
  CodedStatus check_tiling_content(const PDFObject& v, bool xobjects);
  CodedStatus check_outlines(const PDFObject& root);
  CodedStatus check_tree(const PDFObject& root, bool numbers);
  CodedStatus check_gradient_geometry(std::span<const uint32_t> pages);

  // Keeps the address of its argument until drain() reaches it, so the argument must belong to the
  // document and not be a temporary. Pass the stored entry and not its resolved value, or the
  // object number that guards against repeats and cycles is lost.
  void push(Role role, const PDFObject& stored, uint32_t depth) { stack_.push_back({role, &stored, depth}); }
  Result<Bytes> decoded(const PDFObject& stream) const { return decoded_stream_data(doc_, stream); }

  // Held by reference, so the document and the options must outlive the walker, and the document
  // must not change while tasks point into it.
  const PDFDocument& doc_;
  const RetainedDataOptions& options_;
  // Last in, first out: what is pushed last is checked first, which is why some loops push in
  // reverse.
  std::vector<Task> stack_;
  // done_ keeps each indirect object and role once its check has begun, for the rest of the run.
  // open_ holds those whose descendants are still on the stack. Direct objects appear in neither,
  // as they have no number.
  std::set<std::pair<uint32_t, Role>> done_, open_;
  // Object numbers of the pages found in the tree. Until check_page_tree has filled it, a
  // destination or an annotation's P would refuse whatever page it names.
  std::set<uint32_t> page_numbers_;
  // This and the totals below bound the work for the whole document, so many small pages cannot
  // add up past a limit that one page would meet.
  uint64_t validations_ = 0;
  uint64_t resource_visits_ = 0;
  uint64_t font_program_bytes_ = 0;
  // Set by check_shading and read at the end of run(), where it decides whether the page and form
  // geometry has to be checked.
  bool shading_seen_ = false;
  uint64_t content_bytes_ = 0;      // page and form content decoded so far
  std::vector<const Dict*> forms_;  // every form checked (SMask groups too)
};

CodedStatus Walker::run(std::span<const uint32_t> pages) {
  // The page tree first: destinations and annotations name its pages.
  TARVIK_TRY(check_page_tree());
  TARVIK_TRY(check_catalog());
  // The catalog check pushes metadata and the form's resource entries; they are finished here so
  // that the page loop starts with an empty stack.
  TARVIK_TRY(drain());
  // Draining after each page means refusals come in page order, and the stack holds the work of
  // one page at a time.
  for (uint32_t number : pages) {
    TARVIK_TRY(check_page(number));
    TARVIK_TRY(drain());
  }
  // This comes last because shading_seen_ and forms_ are complete only when the catalog and the
  // given pages have been walked.
  if (shading_seen_) TARVIK_TRY(check_gradient_geometry(pages));
  return {};
}

// Gradients are drawn through the page and form geometry: with any shading, every page box
// and turn and every form's box and matrix must be usable.
CodedStatus Walker::check_gradient_geometry(std::span<const uint32_t> pages) {
  for (uint32_t number : pages) {
    const PDFObject* object = doc_.get(number);
    const Dict* page = object ? object->entries() : nullptr;
    if (!page) return fail(refuse(kGradientGeometry));
    // The page's own entry, else its nearest ancestor's (the tree was checked to be a tree).
    auto inherited = [&](const char* key) -> const PDFObject* {
      const Dict* at = page;
      // The climb stops at the first dictionary that has the key, and the bound ends it even if
      // the Parent links lead round in a circle.
      for (uint32_t depth = 0; at && depth <= kMaxNesting; ++depth) {
        if (const PDFObject* v = dict_lookup(*at, key)) return v;
        const PDFObject* parent = dict_lookup(*at, "Parent");
        at = parent ? doc_.resolve(*parent).entries() : nullptr;
      }
      return nullptr;
    };
    // MediaBox must be found on the page or above it. CropBox and Rotate may be absent, but are
    // held to their rules when present.
    const PDFObject* media = inherited("MediaBox");
    if (!media || !valid_rect(doc_, *media)) return fail(refuse(kGradientGeometry));
    const PDFObject* crop = inherited("CropBox");
    if (crop && !valid_rect(doc_, *crop)) return fail(refuse(kGradientGeometry));
    if (const PDFObject* rotate = inherited("Rotate")) {
      const PDFObject& r = doc_.resolve(*rotate);
      // The remainder keeps its sign, so -90 and 450 give 0 and pass, while 45 refuses. A real
      // number refuses even if its value is whole.
      if (!r.is_integer() || r.int_value() % 90 != 0) return fail(refuse(kGradientGeometry));
    }
    // UserUnit is read from the page itself, not from its ancestors. The comparisons are written
    // as negations so that NaN, for which each comparison is false, refuses too. The accepted
    // range is above 0 up to 1000.
    if (const PDFObject* unit = dict_lookup(*page, "UserUnit")) {
      const PDFObject& u = doc_.resolve(*unit);
      if (!u.is_number() || !(u.number() > 0) || !(u.number() <= 1000)) return fail(refuse(kGradientGeometry));
    }
  }
  // Forms were recorded after their BBox passed valid_rect. What this adds for them is the matrix,
  // which must be invertible; a form without one is left alone.
  for (const Dict* form : forms_) {
    if (!valid_rect(doc_, dict_get(doc_.objects, *form, "BBox"))) return fail(refuse(kGradientGeometry));
    const PDFObject& matrix = dict_get(doc_.objects, *form, "Matrix");
    if (matrix.is_null()) continue;
    double m[6];
    // Once an item fails, `numeric` turns false and the loop ends. The values in m are read below
    // only while it is true, so entries that were not filled are not used.
    bool numeric = matrix.is_array() && matrix.array_items().size() == 6;
    for (size_t i = 0; numeric && i < 6; ++i) {
      const PDFObject& v = doc_.resolve(matrix.array_items()[i]);
      numeric = v.is_number() && std::isfinite(v.number());
      if (numeric) m[i] = v.number();
    }
    // A zero determinant squashes the form onto a line or a point and cannot be inverted. [0 1 -1
    // 0 0 0] gives 0*0 - 1*(-1) = 1 and passes; [1 2 2 4 0 0] gives 1*4 - 2*2 = 0 and refuses.
    // Finite entries can still overflow when multiplied, hence the test of the result.
    double det = numeric ? m[0] * m[3] - m[1] * m[2] : 0;
    if (!numeric || !std::isfinite(det) || det == 0) return fail(refuse(kGradientGeometry));
  }
  return {};
}

// Runs after check_page_tree, because the destinations in Names, Dests and Outlines are compared
// with the page numbers collected there. Most entries are settled on the spot; metadata and what
// the form's resources list are pushed for the drain that run() makes next.
CodedStatus Walker::check_catalog() {
  const PDFObject* root = dict_lookup(doc_.trailer, "Root");
  const Dict* catalog = root ? doc_.resolve(*root).entries() : nullptr;
  if (!catalog) return fail(refuse(kCatalogStructures));
  // Extensions is not in the key list below either; testing it first gives it its own sentence.
  // The same goes for the layers.
  if (dict_lookup(*catalog, "Extensions")) return fail(refuse(kExtensions));
  // The clean-up refuses layers first; said the same way when the check runs on its own.
  if (dict_lookup(*catalog, "OCProperties")) return fail(refuse(kOptionalContentLayers));
  // Pages is allowed here without a branch in the loop below, since check_page_tree has already
  // walked it.
  if (!only_keys(*catalog, {"Type", "Version", "Pages", "PageLabels", "Names", "Dests", "Outlines", "PageMode",
                            "PageLayout", "ViewerPreferences", "OpenAction", "Lang", "Metadata", "Info", "AcroForm",
                            "MarkInfo", "OutputIntents"}))
    return fail(refuse(kCatalogStructures));
  for (const DictEntry& e : *catalog) {
    const PDFObject& v = doc_.resolve(e.value);
    const std::string& k = e.key;
    if (k == "Names") {
      // Dests is the one name tree that may stay, so entries such as JavaScript or EmbeddedFiles
      // refuse here.
      const Dict* names = v.entries();
      if (!names || !only_keys(*names, {"Dests"})) return fail(refuse(kNamesActive));
      if (const PDFObject* dests = dict_lookup(*names, "Dests")) TARVIK_TRY(check_tree(*dests, false));
    } else if (k == "OpenAction") {
      if (v.is_null() || v.is_array()) continue;
      // A dictionary here must be a plain GoTo. Next would chain further actions to it, so its
      // presence refuses whatever it holds.
      const Dict* action = v.entries();
      if (!action || dict_lookup(*action, "Next") || !dict_get(doc_.objects, *action, "S").is_name("GoTo"))
        return fail(refuse(kActiveActions));
    } else if (k == "Type") {
      if (!v.is_name("Catalog")) return fail(refuse(kNestedResourceData));
    } else if (k == "Version" || k == "PageMode" || k == "PageLayout") {
      if (!v.is_name()) return fail(refuse(kNestedResourceData));
    } else if (k == "Lang") {
      if (!v.is_string()) return fail(refuse(kNestedResourceData));
    } else if (k == "MarkInfo") {
      // entries() answers for streams as well as dictionaries, as its use on streams in
      // check_xobject shows. The separate is_dict() test is what keeps a stream out.
      const Dict* d = v.entries();
      if (!d || !v.is_dict() || !only_keys(*d, {"Marked", "UserProperties", "Suspects"}))
        return fail(refuse(kNestedResourceData));
      for (const DictEntry& m : *d)
        if (!doc_.resolve(m.value).is_bool()) return fail(refuse(kNestedResourceData));
    } else if (k == "ViewerPreferences") {
      const Dict* d = v.is_dict() ? v.entries() : nullptr;
      if (!d || !only_keys(*d, {"HideToolbar",
                                "HideMenubar",
                                "HideWindowUI",
                                "FitWindow",
                                "CenterWindow",
                                "DisplayDocTitle",
                                "NonFullScreenPageMode",
                                "Direction",
                                "ViewArea",
                                "ViewClip",
                                "PrintArea",
                                "PrintClip",
                                "PrintScaling",
                                "Duplex",
                                "PickTrayByPDFSize",
                                "PrintPageRange",
                                "NumCopies",
                                "Enforce",
                                "PageDirection",
                                "Type"}))
        return fail(refuse(kNestedResourceData));
      // PageDirection may be absent; if present it is one of two names.
      const PDFObject& direction = dict_get(doc_.objects, *d, "PageDirection");
      if (!direction.is_null() && !is_name_in(direction, {"L2R", "R2L"})) return fail(refuse(kNestedResourceData));
    } else if (k == "OutputIntents") {
      // From one to eight intents. An empty array refuses, so a document without intents has to
      // leave the key out.
      if (!v.is_array() || v.array_items().empty() || v.array_items().size() > 8)
        return fail(refuse(kNestedResourceData));
      for (const PDFObject& item : v.array_items()) {
        const PDFObject& intent = doc_.resolve(item);
        const Dict* d = intent.is_dict() ? intent.entries() : nullptr;
        // OutputConditionIdentifier has to be there and S has to be one of the listed names; the
        // other keys are optional.
        if (!d ||
            !only_keys(*d, {"Type", "S", "OutputCondition", "OutputConditionIdentifier", "RegistryName", "Info",
                            "DestOutputProfile"}) ||
            !dict_lookup(*d, "OutputConditionIdentifier") ||
            !is_name_in(dict_get(doc_.objects, *d, "S"),
                        {"GTS_PDFX", "GTS_PDFA1", "GTS_PDFA2", "GTS_PDFA3", "ISO_PDFE1"}))
          return fail(refuse(kNestedResourceData));
        const PDFObject& type = dict_get(doc_.objects, *d, "Type");
        if (!type.is_null() && !type.is_name("OutputIntent")) return fail(refuse(kNestedResourceData));
        const PDFObject& profile = dict_get(doc_.objects, *d, "DestOutputProfile");
        if (!profile.is_null()) {
          // The same stream keys that check_colour_space allows for the profile of an ICCBased
          // space. The tests run left to right, so entries() is read only once the value is known
          // to be a stream.
          if (!profile.is_stream() || !only_keys(*profile.entries(), {"N", "Alternate", "Range", "Metadata", "Length",
                                                                      "Filter", "DecodeParms"}))
            return fail(refuse(kNestedResourceData));
        }
      }
    } else if (k == "AcroForm") {
      // With form_validated set, the fields are taken as checked by the caller and the default
      // resources are what is left to check here.
      if (options_.form_validated) {
        const Dict* d = v.entries();
        const PDFObject& dr = d ? dict_get(doc_.objects, *d, "DR") : NULL_PDF_OBJECT;
        // Called directly and not pushed, so the dictionary itself gets no entry in done_ or
        // open_. The fonts and other resources it lists are pushed and do get one.
        if (const Dict* dr_dict = dr.entries()) TARVIK_TRY(check_resources(*dr_dict, 1));
        continue;
      }
      // Without the planner only an empty form stays.
      const Dict* d = v.is_dict() ? v.entries() : nullptr;
      if (!d || !only_keys(*d, {"Fields", "NeedAppearances", "SigFlags", "DA", "Q", "DR"}))
        return fail(refuse(kNestedResourceData));
      // Fields may be missing or an empty array; a single entry refuses.
      const PDFObject& fields = dict_get(doc_.objects, *d, "Fields");
      if (!fields.is_null() && !(fields.is_array() && fields.array_items().empty()))
        return fail(refuse(kNestedResourceData));
      // On this path the default resources may hold fonts and nothing else, which is narrower than
      // check_resources itself allows.
      const PDFObject& dr = dict_get(doc_.objects, *d, "DR");
      if (!dr.is_null()) {
        const Dict* dr_dict = dr.entries();
        if (!dr_dict || !only_keys(*dr_dict, {"Font"})) return fail(refuse(kNestedResourceData));
        TARVIK_TRY(check_resources(*dr_dict, 1));
      }
    } else if (k == "Outlines") {
      // The stored entry is handed over, not `v`: check_outlines and check_tree resolve it
      // themselves, and check_tree also needs the root's object number to notice a node that comes
      // back to it.
      TARVIK_TRY(check_outlines(e.value));
    } else if (k == "PageLabels") {
      TARVIK_TRY(check_tree(e.value, true));
    } else if (k == "Metadata") {
      push(Role::Metadata, e.value, 1);
    } else if (k == "Info") {
      const Dict* d = v.is_dict() ? v.entries() : nullptr;
      if (!d) return fail(refuse(kNestedResourceData));
      // Values are strings or names. A nested dictionary, an array or a number refuses.
      for (const DictEntry& i : *d) {
        const PDFObject& value = doc_.resolve(i.value);
        if (!value.is_string() && !value.is_name()) return fail(refuse(kNestedResourceData));
      }
    } else if (k == "Dests") {
      // The dictionary form of named destinations, one entry per name. The tree form under Names
      // goes through check_tree, and both end in check_destination.
      const Dict* d = v.is_dict() ? v.entries() : nullptr;
      if (!d) return fail(refuse(kNestedResourceData));
      for (const DictEntry& dest : *d) TARVIK_TRY(check_destination(dest.value));
    }
  }
  return {};
}

// Walks Kids from the root with its own stack, collecting page numbers and pushing the resources
// of the inner nodes. The pages themselves are checked by check_page, for the numbers given to
// run().
CodedStatus Walker::check_page_tree() {
  const PDFObject* root = dict_lookup(doc_.trailer, "Root");
  const Dict* catalog = root ? doc_.resolve(*root).entries() : nullptr;
  const PDFObject* pages = catalog ? dict_lookup(*catalog, "Pages") : nullptr;
  // Nodes are tracked by object number, so the root and each kid must be references; a direct
  // dictionary refuses.
  if (!pages || !pages->is_ref()) return fail(refuse(kPageStructures));
  struct Node {
    uint32_t number;
    uint32_t depth;
  };
  std::vector<Node> stack{{pages->ref().num, 0}};
  std::set<uint32_t> seen;
  uint64_t nodes = 0;
  while (!stack.empty()) {
    Node node = stack.back();
    stack.pop_back();
    // A number seen before refuses, whether the tree loops back on itself or two parents share a
    // node. This is what makes the result a tree and guarantees that the walk ends.
    if (!seen.insert(node.number).second) return fail(refuse(kNestedResourceData));
    const PDFObject* object = doc_.get(node.number);
    const Dict* d = object && object->is_dict() ? object->entries() : nullptr;
    if (!d) return fail(refuse(kPageStructures));
    const PDFObject& type = dict_get(doc_.objects, *d, "Type");
    // Pages are leaves: the number is recorded and nothing below is followed. They do not count
    // towards the limit on inner nodes.
    if (type.is_name("Page")) {
      page_numbers_.insert(node.number);
      continue;
    }
    if (!type.is_name("Pages")) return fail(refuse(kPageStructures));
    // Counted before the comparison, so exactly kMaxPageTreeNodes inner nodes are still accepted.
    if (++nodes > kMaxPageTreeNodes) return fail(refuse(kTooManyPageNodes));
    if (node.depth > kMaxNesting) return fail(refuse(kNestedResourceData));
    if (!only_keys(*d, {"Type", "Parent", "Kids", "Count", "Resources", "ProcSet", "MediaBox", "CropBox", "Rotate"}))
      return fail(refuse(kNestedResourceData));
    const PDFObject& procset = dict_get(doc_.objects, *d, "ProcSet");
    if (!procset.is_null()) {
      if (!procset.is_array() || procset.array_items().size() > 5) return fail(refuse(kNestedResourceData));
      // The set refuses repeated names, so [/PDF /Text] passes and [/PDF /PDF] does not. With five
      // known names, the size limit above is the longest list without a repeat.
      std::set<std::string> names;
      for (const PDFObject& p : procset.array_items()) {
        const PDFObject& name = doc_.resolve(p);
        if (!is_name_in(name, {"PDF", "Text", "ImageB", "ImageC", "ImageI"}) || !names.insert(name.name_bytes()).second)
          return fail(refuse(kNestedResourceData));
      }
    }
    // Resources that pages may inherit are checked from the node that holds them. check_page
    // relies on this and pushes only a page's own.
    if (const PDFObject* resources = dict_lookup(*d, "Resources")) push(Role::Resources, *resources, 1);
    const PDFObject& kids = dict_get(doc_.objects, *d, "Kids");
    if (!kids.is_array() || kids.array_items().size() > 2000) return fail(refuse(kNestedResourceData));
    // Pushed from last to first, so that the first kid is popped first and the pages are met in
    // document order.
    for (size_t i = kids.array_items().size(); i-- > 0;) {
      const PDFObject& kid = kids.array_items()[i];
      if (!kid.is_ref()) return fail(refuse(kPageStructures));
      stack.push_back({kid.ref().num, node.depth + 1});
    }
  }
  // The resources collected from the inner nodes are checked once the whole tree has been
  // accepted.
  return drain();
}

// Tests the page's own entries at once, runs its content through check_content, and pushes
// resources, annotations and appearances for the drain that follows in run(). The page tree must
// have been walked before.
CodedStatus Walker::check_page(uint32_t number) {
  const PDFObject* object = doc_.get(number);
  const Dict* d = object && object->is_dict() ? object->entries() : nullptr;
  // A number that was not reached through the tree refuses, even if its object is a page
  // dictionary.
  if (!d || !page_numbers_.count(number)) return fail(refuse(kPageStructures));
  if (!only_keys(*d, {"Type", "Parent", "MediaBox", "CropBox", "BleedBox", "TrimBox", "ArtBox", "Resources", "Contents",
                      "Annots", "Rotate", "UserUnit", "Metadata", "PieceInfo", "Thumb", "Tabs", "Group", "Trans"}))
    return fail(refuse(kPageStructures));
  const PDFObject& trans = dict_get(doc_.objects, *d, "Trans");
  // A transition may remain as an empty dictionary; one that sets anything refuses.
  if (!trans.is_null() && !(trans.is_dict() && trans.dict_entries().empty())) return fail(refuse(kPageStructures));
  const PDFObject& group = dict_get(doc_.objects, *d, "Group");
  if (!group.is_null()) {
    const Dict* g = group.is_dict() ? group.entries() : nullptr;
    if (!g || !only_keys(*g, {"Type", "S", "CS", "I", "K"}) || !dict_get(doc_.objects, *g, "S").is_name("Transparency"))
      return fail(refuse(kTransparencyGroup));
    const PDFObject& type = dict_get(doc_.objects, *g, "Type");
    if (!type.is_null() && !type.is_name("Group")) return fail(refuse(kTransparencyGroup));
    const PDFObject& cs = dict_get(doc_.objects, *g, "CS");
    // The group's colour space may be one of the device names and no array. A form's group is
    // treated differently: check_xobject pushes its CS to the full colour space check.
    if (!cs.is_null() && !is_name_in(cs, {"DeviceGray", "DeviceRGB", "DeviceCMYK"}))
      return fail(refuse(kGroupColourSpace));
  }
  // Contents: streams with the page content keys only.
  const PDFObject& contents = dict_get(doc_.objects, *d, "Contents");
  // Contents is one stream or an array of them, brought to one list here. A page without contents
  // gives an empty list and is still checked, so XObjects in its resources then count as unused.
  std::vector<const PDFObject*> streams;
  if (contents.is_stream()) {
    streams.push_back(&contents);
  } else if (contents.is_array()) {
    for (const PDFObject& item : contents.array_items()) streams.push_back(&doc_.resolve(item));
  } else if (!contents.is_null()) {
    return fail(refuse(kNestedResourceData));
  }
  // The streams are joined before parsing because an operation may begin in one and end in the
  // next. Parsing them one at a time could fail on content that is valid as a whole.
  Bytes joined;
  for (const PDFObject* stream : streams) {
    if (!stream->is_stream() ||
        !only_keys(*stream->entries(), {"Length", "Filter", "DecodeParms", "Metadata", "Length1", "_q", "_Q"}))
      return fail(refuse(kNestedResourceData));
    auto data = decoded(*stream);
    if (!data.ok()) return fail(refuse(kNestedResourceData));
    // The bound holds for the document's content as a whole (pages and forms).
    content_bytes_ += data->size();
    if (content_bytes_ > kMaxContentBytes) return fail(refuse(kContentTooLarge));
    joined.insert(joined.end(), data->begin(), data->end());
    // The line break keeps the last token of one stream apart from the first of the next: without
    // it "q" followed by "Q" would read as "qQ".
    joined.push_back('\n');
  }
  // The page's own and inherited resources.
  const Dict* resources = nullptr;
  for (const Dict* at = d; at && !resources;) {
    if (const PDFObject* r = dict_lookup(*at, "Resources")) {
      resources = doc_.resolve(*r).entries();
      // Only the page's own resources are pushed here. Inherited ones were pushed by
      // check_page_tree at the node that holds them, but they are still needed for the content
      // check below.
      if (at == d) push(Role::Resources, *r, 1);
      break;
    }
    const PDFObject* parent = dict_lookup(*at, "Parent");
    at = parent ? doc_.resolve(*parent).entries() : nullptr;
  }
  // Runs at once, before the pushed resources are drained, so a content refusal is reported ahead
  // of one found inside a font or image.
  TARVIK_TRY(check_content(ByteView(joined), resources, false));
  const PDFObject& annots = dict_get(doc_.objects, *d, "Annots");
  if (!annots.is_null()) {
    if (!annots.is_array() || annots.array_items().size() > 50000) return fail(refuse(kNestedResourceData));
    for (const PDFObject& a : annots.array_items()) {
      // Widgets are matched by object number, so one stored directly in the array does not
      // qualify. Any other widget goes on as an ordinary annotation and refuses there, because
      // Widget is not among the subtypes check_annotation accepts.
      if (a.is_ref() && options_.retained_widgets.count(a.ref().num)) {
        // The planner checked the widget; its appearances are retained data.
        const Dict* wd = doc_.resolve(a).entries();
        const PDFObject& ap = wd ? dict_get(doc_.objects, *wd, "AP") : NULL_PDF_OBJECT;
        // N, R and D are pushed separately; each may be a stream or a dictionary of states, and
        // Role::Appearance handles both.
        if (const Dict* apd = ap.is_dict() ? ap.entries() : nullptr)
          for (const DictEntry& e : *apd) push(Role::Appearance, e.value, 1);
        continue;
      }
      push(Role::Annotation, a, 1);
    }
  }
  // This asks for at most four finite numbers. The order of the corners is tested later by
  // check_gradient_geometry, for MediaBox and CropBox, and only when a shading was met.
  for (const char* box : {"MediaBox", "CropBox", "BleedBox", "TrimBox", "ArtBox"}) {
    const PDFObject& v = dict_get(doc_.objects, *d, box);
    if (!v.is_null() && !number_array(doc_, v, 4)) return fail(refuse(kPageStructures));
  }
  return {};
}

// Step 4 over one stream: `Do` of one name each, no alternative text, every XObject of
// the resources invoked.
CodedStatus Walker::check_content(ByteView content, const Dict* resources, bool) {
  // Parses the whole stream even when there are no resources: the operand rules still hold, while
  // the lookups of named properties and of XObjects are left out.
  ContentParser parser(content);
  std::set<std::string> invoked;
  for (;;) {
    ContentParser::Step step = parser.next();
    if (step == ContentParser::Step::End) break;
    // Content that cannot be parsed to its end refuses, since what follows the failure could not
    // be vouched for.
    if (step == ContentParser::Step::Failed) return fail(refuse(kNestedResourceData));
    ContentOperation op = parser.operation();
    if (op.code == ContentOp::Do) {
      // Exactly one operand, a name. The names are collected for the comparison with the resources
      // after the loop.
      if (op.operands.size() != 1 || !op.operands[0].is_name()) return fail(refuse(kInvalidInvocation));
      invoked.insert(op.operands[0].bytes);
    } else if (op.code == ContentOp::BDC || op.code == ContentOp::DP) {
      // The tag is the first operand and the properties are the second. With fewer than two there
      // are no properties to look at.
      if (op.operands.size() < 2) continue;
      const ContentOperand& props = op.operands[1];
      // These keys carry text that stands beside what is drawn, so words removed from the page
      // could survive in them. Inline properties and properties named through the resources are
      // tested alike.
      auto alternative = [](std::string_view key) { return one_of(key, {"ActualText", "Alt", "E", "T"}); };
      // The clean-up's neutral span (a word joiner as its text) says nothing of the page.
      bool neutral_span = op.code == ContentOp::BDC && op.operands[0].is_name() && op.operands[0].bytes == "Span" &&
                          props.is_dict() && props.dict.size() == 1 && props.dict[0].key == "ActualText" &&
                          props.dict[0].value.is_str() && props.dict[0].value.bytes == "\xFE\xFF\x20\x60";
      if (props.is_dict() && !neutral_span) {
        for (const OperandDictEntry& e : props.dict)
          if (alternative(e.key)) return fail(refuse(kAlternativeText));
      } else if (props.is_name() && resources) {
        const PDFObject& properties = dict_get(doc_.objects, *resources, "Properties");
        const Dict* pd = properties.entries();
        const PDFObject* entry = pd ? dict_lookup(*pd, props.bytes) : nullptr;
        const Dict* ed = entry ? doc_.resolve(*entry).entries() : nullptr;
        if (ed)
          for (const DictEntry& e : *ed)
            if (alternative(e.key)) return fail(refuse(kAlternativeText));
      }
    }
  }
  // Compares the XObject resources with the names that Do used. With Im1 and Im2 listed and only
  // "/Im1 Do" in the content, Im2 is left over and refuses. For inherited resources this holds for
  // each page that inherits them.
  if (resources) {
    const PDFObject& xobjects = dict_get(doc_.objects, *resources, "XObject");
    if (const Dict* xd = xobjects.entries())
      for (const DictEntry& e : *xd)
        if (!invoked.count(e.key)) return fail(refuse(kUnusedXObjects));
  }
  return {};
}

// Works the stack down to empty, including what the checks push on the way. On a refusal it
// returns with tasks still on the stack, so the walker is not meant to be used further after that.
CodedStatus Walker::drain() {
  while (!stack_.empty()) {
    Task task = stack_.back();
    stack_.pop_back();
    // Everything pushed for this object lay above its marker and is finished, so meeting the
    // object again from now on is a repeat and not a cycle.
    if (task.exit) {
      open_.erase({task.number, task.role});
      continue;
    }
    if (task.depth > kMaxNesting) return fail(refuse(kNestedResourceData));
    const PDFObject& value = doc_.resolve(*task.stored);
    // Only a reference has a number to track. Direct values are checked each time they are met,
    // with the depth and count limits to bound them.
    if (task.stored->is_ref()) {
      std::pair<uint32_t, Role> key{task.stored->ref().num, task.role};
      bool loops = task.role != Role::Annotation;  // annotations point back through Popup and Parent
      // Must come before the done_ test: an open object is in done_ too, and would otherwise be
      // skipped as a repeat. Take a Type 3 font 12 whose Resources list font 12 again: the second
      // visit finds (12, Font) still open and refuses.
      if (loops && open_.count(key)) return fail(refuse(kNestedResourceData));
      // Already checked in this role and closed again, or an annotation met a second time. Its
      // result stands, since a refusal would have ended the walk.
      if (!done_.insert(key).second) continue;
      if (loops) {
        // The marker is pushed before check() adds the object's children, so it lies below them
        // and is popped after the last of them.
        open_.insert(key);
        stack_.push_back({task.role, nullptr, 0, true, key.first});
      }
    }
    // Counts values actually checked. Repeats that were skipped above and exit markers do not add
    // to it.
    if (++validations_ > kMaxValidations) return fail(refuse(kNestedResourceData));
    TARVIK_TRY(check(task.role, value, task.depth));
  }
  return {};
}

// Applies the rules of one role to a resolved value. Simple roles are settled here, larger ones
// have their own method. `d` is null for a value without entries, so the cases that read it
// through only_keys test the type first and rely on || stopping there.
CodedStatus Walker::check(Role role, const PDFObject& v, uint32_t depth) {
  const Dict* d = v.entries();
  switch (role) {
    case Role::Resources:
      if (!v.is_dict()) return fail(refuse(kNestedResourceData));
      return check_resources(*d, depth);
    case Role::Font:
      if (!v.is_dict()) return fail(refuse(kNestedResourceData));
      return check_font(*d, depth);
    case Role::FontDescriptor: {
      if (!v.is_dict() ||
          !only_keys(
              *d, {"Type",        "FontName", "FontFamily", "FontStretch",  "FontWeight", "Flags",        "FontBBox",
                   "ItalicAngle", "Ascent",   "Descent",    "Leading",      "CapHeight",  "XHeight",      "StemV",
                   "StemH",       "AvgWidth", "MaxWidth",   "MissingWidth", "CharSet",    "AverageWidth", "FontMatrix",
                   "SubType",     "Style",    "FontFile",   "FontFile2",    "FontFile3",  "CIDSet",       "Metadata"}))
        return fail(refuse(kNestedResourceData));
      const PDFObject& subtype = dict_get(doc_.objects, *d, "SubType");
      if (!subtype.is_null() && !is_name_in(subtype, {"Type1", "MMType1", "TrueType", "CIDFontType0", "CIDFontType2"}))
        return fail(refuse(kNestedResourceData));
      const PDFObject& style = dict_get(doc_.objects, *d, "Style");
      if (!style.is_null()) {
        const Dict* sd = style.is_dict() ? style.entries() : nullptr;
        // When Style is not a dictionary, `panose` is bound to it just to have a value; the !sd
        // test comes first in the condition and refuses.
        const PDFObject& panose = sd ? dict_get(doc_.objects, *sd, "Panose") : style;
        // Twelve bytes, each from 0 to 15. The cast matters: where char is signed, byte 0xFF would
        // be -1 and slip under the comparison with 15.
        if (!sd || !only_keys(*sd, {"Panose"}) || !panose.is_string() || panose.string_bytes().size() != 12 ||
            std::any_of(panose.string_bytes().begin(), panose.string_bytes().end(),
                        [](char c) { return static_cast<uint8_t>(c) > 15; }))
          return fail(refuse(kNestedResourceData));
      }
      // The three keys share one role, because the program is read from its bytes and not judged
      // by the key it is stored under.
      for (const char* key : {"FontFile", "FontFile2", "FontFile3"})
        if (const PDFObject* s = dict_lookup(*d, key)) push(Role::FontFile, *s, depth + 1);
      if (const PDFObject* s = dict_lookup(*d, "CIDSet")) push(Role::PlainStream, *s, depth + 1);
      if (const PDFObject* m = dict_lookup(*d, "Metadata")) push(Role::Metadata, *m, depth + 1);
      return {};
    }
    case Role::Encoding:
    case Role::Type3Encoding: {
      // A name picks a predefined encoding and carries no glyph names of its own, so there is
      // nothing more to check.
      if (v.is_name()) return {};
      if (!v.is_dict() || !only_keys(*d, {"Type", "BaseEncoding", "Differences"}))
        return fail(refuse(kNestedResourceData));
      const PDFObject& diffs = dict_get(doc_.objects, *d, "Differences");
      if (diffs.is_null()) return {};
      if (!diffs.is_array() || diffs.array_items().size() > 1024) return fail(refuse(kNestedResourceData));
      for (const PDFObject& item : diffs.array_items()) {
        const PDFObject& x = doc_.resolve(item);
        // Differences alternates a starting code with glyph names, as in [65 /A /B]. A code must
        // fit in one byte; the names are judged below.
        if (x.is_integer()) {
          if (x.int_value() < 0 || x.int_value() > 255) return fail(refuse(kNestedResourceData));
          continue;
        }
        if (!x.is_name()) return fail(refuse(kNestedResourceData));
        // A Type 3 font names its own glyph procedures, so its glyph names need not be known ones.
        // For other fonts a name must lead to text, with .notdef as the exception.
        if (role == Role::Type3Encoding || x.name_bytes() == ".notdef") continue;
        std::string text = glyph_name_to_unicode(x.name_bytes());
        size_t pos = 0;
        if (text.empty()) return fail(refuse(kGlyphNames));
        // After one character is read, `pos` is at the end for a glyph that stands for a single
        // character. For a glyph that maps to "fi" it is 1 of 2, so is_allowed_multi decides.
        next_utf8(text, pos);
        if (pos != text.size() && !is_allowed_multi(text)) return fail(refuse(kGlyphNames));
      }
      return {};
    }
    case Role::CMapStream:
      if (!v.is_stream() || !only_keys(*d, {"Length", "Filter", "DecodeParms", "Type", "CMapName", "CIDSystemInfo",
                                            "WMode", "UseCMap", "Metadata"}))
        return fail(refuse(kNestedResourceData));
      if (const PDFObject* c = dict_lookup(*d, "CIDSystemInfo")) push(Role::CIDSystemInfo, *c, depth + 1);
      if (const PDFObject* p = dict_lookup(*d, "DecodeParms")) push(Role::DecodeParms, *p, depth + 1);
      return {};
    case Role::CIDSystemInfo: {
      if (!v.is_dict() || !only_keys(*d, {"Registry", "Ordering", "Supplement"}))
        return fail(refuse(kCollectionMetadata));
      const PDFObject& registry = dict_get(doc_.objects, *d, "Registry");
      const PDFObject& ordering = dict_get(doc_.objects, *d, "Ordering");
      auto supplement = dict_get_integer(doc_.objects, *d, "Supplement");
      // Supplement is required and must lie between 0 and 65535. The collection is compared byte
      // for byte with a short list, so no free text can remain in Registry or Ordering.
      if (!registry.is_string() || registry.string_bytes() != "Adobe" || !ordering.is_string() ||
          !one_of(ordering.string_bytes(), {"Identity", "UCS", "Japan1", "GB1", "CNS1", "Korea1"}) || !supplement ||
          *supplement < 0 || *supplement > 65535)
        return fail(refuse(kCollectionMetadata));
      return {};
    }
    case Role::FontFile: {
      // The stream's own keys as for any font stream, then the program itself.
      TARVIK_TRY(check(Role::PlainStream, v, depth));
      auto program = decoded(v);
      if (!program.ok()) return fail(refuse(kMalformedFont));
      if (program->size() > kMaxFontProgramBytes) return fail(refuse(kNestedResourceData));
      // The total covers the whole document. A program shared by several descriptors is reached
      // once in this role, so its size is added once.
      font_program_bytes_ += program->size();
      if (font_program_bytes_ > kMaxFontProgramTotal) return fail(refuse(kNestedResourceData));
      // The program has to be readable as a font; the result of reading it is not kept.
      if (!FontProgram::read(ByteView(*program)).ok()) return fail(refuse(kMalformedFont));
      return {};
    }
    case Role::PlainStream: {
      if (!v.is_stream() || !only_keys(*d, {"Length", "Filter", "DecodeParms", "Length1", "Length2", "Length3", "DL",
                                            "Type", "Subtype", "Metadata"}))
        return fail(refuse(kNestedResourceData));
      const PDFObject& type = dict_get(doc_.objects, *d, "Type");
      if (!type.is_null() && !type.is_name("Stream")) return fail(refuse(kNestedResourceData));
      auto dl = dict_get_number(doc_.objects, *d, "DL");
      // DL is a declared length of the decoded data and is optional; 104857600 is 100 * 1024 *
      // 1024, or 100 MiB.
      if (dl && (*dl < 0 || *dl > 104857600)) return fail(refuse(kNestedResourceData));
      if (const PDFObject* p = dict_lookup(*d, "DecodeParms")) push(Role::DecodeParms, *p, depth + 1);
      return {};
    }
    case Role::DecodeParms: {
      // Null is accepted because an array of parameters has one place per filter, and filters
      // without parameters hold null there, as in [null << /Columns 4 >>].
      if (v.is_null()) return {};
      if (v.is_array()) {
        for (const PDFObject& item : v.array_items()) push(Role::DecodeParms, item, depth + 1);
        return {};
      }
      if (!v.is_dict() || !only_keys(*d, {"Predictor", "Colors", "BitsPerComponent", "Columns", "EarlyChange", "K",
                                          "EndOfLine", "EncodedByteAlign", "Rows", "EndOfBlock", "BlackIs1",
                                          "DamagedRowsBeforeError", "JBIG2Globals", "ColorTransform", "Quality"}))
        return fail(refuse(kNestedResourceData));
      auto quality = dict_get_number(doc_.objects, *d, "Quality");
      if (quality && (*quality < 0 || *quality > 100)) return fail(refuse(kNestedResourceData));
      const PDFObject& globals = dict_get(doc_.objects, *d, "JBIG2Globals");
      // JBIG2Globals is the one parameter whose value is a stream of its own; anything else under
      // that key refuses.
      if (!globals.is_null() && !globals.is_stream()) return fail(refuse(kNestedResourceData));
      return {};
    }
    case Role::ColourSpace: return check_colour_space(v, depth);
    case Role::ExtGState:
      if (!v.is_dict()) return fail(refuse(kNestedResourceData));
      return check_extgstate(*d, depth);
    case Role::XObject: return check_xobject(v, depth);
    case Role::Pattern: return check_pattern(v, depth);
    case Role::Shading: return check_shading(v, depth);
    case Role::Function: {
      const PDFObject& type = d ? dict_get(doc_.objects, *d, "FunctionType") : v;
      if (!type.is_integer()) return fail(refuse(kPatternsUnsupported));
      int64_t t = type.int_value();
      // The accepted kinds are 0 (sampled), 2 (exponential) and 3 (stitching other functions
      // together). Type 4, whose body is a small program, falls through to the refusal.
      if (t == 0) {
        if (!v.is_stream()) return fail(refuse(kPatternsUnsupported));
        auto order = dict_get_integer(doc_.objects, *d, "Order");
        if (order && *order != 1 && *order != 3) return fail(refuse(kPatternsUnsupported));
      } else if (t == 2) {
        auto n = dict_get_number(doc_.objects, *d, "N");
        // Written as a negated range so that NaN refuses. An exponent of 0 refuses, and 128 is
        // still accepted.
        if (!n || !(*n > 0 && *n <= 128)) return fail(refuse(kPatternsUnsupported));
      } else if (t == 3) {
        const PDFObject& functions = dict_get(doc_.objects, *d, "Functions");
        if (!functions.is_array() || functions.array_items().empty() || functions.array_items().size() > 128)
          return fail(refuse(kPatternsUnsupported));
        // `depth` counts from the page or catalog, so a stitching function that is reached deep
        // inside forms has fewer levels left than one used directly on a page.
        if (depth > 16) return fail(refuse(kPatternsUnsupported));
        for (const PDFObject& f : functions.array_items()) push(Role::Function, f, depth + 1);
      } else {
        return fail(refuse(kPatternsUnsupported));
      }
      return {};
    }
    case Role::Annotation:
      if (!v.is_dict()) return fail(refuse(kNestedResourceData));
      return check_annotation(*d, depth);
    case Role::Appearance: {
      // An appearance may leave out its Subtype, which is what the last argument tells
      // check_xobject. A plain XObject without one refuses.
      if (v.is_stream()) return check_xobject(v, depth, true);
      if (!v.is_dict()) return fail(refuse(kAppearanceValue));
      if (depth > 32) return fail(refuse(kAppearanceHierarchy));
      // A dictionary maps state names to streams, so each value comes back in the same role until
      // a stream is found; the depth limit above ends nested dictionaries.
      for (const DictEntry& e : *d) push(Role::Appearance, e.value, depth + 1);
      return {};
    }
    case Role::Action:
      if (!v.is_dict()) return fail(refuse(kNestedResourceData));
      return check_action(*d, depth);
    case Role::Destination: return check_destination(v);
    case Role::Metadata:
      if (!v.is_stream() || !only_keys(*d, {"Type", "Subtype", "Length", "Filter", "DecodeParms"}))
        return fail(refuse(kNestedResourceData));
      return {};
    case Role::CharProc: return check_type3_procedure(v);
  }
  return fail(refuse(kNestedResourceData));
}

// Tests the shape of a resource dictionary and pushes its entries. It is reached through the
// Resources role and also directly for the form's default resources, and both ways count towards
// the visit limit.
CodedStatus Walker::check_resources(const Dict& d, uint32_t depth) {
  if (depth > 32 || ++resource_visits_ > 10000) return fail(refuse(kResourceHierarchy));
  if (!only_keys(d, {"Font", "XObject", "ExtGState", "ColorSpace", "Pattern", "Shading", "Properties", "ProcSet"}))
    return fail(refuse(kNestedResourceData));
  // Pushed in reverse so that they are checked in the key order below.
  static constexpr std::pair<const char*, Role> kinds[] = {
      {"Shading", Role::Shading},     {"Pattern", Role::Pattern}, {"ColorSpace", Role::ColourSpace},
      {"ExtGState", Role::ExtGState}, {"XObject", Role::XObject}, {"Font", Role::Font}};
  // The reversed table and the reversed inner loop together give plain reading order when popped:
  // fonts first, shadings last. With fonts F1 and F2, F2 is pushed before F1 and F1 is checked
  // first.
  for (const auto& [key, role] : kinds) {
    const PDFObject& sub = dict_get(doc_.objects, d, key);
    if (sub.is_null()) continue;
    const Dict* sd = sub.is_dict() ? sub.entries() : nullptr;
    if (!sd) return fail(refuse(kNestedResourceData));
    for (size_t i = sd->size(); i-- > 0;) {
      const DictEntry& e = (*sd)[i];
      if (role == Role::Font && doc_.resolve(e.value).is_null()) return fail(refuse(kNestedResourceData));
      // A missing XObject is caught here for the sake of its sentence; as a task it would refuse
      // as an unsupported page object.
      if (role == Role::XObject && doc_.resolve(e.value).is_null()) return fail(refuse(kInheritedImage));
      push(role, e.value, depth + 1);
    }
  }
  const PDFObject& properties = dict_get(doc_.objects, d, "Properties");
  if (!properties.is_null()) {
    const Dict* pd = properties.is_dict() ? properties.entries() : nullptr;
    if (!pd) return fail(refuse(kMarkedProperties));
    for (const DictEntry& e : *pd) {
      const PDFObject& p = doc_.resolve(e.value);
      const Dict* entry = p.is_dict() ? p.entries() : nullptr;
      // Marked-content properties may hold just these keys, and Visible must be present and true,
      // so content marked as hidden refuses.
      if (!entry || !only_keys(*entry, {"Color", "Dimmed", "Editable", "Preview", "Printed", "Title", "Visible"}) ||
          !dict_get(doc_.objects, *entry, "Visible").is_bool() ||
          !dict_get(doc_.objects, *entry, "Visible").bool_value())
        return fail(refuse(kMarkedProperties));
    }
  }
  const PDFObject& procset = dict_get(doc_.objects, d, "ProcSet");
  if (!procset.is_null() && !procset.is_array()) return fail(refuse(kNestedResourceData));
  return {};
}

// Checks a font dictionary of any subtype, including the descendants of a Type0 font, which come
// back as Font tasks. Widths and names are settled here; descriptors, encodings, maps and glyph
// procedures are pushed.
CodedStatus Walker::check_font(const Dict& d, uint32_t depth) {
  if (!only_keys(d, {"Type",
                     "Subtype",
                     "Name",
                     "BaseFont",
                     "FirstChar",
                     "LastChar",
                     "Widths",
                     "FontDescriptor",
                     "Encoding",
                     "FontMatrix",
                     "FontBBox",
                     "MissingWidth",
                     "Src",
                     "CharProcs",
                     "Resources",
                     "ToUnicode",
                     "DescendantFonts",
                     "CIDSystemInfo",
                     "DW",
                     "W",
                     "DW2",
                     "W2",
                     "WinCharSet",
                     "CIDToGIDMap",
                     "Metadata"}))
    return fail(refuse(kNestedResourceData));
  const PDFObject& subtype = dict_get(doc_.objects, d, "Subtype");
  if (!is_name_in(subtype, {"Type0", "Type1", "MMType1", "TrueType", "Type3", "CIDFontType0", "CIDFontType2"}))
    return fail(refuse(kNestedResourceData));
  bool type3 = subtype.is_name("Type3");
  const PDFObject& name = dict_get(doc_.objects, d, "Name");
  // One to six digits, with "Form" allowed at the end: "F12" and "Fo3Form" pass, while a bare "F"
  // or a descriptive name refuses.
  if (!name.is_null() && (!name.is_name() || !prefixed_name(name.name_bytes(), {"Fo", "F"}, 1, 6, "Form")))
    return fail(refuse(kFontNames));
  const PDFObject& src = dict_get(doc_.objects, d, "Src");
  if (dict_lookup(d, "Src") && !src.is_null()) return fail(refuse(kNestedResourceData));
  // Glyph procedures and resources belong to Type 3 fonts. On another subtype they would be
  // content that the Type 3 checks below do not reach, so they refuse.
  if (!type3 && (dict_lookup(d, "CharProcs") || dict_lookup(d, "Resources"))) return fail(refuse(kNestedResourceData));
  auto charset = dict_get_number(doc_.objects, d, "WinCharSet");
  if (dict_lookup(d, "WinCharSet") && (!charset || *charset < 0 || *charset > 255))
    return fail(refuse(kNestedResourceData));
  // Nested arrays are accepted, which W and W2 need: [10 [500 600]] gives widths for single glyphs
  // inside a list.
  for (const char* key : {"Widths", "W", "W2", "FontBBox"}) {
    const PDFObject& a = dict_get(doc_.objects, d, key);
    if (!a.is_null() && !number_array(doc_, a)) return fail(refuse(kNestedResourceData));
  }
  const PDFObject& to_unicode = dict_get(doc_.objects, d, "ToUnicode");
  if (!to_unicode.is_null() && !is_name_in(to_unicode, {"Identity-H", "Identity-V"})) {
    if (!to_unicode.is_stream()) return fail(refuse(kNestedResourceData));
    // The value was tested in resolved form, but the stored entry is pushed so that the task keeps
    // its object number. The lookup finds the key, since its value was just seen to be a stream.
    push(Role::CMapStream, *dict_lookup(d, "ToUnicode"), depth + 1);
  }
  const PDFObject& cid_to_gid = dict_get(doc_.objects, d, "CIDToGIDMap");
  if (!cid_to_gid.is_null() && !cid_to_gid.is_name("Identity")) {
    if (!cid_to_gid.is_stream()) return fail(refuse(kNestedResourceData));
    push(Role::PlainStream, *dict_lookup(d, "CIDToGIDMap"), depth + 1);
  }
  const PDFObject& descendants = dict_get(doc_.objects, d, "DescendantFonts");
  if (!descendants.is_null()) {
    if (!descendants.is_array() || descendants.array_items().size() > 8) return fail(refuse(kNestedResourceData));
    for (const PDFObject& f : descendants.array_items()) push(Role::Font, f, depth + 1);
  }
  if (const PDFObject* c = dict_lookup(d, "CIDSystemInfo")) push(Role::CIDSystemInfo, *c, depth + 1);
  if (const PDFObject* fd = dict_lookup(d, "FontDescriptor")) push(Role::FontDescriptor, *fd, depth + 1);
  if (const PDFObject* m = dict_lookup(d, "Metadata")) push(Role::Metadata, *m, depth + 1);
  const PDFObject* encoding = dict_lookup(d, "Encoding");
  // A stream is a character map only on a Type0 font. On other subtypes it goes to the encoding
  // check and refuses there, as it is neither a name nor a dictionary.
  if (encoding && !(subtype.is_name("Type0") && doc_.resolve(*encoding).is_stream()))
    push(type3 ? Role::Type3Encoding : Role::Encoding, *encoding, depth + 1);
  else if (encoding)
    push(Role::CMapStream, *encoding, depth + 1);
  if (!type3) return {};
  // Type 3: the program is content, checked operator by operator.
  if (depth > 32) return fail(refuse(kType3Glyphs));
  const PDFObject& procs = dict_get(doc_.objects, d, "CharProcs");
  const PDFObject& matrix = dict_get(doc_.objects, d, "FontMatrix");
  // What a Type 3 font must have: procedures, an encoding, widths, a bounding box and a matrix of
  // six. The encoding was pushed above; here it matters that there is one.
  if (!procs.is_dict() || !encoding || !dict_lookup(d, "Widths") || !dict_lookup(d, "FontBBox") ||
      !number_array(doc_, matrix, 6) || matrix.array_items().size() != 6)
    return fail(refuse(kNestedResourceData));
  double m[6];
  for (size_t i = 0; i < 6; ++i) m[i] = doc_.resolve(matrix.array_items()[i]).number();
  // The matrix may scale but not rotate or slant, and x must not be mirrored. [0.001 0 0 0.001 0
  // 0] passes, a negative fourth number (glyphs drawn upside down) passes too, and a zero there
  // refuses.
  if (!(m[0] > 0) || m[1] != 0 || m[2] != 0 || m[3] == 0) return fail(refuse(kType3Glyphs));
  for (const DictEntry& e : procs.dict_entries()) push(Role::CharProc, e.value, depth + 1);
  if (const PDFObject* r = dict_lookup(d, "Resources")) push(Role::Resources, *r, depth + 1);
  return {};
}

// Accepts a glyph that is pure painting: a width operator followed by path, colour and state
// operators with numbers. Text, XObjects and named resources are not in the list, so a glyph
// cannot bring in further content.
CodedStatus Walker::check_type3_procedure(const PDFObject& v) {
  if (!v.is_stream() || !only_keys(*v.entries(), {"Length", "Filter", "DecodeParms"}))
    return fail(refuse(kType3Glyphs));
  auto data = decoded(v);
  if (!data.ok()) return fail(refuse(kType3Glyphs));
  ContentParser parser{ByteView(*data)};
  bool first = true;
  for (;;) {
    ContentParser::Step step = parser.next();
    if (step == ContentParser::Step::End) break;
    if (step == ContentParser::Step::Failed) return fail(refuse(kType3Glyphs));
    ContentOperation op = parser.operation();
    // No listed operator may take a name, string or dictionary, so operands that could carry text
    // refuse before the operator is looked at.
    for (const ContentOperand& o : op.operands)
      if (!o.is_num()) return fail(refuse(kType3Glyphs));
    bool metric = op.op == "d0" || op.op == "d1";
    // One comparison for two rules. The first operator must be d0 or d1, and later ones must not
    // be: a leading "q" gives true against false, a second d0 gives false against true, and both
    // refuse.
    if (first != metric) return fail(refuse(kType3Glyphs));
    // d0 takes the two width values; d1 takes those and the four numbers of a bounding box.
    if (metric && op.operands.size() != (op.op == "d0" ? 2u : 6u)) return fail(refuse(kType3Glyphs));
    first = false;
    if (!metric &&
        !one_of(op.op, {"q", "Q", "cm", "w",  "J", "j",  "M", "d",  "i", "m", "l",  "c", "v", "y",  "h",  "re", "S",
                        "s", "f", "F",  "f*", "B", "B*", "b", "b*", "n", "W", "W*", "G", "g", "RG", "rg", "K",  "k"}))
      return fail(refuse(kType3Glyphs));
  }
  if (first) return fail(refuse(kType3Glyphs));  // empty
  return {};
}

// Handles images, forms and, with `appearance` set, annotation appearances. An image is judged by
// its dictionary and its pixels are not decoded here; a form is also decoded and its content
// parsed.
CodedStatus Walker::check_xobject(const PDFObject& v, uint32_t depth, bool appearance) {
  if (!v.is_stream()) return fail(refuse(kUnsupportedPageObject));
  const Dict& d = *v.entries();
  const PDFObject& subtype = dict_get(doc_.objects, d, "Subtype");
  const PDFObject& name = dict_get(doc_.objects, d, "Name");
  // Tested ahead of the key lists, so it applies to images and forms alike and has a different
  // sentence from other unlisted keys.
  if (dict_lookup(d, "PieceInfo")) return fail(refuse(kNestedResourceData));
  const PDFObject& type = dict_get(doc_.objects, d, "Type");
  if (!type.is_null() && !type.is_name("XObject")) return fail(refuse(kNestedResourceData));
  if (subtype.is_name("Image")) {
    if (!only_keys(d, {"Type",        "Subtype",   "Width", "Height",   "ColorSpace",  "BitsPerComponent",
                       "Intent",      "ImageMask", "Mask",  "Decode",   "Interpolate", "SMask",
                       "SMaskInData", "Name",      "ID",    "Metadata", "Length",      "Filter",
                       "DecodeParms", "BBox"}))
      return fail(refuse(kHiddenExtensionData));
    if (!name.is_null() && (!name.is_name() || !neutral_resource_name(name.name_bytes())))
      return fail(refuse(kXObjectNames));
    const PDFObject& intent = dict_get(doc_.objects, d, "Intent");
    if (!intent.is_null() &&
        !is_name_in(intent, {"AbsoluteColorimetric", "RelativeColorimetric", "Saturation", "Perceptual"}))
      return fail(refuse(kNestedResourceData));
    if (const PDFObject* cs = dict_lookup(d, "ColorSpace")) push(Role::ColourSpace, *cs, depth + 1);
    if (const PDFObject* p = dict_lookup(d, "DecodeParms")) push(Role::DecodeParms, *p, depth + 1);
    if (const PDFObject* m = dict_lookup(d, "Metadata")) push(Role::Metadata, *m, depth + 1);
    // A soft mask comes back in the XObject role, so an image that names itself as its mask is
    // caught as a cycle.
    if (const PDFObject* s = dict_lookup(d, "SMask")) push(Role::XObject, *s, depth + 1);
    const PDFObject* mask = dict_lookup(d, "Mask");
    // Mask is either a stream, checked as an XObject, or an array of colour-key numbers.
    if (mask && doc_.resolve(*mask).is_stream())
      push(Role::XObject, *mask, depth + 1);
    else if (mask && !number_array(doc_, *mask))
      return fail(refuse(kNestedResourceData));
    return {};
  }
  // An appearance stream is a form whether or not it says so.
  if (!subtype.is_name("Form") && !(appearance && subtype.is_null())) return fail(refuse(kUnsupportedPageObject));
  if (!only_keys(d, {"Type", "Subtype", "FormType", "BBox", "Matrix", "Resources", "Group", "Metadata", "LastModified",
                     "Name", "Length", "Filter", "DecodeParms"}))
    return fail(refuse(kHiddenExtensionData));
  if (!valid_rect(doc_, dict_get(doc_.objects, d, "BBox"))) return fail(refuse(kFormBounds));
  if (!name.is_null() && (!name.is_name() || !neutral_resource_name(name.name_bytes())))
    return fail(refuse(kXObjectNames));
  const PDFObject& matrix = dict_get(doc_.objects, d, "Matrix");
  if (!matrix.is_null() && (!number_array(doc_, matrix, 6) || matrix.array_items().size() != 6))
    return fail(refuse(kNestedResourceData));
  // Recorded for check_gradient_geometry, since a shading may only be met later in the walk. The
  // pointer leads into the document and is not owned.
  forms_.push_back(&d);
  const PDFObject& group = dict_get(doc_.objects, d, "Group");
  if (!group.is_null()) {
    const Dict* g = group.is_dict() ? group.entries() : nullptr;
    if (!g || !only_keys(*g, {"Type", "S", "CS", "I", "K"}) || !dict_get(doc_.objects, *g, "S").is_name("Transparency"))
      return fail(refuse(kNestedResourceData));
    if (const PDFObject* cs = dict_lookup(*g, "CS")) push(Role::ColourSpace, *cs, depth + 1);
  }
  if (const PDFObject* p = dict_lookup(d, "DecodeParms")) push(Role::DecodeParms, *p, depth + 1);
  if (const PDFObject* m = dict_lookup(d, "Metadata")) push(Role::Metadata, *m, depth + 1);
  const PDFObject* resources = dict_lookup(d, "Resources");
  // The resources wait on the stack while the content is checked right here, so unused XObjects
  // are reported before the XObjects themselves are examined.
  if (resources) push(Role::Resources, *resources, depth + 1);
  auto data = decoded(v);
  if (!data.ok()) return fail(refuse(kNestedResourceData));
  // Adds to the same total as the page content, so the limit covers both together.
  content_bytes_ += data->size();
  if (content_bytes_ > kMaxContentBytes) return fail(refuse(kContentTooLarge));
  return check_content(ByteView(*data), resources ? doc_.resolve(*resources).entries() : nullptr, true);
}

// Accepts a name as it is, and otherwise an array whose first item is the family. Pattern and
// Indexed have shapes of their own; the remaining families take exactly one parameter.
CodedStatus Walker::check_colour_space(const PDFObject& v, uint32_t depth) {
  if (v.is_name()) return {};
  if (!v.is_array() || v.array_items().empty() || v.array_items().size() > 4) return fail(refuse(kNestedResourceData));
  const Array& a = v.array_items();
  const PDFObject& family = doc_.resolve(a[0]);
  if (!family.is_name()) return fail(refuse(kNestedResourceData));
  const std::string& f = family.name_bytes();
  if (f == "Pattern") {
    if (a.size() > 2) return fail(refuse(kNestedResourceData));
    // The optional second item is the space in which an uncoloured pattern is painted, and it is
    // limited to the device names.
    if (a.size() == 2 && !is_name_in(doc_.resolve(a[1]), {"DeviceGray", "DeviceRGB", "DeviceCMYK"}))
      return fail(refuse(kNestedResourceData));
    return {};
  }
  if (f == "Indexed") {
    if (a.size() != 4) return fail(refuse(kIndexedLookup));
    const PDFObject& base = doc_.resolve(a[1]);
    const PDFObject& hival = doc_.resolve(a[2]);
    const PDFObject& lookup = doc_.resolve(a[3]);
    // One narrow form passes: a palette of two RGB colours. The highest index of 1 means 2 entries
    // of 3 bytes, hence 6 bytes; bytes 3 to 5 are the second entry and must be white, while the
    // first may be any colour.
    if (!base.is_name("DeviceRGB") || !hival.is_integer() || hival.int_value() != 1 || !lookup.is_string() ||
        lookup.string_bytes().size() != 6 || lookup.string_bytes().substr(3) != "\xFF\xFF\xFF")
      return fail(refuse(kIndexedLookup));
    return {};
  }
  if (a.size() != 2) return fail(refuse(kNestedResourceData));
  const PDFObject& param = doc_.resolve(a[1]);
  if (f == "CalGray" || f == "CalRGB" || f == "Lab") {
    const Dict* d = param.is_dict() ? param.entries() : nullptr;
    if (!d || !only_keys(*d, {"WhitePoint", "BlackPoint", "Gamma", "Matrix", "Range"}))
      return fail(refuse(kNestedResourceData));
    for (const DictEntry& e : *d) {
      const PDFObject& x = doc_.resolve(e.value);
      // A value may be a single number, as Gamma is for CalGray, or an array of numbers, as
      // WhitePoint is.
      if (!(x.is_number() && std::isfinite(x.number())) && !number_array(doc_, x))
        return fail(refuse(kNestedResourceData));
    }
    return {};
  }
  if (f == "ICCBased") {
    if (!param.is_stream() ||
        !only_keys(*param.entries(), {"N", "Alternate", "Range", "Metadata", "Length", "Filter", "DecodeParms"}))
      return fail(refuse(kNestedResourceData));
    // The alternate is a colour space too and gets the same check; a chain that leads back to this
    // one is caught as a cycle when it runs through references.
    if (const PDFObject* alt = dict_lookup(*param.entries(), "Alternate")) push(Role::ColourSpace, *alt, depth + 1);
    return {};
  }
  return fail(refuse(kNestedResourceData));
}

// Checks a graphics state. Transfer functions and halftones may stay in their default or identity
// form; a font and a soft mask are followed further.
CodedStatus Walker::check_extgstate(const Dict& d, uint32_t depth) {
  if (!only_keys(d, {"Type", "LW", "LC", "LJ",  "ML", "D",  "RI",  "OP",  "op",   "OPM", "FL",    "SM",  "SA",
                     "BM",   "CA", "ca", "AIS", "TK", "TR", "TR2", "BG2", "UCR2", "HT",  "SMask", "Font"}))
    return fail(refuse(kNestedResourceData));
  const PDFObject& tr = dict_get(doc_.objects, d, "TR");
  if (dict_lookup(d, "TR") && !tr.is_name("Identity")) return fail(refuse(kNestedResourceData));
  const PDFObject& tr2 = dict_get(doc_.objects, d, "TR2");
  if (dict_lookup(d, "TR2") && !is_name_in(tr2, {"Default", "Identity"})) return fail(refuse(kNestedResourceData));
  for (const char* key : {"BG2", "UCR2", "HT"}) {
    if (dict_lookup(d, key) && !dict_get(doc_.objects, d, key).is_name("Default"))
      return fail(refuse(kNestedResourceData));
  }
  const PDFObject& font = dict_get(doc_.objects, d, "Font");
  if (!font.is_null()) {
    // The value is a pair of font and size; the font is pushed and the size must be a number.
    if (!font.is_array() || font.array_items().size() != 2 || !doc_.resolve(font.array_items()[1]).is_number())
      return fail(refuse(kNestedResourceData));
    push(Role::Font, font.array_items()[0], depth + 1);
  }
  const PDFObject& smask = dict_get(doc_.objects, d, "SMask");
  // Without a soft mask, or with None, the check is finished. The rest of the method concerns the
  // mask.
  if (smask.is_null() || smask.is_name("None")) return {};
  const Dict* m = smask.is_dict() ? smask.entries() : nullptr;
  if (!m || !only_keys(*m, {"Type", "S", "BC", "TR", "G"}) ||
      !is_name_in(dict_get(doc_.objects, *m, "S"), {"Luminosity", "Alpha"}))
    return fail(refuse(kNestedResourceData));
  const PDFObject& mtr = dict_get(doc_.objects, *m, "TR");
  if (dict_lookup(*m, "TR") && !is_name_in(mtr, {"Default", "Identity"})) return fail(refuse(kNestedResourceData));
  const PDFObject& bc = dict_get(doc_.objects, *m, "BC");
  // At most four numbers, enough for a CMYK backdrop.
  if (!bc.is_null() && !number_array(doc_, bc, 4)) return fail(refuse(kNestedResourceData));
  // The group: shading resources only, content exactly one `sh` of one of them.
  const PDFObject& g = dict_get(doc_.objects, *m, "G");
  if (!g.is_stream() || !dict_get(doc_.objects, *g.entries(), "Subtype").is_name("Form") ||
      !valid_rect(doc_, dict_get(doc_.objects, *g.entries(), "BBox")))
    return fail(refuse(kNestedResourceData));
  // This group does not pass through check_xobject, so it is recorded here for the gradient
  // geometry check, its BBox having just been tested.
  forms_.push_back(g.entries());
  const PDFObject& resources = dict_get(doc_.objects, *g.entries(), "Resources");
  const Dict* rd = resources.is_dict() ? resources.entries() : nullptr;
  if (!rd || !only_keys(*rd, {"Shading", "ProcSet"})) return fail(refuse(kNestedResourceData));
  auto data = decoded(g);
  if (!data.ok()) return fail(refuse(kNestedResourceData));
  // A view into `data`, which must stay alive until the name has been looked up. White space at
  // both ends is trimmed so that the comparison below can be exact.
  std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
  while (!text.empty() && is_content_whitespace(static_cast<uint8_t>(text.back()))) text.remove_suffix(1);
  while (!text.empty() && is_content_whitespace(static_cast<uint8_t>(text.front()))) text.remove_prefix(1);
  const PDFObject& shadings = dict_get(doc_.objects, *rd, "Shading");
  const Dict* sd = shadings.entries();
  bool matched = false;
  // The whole content must read as one name and the operator. "/Sh0 sh" has 7 characters, the name
  // is substr(1, 3), or "Sh0". The size test ensures at least one character of name. With further
  // operators around it, as in "q /Sh0 sh Q", the first character is not a slash and the mask
  // refuses.
  if (sd && text.size() > 4 && text[0] == '/' && text.substr(text.size() - 3) == " sh") {
    std::string_view name = text.substr(1, text.size() - 4);
    if (const PDFObject* shading = dict_lookup(*sd, name)) {
      matched = true;
      push(Role::Shading, *shading, depth + 1);
    }
  }
  if (!matched) return fail(refuse(kNestedResourceData));
  return {};
}

CodedStatus Walker::check_shading(const PDFObject& v, uint32_t depth) {
  const Dict* d = v.entries();
  // Set before the tests, so that meeting a shading in any place, a pattern and a soft mask
  // included, brings in the geometry check.
  shading_seen_ = true;
  if (!d || !only_keys(*d, {"ShadingType", "ColorSpace", "Coords", "Domain", "Function", "Extend", "Background", "BBox",
                            "AntiAlias", "Length", "Filter", "DecodeParms"}))
    return fail(refuse(kPatternsUnsupported));
  auto type = dict_get_integer(doc_.objects, *d, "ShadingType");
  // Axial and radial gradients are accepted; function-based and mesh shadings refuse.
  if (!type || (*type != 2 && *type != 3)) return fail(refuse(kPatternsUnsupported));
  const PDFObject& coords = dict_get(doc_.objects, *d, "Coords");
  // An axial gradient has two points, so 4 numbers. A radial one has two circles as x, y and
  // radius, so 6, with the radii at positions 2 and 5; they may be zero but not negative.
  size_t want = *type == 2 ? 4 : 6;
  if (!number_array(doc_, coords, want) || coords.array_items().size() != want)
    return fail(refuse(kPatternsUnsupported));
  if (*type == 3 &&
      (doc_.resolve(coords.array_items()[2]).number() < 0 || doc_.resolve(coords.array_items()[5]).number() < 0))
    return fail(refuse(kPatternsUnsupported));
  const PDFObject& cs = dict_get(doc_.objects, *d, "ColorSpace");
  if (cs.is_null()) return fail(refuse(kPatternsUnsupported));
  if (cs.is_name() && !is_name_in(cs, {"DeviceGray", "DeviceRGB", "DeviceCMYK"}))
    return fail(refuse(kPatternsUnsupported));
  if (cs.is_array()) {
    const PDFObject& family = doc_.resolve(cs.array_items().empty() ? PDFObject() : cs.array_items()[0]);
    if (!is_name_in(family, {"CalGray", "CalRGB", "Lab", "ICCBased"})) return fail(refuse(kPatternsUnsupported));
    push(Role::ColourSpace, *dict_lookup(*d, "ColorSpace"), depth + 1);
  }
  const PDFObject& extend = dict_get(doc_.objects, *d, "Extend");
  if (!extend.is_null() &&
      (!extend.is_array() || extend.array_items().size() != 2 || !doc_.resolve(extend.array_items()[0]).is_bool() ||
       !doc_.resolve(extend.array_items()[1]).is_bool()))
    return fail(refuse(kPatternsUnsupported));
  const PDFObject& domain = dict_get(doc_.objects, *d, "Domain");
  if (!domain.is_null() &&
      (!number_array(doc_, domain, 2) || domain.array_items().size() != 2 ||
       !(doc_.resolve(domain.array_items()[0]).number() < doc_.resolve(domain.array_items()[1]).number())))
    return fail(refuse(kPatternsUnsupported));
  const PDFObject* function = dict_lookup(*d, "Function");
  if (!function) return fail(refuse(kPatternsUnsupported));
  const PDFObject& f = doc_.resolve(*function);
  // Either one function for the whole colour or an array with one per component. Items are pushed
  // separately, each as stored, so that shared functions are recognised.
  if (f.is_array()) {
    if (f.array_items().empty() || f.array_items().size() > 32) return fail(refuse(kPatternsUnsupported));
    for (const PDFObject& item : f.array_items()) push(Role::Function, item, depth + 1);
  } else {
    push(Role::Function, *function, depth + 1);
  }
  return {};
}

// Type 2 wraps a shading and is passed on to check_shading. Type 1 is a tile with content of its
// own, whose numbers are tested here and whose operators go to check_tiling_content.
CodedStatus Walker::check_pattern(const PDFObject& v, uint32_t depth) {
  const Dict* d = v.entries();
  if (!d) return fail(refuse(kPatternsUnsupported));
  auto type = dict_get_integer(doc_.objects, *d, "PatternType");
  if (type && *type == 2) {
    if (!v.is_dict() || !only_keys(*d, {"Type", "PatternType", "Shading", "Matrix"}) || !dict_lookup(*d, "Shading"))
      return fail(refuse(kPatternsUnsupported));
    const PDFObject& matrix = dict_get(doc_.objects, *d, "Matrix");
    if (!matrix.is_null() && (!number_array(doc_, matrix, 6) || matrix.array_items().size() != 6))
      return fail(refuse(kPatternsUnsupported));
    push(Role::Shading, *dict_lookup(*d, "Shading"), depth + 1);
    return {};
  }
  if (!type || *type != 1 || !v.is_stream() ||
      !only_keys(*d, {"Type", "PatternType", "PaintType", "TilingType", "BBox", "XStep", "YStep", "Matrix", "Resources",
                      "Filter", "DecodeParms", "Length"}))
    return fail(refuse(kPatternsUnsupported));
  auto paint = dict_get_integer(doc_.objects, *d, "PaintType");
  auto tiling = dict_get_integer(doc_.objects, *d, "TilingType");
  auto xstep = dict_get_number(doc_.objects, *d, "XStep");
  auto ystep = dict_get_number(doc_.objects, *d, "YStep");
  // Steps may be negative but not zero. The finite test is needed beside the size limit, because a
  // comparison with NaN is false and would let it through.
  if (!paint || (*paint != 1 && *paint != 2) || !tiling || *tiling < 1 || *tiling > 3 || !xstep || !ystep ||
      *xstep == 0 || *ystep == 0 || std::fabs(*xstep) > 1e9 || std::fabs(*ystep) > 1e9 || !std::isfinite(*xstep) ||
      !std::isfinite(*ystep))
    return fail(refuse(kPatternsUnsupported));
  // Not valid_rect, whose coordinates stop at 1e6: a tile's box may reach 1e9, like its steps.
  const PDFObject& bbox = dict_get(doc_.objects, *d, "BBox");
  if (!bbox.is_array() || bbox.array_items().size() != 4) return fail(refuse(kPatternsUnsupported));
  double b[4];
  for (size_t i = 0; i < 4; ++i) {
    const PDFObject& x = doc_.resolve(bbox.array_items()[i]);
    if (!x.is_number() || !std::isfinite(x.number()) || std::fabs(x.number()) > 1e9)
      return fail(refuse(kPatternsUnsupported));
    b[i] = x.number();
  }
  if (!(b[2] > b[0] && b[3] > b[1])) return fail(refuse(kPatternsUnsupported));
  const PDFObject& parms = dict_get(doc_.objects, *d, "DecodeParms");
  if (dict_lookup(*d, "DecodeParms") && !parms.is_null()) return fail(refuse(kPatternsUnsupported));
  const PDFObject& resources = dict_get(doc_.objects, *d, "Resources");
  const Dict* rd = resources.entries();
  bool xobjects = rd && !dict_get(doc_.objects, *rd, "XObject").is_null();
  // An uncoloured tile (PaintType 2) takes its colour from where it is used, so XObjects are
  // accepted only in a coloured one.
  if (xobjects && *paint != 1) return fail(refuse(kPatternsUnsupported));
  if (rd) push(Role::Resources, *dict_lookup(*d, "Resources"), depth + 1);
  return check_tiling_content(v, xobjects);
}

// Holds a tile to painting with device colours. `xobjects` tells whether the tile's resources have
// an XObject entry; only then are `ri` and `Do` accepted.
CodedStatus Walker::check_tiling_content(const PDFObject& v, bool xobjects) {
  auto data = decoded(v);
  if (!data.ok() || data->size() > 65536) return fail(refuse(kPatternsUnsupported));
  ContentParser parser{ByteView(*data)};
  const Dict* rd = dict_get(doc_.objects, *v.entries(), "Resources").entries();
  const Dict* xd = rd ? dict_get(doc_.objects, *rd, "XObject").entries() : nullptr;
  std::set<std::string> used;
  for (;;) {
    ContentParser::Step step = parser.next();
    if (step == ContentParser::Step::End) break;
    if (step == ContentParser::Step::Failed) return fail(refuse(kPatternsUnsupported));
    ContentOperation op = parser.operation();
    // These three branches come before the test for numbers, because their operand is a name and
    // would refuse there.
    if (op.op == "cs" || op.op == "CS") {
      if (op.operands.size() != 1 || !op.operands[0].is_name() ||
          !one_of(op.operands[0].bytes, {"DeviceGray", "DeviceRGB", "DeviceCMYK"}))
        return fail(refuse(kPatternsUnsupported));
      continue;
    }
    if (xobjects && op.op == "ri") {
      if (op.operands.size() != 1 || !op.operands[0].is_name() ||
          !one_of(op.operands[0].bytes, {"AbsoluteColorimetric", "RelativeColorimetric", "Saturation", "Perceptual"}))
        return fail(refuse(kPatternsUnsupported));
      continue;
    }
    // The name must be a neutral one and lead to an image in the tile's own resources; forms are
    // not accepted inside a tile.
    if (xobjects && op.op == "Do") {
      if (op.operands.size() != 1 || !op.operands[0].is_name() || !neutral_resource_name(op.operands[0].bytes) || !xd)
        return fail(refuse(kPatternsUnsupported));
      const PDFObject* image = dict_lookup(*xd, op.operands[0].bytes);
      if (!image || !dict_get(doc_.objects, *doc_.resolve(*image).entries(), "Subtype").is_name("Image"))
        return fail(refuse(kPatternsUnsupported));
      used.insert(op.operands[0].bytes);
      continue;
    }
    for (const ContentOperand& o : op.operands)
      if (!o.is_num()) return fail(refuse(kPatternsUnsupported));
    if (!one_of(op.op,
                {"q", "Q", "cm", "w", "J",  "j", "M", "i", "G", "g",  "RG", "rg", "K", "k",  "sc", "SC", "m", "l",
                 "c", "v", "y",  "h", "re", "S", "s", "f", "F", "f*", "B",  "B*", "b", "b*", "n",  "W",  "W*"}))
      return fail(refuse(kPatternsUnsupported));
  }
  // The same rule as for pages and forms in check_content: an XObject that is listed but not drawn
  // refuses.
  if (xd)
    for (const DictEntry& e : *xd)
      if (!used.count(e.key)) return fail(refuse(kPatternsUnsupported));
  return {};
}

// Settles the annotation's plain entries and pushes appearances, related annotations, action and
// destination. Subtypes outside the list refuse, Widget and the media and attachment kinds among
// them.
CodedStatus Walker::check_annotation(const Dict& d, uint32_t depth) {
  const PDFObject& subtype = dict_get(doc_.objects, d, "Subtype");
  if (!is_name_in(subtype, {"Text", "Link", "FreeText", "Line", "Square", "Circle", "Polygon", "PolyLine", "Highlight",
                            "Underline", "Squiggly", "StrikeOut", "Stamp", "Caret", "Ink", "Popup"}))
    return fail(refuse(kNestedResourceData));
  if (!only_keys(d, {"Type",       "Subtype",
                     "Rect",       "Rotate",
                     "Contents",   "P",
                     "NM",         "M",
                     "F",          "AP",
                     "AS",         "Border",
                     "C",          "BS",
                     "BE",         "CA",
                     "ca",         "T",
                     "Popup",      "Parent",
                     "Open",       "IRT",
                     "IT",         "RT",
                     "Subj",       "CreationDate",
                     "RC",         "DA",
                     "DS",         "FontName",
                     "Q",          "RD",
                     "CL",         "LE",
                     "L",          "LL",
                     "LLE",        "LLO",
                     "Cap",        "CP",
                     "CO",         "IC",
                     "Vertices",   "InkList",
                     "QuadPoints", "Name",
                     "A",          "Dest",
                     "H",          "Sy",
                     "Page",       "PDFIUM_HasGeneratedAP",
                     "slns_flags"}))
    return fail(refuse(kNestedResourceData));
  const PDFObject* p = dict_lookup(d, "P");
  // P must be a reference to a page of the tree; page_numbers_ holds all of them, not just those
  // given to run().
  if (p && (!p->is_ref() || !page_numbers_.count(p->ref().num))) return fail(refuse(kNestedResourceData));
  const PDFObject& font_name = dict_get(doc_.objects, d, "FontName");
  if (!font_name.is_null() && !(font_name.is_name() || font_name.is_string())) return fail(refuse(kNestedResourceData));
  if (!font_name.is_null()) {
    // The font may be written as a name or as a string, so the bytes are taken from whichever it
    // is and compared with the same three fonts.
    const std::string& n = font_name.is_name() ? font_name.name_bytes() : font_name.string_bytes();
    if (!one_of(n, {"Helvetica", "Times-Roman", "Courier"})) return fail(refuse(kNestedResourceData));
  }
  const PDFObject& page = dict_get(doc_.objects, d, "Page");
  if (dict_lookup(d, "Page") && !(page.is_integer() && page.int_value() == 0)) return fail(refuse(kNestedResourceData));
  auto flags = dict_get_number(doc_.objects, d, "slns_flags");
  if (dict_lookup(d, "slns_flags") && (!flags || *flags < 0 || *flags > 1000000))
    return fail(refuse(kNestedResourceData));
  const PDFObject& bs = dict_get(doc_.objects, d, "BS");
  if (!bs.is_null() && (!bs.is_dict() || !only_keys(bs.dict_entries(), {"Type", "W", "S", "D"})))
    return fail(refuse(kNestedResourceData));
  const PDFObject& be = dict_get(doc_.objects, d, "BE");
  if (!be.is_null() && (!be.is_dict() || !only_keys(be.dict_entries(), {"S", "I"})))
    return fail(refuse(kNestedResourceData));
  const PDFObject& ap = dict_get(doc_.objects, d, "AP");
  if (!ap.is_null()) {
    if (!ap.is_dict() || !only_keys(ap.dict_entries(), {"N", "R", "D"})) return fail(refuse(kNestedResourceData));
    for (const DictEntry& e : ap.dict_entries()) push(Role::Appearance, e.value, depth + 1);
  }
  // These links often point back. If annotation 10 names popup 11 and 11 names 10 as its Parent,
  // the second visit to 10 is skipped through done_, since this role is exempt from the cycle
  // refusal.
  for (const char* key : {"Popup", "Parent", "IRT"})
    if (const PDFObject* a = dict_lookup(d, key)) push(Role::Annotation, *a, depth + 1);
  if (const PDFObject* a = dict_lookup(d, "A")) push(Role::Action, *a, depth + 1);
  if (const PDFObject* dest = dict_lookup(d, "Dest")) push(Role::Destination, *dest, depth + 1);
  return {};
}

// Pushes nothing, so the depth is not needed. Next is not an allowed key, which rules out chains
// of actions, and URI and GoTo are the two kinds accepted.
CodedStatus Walker::check_action(const Dict& d, uint32_t) {
  if (!only_keys(d, {"Type", "S", "URI", "IsMap", "D", "F"})) return fail(refuse(kNestedResourceData));
  const PDFObject& s = dict_get(doc_.objects, d, "S");
  const PDFObject& uri = dict_get(doc_.objects, d, "URI");
  const PDFObject* dest = dict_lookup(d, "D");
  auto f = dict_get_number(doc_.objects, d, "F");
  if (dict_lookup(d, "F") && (!f || *f < 0 || *f > 65535)) return fail(refuse(kNestedResourceData));
  if (s.is_name("URI")) {
    // The keys of the two kinds must not be mixed: a URI action with a D refuses, as does a GoTo
    // with a URI below.
    if (!uri.is_string() || dest) return fail(refuse(kNestedResourceData));
    return {};
  }
  if (s.is_name("GoTo")) {
    if (!dest || dict_lookup(d, "URI")) return fail(refuse(kNestedResourceData));
    return check_destination(*dest);
  }
  return fail(refuse(kNestedResourceData));
}

// Shared by actions, annotations, outlines, Dests and the name tree. It takes the stored value and
// resolves it itself.
CodedStatus Walker::check_destination(const PDFObject& stored) {
  const PDFObject& v = doc_.resolve(stored);
  // A name or string refers to a named destination. Those are listed under Dests or Names, whose
  // entries check_catalog passes through this same method.
  if (v.is_name() || v.is_string()) return {};
  if (v.is_dict()) {
    const PDFObject* dest = dict_lookup(v.dict_entries(), "D");
    if (!dest || !doc_.resolve(*dest).is_array()) return fail(refuse(kNestedResourceData));
    return check_destination(*dest);  // one level: D is an array
  }
  // A page, a fit name and up to four numbers: [page /Fit] has 2 items, [page /XYZ x y zoom] has 5
  // and [page /FitR l b r t] has 6.
  if (!v.is_array() || v.array_items().size() < 2 || v.array_items().size() > 6)
    return fail(refuse(kNestedResourceData));
  const Array& a = v.array_items();
  // The page item is not resolved, because its object number is what is compared with the pages of
  // the tree.
  if (!a[0].is_ref() || !page_numbers_.count(a[0].ref().num)) return fail(refuse(kNestedResourceData));
  if (!is_name_in(doc_.resolve(a[1]), {"XYZ", "Fit", "FitH", "FitV", "FitR", "FitB", "FitBH", "FitBV"}))
    return fail(refuse(kNestedResourceData));
  for (size_t i = 2; i < a.size(); ++i) {
    const PDFObject& x = doc_.resolve(a[i]);
    // Null is accepted for a number, as it means that the viewer keeps its current value.
    if (!x.is_null() && !(x.is_number() && std::isfinite(x.number()))) return fail(refuse(kNestedResourceData));
  }
  return {};
}

// Follows First and Next from the root with its own stack. Parent, Prev and Last are allowed keys
// but are not followed, since they lead back to other items of the same outline.
CodedStatus Walker::check_outlines(const PDFObject& stored) {
  const PDFObject& root = doc_.resolve(stored);
  const Dict* rd = root.is_dict() ? root.entries() : nullptr;
  if (!rd || !only_keys(*rd, {"Type", "First", "Last", "Count"})) return fail(refuse(kNestedResourceData));
  std::vector<const PDFObject*> stack;
  if (const PDFObject* first = dict_lookup(*rd, "First")) stack.push_back(first);
  std::set<uint32_t> seen;
  while (!stack.empty()) {
    const PDFObject* item = stack.back();
    stack.pop_back();
    if (!item->is_ref()) return fail(refuse(kNestedResourceData));
    // An item met again is skipped, not refused, so a loop of Next links ends here instead of
    // failing the document.
    if (!seen.insert(item->ref().num).second) continue;
    if (seen.size() > 50000) return fail(refuse(kNestedResourceData));
    const PDFObject& v = doc_.resolve(*item);
    const Dict* d = v.is_dict() ? v.entries() : nullptr;
    if (!d || !only_keys(*d, {"Title", "Parent", "Prev", "Next", "First", "Last", "Count", "Dest", "A", "F", "C"}))
      return fail(refuse(kNestedResourceData));
    if (const PDFObject* dest = dict_lookup(*d, "Dest")) TARVIK_TRY(check_destination(*dest));
    if (const PDFObject* a = dict_lookup(*d, "A")) {
      const PDFObject& action = doc_.resolve(*a);
      if (!action.is_dict()) return fail(refuse(kNestedResourceData));
      // Called directly, so the action is not tracked in done_; the depth of 0 has no effect, as
      // check_action does not use it.
      TARVIK_TRY(check_action(action.dict_entries(), 0));
    }
    // First is pushed after Next and so popped before it: the children of an item are checked
    // before its next sibling.
    if (const PDFObject* next = dict_lookup(*d, "Next")) stack.push_back(next);
    if (const PDFObject* first = dict_lookup(*d, "First")) stack.push_back(first);
  }
  return {};
}

// Walks a name tree of destinations, or with `numbers` set the number tree of page labels. The two
// differ in the leaf key, the size limit and what a value must be.
CodedStatus Walker::check_tree(const PDFObject& stored, bool numbers) {
  std::vector<std::pair<const PDFObject*, uint32_t>> stack{{&stored, 0}};
  std::set<uint32_t> seen;
  while (!stack.empty()) {
    auto [item, depth] = stack.back();
    stack.pop_back();
    if (depth > kMaxNesting) return fail(refuse(kNestedResourceData));
    // Unlike an outline item, a node met twice refuses, which covers loops and shared nodes.
    // Direct nodes have no number and are bounded by depth.
    if (item->is_ref() && !seen.insert(item->ref().num).second) return fail(refuse(kNestedResourceData));
    const PDFObject& v = doc_.resolve(*item);
    const Dict* d = v.is_dict() ? v.entries() : nullptr;
    if (!d || !only_keys(*d, {numbers ? "Nums" : "Names", "Kids", "Limits"})) return fail(refuse(kNestedResourceData));
    const PDFObject& leaves = dict_get(doc_.objects, *d, numbers ? "Nums" : "Names");
    if (!leaves.is_null()) {
      // Leaves come in pairs of key and value. An odd count refuses, which also keeps the read of
      // item i + 1 below within the array. The limit is on pairs, 10,000 labels or 100,000 names.
      if (!leaves.is_array() || leaves.array_items().size() % 2 ||
          leaves.array_items().size() / 2 > (numbers ? 10000u : 100000u))
        return fail(refuse(kNestedResourceData));
      for (size_t i = 0; i < leaves.array_items().size(); i += 2) {
        const PDFObject& key = doc_.resolve(leaves.array_items()[i]);
        // Left as stored, since check_destination resolves it; the label branch resolves it for
        // itself.
        const PDFObject& value = leaves.array_items()[i + 1];
        if (numbers) {
          const PDFObject& label = doc_.resolve(value);
          if (!key.is_integer() || !label.is_dict() || !only_keys(label.dict_entries(), {"Type", "S", "P", "St"}))
            return fail(refuse(kNestedResourceData));
        } else {
          if (!key.is_string()) return fail(refuse(kNestedResourceData));
          TARVIK_TRY(check_destination(value));
        }
      }
    }
    const PDFObject& kids = dict_get(doc_.objects, *d, "Kids");
    if (!kids.is_null()) {
      if (!kids.is_array() || kids.array_items().size() > 1000) return fail(refuse(kNestedResourceData));
      for (const PDFObject& kid : kids.array_items()) stack.push_back({&kid, depth + 1});
    }
  }
  return {};
}

}  // namespace

CodedStatus validate_retained_data(const PDFDocument& doc, std::span<const uint32_t> pages,
                                   const RetainedDataOptions& options) {
  // A new walker for each call, so limits and finished objects do not carry over from one document
  // to the next. It borrows both arguments for the length of this call.
  Walker walker(doc, options);
  return walker.run(pages);
}

}  // namespace tarvik::redaction
