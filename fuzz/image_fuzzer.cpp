// Image XObjects to samples: the input is loaded as a document (with the recovery of
// damaged files) and every stream whose Subtype is Image is decoded with its masks under
// a small pixel cap, as the image jobs would.
#include <cstddef>
#include <cstdint>

#include "images/images.h"
#include "parser/load.h"

using namespace tarvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto loaded = load_document(ByteView(data, size));
  if (!loaded.ok()) return 0;
  const PDFDocument& doc = loaded.value();
  size_t images = 0;
  for (const auto& [num, entry] : doc.objects) {
    if (!entry.object.is_stream()) continue;
    if (!dict_get(doc.objects, entry.object.stream_value().dict, "Subtype").is_name("Image")) continue;
    if (++images > 64) break;
    (void)decode_image(doc, entry.object, 0, 1 << 20);
    (void)decode_image_codec_samples(doc, entry.object, 1 << 20);
  }
  return 0;
}
