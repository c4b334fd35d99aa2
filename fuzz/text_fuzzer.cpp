// Structured page text of page 1 of arbitrary documents: the load, the page list, the
// walk with the text visitor, and what must hold of every result: one code point of valid
// UTF-8 per character, ten numbers and one direction flag each, a reading order that is a
// permutation of the characters, and the page's text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "job/pages.h"
#include "lib/utf8.h"
#include "parser/load.h"
#include "structured_text/structured_text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto loaded = tarvik::load_document(std::make_shared<const tarvik::Bytes>(data, data + size));
  if (!loaded.ok()) return 0;
  const tarvik::PDFDocument& doc = *loaded;
  auto pages = tarvik::collect_job_pages(doc);
  if (!pages.ok() || pages->empty()) return 0;
  const tarvik::Dict& page = (*pages)[0].entries;
  auto text = tarvik::page_structured_text(doc, page);
  if (!text.ok()) return 0;
  bool all_blank = true;
  for (const tarvik::TextLine& line : text->lines) {
    check(!line.chars.empty());
    check(line.geometry.size() == 10 * line.chars.size() && line.rtl_flags.size() == line.chars.size());
    for (const std::string& c : line.chars) {
      size_t pos = 0;
      check(!c.empty() && tarvik::is_valid_utf8(c));
      tarvik::next_utf8(c, pos);
      check(pos == c.size());
      if (!tarvik::is_blank_text(c)) all_blank = false;
    }
    std::vector<size_t> order = tarvik::line_reading_order(line);
    std::vector<bool> seen(line.chars.size());
    check(order.size() == line.chars.size());
    for (size_t i : order) {
      check(i < seen.size() && !seen[i]);
      seen[i] = true;
    }
  }
  check(text->no_text == all_blank);
  std::string plain = tarvik::lines_to_text(text->lines);
  check(tarvik::is_valid_utf8(plain));
  check(tarvik::page_plain_text(doc, page) == tarvik::trim_engine_white_space(plain));
  return 0;
}
