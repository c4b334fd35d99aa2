// A stand-in document load for the drivers: objects are located through the file's own
// classic cross-reference tables (newest section first, following Prev), or by scanning
// for object headers when there are none. No object streams, no repair.
#pragma once

#include <string>

#include "model/document.h"

namespace tarvik::dev {

struct TableLoad {
  PDFDocument doc;
  bool from_table = false;  // false: the objects were found by scanning
};

TableLoad load_from_tables(SharedBuffer file);

// Names of the stream's filter chain, space-separated ("-" when it has none).
std::string filter_names(const PDFDocument& doc, const PDFObject& stream);

}  // namespace tarvik::dev
