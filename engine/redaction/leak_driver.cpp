// The developer drivers of the leak checks, shared by tarvik-dev and the page engine.
#include "redaction/leak_driver.h"

#include <cmath>

#include "redaction/leak_scan.h"

namespace tarvik::redaction {
namespace {

DevOutput refusal(const std::string& message) {
  DevOutput out;
  JsonValue v = JsonValue::object();
  v.append("ok", false);
  v.append("code", "PDF_UNSUPPORTED");
  v.append("message", message);
  out.json = v.serialize();
  return out;
}

}  // namespace

CodedStatus run_leak_checks(PDFDocument& doc, RedactionSession& session, std::vector<OverRemoval>& beyond) {
  if (session.removed.over_limit()) return fail(leak_refusal(""));
  auto rounds = annotation_leak_rounds(doc, session.removed);
  if (!rounds.ok()) return fail(rounds.error());
  beyond = std::move(rounds).value();
  NeutralNames names;
  return final_leak_scan(doc, session.removed, names);
}

DevOutput dev_leak_test(ByteView request_json) {
  auto request = json_parse(std::string_view(reinterpret_cast<const char*>(request_json.data()), request_json.size()));
  const char* kUsage = "Pass {text or numbers, removed, mode}.";
  if (!request.ok() || !request->is_object()) return refusal(kUsage);
  RemovedText record;
  const JsonValue& removed = request->get("removed");
  if (!removed.is_array()) return refusal(kUsage);
  for (size_t i = 0; i < removed.size(); ++i) {
    auto run = removed[i].get_string();
    if (!run) return refusal(kUsage);
    record.add_run(*run);
  }
  std::string mode = "text";
  if (auto m = request->get("mode").get_string()) mode = std::string(*m);
  bool hit = false;
  const JsonValue& numbers = request->get("numbers");
  if (numbers.is_array()) {
    std::vector<double> list;
    for (size_t i = 0; i < numbers.size(); ++i) {
      auto n = numbers[i].get_number();
      if (!n || !std::isfinite(*n)) return refusal(kUsage);
      list.push_back(*n);
    }
    mode = "numeric";
    hit = record.numeric_test(list);
  } else {
    auto text = request->get("text").get_string();
    if (!text) return refusal(kUsage);
    if (mode == "text")
      hit = record.text_test(*text);
    else if (mode == "name")
      hit = record.text_test(*text, false);
    else if (mode == "long")
      hit = record.long_test(*text);
    else if (mode == "byte")
      hit = record.byte_test(ByteView(reinterpret_cast<const uint8_t*>(text->data()), text->size()));
    else
      return refusal(kUsage);
  }
  DevOutput out;
  out.ok = true;
  JsonValue v = JsonValue::object();
  v.append("hit", hit);
  v.append("mode", mode);
  out.json = v.serialize();
  return out;
}

}  // namespace tarvik::redaction
