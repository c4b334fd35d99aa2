#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <utility>

#include "filters/filters.h"
#include "lib/utf8.h"
#include "organise_tags/structure_kids.h"
#include "page/page.h"
#include "parser/load.h"
#include "parser/parser.h"
#include "pdfua/pdfua.h"
#include "pdfua/pdfua_internal.h"
#include "structured_text/structured_text.h"

namespace tarvik {
namespace pdfua {

namespace {

constexpr const char* kNotPdf = "This file could not be opened as a PDF.";
constexpr const char* kPassword = "Unlock this PDF before checking or preparing PDF/UA accessibility.";
constexpr const char* kDamaged = "This PDF is damaged and cannot be prepared for PDF/UA safely.";

constexpr uint32_t kMaxElementDepth = 128;
constexpr uint64_t kMaxIndirectElements = 200000;
constexpr size_t kMaxKidEntries = 100000;
constexpr uint32_t kMaxFieldDepth = 64;
constexpr uint64_t kMaxFieldNodes = 20000;
constexpr size_t kMaxAnnotations = 5000;
constexpr size_t kMaxXmpBytes = 4194304;
constexpr size_t kMaxContentStreams = 1024;

constexpr std::array<std::string_view, 50> kStandardTypes = {
    "Document",  "Part",    "Art",   "Sect",    "Div",       "BlockQuote", "Caption", "TOC",     "TOCI",  "Index",
    "NonStruct", "Private", "P",     "H",       "H1",        "H2",         "H3",      "H4",      "H5",    "H6",
    "L",         "LI",      "Lbl",   "LBody",   "Table",     "TR",         "TH",      "TD",      "THead", "TBody",
    "TFoot",     "Span",    "Quote", "Note",    "Reference", "BibEntry",   "Code",    "Link",    "Annot", "Ruby",
    "RB",        "RT",      "RP",    "Warichu", "WT",        "WP",         "Figure",  "Formula", "Form",  "Artifact"};

struct Alias {
  std::string_view from, to;
};
constexpr std::array<Alias, 29> kAliases = {{
    {"Title", "H1"},       {"Subtitle", "H2"},      {"Heading1", "H1"},
    {"Heading2", "H2"},    {"Heading3", "H3"},      {"Heading4", "H4"},
    {"Heading5", "H5"},    {"Heading6", "H6"},      {"Heading 1", "H1"},
    {"Heading 2", "H2"},   {"Heading 3", "H3"},     {"Heading 4", "H4"},
    {"Heading 5", "H5"},   {"Heading 6", "H6"},     {"Normal", "P"},
    {"Body", "P"},         {"Text", "P"},           {"Paragraph", "P"},
    {"Default", "P"},      {"ListParagraph", "LI"}, {"Footnote", "Note"},
    {"Endnote", "Note"},   {"Slide", "Sect"},       {"Section", "Sect"},
    {"Image", "Figure"},   {"Graphic", "Figure"},   {"Illustration", "Figure"},
    {"Diagram", "Figure"}, {"Chart", "Figure"},
}};

Failure<PdfUaError> refuse(const char* code, const char* message) { return fail(PdfUaError{code, message}); }

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string unescape_xml(std::string_view text) {
  std::string out(text);
  auto replace_all = [&](std::string_view from, std::string_view to) {
    std::string next;
    size_t pos = 0;
    for (;;) {
      size_t at = out.find(from, pos);
      if (at == std::string::npos) break;
      next.append(out, pos, at - pos);
      next.append(to);
      pos = at + from.size();
    }
    if (pos == 0) return;
    next.append(out, pos, std::string::npos);
    out = std::move(next);
  };
  replace_all("&lt;", "<");
  replace_all("&gt;", ">");
  replace_all("&quot;", "\"");
  replace_all("&apos;", "'");
  replace_all("&amp;", "&");
  return out;
}

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The value of `name` written as an attribute (name="v" or name='v'), searched in the
// lower-cased copy; none when it is not there.
std::optional<std::string> attribute_value(std::string_view xmp, std::string_view lower, std::string_view name) {
  size_t pos = 0;
  while ((pos = lower.find(name, pos)) != std::string_view::npos) {
    size_t p = pos + name.size();
    pos = p;
    while (p < lower.size() && xml_space(lower[p])) ++p;
    if (p >= lower.size() || lower[p] != '=') continue;
    ++p;
    while (p < lower.size() && xml_space(lower[p])) ++p;
    if (p >= lower.size() || (lower[p] != '"' && lower[p] != '\'')) continue;
    char quote = lower[p];
    size_t end = lower.find(quote, p + 1);
    if (end == std::string_view::npos) continue;
    return std::string(xmp.substr(p + 1, end - p - 1));
  }
  return std::nullopt;
}

// The text of the first element `name` (<name ...>text</name>); none when there is none.
std::optional<std::string> element_text(std::string_view xmp, std::string_view lower, std::string_view name,
                                        size_t from = 0, size_t to = std::string_view::npos) {
  std::string open = "<";
  open.append(name);
  std::string close = "</";
  close.append(name);
  size_t pos = from;
  while ((pos = lower.find(open, pos)) != std::string_view::npos && pos < to) {
    size_t after = pos + open.size();
    pos = after;
    if (after >= lower.size()) break;
    char next = lower[after];
    if (next != '>' && next != '/' && !xml_space(next)) continue;
    size_t tag_end = lower.find('>', after);
    if (tag_end == std::string_view::npos) return std::nullopt;
    if (lower[tag_end - 1] == '/') return std::string();
    size_t end = lower.find(close, tag_end + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(xmp.substr(tag_end + 1, end - tag_end - 1));
  }
  return std::nullopt;
}

// The text of the first rdf:li inside the element `name`.
std::string first_list_item(std::string_view xmp, std::string_view lower, std::string_view name) {
  auto inner = element_text(xmp, lower, name);
  if (!inner) return std::string();
  std::string inner_lower = lower_ascii(*inner);
  auto item = element_text(*inner, inner_lower, "rdf:li");
  return item ? *item : std::string();
}

std::string clean(std::string_view text) { return trimmed(unescape_xml(text)); }

// The value written as an attribute, else as an element.
std::string xmp_value(std::string_view xmp, std::string_view lower, std::string_view name) {
  if (auto value = attribute_value(xmp, lower, name)) return clean(*value);
  if (auto value = element_text(xmp, lower, name)) return clean(*value);
  return std::string();
}

// ---- the signature walk ------------------------------------------------------------

bool signed_document(const PDFDocument& doc, const Dict& catalog) {
  if (!dict_get(doc.objects, catalog, "Perms").is_null()) return true;
  const PDFObject& form = dict_get(doc.objects, catalog, "AcroForm");
  if (!form.is_dict()) return false;
  const PDFObject& fields = dict_get(doc.objects, form.dict_entries(), "Fields");
  if (!fields.is_array()) return false;
  struct Item {
    const PDFObject* field;
    uint32_t depth;
    std::optional<std::string> type;  // the nearest ancestor's FT
  };
  std::vector<Item> stack;
  for (auto it = fields.array_items().rbegin(); it != fields.array_items().rend(); ++it)
    stack.push_back({&*it, 0, std::nullopt});
  std::set<uint32_t> seen;
  uint64_t visited = 0;
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    if (item.field->is_ref() && !seen.insert(item.field->ref().num).second) continue;
    if (++visited > kMaxFieldNodes) break;
    const PDFObject& field = doc.resolve(*item.field);
    if (!field.is_dict()) continue;
    const Dict& entries = field.dict_entries();
    std::optional<std::string> type = dict_get_name(doc.objects, entries, "FT");
    if (!type) type = item.type;
    if (type && *type == "Sig" && !dict_get(doc.objects, entries, "V").is_null()) return true;
    if (item.depth >= kMaxFieldDepth) continue;
    const PDFObject& kids = dict_get(doc.objects, entries, "Kids");
    if (!kids.is_array()) continue;
    for (auto it = kids.array_items().rbegin(); it != kids.array_items().rend(); ++it)
      stack.push_back({&*it, item.depth + 1, type});
  }
  return false;
}

// ---- fonts -----------------------------------------------------------------------------

struct FontAudit {
  std::set<uint32_t> seen;
  std::vector<std::string> unembedded, missing_to_unicode;
};

std::string font_name(const ObjectTable& objects, const Dict& font) {
  std::optional<std::string> name = dict_get_name(objects, font, "BaseFont");
  if (!name) name = dict_get_name(objects, font, "Name");
  std::string out = name ? *name : std::string("UnnamedFont");
  if (out.size() > 7 && out[6] == '+' &&
      std::all_of(out.begin(), out.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
    out.erase(0, 7);
  return out;
}

bool embedded(const ObjectTable& objects, const Dict& font) {
  const PDFObject& descriptor = dict_get(objects, font, "FontDescriptor");
  if (!descriptor.is_dict()) return false;
  const Dict& d = descriptor.dict_entries();
  return !dict_get(objects, d, "FontFile").is_null() || !dict_get(objects, d, "FontFile2").is_null() ||
         !dict_get(objects, d, "FontFile3").is_null();
}

void add_once(std::vector<std::string>& list, std::string name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(std::move(name));
}

void audit_font(const ObjectTable& objects, const Dict& font, FontAudit& audit) {
  std::optional<std::string> subtype = dict_get_name(objects, font, "Subtype");
  if (!subtype) return;
  std::string name = font_name(objects, font);
  bool has_to_unicode = !dict_get(objects, font, "ToUnicode").is_null();
  if (*subtype == "Type3") {
    if (!has_to_unicode) add_once(audit.missing_to_unicode, name);
    return;
  }
  if (*subtype == "Type0") {
    const PDFObject& encoding = dict_get(objects, font, "Encoding");
    if (!has_to_unicode && (!encoding.is_name() || encoding.is_name("Identity-H") || encoding.is_name("Identity-V")))
      add_once(audit.missing_to_unicode, name);
    const PDFObject& descendants = dict_get(objects, font, "DescendantFonts");
    if (descendants.is_array() && !descendants.array_items().empty()) {
      const PDFObject& first = resolve(objects, descendants.array_items()[0]);
      if (first.is_dict() && !embedded(objects, first.dict_entries())) add_once(audit.unembedded, name);
    }
    return;
  }
  if (!embedded(objects, font)) add_once(audit.unembedded, name);
  if (!has_to_unicode && dict_get(objects, font, "Encoding").is_null() && (name == "Symbol" || name == "ZapfDingbats"))
    add_once(audit.missing_to_unicode, name);
}

void audit_page_fonts(const PDFDocument& doc, const Dict& page, FontAudit& audit) {
  std::optional<Dict> resources = page_resources(doc.objects, page);
  if (!resources) return;
  const PDFObject& fonts = dict_get(doc.objects, *resources, "Font");
  if (!fonts.is_dict()) return;
  for (const DictEntry& entry : fonts.dict_entries()) {
    if (entry.value.is_ref()) {
      const PDFObject& font = doc.resolve(entry.value);
      if (!font.is_dict()) continue;
      if (!audit.seen.insert(entry.value.ref().num).second) continue;
      audit_font(doc.objects, font.dict_entries(), audit);
    } else if (entry.value.is_dict()) {
      audit_font(doc.objects, entry.value.dict_entries(), audit);
    }
  }
}

JsonValue string_list(const std::vector<std::string>& list) {
  JsonValue out = JsonValue::array();
  for (const std::string& s : list) out.push_back(JsonValue(s));
  return out;
}

JsonValue check(std::string_view id, std::string_view label, bool passed, bool fixable) {
  JsonValue out = JsonValue::object();
  out.append("id", JsonValue(id));
  out.append("label", JsonValue(label));
  out.append("passed", JsonValue(passed));
  out.append("fixable", JsonValue(fixable));
  return out;
}

std::string title_from_file_name(std::string_view name) {
  std::string text(name);
  if (text.size() >= 4 && equals_ascii_nocase(std::string_view(text).substr(text.size() - 4), ".pdf"))
    text.resize(text.size() - 4);
  std::string out;
  bool run = false;
  for (char c : text) {
    if (c == '-' || c == '_') {
      if (!run) out.push_back(' ');
      run = true;
    } else {
      out.push_back(c);
      run = false;
    }
  }
  return trimmed(out);
}

JsonValue count(uint64_t n) { return JsonValue(static_cast<unsigned long long>(n)); }

}  // namespace

std::vector<const Dict*> page_dicts(const PDFDocument& doc) {
  std::vector<const Dict*> out;
  const Dict* catalog = catalog_dict(doc);
  const PDFObject* pages = catalog ? dict_lookup(*catalog, "Pages") : nullptr;
  if (!pages) return out;
  std::set<uint32_t> path;
  uint64_t nodes = 0;
  std::vector<PageNode> found;
  (void)walk_page_nodes(doc.objects, *pages, 0, PageTreeWalk{.max_depth = 1024, .media_box_resolved = false}, path,
                        nodes, found);
  for (const PageNode& n : found) out.push_back(n.entries);
  return out;
}

std::string trimmed(std::string_view text) { return std::string(trim_engine_white_space(text)); }

bool has_text(const ObjectTable& objects, const Dict& entries, std::string_view key) {
  const PDFObject& value = dict_get(objects, entries, key);
  return value.is_string() && !trim_engine_white_space(decode_text_string(value)).empty();
}

std::string text_of(const ObjectTable& objects, const Dict& entries, std::string_view key) {
  const PDFObject& value = dict_get(objects, entries, key);
  return value.is_string() ? trimmed(decode_text_string(value)) : std::string();
}

bool is_standard_type(std::string_view role) {
  return std::find(kStandardTypes.begin(), kStandardTypes.end(), role) != kStandardTypes.end();
}

std::optional<std::string_view> role_alias(std::string_view role) {
  for (const Alias& a : kAliases)
    if (a.from == role) return a.to;
  return std::nullopt;
}

bool contains_word(std::string_view content, std::string_view word) {
  auto delimiter = [](char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0' || c == '(' || c == ')' ||
           c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' || c == '%';
  };
  size_t pos = 0;
  while ((pos = content.find(word, pos)) != std::string_view::npos) {
    bool before = pos == 0 || delimiter(content[pos - 1]);
    size_t end = pos + word.size();
    bool after = end == content.size() || delimiter(content[end]);
    // "/MCID" begins with a delimiter of its own.
    if ((before || word.front() == '/') && after) return true;
    pos = end;
  }
  return false;
}

Result<PDFDocument, PdfUaError> open_document(ByteView bytes) {
  if (bytes.size() < kPdfUaMinBytes || bytes.size() > kPdfUaMaxBytes) return refuse("INVALID_PDF", kBadSize);
  auto loaded = load_document(bytes);
  if (!loaded.ok()) return refuse("INVALID_PDF", kNotPdf);
  PDFDocument doc = std::move(loaded).value();
  const PDFObject* encrypt = dict_lookup(doc.trailer, "Encrypt");
  if (doc.encrypted || (encrypt && !doc.resolve(*encrypt).is_null())) return refuse("PDF_PASSWORD", kPassword);
  if ((doc.recovered || doc.repaired) && !is_structurally_sound(doc)) return refuse("PDF_UNSUPPORTED", kDamaged);
  if (!catalog_dict(doc)) return refuse("INVALID_PDF", kNotPdf);
  return doc;
}

std::optional<std::string> readable_page_content(const PDFDocument& doc, const Dict& page) {
  auto read_stream = [&](const PDFObject& value) -> std::optional<std::string> {
    const PDFObject& stream = doc.resolve(value);
    if (!stream.is_stream()) return std::nullopt;
    const Dict& dict = stream.stream_value().dict;
    for (std::string_view key : {"F", "FFilter", "FDecodeParms", "Crypt"})
      if (dict_lookup(dict, key)) return std::nullopt;
    auto data = decoded_stream_data(doc, stream);
    if (!data.ok() || data->size() > kPdfUaMaxContentChars) return std::nullopt;
    return std::string(data->begin(), data->end());
  };
  const PDFObject& contents = dict_get(doc.objects, page, "Contents");
  if (contents.is_stream()) {
    const PDFObject* stored = dict_lookup(page, "Contents");
    return read_stream(*stored);
  }
  if (!contents.is_array()) return std::nullopt;
  const Array& items = contents.array_items();
  if (items.size() > kMaxContentStreams) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    auto part = read_stream(items[i]);
    if (!part) return std::nullopt;
    if (i > 0) out.push_back('\n');
    out += *part;
    if (out.size() > kPdfUaMaxContentChars) return std::nullopt;
  }
  return out;
}

StructureAudit audit_structure(const PDFDocument& doc) {
  StructureAudit audit;
  const Dict* catalog = catalog_dict(doc);
  if (!catalog) return audit;
  const PDFObject* root_stored = dict_lookup(*catalog, "StructTreeRoot");
  const PDFObject& root = root_stored ? doc.resolve(*root_stored) : NULL_PDF_OBJECT;
  if (!root.is_dict()) return audit;
  audit.has_root = true;
  const Dict& root_entries = root.dict_entries();
  const PDFObject& parent_tree = dict_get(doc.objects, root_entries, "ParentTree");
  audit.has_parent_tree =
      parent_tree.is_dict() && (!dict_get(doc.objects, parent_tree.dict_entries(), "Nums").is_null() ||
                                !dict_get(doc.objects, parent_tree.dict_entries(), "Kids").is_null());

  std::map<std::string, std::string> role_map;
  const PDFObject& roles = dict_get(doc.objects, root_entries, "RoleMap");
  if (roles.is_dict())
    for (const DictEntry& e : roles.dict_entries()) {
      const PDFObject& v = doc.resolve(e.value);
      if (v.is_name()) role_map.emplace(e.key, v.name_bytes());
    }
  auto role_of = [&](const std::string& s) {
    std::string current = s;
    std::set<std::string> seen{current};
    for (;;) {
      auto it = role_map.find(current);
      if (it == role_map.end() || !seen.insert(it->second).second) break;
      current = it->second;
    }
    if (is_standard_type(current)) return current;
    if (auto alias = role_alias(current)) return std::string(*alias);
    return current;
  };

  struct Item {
    const PDFObject* value;
    uint32_t depth;
    uint32_t page;     // the Pg in force
    uint32_t element;  // the element whose kid this is (0 when none or direct)
    uint32_t owner;    // the nearest object holding the value
    bool in_element;
  };
  const PDFObject* top = dict_lookup(root_entries, "K");
  if (!top) return audit;
  uint32_t root_number = root_stored && root_stored->is_ref() ? root_stored->ref().num : 0;
  std::vector<Item> stack{{top, 0, 0, 0, root_number, false}};
  std::set<uint32_t> visited;
  uint64_t indirect = 0;
  bool any_element = false;
  bool nonempty_k = false;
  {
    const PDFObject& k = doc.resolve(*top);
    nonempty_k = !(k.is_null() || (k.is_array() && k.array_items().empty()));
  }
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    if (item.depth > kMaxElementDepth) continue;
    uint32_t number = item.value->is_ref() ? item.value->ref().num : 0;
    const PDFObject& value = doc.resolve(*item.value);
    if (value.is_null()) continue;
    if (value.is_integer()) {
      // A marked-content kid of the element.
      if (item.in_element) audit.mcids.push_back({item.page, value.int_value(), item.element});
      continue;
    }
    if (value.is_array()) {
      const Array& items = value.array_items();
      size_t n = std::min(items.size(), kMaxKidEntries);
      for (size_t i = n; i-- > 0;)
        stack.push_back(
            {&items[i], item.depth + 1, item.page, item.element, number ? number : item.owner, item.in_element});
      continue;
    }
    if (!value.is_dict()) continue;
    const Dict& entries = value.dict_entries();
    if (is_mcr(doc.objects, entries)) {
      auto mcid = dict_get_integer(doc.objects, entries, "MCID");
      const PDFObject* pg = dict_lookup(entries, "Pg");
      uint32_t page = pg && pg->is_ref() ? pg->ref().num : item.page;
      if (mcid && item.in_element) audit.mcids.push_back({page, *mcid, item.element});
      continue;
    }
    if (is_objr(doc.objects, entries)) {
      const PDFObject* obj = dict_lookup(entries, "Obj");
      if (obj && obj->is_ref() && item.in_element) audit.objrs.push_back({obj->ref().num, item.element});
      continue;
    }
    if (number) {
      if (!visited.insert(number).second) continue;
      if (++indirect > kMaxIndirectElements) break;
    }
    uint32_t page = item.page;
    if (const PDFObject* pg = dict_lookup(entries, "Pg"); pg && pg->is_ref()) page = pg->ref().num;
    uint32_t element = item.element;
    bool in_element = item.in_element;
    std::optional<std::string> s = dict_get_name(doc.objects, entries, "S");
    if (s) {
      any_element = true;
      element = number;
      in_element = true;
      ++audit.total_elements;
      std::string role = role_of(*s);
      if (!is_standard_type(role) &&
          std::find(audit.custom_roles.begin(), audit.custom_roles.end(), *s) == audit.custom_roles.end())
        audit.custom_roles.push_back(*s);
      ElementSite site{number, &entries, number ? number : item.owner};
      if (role == "H" || (role.size() == 2 && role[0] == 'H' && role[1] >= '1' && role[1] <= '6'))
        ++audit.headings;
      else if (role == "P")
        ++audit.paragraphs;
      else if (role == "Table")
        ++audit.tables;
      else if (role == "L")
        ++audit.lists;
      else if (role == "Link")
        ++audit.links;
      else if (role == "Figure") {
        ++audit.figures;
        if (!has_text(doc.objects, entries, "Alt") && !has_text(doc.objects, entries, "ActualText"))
          audit.figures_missing_alt.push_back(site);
      } else if (role == "TH") {
        bool scoped = dict_get(doc.objects, entries, "Scope").is_name();
        auto scoped_attribute = [&](const PDFObject& a) {
          const PDFObject& d = doc.resolve(a);
          if (!d.is_dict()) return false;
          return dict_get(doc.objects, d.dict_entries(), "O").is_name("Table") &&
                 dict_get(doc.objects, d.dict_entries(), "Scope").is_name();
        };
        const PDFObject& attributes = dict_get(doc.objects, entries, "A");
        if (!scoped && attributes.is_dict()) scoped = scoped_attribute(attributes);
        if (!scoped && attributes.is_array())
          for (const PDFObject& a : attributes.array_items())
            if (scoped_attribute(a)) {
              scoped = true;
              break;
            }
        if (!scoped) audit.headers_without_scope.push_back(site);
      }
    }
    if (const PDFObject* k = dict_lookup(entries, "K"))
      stack.push_back({k, item.depth + 1, page, element, number ? number : item.owner, in_element});
  }
  audit.has_struct_tree = nonempty_k && any_element;
  return audit;
}

}  // namespace pdfua

using namespace pdfua;

XmpFacts read_xmp_facts(std::string_view xmp) {
  XmpFacts facts;
  std::string lower = lower_ascii(xmp);
  facts.pdfua_part = xmp_value(xmp, lower, "pdfuaid:part");
  facts.title = clean(first_list_item(xmp, lower, "dc:title"));
  facts.language = clean(first_list_item(xmp, lower, "dc:language"));
  if (facts.language.empty())
    if (auto language = element_text(xmp, lower, "pdf:language")) facts.language = clean(*language);
  facts.create_date = xmp_value(xmp, lower, "xmp:createdate");
  facts.pdfa_part = xmp_value(xmp, lower, "pdfaid:part");
  facts.pdfa_conformance = xmp_value(xmp, lower, "pdfaid:conformance");
  return facts;
}

namespace pdfua {
std::string document_xmp(const PDFDocument& doc) {
  const Dict* catalog = catalog_dict(doc);
  if (!catalog) return std::string();
  const PDFObject& metadata = dict_get(doc.objects, *catalog, "Metadata");
  if (!metadata.is_stream()) return std::string();
  auto data = decoded_stream_data(doc, metadata);
  if (!data.ok() || data->size() > kMaxXmpBytes) return std::string();
  return sanitize_utf8(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}
}  // namespace pdfua

Result<JsonValue, PdfUaError> inspectPdfUa(ByteView bytes, const JsonValue& options) {
  auto opened = open_document(bytes);
  if (!opened.ok()) return std::move(opened).failure();
  const PDFDocument& doc = *opened;
  const Dict& catalog = *catalog_dict(doc);
  std::vector<const Dict*> pages = page_dicts(doc);

  bool is_signed = signed_document(doc, catalog);
  bool has_xfa = false;
  if (const PDFObject& form = dict_get(doc.objects, catalog, "AcroForm"); form.is_dict())
    has_xfa = !dict_get(doc.objects, form.dict_entries(), "XFA").is_null();

  XmpFacts xmp = read_xmp_facts(document_xmp(doc));
  std::string info_title;
  if (const PDFObject* info = dict_lookup(doc.trailer, "Info"))
    if (const PDFObject& d = doc.resolve(*info); d.is_dict())
      info_title = text_of(doc.objects, d.dict_entries(), "Title");
  std::string doc_language = text_of(doc.objects, catalog, "Lang");
  std::string title = !info_title.empty() ? info_title : xmp.title;
  std::string suggested_title = title;
  if (suggested_title.empty())
    if (auto name = options.get("fileName").get_string()) suggested_title = title_from_file_name(*name);
  if (suggested_title.empty()) suggested_title = "Document";
  bool has_title = !info_title.empty() && !xmp.title.empty();
  std::string language = !doc_language.empty() ? doc_language : xmp.language;
  std::string suggested_language = language.empty() ? std::string("en-GB") : language;
  bool has_language = !doc_language.empty();

  const PDFObject& prefs = dict_get(doc.objects, catalog, "ViewerPreferences");
  bool display_doc_title = prefs.is_dict() && [&] {
    const PDFObject& v = dict_get(doc.objects, prefs.dict_entries(), "DisplayDocTitle");
    return v.is_bool() && v.bool_value();
  }();
  const PDFObject& mark_info = dict_get(doc.objects, catalog, "MarkInfo");
  auto mark_flag = [&](std::string_view key) {
    if (!mark_info.is_dict()) return false;
    const PDFObject& v = dict_get(doc.objects, mark_info.dict_entries(), key);
    return v.is_bool() && v.bool_value();
  };
  bool marked = mark_flag("Marked");
  bool suspects = mark_flag("Suspects");

  StructureAudit structure = audit_structure(doc);

  uint64_t interactive = 0, missing_labels = 0, missing_tabs = 0;
  uint64_t text_pages = 0, selectable_chars = 0, marked_pages = 0;
  FontAudit fonts;
  StructuredTextReader reader(doc);
  for (const Dict* page_entries : pages) {
    const Dict& page = *page_entries;
    if (!dict_get(doc.objects, page, "Tabs").is_name("S")) ++missing_tabs;
    const PDFObject& annots = dict_get(doc.objects, page, "Annots");
    if (annots.is_array()) {
      const Array& items = annots.array_items();
      for (size_t i = 0; i < std::min(items.size(), kMaxAnnotations); ++i) {
        const PDFObject& annot = doc.resolve(items[i]);
        if (!annot.is_dict()) continue;
        const Dict& a = annot.dict_entries();
        const PDFObject& subtype = dict_get(doc.objects, a, "Subtype");
        if (subtype.is_name("Link")) {
          ++interactive;
          if (!has_text(doc.objects, a, "Contents")) ++missing_labels;
        } else if (subtype.is_name("Widget") && !dict_get(doc.objects, a, "FT").is_name("Sig")) {
          ++interactive;
          if (!has_text(doc.objects, a, "TU") && !has_text(doc.objects, a, "Contents")) ++missing_labels;
        }
      }
    }
    audit_page_fonts(doc, page, fonts);
    if (auto content = readable_page_content(doc, page))
      if (contains_word(*content, "BDC") || contains_word(*content, "BMC")) ++marked_pages;
    auto text = reader.read(page);
    if (text.ok()) {
      std::string all = lines_to_text(*text);
      std::string kept;
      for (size_t pos = 0; pos < all.size();) {
        size_t start = pos;
        uint32_t cp = next_utf8(all, pos);
        if (!is_engine_white_space(cp)) kept.append(all, start, pos - start);
      }
      if (!kept.empty()) {
        ++text_pages;
        selectable_chars += utf16_units_of_utf8(kept);
      }
    }
  }

  bool can_auto_tag = !structure.has_struct_tree && text_pages > 0;
  bool needs_ocr = !structure.has_struct_tree && text_pages == 0;
  bool tagged = structure.has_struct_tree && structure.has_parent_tree && marked && !suspects;

  JsonValue checks = JsonValue::array();
  checks.push_back(
      check("pdfuaId", "PDF/UA-1 identification in XMP metadata (pdfuaid:part=1)", xmp.pdfua_part == "1", true));
  checks.push_back(check("tagged", "Tagged logical structure (/StructTreeRoot, /ParentTree, /MarkInfo)", tagged,
                         structure.has_struct_tree || can_auto_tag));
  checks.push_back(check("title", "Document title in Info dictionary and XMP dc:title", has_title, true));
  checks.push_back(
      check("displayDocTitle", "Viewer displays document title (/DisplayDocTitle true)", display_doc_title, true));
  checks.push_back(check("language", "Natural language specification (/Lang & dc:language)", has_language, true));
  checks.push_back(check("figureAlt", "Alternative text (/Alt) on <Figure> structure elements",
                         structure.figures_missing_alt.empty(), true));
  checks.push_back(check("tabOrder", "Page keyboard tab order follows structure (/Tabs /S)", missing_tabs == 0, true));
  checks.push_back(check("annotLabels", "Accessible descriptions on links and form fields (/Contents, /TU)",
                         missing_labels == 0, true));
  checks.push_back(check("fonts", "Embedded font programs for all text glyphs", fonts.unembedded.empty(), false));
  uint64_t passed = 0;
  bool all_but_fonts = true;
  for (const JsonValue& c : checks.items()) {
    bool ok = c.get("passed").as_bool();
    if (ok) ++passed;
    if (!ok && c.get("id").as_string() != "fonts") all_but_fonts = false;
  }
  bool ready = !is_signed && !has_xfa && all_but_fonts;

  JsonValue report = JsonValue::object();
  report.append("pageCount", count(pages.size()));
  report.append("encrypted", JsonValue(false));
  report.append("signed", JsonValue(is_signed));
  report.append("hasXfa", JsonValue(has_xfa));
  report.append("repaired", JsonValue(doc.recovered || doc.repaired));
  report.append("pdfuaPart", xmp.pdfua_part.empty() ? JsonValue() : JsonValue(xmp.pdfua_part));
  report.append("title", JsonValue(title));
  report.append("suggestedTitle", JsonValue(suggested_title));
  report.append("hasTitle", JsonValue(has_title));
  report.append("language", JsonValue(language));
  report.append("suggestedLanguage", JsonValue(suggested_language));
  report.append("hasLanguage", JsonValue(has_language));
  report.append("displayDocTitle", JsonValue(display_doc_title));
  report.append("marked", JsonValue(marked));
  report.append("suspects", JsonValue(suspects));
  report.append("hasStructTree", JsonValue(structure.has_struct_tree));
  report.append("hasParentTree", JsonValue(structure.has_parent_tree));
  JsonValue counts = JsonValue::object();
  counts.append("totalElements", count(structure.total_elements));
  counts.append("headings", count(structure.headings));
  counts.append("paragraphs", count(structure.paragraphs));
  counts.append("tables", count(structure.tables));
  counts.append("lists", count(structure.lists));
  counts.append("figures", count(structure.figures));
  counts.append("figuresMissingAlt", count(structure.figures_missing_alt.size()));
  counts.append("links", count(structure.links));
  counts.append("customRolesUnmapped", string_list(structure.custom_roles));
  report.append("structureCounts", std::move(counts));
  JsonValue annotations = JsonValue::object();
  annotations.append("totalInteractive", count(interactive));
  annotations.append("missingAltOrLabel", count(missing_labels));
  annotations.append("pagesMissingTabOrder", count(missing_tabs));
  report.append("annotations", std::move(annotations));
  JsonValue font_report = JsonValue::object();
  font_report.append("totalFonts", count(fonts.seen.size()));
  font_report.append("unembeddedFonts", string_list(fonts.unembedded));
  font_report.append("missingToUnicode", string_list(fonts.missing_to_unicode));
  report.append("fonts", std::move(font_report));
  JsonValue coverage = JsonValue::object();
  coverage.append("pagesWithSelectableText", count(text_pages));
  coverage.append("totalSelectableChars", count(selectable_chars));
  coverage.append("pagesWithExistingMarkedContent", count(marked_pages));
  coverage.append("canAutoTag", JsonValue(can_auto_tag));
  coverage.append("needsOcr", JsonValue(needs_ocr));
  report.append("textCoverage", std::move(coverage));
  report.append("canAutoTag", JsonValue(can_auto_tag));
  report.append("needsOcr", JsonValue(needs_ocr));
  report.append("hasPdfUaXmp", JsonValue(xmp.pdfua_part == "1"));
  report.append("allPagesHaveTabOrder", JsonValue(missing_tabs == 0));
  report.append("passedChecks", count(passed));
  report.append("totalChecks", count(checks.size()));
  report.append("checks", std::move(checks));
  report.append("compliant", JsonValue(ready && fonts.unembedded.empty()));
  report.append("readyForUa", JsonValue(ready));
  return report;
}

JsonValue pdfua_error_json(const PdfUaError& error) {
  JsonValue out = JsonValue::object();
  out.append("error", JsonValue(error.message));
  out.append("code", JsonValue(error.code));
  return out;
}

}  // namespace tarvik
