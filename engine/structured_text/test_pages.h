// Small documents for the page-text tests, written as PDF text and loaded, so that fonts,
// resources and optional content are what a real file gives.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "job/pages.h"
#include "model/document.h"
#include "parser/load.h"
#include "testing/pdf_builder.h"

namespace tarvik::text_test {

struct TestPage {
  std::string content;
  // Entries of the page's Resources; F1 is Helvetica (WinAnsiEncoding, object 10).
  std::string resources = "/Font << /F1 10 0 R >>";
  std::string entries = "/MediaBox [0 0 200 100]";
};

struct Obj {
  uint32_t number;
  std::string body;  // "stream:DICT ENTRIES|DATA" for a stream
};

// Object 1 is the catalog (with `catalog` added), 2 the page tree, 10 Helvetica; page i is
// object 100 + i with its content in 200 + i.
inline std::string test_pdf(const std::vector<TestPage>& pages, const std::vector<Obj>& objects = {},
                            const std::string& catalog = "") {
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog + " >>");
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(100 + i) + " 0 R ";
  b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  b.object(10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (const Obj& o : objects) {
    if (o.body.rfind("stream:", 0) == 0) {
      size_t bar = o.body.find('|');
      b.stream(o.number, o.body.substr(7, bar - 7), o.body.substr(bar + 1));
    } else {
      b.object(o.number, o.body);
    }
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    auto n = static_cast<uint32_t>(100 + i);
    b.object(n, "<< /Type /Page /Parent 2 0 R " + pages[i].entries + " /Resources << " + pages[i].resources +
                    " >> /Contents " + std::to_string(200 + i) + " 0 R >>");
    b.stream(static_cast<uint32_t>(200 + i), "", pages[i].content);
  }
  b.finish_classic("/Root 1 0 R");
  return b.text();
}

inline PDFDocument load_test_pdf(const std::string& text) {
  auto doc = load_document(std::make_shared<const Bytes>(text.begin(), text.end()));
  EXPECT_TRUE(doc.ok());
  return doc.ok() ? std::move(doc).value() : PDFDocument{};
}

// The document's page dictionaries, as the jobs list them.
inline std::vector<PageEntry> test_pages(const PDFDocument& doc) {
  auto pages = collect_job_pages(doc);
  EXPECT_TRUE(pages.ok());
  return pages.ok() ? std::move(pages).value() : std::vector<PageEntry>{};
}

}  // namespace tarvik::text_test
