// The safety assessment of a rebuilt (or reopened) document: what repair refuses to
// rewrite, the limits that keep a repair inside memory, the census, and each page's box
// and text, which the job compares between the rebuilt and the reopened document.
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>

#include "filters/filters.h"
#include "job/failure.h"
#include "lib/utf8.h"
#include "page/page.h"
#include "repair/decoded_sizes.h"
#include "repair/page_texts.h"
#include "repair/repair.h"
#include "repair/same_graph.h"

namespace tarvik {

namespace {

constexpr std::string_view kJob = "repairDocument";
constexpr uint64_t kMaxPages = 500;
constexpr uint64_t kMaxDistinctObjects = 100000;
constexpr uint64_t kMaxVisits = 500000;
constexpr int kMaxGraphDepth = 128;
constexpr uint64_t kMaxDecodedBytes = 268435456;
constexpr uint64_t kMaxTextUnits = 2000000;
constexpr uint64_t kMaxPageChars = 2000000;
constexpr double kMaxHalfScaleArea = 64000000;
constexpr int kMaxTreeDepth = 64;

EngineError limit(std::string message) {
  return repair_error("REPAIR_LIMIT", std::move(message), JobErrorCode::LIMIT_EXCEEDED);
}

EngineError signed_error(bool certified_wording) {
  return repair_error("SIGNED_PDF",
                      certified_wording ? "Digitally signed or certified PDFs cannot be rewritten by repair because "
                                          "rewriting invalidates signatures."
                                        : "Digitally signed PDFs cannot be rewritten by repair because rewriting "
                                          "invalidates signatures.",
                      JobErrorCode::UNSUPPORTED);
}

EngineError active_error(std::string message) {
  return repair_error("ACTIVE_PDF", std::move(message), JobErrorCode::UNSUPPORTED);
}

bool present(const PDFObject& o) { return !o.is_null(); }

// The object-graph walk: refusals met in any object, the shared limits, the structure
// elements. Depth first in entry order, on an explicit stack.
struct GraphWalk {
  const PDFDocument& doc;
  repair::DecodedSizes* sizes;
  std::unordered_set<uint32_t> visited;
  std::unordered_set<uint32_t> structure_elements;
  uint64_t visits = 0;
  uint64_t decoded_bytes = 0;

