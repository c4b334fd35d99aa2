// Small documents and record lookups shared by this module's tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "repair/repair.h"
#include "testing/pdf_builder.h"

namespace tarvik::repair_test {

// Copies by iterators, so zero bytes inside the text are kept, and the buffer does not depend on
// the string afterwards.
inline SharedBuffer buffer_of(const std::string& s) { return std::make_shared<const Bytes>(s.begin(), s.end()); }

// Catalog 1, Pages 2, one page 3 with content 4; `extra` goes into the catalog.
inline testing::PdfBuilder one_page(const std::string& catalog_extra = "", const std::string& content = "BT ET") {
  // Returned without a cross-reference table, so a test can add objects first and then choose how
  // the file ends.
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>");
  b.stream(4, "", content);
  return b;
}

inline std::string sound_pdf(const std::string& catalog_extra = "") {
  testing::PdfBuilder b = one_page(catalog_extra);
  b.finish_classic("/Root 1 0 R");
  return b.text();
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failure the
// caller goes on with an empty document.
inline RecoveredDocument recover_ok(const std::string& pdf) {
  auto r = recover_document(buffer_of(pdf));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  if (!r.ok()) return {};
  return std::move(r).value();
}

// The mirror of recover_ok: an unexpected success fails the test and returns a blank error.
inline EngineError recover_fails(const std::string& pdf) {
  auto r = recover_document(buffer_of(pdf));
  EXPECT_FALSE(r.ok());
  if (r.ok()) return {};
  return r.error();
}

inline std::vector<std::string> kinds_of(const RepairLossList& list) {
  std::vector<std::string> out;
  for (const JsonValue& r : list.records) out.push_back(r.get("kind").as_string());
  return out;
}

// Keeps the order of the records, which some tests check by index or as a whole list.
inline std::vector<std::string> details_of(const RepairLossList& list) {
  std::vector<std::string> out;
  for (const JsonValue& r : list.records) out.push_back(r.get("detail").as_string());
  return out;
}

// Kind and detail must match in the same record, character for character.
inline bool has_detail(const RepairLossList& list, const std::string& kind, const std::string& detail) {
  for (const JsonValue& r : list.records)
    if (r.get("kind").as_string() == kind && r.get("detail").as_string() == detail) return true;
  return false;
}

inline std::string records_text(const RecoveredDocument& r) {
  return JsonValue::array(r.repaired.records).serialize() + " / " + JsonValue::array(r.lost.records).serialize();
}

// A missing reason, or one that is not a string, gives an empty text, so the comparison fails
// without touching a null pointer.
inline std::string reason_of(const EngineError& e) {
  const JsonValue* r = e.details.find("reason");
  return r && r->is_string() ? r->as_string() : std::string();
}

}  // namespace tarvik::repair_test
