// Pages of a document: listing and counting them through the page tree, their visible
// box and rotation, inherited resources and joined content. Every walk is bounded:
// damaged and hostile files reach these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/result.h"
#include "model/document.h"

namespace tarvik {

struct PageBox {
  Rect box;
  int64_t rotation = 0;  // 0 to 359
};

struct PageGeometry {
  Rect box;
  int64_t rotation = 0;
  uint32_t page = 0;  // the page's object number
};

inline constexpr const char* kDamagedPageTree = "This PDF has a damaged page tree.";
inline constexpr const char* kTooMuchContent = "This page has too much content to process safely.";
inline constexpr const char* kInvalidPageCount = "Invalid number of pages";

// Inheritance through Parent.
const PDFObject& get_inheritable(const ObjectTable& objects, const PDFObject& node, std::string_view key);
PDFObject get_inheritable_owned(const ObjectTable& objects, const Dict& page, std::string_view key);

// Geometry.
PageBox page_geometry(const ObjectTable& objects, const Dict& page);
PageGeometry page_view_box(const ObjectTable& objects, uint32_t page_number);

// Resources and content.
std::optional<Dict> page_resources(const ObjectTable& objects, const Dict& page);
Result<Bytes> page_contents(const PDFDocument& doc, const Dict& page);
Bytes page_contents_of(const PDFDocument& doc, uint32_t page_number);

// Page lists, in document order.
std::vector<uint32_t> collect_page_refs(const PDFDocument& doc);
Result<std::vector<uint32_t>> page_refs_checked(const PDFDocument& doc);
Result<std::vector<uint32_t>> page_refs(const PDFDocument& doc);
Result<uint64_t> count_pages(const PDFDocument& doc);

}  // namespace tarvik
