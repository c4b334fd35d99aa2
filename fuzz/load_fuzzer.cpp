// The whole document load on arbitrary bytes, then what every job does next: the page
// walks and counts, each page's geometry, resources and joined content, object-stream
// expansion and the structural check, the structure-tree census and model; then the
// extractImages job over the first pages with small image limits.
#include <cstddef>
#include <cstdint>

#include "dispatch/router.h"
#include "organise_tags/organise_tags.h"
#include "organise_tags/structure_report.h"
#include "page/page.h"
#include "parser/load.h"
#include "parser/parser.h"

namespace {
constexpr size_t kMaxPages = 64;
constexpr size_t kImagePages = 4;

void extract_images(const uint8_t* data, size_t size, size_t page_count) {
  using namespace tarvik;
  if (page_count == 0) return;
  std::string pages;
  for (size_t i = 1; i <= page_count && i <= kImagePages; ++i) pages += (i > 1 ? "," : "") + std::to_string(i);
  auto options = json_parse(R"({"maxImages":4,"maxImagePixels":65536,"maxDecodedPixels":262144,)"
                            R"("maxOccurrences":64,"limits":{"maxOutputBytes":4194304},"pages":[)" +
                            pages + "]}");
  if (!options.ok()) return;
  JobRequest request;
  request.job = "extractImages";
  request.input.assign(data, data + size);
  request.options = std::move(options).value();
  (void)run_job(std::move(request));
}
}  // namespace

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
  // The census and model run on every tagged tree the check admits, whatever its shape.
  StructureCensus census = census_structure_tree(doc);
  (void)model_structure_tree(doc, census);
  (void)structure_report_json(doc);
  if (doc.encrypted) {
    // As after decryption: the object streams are read and the catalog checked again.
    doc.encrypted = false;
    expand_object_streams(doc);
    (void)complete_catalog(doc);
  }
  extract_images(data, size, pages.size());
  return 0;
}
