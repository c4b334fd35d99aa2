// The interactive form of an organised document, merged from the forms of its sources: a
// field survives while one of its widgets lies on a page the output holds (or it is a
// pure field with no page at all) and keeps only the widgets of such pages; the surviving
// fields are copied with their page links and navigation rewritten, top-level fields of
// later sources whose names clash with earlier ones are renamed, and the form-wide
// entries are combined. XFA is never carried. Nothing here fails.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/document.h"
#include "organise_nav/organise_nav.h"

namespace tarvik {

// Levels below a Fields entry that a field may lie; deeper fields are not selected.
inline constexpr uint32_t kMaxFieldLevels = 64;

// One source of the merge, in processing order (the primary first).
struct FormSource {
  bool primary = false;
  // The primary's field destinations and actions copied as stored instead of remapped (the
  // page manager then proves that none still names a removed page).
  bool actions_as_stored = false;
  NavRemap nav;
  const std::vector<uint32_t>& page_refs;
};

// What survives of one source's fields while they are selected.
struct FieldSelection {
  explicit FieldSelection(const PDFDocument& source, const std::map<uint32_t, uint32_t>& targets)
      : source(source), targets(targets) {}

  std::vector<uint32_t> kept_list;  // in the order recorded
  std::set<uint32_t> kept_set;
  const PDFDocument& source;
  const std::map<uint32_t, uint32_t>& targets;  // source page object to output page object
  std::set<uint32_t> widget_set;                // every widget any page of the source lists
  std::map<uint32_t, uint32_t> widget_pages;    // widgets on kept pages, to their output page
  std::set<uint32_t> visited;                   // fields examined by select_field_subtree
};

void record_kept_field(FieldSelection& selection, uint32_t number);

// Whether the field (as stored) or something below it survives; records what does.
// Callers pass depth 0.
bool select_field_subtree(FieldSelection& selection, const PDFObject& field, uint32_t depth = 0);

// The entries of the output's AcroForm, or nothing when the output has no form.
std::optional<Dict> merge_acroforms(PDFDocument& output, std::vector<FormSource>& sources);

}  // namespace tarvik
