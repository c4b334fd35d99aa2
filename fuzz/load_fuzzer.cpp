// The whole document load on arbitrary bytes, then what every job does next: the page
// walks and counts, each page's geometry, resources and joined content, object-stream
// expansion and the structural check.
#include <cstddef>
#include <cstdint>

#include "page/page.h"
#include "parser/load.h"
#include "parser/parser.h"

namespace {
constexpr size_t kMaxPages = 64;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarvik;
  auto loaded = load_document(ByteView(data, size));
  if (!loaded.ok()) {
    (void)load_error_message(loaded.error());
    return 0;
  }
  PDFDocument& doc = loaded.value();
  std::vector<uint32_t> pages = collect_page_refs(doc);
  (void)page_refs_checked(doc);
  (void)count_pages(doc);
  if (auto strict = page_refs(doc); strict.ok() && strict->size() > pages.size()) pages = *strict;
  for (size_t i = 0; i < pages.size() && i < kMaxPages; ++i) {
    (void)page_view_box(doc.objects, pages[i]);
    const PDFObject* page = doc.get(pages[i]);
    if (!page || !page->entries()) continue;
    (void)page_geometry(doc.objects, *page->entries());
    (void)page_resources(doc.objects, *page->entries());
    (void)page_contents(doc, *page->entries());
  }
  (void)is_structurally_sound(doc);
  if (doc.encrypted) {
    // As after decryption: the object streams are read and the catalog checked again.
    doc.encrypted = false;
    expand_object_streams(doc);
    (void)complete_catalog(doc);
  }
  return 0;
}
