// Small documents with bookmarks for the outline tests, written as PDF text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lib/bytes.h"
#include "model/document.h"
#include "parser/load.h"
#include "testing/pdf_builder.h"

namespace tarvik::outline_test {

struct Obj {
  uint32_t number;
  std::string body;
};

// Object 1 is the catalog (with `catalog` entries after Type and Pages), 2 the page tree
// over the pages 3, 4 and 5; the objects given (from 10 on, by convention) hold the rest.
inline std::string outline_pdf(const std::string& catalog, const std::vector<Obj>& objects) {
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog + " >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
  for (uint32_t page = 3; page <= 5; ++page) b.object(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  for (const Obj& o : objects) b.object(o.number, o.body);
  b.finish_classic("/Root 1 0 R");
  return b.text();
}

// Outlines at object 10 over a top-level chain of items 11, 12, ... with the titles given
// and the entries given per item (Dest, A, Count...).
inline std::string flat_outline_pdf(const std::vector<std::pair<std::string, std::string>>& items) {
  std::vector<Obj> objects;
  uint32_t first = 11;
  uint32_t last = first + static_cast<uint32_t>(items.size()) - 1;
  objects.push_back({10, "<< /Type /Outlines /First 11 0 R /Last " + std::to_string(last) + " 0 R /Count " +
                             std::to_string(items.size()) + " >>"});
  for (size_t i = 0; i < items.size(); ++i) {
    uint32_t n = first + static_cast<uint32_t>(i);
    std::string body = "<< /Title (" + items[i].first + ") /Parent 10 0 R " + items[i].second;
    if (i > 0) body += " /Prev " + std::to_string(n - 1) + " 0 R";
    if (i + 1 < items.size()) body += " /Next " + std::to_string(n + 1) + " 0 R";
    objects.push_back({n, body + " >>"});
  }
  return outline_pdf("/Outlines 10 0 R", objects);
}

inline Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline PDFDocument load_text(const std::string& text) {
  auto loaded = load_document(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  EXPECT_TRUE(loaded.ok());
  if (!loaded.ok()) return PDFDocument();
  return std::move(loaded).value();
}

}  // namespace tarvik::outline_test
