// Fixtures of the organisePages tests: small documents of a few pages built from object
// texts, the job run on them, and its output loaded again.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "organise/organise_pages.h"
#include "page/page.h"
#include "parser/load.h"
#include "testing/objects.h"
#include "testing/pdf_builder.h"

namespace tarvik::organise_testing {

using testing::object_text;

// ---- fixtures --------------------------------------------------------------------------

// Pages 10.. under the Pages node 2, each with its text content (100..) and a MediaBox.
// `page_extra(i)` adds entries to page i (0-based); `more` adds objects.
struct Spec {
  int pages = 3;
  std::string catalog_extra;
  std::function<std::string(int)> page_extra = [](int) { return std::string(); };
  std::map<uint32_t, std::string> more;
  // Stream objects: number to (dictionary entries, data).
  std::map<uint32_t, std::pair<std::string, std::string>> streams;
  std::string trailer_extra;
};

inline std::map<uint32_t, std::string> objects_of(const Spec& s) {
  std::map<uint32_t, std::string> o;
  o[1] = "<< /Type /Catalog /Pages 2 0 R " + s.catalog_extra + " >>";
  std::string kids;
  for (int i = 0; i < s.pages; ++i) kids += std::to_string(10 + i) + " 0 R ";
  o[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(s.pages) + " >>";
  o[4] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  for (int i = 0; i < s.pages; ++i)
    o[10 + i] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Resources << /Font << /F1 4 0 R >> >> "
        "/Contents " +
        std::to_string(100 + i) + " 0 R " + s.page_extra(i) + " >>";
  for (const auto& [n, body] : s.more) o[n] = body;
  return o;
}

inline Spec with_catalog(std::string extra) {
  Spec s;
  s.catalog_extra = std::move(extra);
  return s;
}

inline Bytes pdf(const Spec& s) {
  testing::PdfBuilder b;
  for (const auto& [n, body] : objects_of(s)) b.object(n, body);
  for (int i = 0; i < s.pages; ++i)
    b.stream(100 + i, "", "BT /F1 12 Tf 20 100 Td (Page " + std::to_string(i + 1) + ") Tj ET");
  for (const auto& [n, stream] : s.streams) b.stream(n, stream.first, stream.second);
  b.finish_classic("/Root 1 0 R " + s.trailer_extra);
  return Bytes(b.text().begin(), b.text().end());
}

inline EngineResult<OrganiseResult> run(const Bytes& primary, const std::string& options,
                                        std::vector<ExtraSource> extra = {}, std::optional<std::string> password = {},
                                        JobLimits limits = {}) {
  auto parsed = json_parse(options);
  EXPECT_TRUE(parsed.ok()) << options;
  auto request = read_organise_request(*parsed, primary, std::move(extra), std::move(password));
  if (!request.ok()) return std::move(request).failure();
  return organise_pages(std::move(request).value(), limits);
}

inline std::string describe(const EngineResult<OrganiseResult>& r) {
  if (r.ok()) return "ok " + organise_report(*r).serialize();
  const EngineError& e = r.error();
  return std::string(job_error_code_name(e.code)) + " " + e.message + " " + e.details.serialize() +
         (e.retryable ? " retryable" : "");
}

// The written output, loaded again.
struct Output {
  explicit Output(const EngineResult<OrganiseResult>& r) {
    EXPECT_TRUE(r.ok()) << describe(r);
    if (!r.ok()) return;
    auto loaded = load_document(ByteView(r->bytes));
    EXPECT_TRUE(loaded.ok());
    if (loaded.ok()) doc = std::move(loaded).value();
    pages = collect_page_refs(doc);
  }
  const Dict& page(size_t i) const { return *doc.get(pages.at(i))->entries(); }
  std::string page_keys(size_t i) const {
    std::string out;
    for (const DictEntry& e : page(i)) out += e.key + " ";
    return out;
  }
  const PDFObject& get(const Dict& d, const char* key) const { return dict_get(doc.objects, d, key); }
  // The output page (0-based) a reference names, or -1.
  int page_of(const PDFObject& ref) const {
    for (size_t i = 0; i < pages.size(); ++i)
      if (ref.is_ref() && ref.ref().num == pages[i]) return static_cast<int>(i);
    return -1;
  }
  std::vector<const Dict*> annots(size_t i) const {
    std::vector<const Dict*> out;
    const PDFObject& a = get(page(i), "Annots");
    if (a.is_array())
      for (const PDFObject& e : a.array_items()) out.push_back(doc.resolve(e).entries());
    return out;
  }
  // The text drawn by a page's content.
  std::string content(size_t i) const {
    Bytes b = page_contents_of(doc, pages.at(i));
    return std::string(b.begin(), b.end());
  }
  PDFDocument doc;
  std::vector<uint32_t> pages;
};

// qpdf --check of the bytes: "" when it finds nothing to say, else its exit status and
// what it printed. Without qpdf nothing is checked.
inline std::string qpdf_check(const Bytes& bytes) {
  if (std::system("command -v qpdf >/dev/null 2>&1") != 0) return "";
  std::string path = ::testing::TempDir() + "tarvik-organise-" + std::to_string(getpid()) + ".pdf";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  std::string out;
  FILE* p = popen(("qpdf --check '" + path + "' 2>&1").c_str(), "r");
  if (!p) return "qpdf did not start";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  std::remove(path.c_str());
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  return "qpdf exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ": " + out;
}

}  // namespace tarvik::organise_testing
