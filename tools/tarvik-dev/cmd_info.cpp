// tarvik-dev info FILE [--password PW]: what the load and the page tree make of a file, as
// JSON. An encrypted file is decrypted first when the password (the empty one unless
// given) opens it; "decrypted" says whether it was.
#include <cstdio>
#include <memory>
#include <string>

#include "command.h"
#include "crypto/security.h"
#include "lib/json.h"
#include "page/page.h"
#include "parser/load.h"

namespace tarvik::dev {
namespace {

JsonValue rect_json(const Rect& r) {
  return JsonValue::array({JsonValue(r.x0), JsonValue(r.y0), JsonValue(r.x1), JsonValue(r.y1)});
}

int run(const Args& args) {
  const char* usage = "info FILE [--password PW]";
  std::string password;
  if (args.size() == 3 && args[1] == "--password")
    password = args[2];
  else if (args.size() != 1)
    return usage_error(usage);
  std::vector<uint8_t> data;
  std::string error;
  if (!read_file(args[0], data, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  auto loaded = load_document(std::make_shared<const Bytes>(std::move(data)));
  if (!loaded.ok()) {
    std::fprintf(stderr, "%s\n", load_error_message(loaded.error()).c_str());
    return 1;
  }
  PDFDocument& doc = loaded.value();
  bool decrypted = false;
  if (doc.encrypted) {
    auto info = read_encryption_info(doc);
    if (info.ok() && info->has_value()) {
      if (auto auth = authenticate_password(**info, password))
        decrypted = decrypt_document(doc, auth->key, (*info)->encrypt_object_number).ok();
    }
  }
  std::vector<uint32_t> pages = collect_page_refs(doc);
  JsonValue out = JsonValue::object();
  out.append("pageCount", JsonValue(static_cast<uint64_t>(pages.size())));
  auto counted = count_pages(doc);
  out.append("countPages", counted.ok() ? JsonValue(counted.value()) : JsonValue(counted.error().message));
  JsonValue list = JsonValue::array();
  for (uint32_t p : pages) {
    PageGeometry g = page_view_box(doc.objects, p);
    const PDFObject& media = resolve(doc.objects, get_inheritable(doc.objects, PDFObject::reference(p), "MediaBox"));
    auto media_rect = read_rect(doc.objects, media);
    JsonValue page = JsonValue::object();
    page.append("object", JsonValue(static_cast<uint64_t>(p)));
    page.append("mediaBox", media_rect ? rect_json(*media_rect) : JsonValue());
    page.append("cropBox", rect_json(g.box));
    page.append("rotate", JsonValue(static_cast<int64_t>(g.rotation)));
    list.push_back(std::move(page));
  }
  out.append("pages", std::move(list));
  JsonValue objects = JsonValue::array();
  for (const auto& [num, entry] : doc.objects) objects.push_back(JsonValue(static_cast<uint64_t>(num)));
  out.append("objects", std::move(objects));
  out.append("recovered", JsonValue(doc.recovered));
  out.append("repaired", JsonValue(doc.repaired));
  out.append("broken_offsets", JsonValue(doc.broken_offsets));
  out.append("encrypted", JsonValue(doc.encrypted));
  out.append("decrypted", JsonValue(decrypted));
  std::string text = out.serialize();
  text.push_back('\n');
  return write_stdout(reinterpret_cast<const uint8_t*>(text.data()), text.size()) ? 0 : 1;
}

const DevCommand kInfo("info", "info FILE [--password PW]", run);

}  // namespace
}  // namespace tarvik::dev