  EngineResult<void> walk(const PDFObject& start) {
    struct Item {
      const PDFObject* object;
      int depth;
    };
    std::vector<Item> stack{{&start, 0}};
    const ObjectTable& objects = doc.objects;
    while (!stack.empty()) {
      Item item = stack.back();
      stack.pop_back();
      if (item.depth > kMaxGraphDepth) continue;
      const PDFObject& o = resolve(objects, *item.object);
      if (o.is_null()) continue;
      if (++visits > kMaxVisits) return fail(limit("This PDF object graph is too complex to verify safely."));
      std::optional<uint32_t> number;
      if (item.object->is_ref()) {
        number = item.object->ref().num;
        if (!visited.insert(*number).second) continue;
        if (visited.size() > kMaxDistinctObjects) return fail(limit("This PDF has too many objects to repair safely."));
      }
      if (o.is_array()) {
        const Array& items = o.array_items();
        for (size_t i = items.size(); i-- > 0;) stack.push_back({&items[i], item.depth + 1});
        continue;
      }
      const Dict* d = o.entries();
      if (!d) continue;
      auto name = [&](std::string_view key) { return dict_get_name(objects, *d, key); };
      auto value = [&](std::string_view key) -> const PDFObject& { return dict_get(objects, *d, key); };
      const auto type = name("Type");
      const auto subtype = name("Subtype");
      if ((type && *type == "Sig") || name("FT") == std::optional<std::string>("Sig") ||
          (present(value("ByteRange")) && present(value("Contents"))))
        return fail(signed_error(false));
      if ((type && *type == "Action") || (subtype && (*subtype == "Widget" || *subtype == "Link")) ||
          present(value("S"))) {
        const auto s = name("S");
        const bool listed = s && (*s == "JavaScript" || *s == "Launch" || *s == "SubmitForm" || *s == "ImportData" ||
                                  *s == "RichMediaExecute");
        if (listed || present(value("JS"))) {
          std::string shown = s && !s->empty() ? sanitize_utf8(*s) : std::string("JavaScript");
          return fail(active_error("PDFs with " + shown + " actions are refused by safe repair."));
        }
      }
      if (present(value("AA")))
        return fail(active_error("PDFs with additional-actions dictionaries are refused by safe repair."));
      if (number && ((type && *type == "StructElem") ||
                     (present(value("S")) && present(value("P")) && (present(value("K")) || present(value("Pg"))))))
        structure_elements.insert(*number);
      if (o.is_stream()) {
        if (sizes) {
          Result<uint64_t> size = sizes->decoded_size(doc, o);
          if (size.ok()) decoded_bytes += *size;
        } else {
          Result<Bytes> data = decoded_stream_data(doc, o);
          if (data.ok()) decoded_bytes += data->size();
        }
        if (decoded_bytes > kMaxDecodedBytes)
          return fail(limit("This PDF decodes to too many stream bytes to repair safely in memory."));
      }
      for (size_t i = d->size(); i-- > 0;) {
        const DictEntry& e = (*d)[i];
        if (e.key == "Parent" || e.key == "P") continue;
        stack.push_back({&e.value, item.depth + 1});
      }
    }
    return {};
  }
};

uint64_t count_field_nodes(const PDFDocument& doc, const Array& fields) {
  std::set<uint32_t> nodes;
  struct Item {
    const PDFObject* object;
    int depth;
  };
  std::vector<Item> stack;
  for (size_t i = fields.size(); i-- > 0;) stack.push_back({&fields[i], 0});
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    if (item.depth > kMaxTreeDepth) continue;
    const PDFObject& o = doc.resolve(*item.object);
    if (o.is_null()) continue;
    if (item.object->is_ref() && !nodes.insert(item.object->ref().num).second) continue;
    const PDFObject& kids = object_get(doc.objects, o, "Kids");
    if (!kids.is_array()) continue;
    const Array& items = kids.array_items();
    for (size_t i = items.size(); i-- > 0;) stack.push_back({&items[i], item.depth + 1});
  }
  return nodes.size();
}

uint64_t count_embedded_files(const PDFDocument& doc, const Dict& catalog) {
  const PDFObject& names = dict_get(doc.objects, catalog, "Names");
  const Dict* nd = names.entries();
  if (!nd) return 0;
  const PDFObject* start = dict_lookup(*nd, "EmbeddedFiles");
  if (!start) return 0;
  std::set<std::string> found;
  std::set<uint32_t> visited;
  struct Item {
    const PDFObject* node;
    int depth;
  };
  std::vector<Item> stack{{start, 0}};
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    if (item.depth > kMaxTreeDepth) continue;
    const PDFObject& node = doc.resolve(*item.node);
    const Dict* d = node.entries();
    if (!d) continue;
    if (item.node->is_ref() && !visited.insert(item.node->ref().num).second) continue;
    const PDFObject& pairs = dict_get(doc.objects, *d, "Names");
    if (pairs.is_array() && pairs.array_items().size() >= 2) {
      const Array& items = pairs.array_items();
      for (size_t i = 0; i + 1 < items.size(); i += 2) found.insert(decode_text_string(doc.resolve(items[i])));
    }
    const PDFObject& kids = dict_get(doc.objects, *d, "Kids");
    if (kids.is_array()) {
      const Array& items = kids.array_items();
      for (size_t i = items.size(); i-- > 0;) stack.push_back({&items[i], item.depth + 1});
    }
  }
  return found.size();
}

double rounded_thousandths(double v) { return std::round(v * 1000.0) / 1000.0; }

}  // namespace

uint64_t count_string_chars(ByteView content) {
  uint64_t count = 0;
  const size_t n = content.size();
  size_t i = 0;
  while (i < n && count <= kMaxPageChars) {
    const uint8_t c = content[i];
    if (c == '(') {
      ++i;
      int depth = 1;
      while (i < n && count <= kMaxPageChars) {
        const uint8_t b = content[i];
        if (b == '\\') {
          ++count;
          i += 2;
          continue;
        }
        if (b == '(') {
          ++depth;
        } else if (b == ')') {
          if (--depth == 0) {
            ++i;
            break;
          }
        }
        ++count;
        ++i;
      }
    } else if (c == '<') {
      if (i + 1 < n && content[i + 1] == '<') {
        i += 2;
        continue;
      }
      size_t j = i + 1;
      while (j < n && content[j] != '>') ++j;
      count += (j - i - 1) / 2;
      i = j < n ? j + 1 : n;
    } else if (c == '%') {
      while (i < n && content[i] != '\n' && content[i] != '\r') ++i;
    } else {
      ++i;
    }
  }
  return count;
}

std::string normalise_page_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  bool pending_space = false;
  while (pos < text.size()) {
    const size_t at = pos;
    const uint32_t cp = next_utf8(text, pos);
    if (is_unicode_white_space(cp)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.append(text.substr(at, pos - at));
  }
  return out;
}

JsonValue census_json(const RepairCensus& c) {
  JsonValue o = JsonValue::object();
  o.append("pages", JsonValue(c.pages));
  o.append("annotations", JsonValue(c.annotations));
  o.append("widgets", JsonValue(c.widgets));
  o.append("formFields", JsonValue(c.form_fields));
  o.append("structureElements", JsonValue(c.structure_elements));
  o.append("embeddedFiles", JsonValue(c.embedded_files));
  o.append("tagged", JsonValue(c.tagged));
  o.append("metadata", JsonValue(c.metadata));
  return o;
}

