/*
 * Turns a PDF font dictionary into a PdfFont. load_font reads the names and ToUnicode, then hands
 * over to read_composite or read_simple, which load the embedded program, widths and encoding and
 * pass back the font descriptor. Vertical metrics follow from that descriptor or, without one,
 * from the standard font tables, and a Type3 box is applied last. Bad numbers mostly fall back to
 * 0 or a default, whereas a composite font without a usable Encoding, or with an oversized width
 * table, fails the load. default_font keeps one Helvetica in a slot owned by the caller.
 */
#include "pdffont/pdffont.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "filters/filters.h"
#include "fontdata/tables.h"

namespace tarvik {
namespace {

// Limits on what a few bytes of W or W2 can expand to. One range may span all 65,536 two-byte
// CIDs; the second figure bounds the sum over a table.
constexpr double kMaxRangeSpan = 70000;
constexpr double kMaxRangeTotal = 400000;

// A number where one is required: Integer or Real, anything else 0.
double number_of(const ObjectTable& objects, const PDFObject& value) {
  const PDFObject& v = resolve(objects, value);
  return v.is_number() ? v.number() : 0;
}

double entry_number(const ObjectTable& objects, const Dict& dict, std::string_view key) {
  return number_of(objects, dict_get(objects, dict, key));
}

// Null when the entry holds no dictionary. The pointer is not a copy, so it is valid only while
// the document's object is.
const Dict* entry_dict(const ObjectTable& objects, const Dict& dict, std::string_view key) {
  return dict_get(objects, dict, key).entries();
}

// The bytes of a stream object through its filters; data that cannot be decoded counts as
// empty.
Bytes stream_bytes(const PDFDocument& doc, const PDFObject& stream) {
  auto decoded = decoded_stream_data(doc, stream);
  return decoded ? std::move(decoded).value() : Bytes();
}

// A CID number from W or W2: truncated to 32 bits, capped; negative or non-finite values
// give the largest CID.
uint32_t to_cid(double v) {
  constexpr double kMax = 4294967295.0;
  // The range is checked before the cast because converting a double that does not fit into
  // uint32_t is undefined in C++.
  if (!std::isfinite(v) || v < 0) return std::numeric_limits<uint32_t>::max();
  if (v >= kMax) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

// Keeps the c-to-l expansions of one width table bounded. Only ranges that expand count
// towards the total, so empty or reversed ranges cannot buy room for later ones.
struct RangeBudget {
  double total = 0;

  // False when the range is too long or the table's ranges too many.
  bool admit(double first, double last) {
    double span = last - first;
    // An infinite span is refused here, while NaN passes this comparison and adds nothing;
    // for_each_cid then skips it. Five spans of 70,000 are admitted with a total of 350,000, and a
    // sixth would bring it to 420,000 and is refused.
    if (span > kMaxRangeSpan) return false;
    if (std::isfinite(span) && span > 0) total += span;
    return total <= kMaxRangeTotal;
  }
};

// Calls set(cid) for every CID from first to last, stepping by 1, when both are finite
// and first <= last; the span is already bounded by RangeBudget.
template <class Set>
void for_each_cid(double first, double last, Set&& set) {
  if (!std::isfinite(first) || !std::isfinite(last) || first > last) return;
  // The step count is rounded down, so 10 to 12.5 covers CIDs 10, 11 and 12.
  double steps = std::floor(last - first);
  for (double k = 0; k <= steps; k += 1) set(to_cid(first + k));
}

// W mixes two forms, told apart by whether the second item is an array. [10 [500 600] 20 22 700]
// gives CID 10 width 500, CID 11 width 600 and CIDs 20 to 22 width 700. A later entry for the same
// CID replaces an earlier one, and a W that is no array is ignored without an error.
Status read_w(const ObjectTable& objects, const PDFObject& value, PdfFont& font) {
  const PDFObject& w = resolve(objects, value);
  if (!w.is_array()) return {};
  const Array& items = w.array_items();
  RangeBudget budget;
  size_t i = 0;
  while (i < items.size()) {
    double first = number_of(objects, items[i]);
    // Items missing at the end read as null and then as 0, so a lone trailing 5 becomes the
    // reversed range 5 to 0 and sets nothing.
    const PDFObject& next = i + 1 < items.size() ? resolve(objects, items[i + 1]) : NULL_PDF_OBJECT;
    if (next.is_array()) {
      const Array& list = next.array_items();
      for (size_t j = 0; j < list.size(); ++j) {
        // The list form is not charged to the budget, since each width set here has its own item
        // in the array.
        font.cid_widths[to_cid(first + static_cast<double>(j))] = number_of(objects, list[j]);
      }
      i += 2;
      continue;
    }
    double last = next.is_number() ? next.number() : 0;
    double width = i + 2 < items.size() ? number_of(objects, items[i + 2]) : 0;
    if (!budget.admit(first, last)) return fail(kUnsupportedWidthTable);
    for_each_cid(first, last, [&](uint32_t cid) { font.cid_widths[cid] = width; });
    i += 3;
  }
  return {};
}

// Same two forms as W, with three numbers per CID. They are stored in another order than they are
// read: the file gives the vertical advance first and then the origin's x and y, while
// VerticalMetrics takes x, y, advance. [7 [-900 500 880]] gives CID 7 the origin 500, 880 and the
// advance -900.
Status read_w2(const ObjectTable& objects, const PDFObject& value, PdfFont& font) {
  const PDFObject& w2 = resolve(objects, value);
  if (!w2.is_array()) return {};
  const Array& items = w2.array_items();
  auto at = [&](size_t k) { return k < items.size() ? number_of(objects, items[k]) : 0.0; };
  RangeBudget budget;
  size_t i = 0;
  while (i < items.size()) {
    double first = number_of(objects, items[i]);
    const PDFObject& next = i + 1 < items.size() ? resolve(objects, items[i + 1]) : NULL_PDF_OBJECT;
    if (next.is_array()) {
      const Array& list = next.array_items();
      // Steps over whole triples only, so one or two numbers left at the end of the list are
      // dropped.
      for (size_t k = 0; k + 3 <= list.size(); k += 3) {
        VerticalMetrics m{number_of(objects, list[k + 1]), number_of(objects, list[k + 2]), number_of(objects, list[k])};
        font.cid_vertical_metrics[to_cid(first + static_cast<double>(k / 3))] = m;
      }
      i += 2;
      continue;
    }
    double last = next.is_number() ? next.number() : 0;
    VerticalMetrics m{at(i + 3), at(i + 4), at(i + 2)};
    if (!budget.admit(first, last)) return fail(kUnsupportedWidthTable);
    for_each_cid(first, last, [&](uint32_t cid) { font.cid_vertical_metrics[cid] = m; });
    // A range entry takes five items: first, last and the three metrics.
    i += 5;
  }
  return {};
}

// FontFile2, FontFile3, FontFile: the first that is a stream.
void read_program(const PDFDocument& doc, const Dict* descriptor, PdfFont& font) {
  if (!descriptor) return;
  struct Slot {
    const char* key;
    FontProgramKind kind;
  };
  constexpr Slot kSlots[] = {{"FontFile2", FontProgramKind::TrueType},
                             {"FontFile3", FontProgramKind::Compact},
                             {"FontFile", FontProgramKind::Type1}};
  // The order is a priority: once one stream is found, the remaining keys are not looked at.
  for (const Slot& slot : kSlots) {
    const PDFObject& file = dict_get(doc.objects, *descriptor, slot.key);
    if (!file.is_stream()) continue;
    font.program_kind = slot.kind;
    // A stream that cannot be decoded still sets a program, an empty one, so later code sees the
    // font as embedded.
    font.program = stream_bytes(doc, file);
    return;
  }
}

bool in_range(double v, double low, double high) { return v >= low && v <= high; }

void read_descriptor_metrics(const ObjectTable& objects, const Dict& descriptor, PdfFont& font) {
  bool ascent_taken = false;
  double ascent = entry_number(objects, descriptor, "Ascent");
  // Values are in thousandths of the em, so 718 becomes 0.718. Anything outside the range is taken
  // as unusable and leaves the font's present ascent alone.
  if (in_range(ascent, 400, 1500)) {
    font.ascent = ascent / 1000;
    ascent_taken = true;
  }
  const PDFObject& descent_entry = dict_get(objects, descriptor, "Descent");
  double descent = number_of(objects, descent_entry);
  if (in_range(descent, -700, -50)) {
    font.descent = descent / 1000;
  } else if (in_range(descent, 50, 700)) {
    font.descent = -descent / 1000;
  } else if (ascent_taken && dict_lookup(descriptor, "Descent")) {
    const PDFObject& box = dict_get(objects, descriptor, "FontBBox");
    if (box.is_array() && box.array_items().size() == 4) {
      double bottom = number_of(objects, box.array_items()[1]);
      if (in_range(bottom, -50, 0) && std::fabs(bottom + std::fabs(descent)) <= 5) {
        font.descent = -std::fabs(descent) / 1000;
      }
    }
  }
  font.flags = truncate_to_i64(entry_number(objects, descriptor, "Flags"));
}

void read_standard_metrics(PdfFont& font) {
  const StandardFontMetrics& m = *font.standard_metrics;
  // The box can reach beyond the ascender and descender, and the outer value is taken on each
  // side. A 0 stands for no value and keeps what the font already has.
  double a = std::max(m.ascender, m.font_bbox[3]);
  double d = std::min(m.descender, m.font_bbox[1]);
  if (a != 0) font.ascent = a / 1000;
  if (d != 0) font.descent = d / 1000;
}

// The matrix is read before the box because the box is scaled by it. With 0.001 as the fourth
// matrix number, a box from -200 to 800 gives descent -0.2 and ascent 0.8. Taking minimum and
// maximum copes with a matrix that flips the y axis, and a box without height is ignored.
void read_type3(const ObjectTable& objects, const Dict& dict, PdfFont& font) {
  const PDFObject& matrix = dict_get(objects, dict, "FontMatrix");
  if (matrix.is_array() && matrix.array_items().size() == 6) {
    for (size_t i = 0; i < 6; ++i) font.font_matrix[i] = number_of(objects, matrix.array_items()[i]);
  }
  const PDFObject& box = dict_get(objects, dict, "FontBBox");
  if (box.is_array() && box.array_items().size() == 4) {
    double y0 = number_of(objects, box.array_items()[1]) * font.font_matrix[3];
    double y1 = number_of(objects, box.array_items()[3]) * font.font_matrix[3];
    if (std::min(y0, y1) < std::max(y0, y1)) {
      font.ascent = std::max(y0, y1);
      font.descent = std::min(y0, y1);
    }
  }
}

// Whether the Encoding entry names a base table, so that no built-in encoding is needed.
bool has_base_encoding(const ObjectTable& objects, const Dict& dict) {
  const PDFObject& value = dict_get(objects, dict, "Encoding");
  if (value.is_name()) return base_encoding_by_name(value.name_bytes()) != nullptr;
  if (const Dict* d = value.entries()) {
    auto base = dict_get_name(objects, *d, "BaseEncoding");
    // A name that is not in the base tables counts as no base encoding.
    return base && base_encoding_by_name(*base) != nullptr;
  }
  return false;
}

Status read_composite(const PDFDocument& doc, const Dict& dict, PdfFont& font, const Dict*& descriptor) {
  const ObjectTable& objects = doc.objects;
  const PDFObject& descendants = dict_get(objects, dict, "DescendantFonts");
  const PDFObject* first = &descendants;
  if (descendants.is_array()) {
    // The entry may be an array, of which only the first item is used, or the descendant itself.
    first = descendants.array_items().empty() ? &NULL_PDF_OBJECT : &resolve(objects, descendants.array_items()[0]);
  }
  // A missing descendant is treated as an empty dictionary, so its entries take their defaults. It
  // is static because the reference must not point to a temporary.
  static const Dict kEmpty;
  const Dict& descendant = first->entries() ? *first->entries() : kEmpty;

  // For a composite font the descriptor belongs to the descendant, not to the outer dictionary.
  descriptor = entry_dict(objects, descendant, "FontDescriptor");
  read_program(doc, descriptor, font);

  const PDFObject& encoding = dict_get(objects, dict, "Encoding");
  if (encoding.is_name()) {
    const std::string& name = encoding.name_bytes();
    // A predefined name shows vertical writing by its ending, as in Identity-V; an embedded CMap
    // states it in its own writing mode below.
    if (name.size() >= 2 && name.compare(name.size() - 2, 2, "-V") == 0) font.vertical = true;
    if (name == "Identity-H" || name == "Identity-V") {
      font.identity_encoding = true;
    } else {
      TARVIK_ASSIGN(CMap map, predefined_cmap(name));
      font.encoding_map = std::move(map);
    }
  } else if (encoding.is_stream()) {
    TARVIK_ASSIGN(CMap map, parse_cmap(stream_bytes(doc, encoding)));
    font.vertical = map.writing_mode == 1;
    font.encoding_map = std::move(map);
  } else {
    return fail(kFontWithoutCMap);
  }

  if (const Dict* info = entry_dict(objects, descendant, "CIDSystemInfo")) {
    const PDFObject& ordering = dict_get(objects, *info, "Ordering");
    std::optional<std::string> text;
    if (ordering.is_name()) text = ordering.name_bytes();
    if (ordering.is_string()) text = decode_utf16_or_latin1(as_bytes(ordering.string_bytes()));
    // Only these five orderings are kept; with any other, the collection stays unset.
    if (text && (*text == "KR" || *text == "GB1" || *text == "CNS1" || *text == "Japan1" || *text == "Korea1")) {
      font.character_collection = std::move(text);
    }
  }

  const PDFObject& dw = dict_get(objects, descendant, "DW");
  // An absent DW means 1000, the default in the PDF format, while one that is present but not a
  // number gives 0.
  font.default_width = dw.is_null() ? 1000 : dw.is_number() ? dw.number() : 0;
  TARVIK_TRY(read_w(objects, dict_get(objects, descendant, "W"), font));

  const PDFObject& dw2 = dict_get(objects, descendant, "DW2");
  if (dw2.is_array() && dw2.array_items().size() >= 2) {
    font.default_vy = number_of(objects, dw2.array_items()[0]);
    font.default_w1y = number_of(objects, dw2.array_items()[1]);
  }
  TARVIK_TRY(read_w2(objects, dict_get(objects, descendant, "W2"), font));

  const PDFObject& gid_map = dict_get(objects, descendant, "CIDToGIDMap");
  // Only a stream is stored. Otherwise the map stays unset, and composite_unicode uses the CID
  // itself as the glyph number.
  if (gid_map.is_stream()) font.cid_to_gid_map = stream_bytes(doc, gid_map);
  return {};
}

void read_simple(const PDFDocument& doc, const Dict& dict, PdfFont& font, const Dict*& descriptor) {
  const ObjectTable& objects = doc.objects;
  descriptor = entry_dict(objects, dict, "FontDescriptor");
  read_program(doc, descriptor, font);

  // Relies on base_font, which load_font has to fill before it calls this.
  if (auto standard = standard_font_name(font.base_font)) {
    font.standard_name = std::string(*standard);
    font.standard_metrics = standard_font_metrics(*standard);
  }

  int64_t first_char = truncate_to_i64(entry_number(objects, dict, "FirstChar"));
  const PDFObject& widths = dict_get(objects, dict, "Widths");
  font.has_widths = widths.is_array();
  // The limit also protects the addition in the loop. A negative FirstChar is allowed: with -2 the
  // first two widths fall on codes below 0 and are skipped, and the third belongs to code 0.
  if (font.has_widths && first_char <= 255) {
    const Array& items = widths.array_items();
    for (size_t j = 0; j < items.size(); ++j) {
      int64_t code = first_char + static_cast<int64_t>(j);  // no overflow: first_char <= 255
      if (code > 255) break;
      const PDFObject& w = resolve(objects, items[j]);
      // An item that is not a number leaves NaN in place, so simple_width answers with the missing
      // width for that code.
      if (code >= 0 && w.is_number()) font.widths[static_cast<size_t>(code)] = w.number();
    }
  }
  if (descriptor) font.missing_width = entry_number(objects, *descriptor, "MissingWidth");
  // Only a font with neither widths nor standard metrics borrows those of another font; Helvetica
  // serves when the name is not a standard one.
  if (!font.standard_metrics && !font.has_widths) {
    font.substitute_metrics = standard_font_metrics(font.standard_name ? *font.standard_name : "Helvetica");
  }

  const TrueTypeInfo* parsed = nullptr;
  // The program has to be loaded by now, since read_truetype remembers its first answer. It is
  // parsed here only if no base table is named and the built-in encoding may be needed; later
  // width lookups reuse the cached result.
  if (font.program_kind == FontProgramKind::TrueType && !has_base_encoding(objects, dict)) parsed = read_truetype(font);
  ByteView program = font.program ? ByteView(*font.program) : ByteView();
  font.encoding = simple_font_encoding(objects, dict, font.program_kind, program,
                                       font.standard_name ? std::string_view(*font.standard_name) : std::string_view(),
                                       parsed);
}

}  // namespace

PdfFont::PdfFont() {
  // NaN means that no width was given, which 0 could not express because it is a legal width.
  widths.fill(std::numeric_limits<double>::quiet_NaN());
  encoding = encoding_from_table(fontdata::kStandardEncoding);
}

Result<PdfFont> load_font(const PDFDocument& doc, const Dict& dict) {
  const ObjectTable& objects = doc.objects;
  PdfFont font;
  if (auto subtype = dict_get_name(objects, dict, "Subtype")) font.subtype = *subtype;
  if (auto base = dict_get_name(objects, dict, "BaseFont")) {
    font.base_font = *base;
  } else if (auto name = dict_get_name(objects, dict, "Name")) {
    font.base_font = *name;
  }
  font.is_composite = font.subtype == "Type0";
  font.is_type3 = font.subtype == "Type3";

  const PDFObject& to_unicode = dict_get(objects, dict, "ToUnicode");
  if (to_unicode.is_stream()) {
    TARVIK_ASSIGN(CMap map, parse_cmap(stream_bytes(doc, to_unicode)));
    font.to_unicode = std::move(map);
  } else if (to_unicode.is_name("Identity-H") || to_unicode.is_name("Identity-V")) {
    // The Identity names carry no map to parse; the flag makes composite_unicode take each code as
    // its own code point.
    font.identity_to_unicode = true;
  }

  // Set by either reader through a reference parameter and left null when the font has no
  // descriptor.
  const Dict* descriptor = nullptr;
  if (font.is_composite) {
    TARVIK_TRY(read_composite(doc, dict, font, descriptor));
  } else {
    read_simple(doc, dict, font, descriptor);
  }

  if (descriptor) {
    read_descriptor_metrics(objects, *descriptor, font);
  } else if (font.standard_metrics) {
    read_standard_metrics(font);
  }
  // Comes last so that a usable FontBBox replaces the ascent and descent taken from the
  // descriptor.
  if (font.is_type3) read_type3(objects, dict, font);
  return font;
}

// Loads on the first call and returns the same font from then on. The result refers to the
// caller's slot, which has to outlive its use.
const SharedFont& default_font(SharedFont& slot) {
  if (slot) return slot;
  Dict dict;
  dict_set(dict, "Subtype", PDFObject::name("Type1"));
  dict_set(dict, "BaseFont", PDFObject::name("Helvetica"));
  // An empty document is enough, because the dictionary holds only direct names and no references
  // to resolve.
  PDFDocument empty = new_document();
  auto loaded = load_font(empty, dict);
  if (loaded) {
    slot = std::make_shared<const PdfFont>(std::move(loaded).value());
  } else {
    // Should loading fail, a font with Helvetica's standard metrics is built directly, so the slot
    // is filled either way.
    PdfFont fallback;
    fallback.base_font = "Helvetica";
    fallback.standard_name = "Helvetica";
    fallback.standard_metrics = standard_font_metrics("Helvetica");
    slot = std::make_shared<const PdfFont>(std::move(fallback));
  }
  return slot;
}

}  // namespace tarvik
