// Page rendering: page 1 of the document made from the input, at a quarter scale, with the
// Liberation programs (when installed) standing for the standard fonts, as the page
// engine's renderer would draw it.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>

#include "assets/assets.h"
#include "page/page.h"
#include "parser/load.h"
#include "render/page_render.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto loaded = load_document(ByteView(data, size));
  if (!loaded.ok()) return 0;
  const PDFDocument& doc = loaded.value();
  std::vector<uint32_t> pages = collect_page_refs(doc);
  if (pages.empty()) return 0;
  RenderOptions options;
  options.matrix = {0.25, 0, 0, 0.25, 0, 0};
  options.fonts = &fonts();
  (void)render_page(doc, pages[0], options);
  return 0;
}
