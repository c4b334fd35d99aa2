/*
 * Opens a PDF for a batch of mark edits, finds, creates and removes annotations through a per-page
 * index, and writes the result once. The calls share one MarkDocument: a page argument is a
 * position in md.pages, and md.index runs parallel to it, each page being scanned when it is first
 * asked for. Object edits go straight into md.doc, while removals are queued in the page's unlink
 * list and in md.removed until save_mark_document settles both. A caller that changes a subtype or
 * NM has to report it through note_mark_name, or later lookups use the old key. The remaining
 * functions turn dates, colours and decimals into the exact form the annotations store.
 */
#include "page_marks/mark_document.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>

#include "annotations/appearance.h"
#include "annotations/dates.h"
#include "annotations/write_annotations.h"
#include "fonts/embedded_font.h"
#include "job/failure.h"
#include "job/job.h"
#include "job/open.h"
#include "lib/numfmt.h"
#include "model/unreferenced.h"
#include "writer/writer.h"

namespace tarvik {

namespace {

constexpr std::string_view kJob = "pageMarks";

// Without the NUL, subtype "Line" with name "A" and subtype "LineA" with an empty name would give
// the same key.
std::string index_key(std::string_view subtype, std::string_view name) {
  std::string key(subtype);
  key.push_back('\0');
  key.append(name);
  return key;
}

// An NM that is absent or not a string gives the empty name, so the unnamed annotations of one
// subtype share one by_name list.
std::string annotation_name(const PDFDocument& doc, const Dict& d) {
  const PDFObject* nm = dict_lookup(d, "NM");
  if (!nm) return {};
  const PDFObject& v = doc.resolve(*nm);
  return v.is_string() ? decode_text_string(v) : std::string();
}

MarkPageIndex& page_index(MarkDocument& md, size_t page) {
  MarkPageIndex& index = md.index[page];
  if (index.built) return index;
  // Set before the early returns, so a page without a usable Annots array is remembered as empty
  // and not scanned again.
  index.built = true;
  const PDFDocument& doc = md.doc;
  const PDFObject* p = doc.get(md.pages[page]);
  const PDFObject* stored = p && p->is_dict_or_stream() ? dict_lookup(*p->entries(), "Annots") : nullptr;
  if (!stored) return index;
  const PDFObject& annots = doc.resolve(*stored);
  if (!annots.is_array()) return index;
  for (const PDFObject& element : annots.array_items()) {
    if (!element.is_ref() || element.ref().num == 0) continue;
    const uint32_t n = element.ref().num;
    const PDFObject& a = doc.resolve(element);
    const Dict* d = a.entries();
    // A number listed twice in Annots is indexed once, which lets erase_name stop at its first
    // match.
    if (!d || index.by_number.count(n)) continue;
    std::string subtype = annotation_subtype(doc, *d);
    if (subtype == "Widget" || subtype == "Link" || subtype == "Popup") continue;
    std::string name = annotation_name(doc, *d);
    index.by_name[index_key(subtype, name)].push_back(n);
    // Comes after the by_name line because it moves both strings away.
    index.by_number.emplace(n, MarkPageIndex::Entry{std::move(subtype), std::move(name)});
  }
  return index;
}

// `entry` must still hold the subtype and name the number was filed under, since the key is
// rebuilt from them. A list that becomes empty is dropped together with its key.
void erase_name(MarkPageIndex& index, uint32_t number, const MarkPageIndex::Entry& entry) {
  auto it = index.by_name.find(index_key(entry.subtype, entry.name));
  if (it == index.by_name.end()) return;
  std::vector<uint32_t>& list = it->second;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == number) {
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  if (list.empty()) index.by_name.erase(it);
}

// The texts "12", "12R" and "12R0" all give 12; "0R", "12 R" and "12.5" give nothing.
std::optional<uint32_t> native_number(const JsonValue* native) {
  if (!native) return std::nullopt;
  if (native->is_number()) {
    const double v = native->as_double();
    // The range is tested before the cast because converting an out-of-range double to uint32_t is
    // undefined. NaN fails the comparisons as well.
    if (v >= 1 && v <= 4294967295.0 && v == std::trunc(v)) return static_cast<uint32_t>(v);
    return std::nullopt;
  }
  if (!native->is_string()) return std::nullopt;
  const std::string& text = native->as_string();
  size_t i = 0;
  // At most eleven digits are read, which keeps the 64-bit sum from overflowing; a twelfth digit
  // stays in the text and fails the test for "R".
  uint64_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i < 11) value = value * 10 + (text[i++] - '0');
  if (i == 0 || value == 0 || value > 4294967295ULL) return std::nullopt;
  if (i < text.size()) {
    if (text[i] != 'R') return std::nullopt;
    for (size_t j = i + 1; j < text.size(); ++j)
      if (text[j] < '0' || text[j] > '9') return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// The references an entry's value holds directly or one dictionary down (AP's N, D, R
// and their appearance states).
void collect_refs(const PDFDocument& doc, const PDFObject& value, std::vector<uint32_t>& out, int depth) {
  if (value.is_ref()) {
    if (value.ref().num != 0) out.push_back(value.ref().num);
    return;
  }
  if (depth <= 0) return;
  if (const Dict* d = value.is_dict() ? value.entries() : nullptr)
    for (const DictEntry& e : *d) collect_refs(doc, e.value, out, depth - 1);
}

}  // namespace

// Giving a code also changes the job error from INVALID_INPUT to UNSUPPORTED.
EngineError mark_error(std::string message, std::string_view code) {
  JsonValue details = JsonValue::object();
  details.append("job", JsonValue(kJob));
  if (!code.empty()) details.append("markCode", JsonValue(code));
  return engine_error_with_details(code.empty() ? JobErrorCode::INVALID_INPUT : JobErrorCode::UNSUPPORTED,
                                   std::move(message), false, std::move(details));
}

std::optional<std::string> mark_error_code(const EngineError& error) {
  const JsonValue* code = error.details.is_object() ? error.details.find("markCode") : nullptr;
  if (code && code->is_string()) return code->as_string();
  return std::nullopt;
}

EngineResult<MarkDocument> open_mark_document(Bytes input, std::string_view password, const char* password_message,
                                              const AssetMap& fonts, int64_t now_ms) {
  JobLimits limits;
  std::optional<std::string> given;
  if (!password.empty()) given = std::string(password);
  auto opened = open_job_document(std::make_shared<const Bytes>(std::move(input)), given, kJob, limits.max_pages,
                                  given.has_value());
  if (!opened.ok()) {
    const JobErrorCode code = opened.error().code;
    if (code == JobErrorCode::PASSWORD_REQUIRED || code == JobErrorCode::WRONG_PASSWORD)
      return fail(mark_error(password_message));
    return fail(mark_error(kMarkDamagedMessage));
  }
  JobDocument job = std::move(opened).value();
  MarkDocument md;
  md.doc = std::move(job.document);
  md.retained = std::move(job.retained);
  md.now_ms = now_ms;
  md.fonts = WidgetTextContext{{}, &fonts, std::string(kJob), false};
  auto refs = page_refs(md.doc);
  if (!refs.ok()) return fail(mark_error(kMarkDamagedMessage));
  md.pages = std::move(refs).value();
  // A page list longer than the job's count is cut first and the index sized afterwards, so both
  // vectors cover the same page positions.
  if (md.pages.size() > job.page_count) md.pages.resize(job.page_count);
  md.index.resize(md.pages.size());
  for (uint32_t page : md.pages) {
    // The raw entry is needed here: a resolved array would no longer show which object it came
    // from. Two pages that both refer to object 9 leave a count of 2 under 9.
    const PDFObject stored = dict_entry_raw(md.doc, page, "Annots");
    if (stored.is_ref()) ++md.annots_holders[stored.ref().num];
  }
  return md;
}

// `page` must be below md.pages.size().
PageGeometry mark_page_geometry(const MarkDocument& md, size_t page) {
  return page_view_box(md.doc.objects, md.pages[page]);
}

uint32_t find_mark_annotation(MarkDocument& md, size_t page, std::string_view subtype, std::string_view name,
                              const JsonValue* native_id) {
  MarkPageIndex& index = page_index(md, page);
  // The name goes first because another program may renumber objects when it rewrites the file. Of
  // several equal names the front of the list is taken, which after a page scan is the earliest in
  // Annots.
  if (auto it = index.by_name.find(index_key(subtype, name)); it != index.by_name.end() && !it->second.empty())
    return it->second.front();
  const std::optional<uint32_t> n = native_number(native_id);
  if (!n) return 0;
  auto it = index.by_number.find(*n);
  // A number that now belongs to an annotation of another subtype is not accepted as the mark.
  if (it == index.by_number.end() || it->second.subtype != subtype) return 0;
  // A stale number may now name another of the program's marks.
  if (std::string_view(it->second.name).substr(0, kMarkNamePrefix.size()) == kMarkNamePrefix) return 0;
  return *n;
}

// Tests neither subtype nor name, unlike find_mark_annotation. The pointer leads into by_number:
// it ends when the entry is removed, and note_mark_name changes what it shows. `number` is written
// only on success.
const MarkPageIndex::Entry* native_mark_entry(MarkDocument& md, size_t page, const JsonValue* native_id,
                                              uint32_t* number) {
  const std::optional<uint32_t> n = native_number(native_id);
  if (!n) return nullptr;
  MarkPageIndex& index = page_index(md, page);
  auto it = index.by_number.find(*n);
  if (it == index.by_number.end()) return nullptr;
  *number = *n;
  return &it->second;
}

uint32_t create_mark_annotation(MarkDocument& md, size_t page, std::string_view subtype) {
  // The index is built before the annotation is appended; a scan afterwards would already list the
  // new number, and the push below would file it twice.
  MarkPageIndex& index = page_index(md, page);
  const PDFObject stored = dict_entry_raw(md.doc, md.pages[page], "Annots");
  if (stored.is_ref()) {
    // Another page holds the same array: the new annotation must not appear there too.
    uint32_t& holders = md.annots_holders[stored.ref().num];
    const PDFObject& shared = md.doc.resolve(stored);
    // With two pages on array 9, the first page to gain an annotation gets a direct copy and the
    // count falls to 1. The other page is then the sole holder and may append to object 9 itself.
    if (holders > 1 && shared.is_array()) {
      --holders;
      set_object_entry(md.doc, md.pages[page], "Annots", PDFObject::array(shared.array_items()));
    }
  }
  const uint32_t n = add_page_annotation(md.doc, md.pages[page]);
  set_object_entry(md.doc, n, "Subtype", PDFObject::name(std::string(subtype)));
  // 28 is 4 + 8 + 16, the Print, NoZoom and NoRotate flags; 4 is Print alone.
  set_object_entry(md.doc, n, "F", PDFObject::integer(subtype == "Text" ? 28 : 4));
  // Filed under the empty name until the writer sets NM and calls note_mark_name.
  index.by_name[index_key(subtype, "")].push_back(n);
  index.by_number.emplace(n, MarkPageIndex::Entry{std::string(subtype), std::string()});
  return n;
}

// Only the index forgets the annotation at once, so lookups stop finding it; the page's Annots
// still lists it until the save. A number that is not indexed is ignored.
void remove_mark_annotation(MarkDocument& md, size_t page, uint32_t number) {
  MarkPageIndex& index = page_index(md, page);
  auto it = index.by_number.find(number);
  if (it == index.by_number.end()) return;
  // Has to precede the erase, which destroys the entry it reads.
  erase_name(index, number, it->second);
  index.by_number.erase(it);
  index.unlink.push_back(number);
}

void note_mark_name(MarkDocument& md, size_t page, uint32_t number, std::string_view subtype, std::string_view name) {
  MarkPageIndex& index = page_index(md, page);
  auto it = index.by_number.find(number);
  if (it == index.by_number.end()) return;
  if (it->second.name == name && it->second.subtype == subtype) return;
  // The old key must go before the entry is overwritten, because erase_name derives it from the
  // entry.
  erase_name(index, number, it->second);
  it->second = MarkPageIndex::Entry{std::string(subtype), std::string(name)};
  // Kept in Annots order is not needed: names are unique to their mark.
  index.by_name[index_key(subtype, name)].push_back(number);
}

void replace_mark_entry(MarkDocument& md, uint32_t number, std::string_view key, PDFObject value) {
  const PDFObject old = dict_entry_raw(md.doc, number, key);
  // Being listed in md.removed makes an object only a candidate for deletion: one that the new
  // value still refers to is kept at the save.
  collect_refs(md.doc, old, md.removed, 2);
  if (value.is_null())
    remove_object_entry(md.doc, number, key);
  else
    set_object_entry(md.doc, number, key, std::move(value));
}

EngineResult<void> update_mark_appearance(MarkDocument& md, size_t page, uint32_t number) {
  const PDFObject old = dict_entry_raw(md.doc, number, "AP");
  // Held apart until the build succeeds, so a failed build does not offer the old streams for
  // deletion.
  std::vector<uint32_t> before;
  collect_refs(md.doc, old, before, 2);
  auto built = build_annotation_appearance(md.doc, number, mark_page_geometry(md, page).rotation, md.fonts);
  if (!built.ok()) {
    // Passed on unchanged, so the caller can still recognise a missing font by its code.
    if (built.error().code == JobErrorCode::ASSET_MISSING) return fail(std::move(built).error());
    // The glyph failure is told apart by its exact sentence; a reworded message would lose the
    // "PDF_UNSUPPORTED" code.
    if (built.error().message == kFreeTextGlyphMessage)
      return fail(mark_error(built.error().message, "PDF_UNSUPPORTED"));
    return fail(mark_error(built.error().message));
  }
  md.removed.insert(md.removed.end(), before.begin(), before.end());
  return {};
}

// 8.64e15 ms is 100,000,000 days on either side of 1970.
bool valid_mark_date(double ms) { return std::isfinite(ms) && std::fabs(ms) <= 8.64e15; }

std::string mark_pdf_date(double ms) {
  // Tested before the cast below, which is undefined for NaN and infinity.
  if (!valid_mark_date(ms)) return "D:19700101000000Z";
  return format_pdf_date(static_cast<int64_t>(std::trunc(ms)));
}

// Prints the magnitude with spare digits, rounds the decimal text by hand and puts the sign back.
// to_fixed(0.125, 2) gives "0.13", while 1.005 gives "1.00" because the stored double lies
// slightly below 1.005.
std::string to_fixed(double value, int digits) {
  if (!std::isfinite(value) || std::fabs(value) >= 1e21) return format_js_number(value);
  if (digits < 0) digits = 0;
  if (digits > 20) digits = 20;
  // Negative zero loses its sign, but a small negative number keeps it: -1e-9 with six digits
  // gives "-0.000000".
  const bool negative = std::signbit(value) && value != 0;
  const double x = std::fabs(value);
  // Rounding needs the exact digit after the last kept one. Forty more digits give it
  // unless a carry could have reached it (they print as zeros); then the whole exact form,
  // which every double below 1e21 has within 1,100 fraction digits.
  char buffer[1200];
  auto print = [&](int precision) -> std::string {
    // The longest form has 21 whole digits, the point and 1100 more digits, 1122 characters, which
    // fits the buffer.
    const int len = std::snprintf(buffer, sizeof buffer, "%.*f", precision, x);
    if (len <= 0 || len >= static_cast<int>(sizeof buffer)) return std::string();
    return std::string(buffer, static_cast<size_t>(len));
  };
  std::string text = print(digits + 40);
  if (text.empty()) return format_js_number(value);
  size_t point = text.find('.');
  // The search starts one place after the deciding digit. Only zeros from there on mean that the
  // deciding digit may itself come from snprintf's rounding.
  if (text.find_first_not_of('0', point + 2 + static_cast<size_t>(digits)) == std::string::npos) {
    text = print(1100);
    if (text.empty()) return format_js_number(value);
    point = text.find('.');
  }
  std::string whole = text.substr(0, point);
  std::string frac = text.substr(point + 1, static_cast<size_t>(digits));
  const bool up = text[point + 1 + static_cast<size_t>(digits)] >= '5';  // the exact value: ties go up
  std::string all = whole + frac;
  if (up) {
    // Carries from right to left. 9.996 with two digits becomes "999", then "000", and the
    // inserted 1 makes "1000", printed as "10.00".
    size_t i = all.size();
    while (i > 0) {
      --i;
      if (all[i] == '9') {
        all[i] = '0';
      } else {
        ++all[i];
        break;
      }
      if (i == 0) all.insert(all.begin(), '1');
    }
  }
  // Counted from the right, because a carry may have made the whole part one digit longer.
  const size_t whole_len = all.size() - static_cast<size_t>(digits);
  std::string out = negative ? "-" : "";
  out += all.substr(0, whole_len);
  if (digits > 0) {
    out.push_back('.');
    out += all.substr(whole_len);
  }
  return out;
}

PDFObject mark_text_string(std::string_view utf8) { return new_text_string(utf8, false); }

bool valid_mark_color(const JsonValue& color) {
  if (!color.is_string()) return false;
  const std::string& s = color.as_string();
  if (s.size() != 7 || s[0] != '#') return false;
  for (size_t i = 1; i < 7; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Expects a string that passed valid_mark_color, as the digits are not tested again; one that is
// too short gives black. "#FF8000" gives 1, 128/255 and 0.
std::array<double, 3> mark_color(const std::string& color) {
  std::array<double, 3> out{0, 0, 0};
  if (color.size() < 7) return out;
  // Setting bit 0x20 turns 'A' to 'F' into lower case, so both cases share one subtraction.
  auto hex = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 0; i < 3; ++i) out[i] = static_cast<double>(hex(color[1 + 2 * i]) * 16 + hex(color[2 + 2 * i])) / 255;
  return out;
}

EngineResult<Bytes> save_mark_document(MarkDocument& md) {
  for (size_t p = 0; p < md.index.size(); ++p) {
    MarkPageIndex& index = md.index[p];
    if (index.unlink.empty()) continue;
    md.removed.insert(md.removed.end(), index.unlink.begin(), index.unlink.end());
    // Unlinking comes before the deletion below: an annotation still listed in Annots counts as
    // referenced and would be kept.
    unlink_annotations(md.doc, md.pages[p], index.unlink, &md.removed);
    index.unlink.clear();
  }
  if (!md.removed.empty()) delete_unreferenced_objects(md.doc, md.removed);
  md.removed.clear();
  // Left until the save so that all marks drawn before it can share the fonts; the font objects
  // must be complete before the write.
  for (EmbeddedFont& font : md.fonts.fonts) finish_embedded_font(font, md.doc);
  auto written =
      write_document(md.doc, {.compress_streams = true, .parity_serialisation = true, .parity_deflate = true},
                     md.retained ? WriteEncryption::keep(*md.retained) : WriteEncryption::none());
  if (!written.ok()) return fail(job_error_from_failure(kJob, written.error(), false));
  return std::move(written).value();
}

}  // namespace tarvik
