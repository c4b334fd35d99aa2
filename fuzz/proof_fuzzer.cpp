// The redaction proof on hostile files: the input proved against a fixed original with one
// mark, and the original against the input; never a crash, always one of the three verdicts.
// A short time limit keeps each run bounded; the Liberation programs (when installed)
// stand for the standard fonts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "assets/assets.h"
#include "lib/json.h"
#include "redaction_proof/redaction_proof.h"

using namespace tarvik;

namespace {

StandardFonts& fonts() {
  static StandardFonts* f = [] {
    auto* s = new StandardFonts();
    for (std::string_view name : kStandardFontFiles) {
      std::ifstream in("/usr/share/fonts/truetype/liberation2/" + std::string(name), std::ios::binary);
      if (!in) continue;
      Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      s->put(standard_font_asset_name(name), std::move(bytes));
    }
    return s;
  }();
  return *f;
}

// One page with one word under the mark, a picture beside it and an Info title.
const std::string& original() {
  static const std::string* pdf = [] {
    std::string content =
        "BT /F1 12 Tf 72 700 Td (Public heading) Tj ET\nBT /F1 12 Tf 72 650 Td (Secretword) Tj ET\n"
        "q 20 0 0 10 72 600 cm /Im1 Do Q\n";
    std::string objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> "
        "/XObject << /Im1 6 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Length 2 "
        ">>\nstream\n\x10\x80\nendstream",
        "<< /Title (Report) >>",
    };
    auto* out = new std::string("%PDF-1.7\n");
    std::string xref = "xref\n0 8\n0000000000 65535 f \n";
    for (size_t i = 0; i < 7; ++i) {
      char row[32];
      std::snprintf(row, sizeof row, "%010zu 00000 n \n", out->size());
      xref += row;
      *out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t at = out->size();
    *out += xref + "trailer\n<< /Size 8 /Root 1 0 R /Info 7 0 R >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    return out;
  }();
  return *pdf;
}

void expect_verdict(const ProofResult& r) {
  if (r.verdict != "verified" && r.verdict != "failed" && r.verdict != "could-not-verify") std::abort();
  if (r.html.empty() || r.summary.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const JsonValue marks = *json_parse(R"([{"page":1,"rect":[68,644,145,662]}])");
  ProofOptions options;
  options.fonts = &fonts();
  options.date = "2026-12-28";
  options.time_limit_ms = 2000;
  ByteView fixed(reinterpret_cast<const uint8_t*>(original().data()), original().size());
  ByteView fuzzed(data, size);
  expect_verdict(prove_redaction(fixed, fuzzed, marks, options));
  expect_verdict(prove_redaction(fuzzed, fixed, marks, options));
  return 0;
}
