// Builds the one output PDF of organisePages from the plan: a new document into which the
// pages of the sources are copied, page by page and key by key, through one object map
// per source, with their annotations and links, the structure tree where the tag mode
// carries it, and the page tree; written once at the end. The sources are never changed.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "lib/errors.h"
#include "model/document.h"
#include "organise/request.h"
#include "organise_tags/organise_tags.h"

namespace tarvik {

// What becomes of the primary's structure tree.
enum class TagMode : uint8_t {
  Drop = 0,     // not carried; pages lose StructParents and annotations StructParent
  Copy = 1,     // carried as copied
  Regroup = 2,  // carried, regrouped in plan order and pruned when primary pages were removed
};

// An extra source whose structure tree joins the primary's (tag mode 2 only): its census
// and model, and its position among all sources counted from 1 (the primary is 1), which
// names the prefix "Source{n}_" of its role, class and identifier names.
struct MergedTree {
  std::string key;
  const StructureCensus* census = nullptr;
  const StructureModel* model = nullptr;
  uint32_t number = 0;
};

// The page manager's pages removed from a tagged primary: the primary's outline is rebuilt
// to its plain form, and nothing the output holds may still reach a copy of one of
// `objects` (the removed pages and the contents only they used, as primary object numbers).
struct TaggedRemoval {
  std::set<uint32_t> objects;
};

// The written output. The plan must already be valid: every source key known and every
// page index within its source (organise_pages refuses anything else first). `census` is
// given only when analysable, `model` only when consistent.
//
// The executor works on the documents it is given (their pages get their inherited
// attributes) and releases them when it returns: a caller that still needs a source
// hands over a copy (clone_document). organise_pages hands over its own, which it does not
// read again, so the large documents are never copied.
EngineResult<Bytes> execute_organise_plan(PDFDocument primary, std::vector<LoadedSource> extra_sources,
                                          const std::vector<PlanPage>& plan, TagMode tag_mode,
                                          const StructureCensus* census, const StructureModel* model,
                                          bool password_provided);
// The same with the trees of `merged` joining the primary's (whose model must be given), or
// forming a new tree when no census of the primary is given.
EngineResult<Bytes> execute_organise_plan(PDFDocument primary, std::vector<LoadedSource> extra_sources,
                                          const std::vector<PlanPage>& plan, TagMode tag_mode,
                                          const StructureCensus* census, const StructureModel* model,
                                          bool password_provided, std::vector<MergedTree> merged,
                                          const TaggedRemoval* removal = nullptr);

}  // namespace tarvik