EngineResult<RepairAssessment> assess_repair(const PDFDocument& doc, bool encrypted, PageTextSource page_text,
                                             repair::DecodedSizes* sizes, const RepairEarlier* earlier) {
  const ObjectTable& objects = doc.objects;
  // 1. Encryption.
  {
    const PDFObject* e = dict_lookup(doc.trailer, "Encrypt");
    if (encrypted || (e && present(resolve(objects, *e))))
      return fail(repair_error("ENCRYPTED_PDF",
                               "Password-protected or encrypted PDFs cannot be repaired without unlocking them first.",
                               JobErrorCode::UNSUPPORTED));
  }
  // 2. The catalog.
  const Dict* catalog = catalog_dict(doc);
  if (!catalog)
    return fail(repair_error("CORRUPT_PDF", "This PDF has no readable document catalog.", JobErrorCode::DAMAGED));
  // 3 to 6. Signatures, XFA and scripts the catalog declares.
  {
    const PDFObject& perms = dict_get(objects, *catalog, "Perms");
    if (perms.entries() &&
        (present(dict_get(objects, *perms.entries(), "DocMDP")) || present(dict_get(objects, *perms.entries(), "UR3"))))
      return fail(signed_error(true));
    const PDFObject& form = dict_get(objects, *catalog, "AcroForm");
    if (present(form) && present(object_get(objects, form, "XFA")))
      return fail(repair_error("XFA_PDF", "XFA form PDFs are not supported by verified PDF repair.",
                               JobErrorCode::UNSUPPORTED));
    const PDFObject& flags = object_get(objects, form, "SigFlags");
    const double f = flags.is_integer() ? static_cast<double>(flags.int_value())
                     : flags.is_real()  ? flags.real_value()
                                        : 0;
    if (truncate_to_i64(f) & 3) return fail(signed_error(true));
    const PDFObject& names = dict_get(objects, *catalog, "Names");
    const PDFObject& open_action = dict_get(objects, *catalog, "OpenAction");
    if (present(object_get(objects, names, "JavaScript")) || present(object_get(objects, open_action, "JS")) ||
        present(dict_get(objects, *catalog, "AA")))
      return fail(active_error("PDFs with embedded scripts or automatic actions are refused by safe repair."));
  }
  // 7. Pages.
  RepairAssessment out;
  {
    CodedResult<uint64_t> count = count_pages(doc);
    if (!count.ok()) return fail(job_error_from_failure(kJob, count.error(), false));
    if (*count == 0) return fail(repair_error("CORRUPT_PDF", "This PDF has no readable pages.", JobErrorCode::DAMAGED));
    if (*count > kMaxPages)
      return fail(limit("This PDF has " + std::to_string(*count) + " pages; safe repair is limited to " +
                        std::to_string(kMaxPages) + " pages."));
    out.census.pages = *count;
  }
  // 8. The object graph, from the trailer and then from every object.
  GraphWalk graph{doc, sizes, {}, {}, 0, 0};
  {
    const PDFObject trailer = PDFObject::dictionary(doc.trailer);
    TARVIK_TRY(graph.walk(trailer));
    for (const auto& [n, entry] : objects) {
      if (n == 0 || entry.object.is_null()) continue;
      const PDFObject ref = PDFObject::reference(n, 0);
      TARVIK_TRY(graph.walk(ref));
    }
  }
  out.census.structure_elements = graph.structure_elements.size();
  // 9. Form fields.
  uint64_t field_nodes = 0;
  {
    const PDFObject& form = dict_get(objects, *catalog, "AcroForm");
    const PDFObject& fields = object_get(objects, form, "Fields");
    if (fields.is_array()) field_nodes = count_field_nodes(doc, fields.array_items());
  }
  // 10. Each page.
  CodedResult<std::vector<uint32_t>> page_list = page_refs(doc);
  repair::DocumentPageTexts texts(doc);
  // The texts also depend on the catalog's optional-content configuration.
  std::optional<repair::GraphPairing> pairing;
  std::optional<repair::DocumentPageTexts> earlier_texts;
  CodedResult<std::vector<uint32_t>> earlier_list = std::vector<uint32_t>();
  if (earlier && !page_text) {
    const Dict* earlier_catalog = catalog_dict(earlier->doc);
    const PDFObject* x = earlier_catalog ? dict_lookup(*earlier_catalog, "OCProperties") : nullptr;
    const PDFObject* y = dict_lookup(*catalog, "OCProperties");
    pairing.emplace(earlier->doc, doc);
    if (earlier_catalog && pairing->same(x ? *x : NULL_PDF_OBJECT, y ? *y : NULL_PDF_OBJECT)) {
      earlier_texts.emplace(earlier->doc);
      earlier_list = page_refs(earlier->doc);
    } else {
      pairing.reset();
    }
  }
  // Page i of both lists reached the same values: the earlier reading holds for this one.
  auto same_text = [&](uint64_t i) {
    if (!earlier_texts || i >= earlier->assessment.pages.size()) return false;
    const Dict* x = earlier_texts->entries(i);
    const Dict* y = texts.entries(i);
    return x && y && pairing->same(*x, *y);
  };
  auto same_contents = [&](uint64_t i, uint32_t n) {
    if (!earlier_texts || !earlier_list.ok() || i >= earlier_list->size() || i >= earlier->assessment.pages.size())
      return false;
    const uint32_t m = (*earlier_list)[i];
    const PDFObject* x = earlier->doc.get(m);
    const PDFObject* y = doc.get(n);
    return x && y && !x->is_ref() && !y->is_ref() && pairing->same(PDFObject::reference(m), PDFObject::reference(n));
  };
  for (uint64_t i = 0; i < out.census.pages; ++i) {
    if (!page_list.ok()) return fail(job_error_from_failure(kJob, page_list.error(), false));
    if (i >= page_list->size())
      return fail(job_error_from_failure(kJob, CodedFailure(FailureCode::Damaged, kDamagedPageTree), false));
    const uint32_t n = (*page_list)[i];
    const PDFObject* page = doc.get(n);
    if (page && page->entries()) {
      const PDFObject& annots = dict_get(objects, *page->entries(), "Annots");
      if (annots.is_array()) {
        for (const PDFObject& a : annots.array_items()) {
          const PDFObject& annot = resolve(objects, a);
          if (!annot.entries()) continue;
          if (dict_get(objects, *annot.entries(), "Subtype").is_name("Widget"))
            ++out.census.widgets;
          else
            ++out.census.annotations;
        }
      }
    }
    const PageGeometry geometry = page_view_box(objects, n);
    double width = geometry.box.x1 - geometry.box.x0;
    double height = geometry.box.y1 - geometry.box.y0;
    if (geometry.rotation == 90 || geometry.rotation == 270) std::swap(width, height);
    width = rounded_thousandths(width);
    height = rounded_thousandths(height);
    // Taken from the earlier reading only once this page's values are found the same.
    const bool reuse_text = same_text(i);
    if (!same_contents(i, n) && count_string_chars(page_contents_of(doc, n)) > kMaxPageChars)
      return fail(
          job_error(JobErrorCode::LIMIT_EXCEEDED, kJob, "This page has too much text to process safely.", false));
    RepairPageRecord record;
    if (reuse_text)
      record.text = earlier->assessment.pages[i].text;
    else
      record.text = normalise_page_text(page_text ? page_text(doc, i) : texts.at(i));
    out.text_units += utf16_length(record.text);
    if (out.text_units > kMaxTextUnits) return fail(limit("This PDF contains too much text to verify in memory."));
    const double area = (width * 0.5) * (height * 0.5);
    if (std::isnan(area) || std::fabs(area) > kMaxHalfScaleArea)
      return fail(limit("A page of this PDF is too large to verify in memory."));
    record.width = width;
    record.height = height;
    out.pages.push_back(std::move(record));
  }
  out.census.form_fields = std::max(out.census.widgets, field_nodes);
  // 11. Embedded files and the two flags.
  out.census.embedded_files = count_embedded_files(doc, *catalog);
  out.census.tagged = present(dict_get(objects, *catalog, "StructTreeRoot"));
  {
    const PDFObject* info = dict_lookup(doc.trailer, "Info");
    out.census.metadata =
        (info && resolve(objects, *info).is_dict_or_stream()) || present(dict_get(objects, *catalog, "Metadata"));
  }
  return out;
}

EngineResult<void> compare_repair_assessments(const RepairAssessment& a, const RepairAssessment& b) {
  if (a.census.pages != b.census.pages)
    return fail(repair_error("UNVERIFIED_REPAIR", "Page count changed after rebuilding the cross-reference table.",
                             JobErrorCode::DAMAGED));
  const size_t n = std::min(a.pages.size(), b.pages.size());
  for (size_t i = 0; i < n; ++i) {
    const RepairPageRecord& x = a.pages[i];
    const RepairPageRecord& y = b.pages[i];
    if (x.text != y.text || !(x.x0 == y.x0) || !(x.y0 == y.y0) || !(x.width == y.width) || !(x.height == y.height))
      return fail(
          repair_error("UNVERIFIED_REPAIR",
                       "Page " + std::to_string(i + 1) + ": text or rendered pixels changed after rebuilding the PDF.",
                       JobErrorCode::DAMAGED));
  }
  return {};
}

}  // namespace tarvik
