// The searchable layer over hostile files: one recognised word in the middle of page 1,
// recorded against the page's own box and rotation. Never a crash; either a copy that
// loads again or a refusal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "lib/json.h"
#include "page/page.h"
#include "parser/load.h"
#include "searchable/searchable.h"

using namespace tarvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One shared buffer serves both the load here and the build below, so the geometry recorded is
  // that of the bytes being built on.
  auto bytes = std::make_shared<const Bytes>(data, data + size);
  auto loaded = load_document(ByteView(*bytes));
  if (!loaded.ok()) return 0;
  std::vector<uint32_t> pages = collect_page_refs(*loaded);
  if (pages.empty()) return 0;
  const PDFObject* page = loaded->get(pages[0]);
  if (!page || !page->entries()) return 0;
  PageBox geometry = page_geometry(loaded->objects, *page->entries());
  const Rect& b = geometry.box;
  const double w = b.x1 - b.x0, h = b.y1 - b.y0;
  // Written as negations so that a NaN width or height is turned away too, along with empty,
  // inverted and huge boxes.
  if (!(w > 0) || !(h > 0) || w > 1e6 || h > 1e6) return 0;
  // The middle third each way: a box of 0 0 612 792 gives x 204 to 408 and y 264 to 528.
  const double x0 = b.x0 + w / 3, x1 = b.x0 + 2 * w / 3, y0 = b.y0 + h / 3, y1 = b.y0 + 2 * h / 3;
  // Corners run (x0,y1), (x1,y1), (x1,y0), (x0,y0), around the edge rather than crossing it.
  JsonValue quad = JsonValue::array({JsonValue(x0), JsonValue(y1), JsonValue(x1), JsonValue(y1), JsonValue(x1),
                                     JsonValue(y0), JsonValue(x0), JsonValue(y0)});
  JsonValue word = JsonValue::object();
  word.append("text", JsonValue("Tarvik"));
  // 0 to 6 spans all six characters of the record's text, which must stay equal to the word.
  word.append("start", JsonValue(0));
  word.append("end", JsonValue(6));
  word.append("confidence", JsonValue(90));
  word.append("quad", std::move(quad));
  JsonValue record = JsonValue::object();
  record.append("version", JsonValue(1));
  record.append("page", JsonValue(1));
  record.append("language", JsonValue("eng"));
  // C++ remainders keep the sign, so 360 is added before the second one: -90 gives 270, 450 gives
  // 90.
  record.append("rotation", JsonValue(static_cast<int64_t>(((geometry.rotation % 360) + 360) % 360)));
  record.append("text", JsonValue("Tarvik"));
  record.append("words", JsonValue::array({std::move(word)}));
  record.append("viewBox", JsonValue::array({JsonValue(b.x0), JsonValue(b.y0), JsonValue(b.x1), JsonValue(b.y1)}));
  auto built = build_searchable_pdf(bytes, JsonValue::array({std::move(record)}), SearchableFonts{});
  // A refusal passes; only a built copy that fails to load aborts.
  if (built.ok() && !load_document(ByteView(built->bytes)).ok()) std::abort();
  return 0;
}
