// Small documents for the annotation tests, written as PDF text and loaded, so that
// references, direct objects and streams are what a real file gives.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "model/document.h"
#include "parser/load.h"
#include "testing/pdf_builder.h"

namespace tarvik::annotations_test {

struct Obj {
  uint32_t number;
  std::string body;
};

// Object 1 is the catalog, 2 the page tree over `kids` (e.g. "3 0 R 4 0 R"); the objects
// given hold the pages and whatever they refer to.
inline std::string pdf_text(const std::string& kids, const std::vector<Obj>& objects) {
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  size_t count = 0;
  for (size_t at = kids.find(" R"); at != std::string::npos; at = kids.find(" R", at + 2)) ++count;
  b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>");
  for (const Obj& o : objects) {
    if (o.body.rfind("stream:", 0) == 0) {
      // "stream:DICT ENTRIES|DATA"
      size_t bar = o.body.find('|');
      b.stream(o.number, o.body.substr(7, bar - 7), o.body.substr(bar + 1));
    } else {
      b.object(o.number, o.body);
    }
  }
  b.finish_classic("/Root 1 0 R");
  return b.text();
}

// pdf_text, loaded.
inline PDFDocument load_pdf(const std::string& kids, const std::vector<Obj>& objects) {
  const std::string text = pdf_text(kids, objects);
  auto loaded = load_document(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  EXPECT_TRUE(loaded.ok());
  if (!loaded.ok()) return PDFDocument();
  return std::move(loaded).value();
}

// One page (object 3) with the given extra page entries and objects from 10 on.
inline PDFDocument one_page(const std::string& page_entries, const std::vector<Obj>& objects = {}) {
  std::vector<Obj> all = {{3, "<< /Type /Page /Parent 2 0 R " + page_entries + " >>"}};
  all.insert(all.end(), objects.begin(), objects.end());
  return load_pdf("3 0 R", all);
}

}  // namespace tarvik::annotations_test
