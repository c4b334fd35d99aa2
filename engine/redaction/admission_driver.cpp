#include <cmath>

#include "crypto/security.h"
#include "page/page.h"
#include "parser/load.h"
#include "redaction/admission.h"
#include "writer/writer.h"

namespace tarvik::redaction {
namespace {

constexpr const char* kMarksShape = "Pass the marks as an array of { page, rect }.";

DevOutput refused(const std::string& message, const char* code = "PDF_UNSUPPORTED") {
  DevOutput out;
  JsonValue v = JsonValue::object();
  v.append("ok", false);
  v.append("code", code);
  v.append("message", message);
  out.json = v.serialize();
  return out;
}

}  // namespace

DevOutput dev_redact_admit(ByteView pdf, ByteView marks_json, bool write) {
  auto loaded = load_document(pdf);
  if (!loaded.ok()) return refused(load_error_message(loaded.error()), "PDF_DAMAGED");
  PDFDocument doc = std::move(loaded).value();
  if (doc.encrypted) {
    auto info = read_encryption_info(doc);
    std::optional<AuthResult> auth;
    if (info.ok() && info->has_value()) auth = authenticate_password(**info, "");
    if (!auth || !decrypt_document(doc, auth->key, (*info)->encrypt_object_number).ok())
      return refused("This PDF is password-protected.", "PASSWORD_REQUIRED");
  }
  auto marks = json_parse(std::string_view(reinterpret_cast<const char*>(marks_json.data()), marks_json.size()));
  if (!marks.ok() || !marks->is_array()) return refused(kMarksShape, "INVALID_INPUT");
  std::vector<uint32_t> pages = collect_page_refs(doc);
  std::map<uint32_t, std::vector<Rect>> by_page;
  for (size_t i = 0; i < marks->size(); ++i) {
    const JsonValue& m = (*marks)[i];
    auto page = m.get("page").get_number();
    const JsonValue& rect = m.get("rect");
    if (!page || *page < 1 || *page > double(pages.size()) || std::trunc(*page) != *page || !rect.is_array() ||
        rect.size() != 4)
      return refused(kMarksShape, "INVALID_INPUT");
    Rect r{};
    double* out[4] = {&r.x0, &r.y0, &r.x1, &r.y1};
    for (size_t k = 0; k < 4; ++k) {
      auto v = rect[k].get_number();
      if (!v || !std::isfinite(*v)) return refused(kMarksShape, "INVALID_INPUT");
      *out[k] = *v;
    }
    by_page[pages[size_t(*page) - 1]].push_back(r);
  }
  RedactionSession session;
  auto admitted = admit_for_redaction(doc, pages, by_page, session);
  if (!admitted.ok()) return refused(admitted.error().message);

  DevOutput out;
  JsonValue v = JsonValue::object();
  v.append("ok", true);
  JsonValue notices = JsonValue::array();
  for (const std::string& n : admitted->notices) notices.push_back(n);
  v.append("notices", std::move(notices));
  JsonValue off = JsonValue::array();
  for (size_t p : admitted->off_page_pages) off.push_back(static_cast<unsigned long long>(p));
  v.append("offPageTextPages", std::move(off));
  v.append("removedFields", static_cast<unsigned long long>(admitted->removed_fields));
  v.append("sharedForms", static_cast<unsigned long long>(admitted->shared_forms));
  out.json = v.serialize();
  if (write) {
    WriteOptions options;
    options.garbage_collect = true;
    options.compress_streams = true;
    options.parity_serialisation = true;
    options.parity_deflate = true;
    auto bytes = write_document(doc, options);
    if (!bytes.ok()) return refused(bytes.error().message);
    out.pdf = std::move(bytes).value();
  }
  out.ok = true;
  return out;
}

}  // namespace tarvik::redaction
