// Small documents for the inspect tests, written as PDF text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "crypto/security.h"
#include "lib/bytes.h"
#include "model/document.h"
#include "parser/load.h"
#include "testing/pdf_builder.h"
#include "writer/writer.h"

namespace tarvik::inspect_test {

struct Obj {
  uint32_t number;
  std::string body;
};

struct Doc {
  std::string catalog = {};                // entries after Type and Pages
  std::vector<std::string> pages = {};     // each page's entries after Type and Parent
  std::string trailer = {};                // entries after Root
  std::vector<Obj> objects = {};           // from 100 on, by convention
  std::vector<std::string> contents = {};  // page i's content stream (object 50 + i), when given
};

// Object 1 is the catalog, 2 the page tree, 10, 11, ... the pages (letter-sized unless
// their entries say otherwise), 50, 51, ... their contents.
inline std::string pdf_text(const Doc& d) {
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R " + d.catalog + " >>");
  std::vector<std::string> pages = d.pages.empty() ? std::vector<std::string>{""} : d.pages;
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(10 + i) + " 0 R ";
  b.object(
      2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " /MediaBox [0 0 612 792] >>");
  for (size_t i = 0; i < pages.size(); ++i) {
    std::string contents = i < d.contents.size() ? " /Contents " + std::to_string(50 + i) + " 0 R" : "";
    b.object(static_cast<uint32_t>(10 + i), "<< /Type /Page /Parent 2 0 R " + pages[i] + contents + " >>");
  }
  for (size_t i = 0; i < d.contents.size() && i < pages.size(); ++i)
    b.stream(static_cast<uint32_t>(50 + i), "", d.contents[i]);
  for (const Obj& o : d.objects) b.object(o.number, o.body);
  b.finish_classic("/Root 1 0 R " + d.trailer);
  return b.text();
}

inline Bytes pdf_bytes(const Doc& d) {
  std::string text = pdf_text(d);
  return Bytes(text.begin(), text.end());
}

inline PDFDocument load(const Doc& d) {
  std::string text = pdf_text(d);
  auto loaded = load_document(as_bytes(text));
  EXPECT_TRUE(loaded.ok());
  if (!loaded.ok()) return PDFDocument();
  return std::move(loaded).value();
}

// The document written under a new AES-256 handler with the open password given.
inline Bytes encrypted(const Doc& d, const std::string& user) {
  std::string text = pdf_text(d);
  auto loaded = load_document(as_bytes(text));
  EXPECT_TRUE(loaded.ok());
  if (!loaded.ok()) return {};
  PDFDocument doc = std::move(loaded).value();
  dict_set(doc.trailer, "ID",
           PDFObject::array({PDFObject::string("0123456789abcdef"), PDFObject::string("0123456789abcdef")}));
  auto setup = setup_aes256_encryption(user, "owner", -4);
  EXPECT_TRUE(setup.ok());
  if (!setup.ok()) return {};
  auto out = write_document(doc, {.compress_streams = true}, WriteEncryption::new_handler(*setup));
  EXPECT_TRUE(out.ok());
  return out.ok() ? *out : Bytes();
}

}  // namespace tarvik::inspect_test
