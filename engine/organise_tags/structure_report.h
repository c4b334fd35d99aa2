// The census and model of a document as one JSON object, for the developer tool and the
// page engine's twin of it: what the tree divides into, page by page, and the maps the
// model read, so that tests can hold them against outside tools.
#pragma once

#include "lib/json.h"
#include "model/document.h"

namespace tarvik {

// {tagged, analysable, container (null unless analysable), pages [{page, entries, shares}]
// (pages with entries only), consistent (null unless analysable), parentTreeKeys,
// pageKeys {page: key}, annotKeys {key: {page, annotId}}}. Page indexes are 0-based.
JsonValue structure_report_json(const PDFDocument& document);

}  // namespace tarvik
