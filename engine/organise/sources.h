// The two gates every source of organisePages passes before a page is touched: opening it
// (encrypted documents are refused, with the password answers the caller needs), and the
// page-management check, which refuses what the organiser cannot carry over (signatures,
// XFA-only forms, layers, unknown catalog entries, interactive page features) and reports
// whether the document is tagged, has bookmarks and MarkInfo.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "lib/errors.h"
#include "model/document.h"
#include "organise_tags/organise_tags.h"

namespace tarvik {

struct PageManagementCheck {
  // Only when the document is tagged and nothing was refused; otherwise not analysable.
  StructureCensus census;
  // Only when the census is analysable; otherwise not consistent.
  StructureModel structure_model;
  std::optional<std::string> refusal;  // the first refusal sentence found
  bool tagged = false;                 // catalog StructTreeRoot present
  bool has_outlines = false;           // catalog Outlines present
  bool has_mark_info = false;          // catalog MarkInfo present
  // Catalog Legal, Requirements, DPartRoot or DSS present (let through only when tagged);
  // an organised output does not carry them.
  bool has_uncarried_entries = false;
  bool model_consistent = false;
};

// Loads a source. Encrypted documents are never organised: the password only decides
// which answer the caller sees (a password is asked for only of the primary).
EngineResult<PDFDocument> open_organise_source(SharedBuffer bytes, const std::optional<std::string>& password,
                                               bool is_primary, bool password_provided);

// Never fails: a problem becomes the refusal sentence.
PageManagementCheck check_page_management(const PDFDocument& document, uint64_t byte_length);

// Verdicts on action chains, remembered per (object number, depth) so that actions
// shared along a chain are judged once per depth.
class ActionChainJudge {
 public:
  explicit ActionChainJudge(const PDFDocument& document) : document_(document) {}
  // Explicit destinations with at least one element, and chains of the usual navigation
  // and form actions at most nine deep (Next arrays included).
  bool is_allowed_action_chain(const PDFObject& value, uint32_t depth);
  // A dictionary of document additional actions (WC, WS, DS, WP, DP) with allowed chains.
  bool is_allowed_catalog_aa(const PDFObject& value);

 private:
  bool judge(const PDFObject& resolved, uint32_t depth);
  const PDFDocument& document_;
  std::map<std::pair<uint32_t, uint32_t>, bool> verdicts_;
};

bool is_allowed_action_chain(const PDFDocument& document, const PDFObject& value, uint32_t depth);
bool is_allowed_catalog_aa(const PDFDocument& document, const PDFObject& value);
// IDS or URLS in the catalog's Names dictionary (which may be absent).
bool has_web_capture_names(const PDFDocument& document, const Dict* names);
// The interactive-features sentence for an annotation the organiser cannot carry, or none.
std::optional<std::string> check_annotation_features(const PDFDocument& document, const Dict& annotation);
// GoTo, URI, or Named with FirstPage, LastPage, PrevPage or NextPage, without Next.
bool is_simple_link_action(const PDFDocument& document, const PDFObject& value);

}  // namespace tarvik
