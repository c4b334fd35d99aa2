// tarvik-dev info FILE [--password PW] [--no-objects]: what the load and the page tree make
// of a file, as JSON. --no-objects leaves out the list of object numbers, which needs every
// object stream expanded: what is left is the load and the page walk alone. An encrypted file is decrypted first when
// the password (the empty one unless given) opens it; "decrypted" says whether it was.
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

int run(const Args& all) {
  const char* usage = "info FILE [--password PW] [--no-objects]";
  Args args = all;
  const bool list_objects = args.empty() || args.back() != "--no-objects";
  if (!list_objects) args.pop_back();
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
  // The answer is one JSON object, written piece by piece: a tree of every page and
  // object number would cost more than the document itself on a large file.
  std::string text = "{";
  auto field = [&](const char* key, const JsonValue& value) {
    if (text.size() > 1) text.push_back(',');
    text += JsonValue(key).serialize();
    text.push_back(':');
    text += value.serialize();
  };
  auto open_list = [&](const char* key) {
    if (text.size() > 1) text.push_back(',');
    text += JsonValue(key).serialize();
    text += ":[";
  };
  field("pageCount", JsonValue(static_cast<uint64_t>(pages.size())));
  auto counted = count_pages(doc);
  field("countPages", counted.ok() ? JsonValue(counted.value()) : JsonValue(counted.error().message));
  open_list("pages");
  bool first = true;
  for (uint32_t p : pages) {
    PageGeometry g = page_view_box(doc.objects, p);
    const PDFObject& media = resolve(doc.objects, get_inheritable(doc.objects, PDFObject::reference(p), "MediaBox"));
    auto media_rect = read_rect(doc.objects, media);
    JsonValue page = JsonValue::object();
    page.append("object", JsonValue(static_cast<uint64_t>(p)));
    page.append("mediaBox", media_rect ? rect_json(*media_rect) : JsonValue());
    page.append("cropBox", rect_json(g.box));
    page.append("rotate", JsonValue(static_cast<int64_t>(g.rotation)));
    if (!first) text.push_back(',');
    first = false;
    text += page.serialize();
  }
  text.push_back(']');
  if (list_objects) {
    open_list("objects");
    first = true;
    // The numbers only: listing them reads no object.
    for (const auto& [num, entry] : doc.objects.stored()) {
      if (!first) text.push_back(',');
      first = false;
      text += std::to_string(num);
    }
    text.push_back(']');
  }
  field("recovered", JsonValue(doc.recovered));
  field("repaired", JsonValue(doc.repaired));
  field("broken_offsets", JsonValue(doc.broken_offsets));
  field("encrypted", JsonValue(doc.encrypted));
  field("decrypted", JsonValue(decrypted));
  text += "}\n";
  return write_stdout(reinterpret_cast<const uint8_t*>(text.data()), text.size()) ? 0 : 1;
}

const DevCommand kInfo("info", "info FILE [--password PW] [--no-objects]", run);

}  // namespace
}  // namespace tarvik::dev
