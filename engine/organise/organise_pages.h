// The organisePages job body: a new PDF whose pages come, in a chosen order and rotation,
// from the input PDF (the primary source), from further named PDFs (extra sources) and
// from blank pages, with links, destinations and (where the tags allow) the structure
// tree kept consistent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "job/job.h"
#include "lib/bytes.h"
#include "lib/errors.h"
#include "organise/executor.h"
#include "organise/request.h"
#include "organise/sources.h"

namespace tarvik {

struct OrganiseResult {
  Bytes bytes;
  std::vector<std::string> changed;
  std::vector<std::string> dropped;
  uint64_t page_count = 0;  // the length of the plan
};

// Opens and checks every source, makes and validates the plan, chooses the tag mode and
// runs the executor; every refusal is an EngineError. The request is consumed.
EngineResult<OrganiseResult> organise_pages(OrganiseRequest request, const JobLimits& limits);

// How the primary's tags fare with this plan, or the refusal sentence (UNSUPPORTED) when
// the plan would change pages the tags cannot follow. `extra_checks` are the checks of
// the extra sources, in request order.
EngineResult<TagMode> choose_tag_mode(const PageManagementCheck& primary, uint64_t primary_pages,
                                      const std::vector<PlanPage>& plan, const std::vector<LoadedSource>& extra,
                                      const std::vector<PageManagementCheck>& extra_checks, bool password_provided);

// `dropped` of the report: "tags" and "bookmarks_to_removed_pages" as the plan loses them,
// then "document_entries" when the primary's catalog held entries that a new catalog does
// not carry. `tag_mode` is absent on the rotation-only path.
std::vector<std::string> dropped_items_report(const PageManagementCheck& primary, uint64_t primary_pages,
                                              const std::vector<PlanPage>& plan, std::optional<TagMode> tag_mode);

// The job report: ok, job, pageCount, changed, dropped.
JsonValue organise_report(const OrganiseResult& result);

}  // namespace tarvik
