// What the audit and the preparation share: the open with its refusals, the structure
// walk, the page content as the auto-tagger reads it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/document.h"
#include "pdfua/pdfua.h"

namespace tarvik::pdfua {

inline constexpr const char* kBadSize = "Choose a valid PDF smaller than 300 MB.";

// The document as both operations open it: loaded, not encrypted, not unsoundly repaired.
Result<PDFDocument, PdfUaError> open_document(ByteView bytes);

// An element the preparation may change: its object number (0 when it is stored inside
// another object) and its entries.
struct ElementSite {
  uint32_t object = 0;
  const Dict* dict = nullptr;
  uint32_t owner = 0;  // the nearest object holding it (itself when indirect)
};

// A marked-content sequence an element claims: the page (its object number, 0 when no
// Pg was found on the way up) and the MCID.
struct McidClaim {
  uint32_t page = 0;
  int64_t mcid = 0;
  uint32_t element = 0;  // 0 when the element is not an object of its own
};

// An object reference an element claims (an annotation, usually).
struct ObjrClaim {
  uint32_t object = 0;
  uint32_t element = 0;
};

struct StructureAudit {
  bool has_root = false;
  bool has_struct_tree = false;
  bool has_parent_tree = false;
  uint64_t total_elements = 0, headings = 0, paragraphs = 0, tables = 0, lists = 0, figures = 0, links = 0;
  std::vector<std::string> custom_roles;  // unmapped, each once, in the order met
  std::vector<ElementSite> figures_missing_alt;
  std::vector<ElementSite> headers_without_scope;
  std::vector<McidClaim> mcids;
  std::vector<ObjrClaim> objrs;
};

StructureAudit audit_structure(const PDFDocument& doc);

// The standard type a role maps to, or its alias, or none.
std::optional<std::string_view> role_alias(std::string_view role);
bool is_standard_type(std::string_view role);

// The page's content read as the auto-tagger reads it (each byte one character); none
// when it is unreadable.
std::optional<std::string> readable_page_content(const PDFDocument& doc, const Dict& page);

// The pages' dictionaries in page order, direct ones included.
std::vector<const Dict*> page_dicts(const PDFDocument& doc);

// The catalog's metadata packet as text (empty when there is none or it is too large).
std::string document_xmp(const PDFDocument& doc);

// A value that is a string with non-blank text.
bool has_text(const ObjectTable& objects, const Dict& entries, std::string_view key);
std::string text_of(const ObjectTable& objects, const Dict& entries, std::string_view key);
std::string trimmed(std::string_view text);

// Whether `word` stands in the content as a token of its own.
bool contains_word(std::string_view content, std::string_view word);

}  // namespace tarvik::pdfua
