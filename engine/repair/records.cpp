/*
 * Builds the records and errors with which the repair tells what it mended and what it lost. Both
 * add_repair_loss overloads end in the same function, which makes a key from the record, asks the
 * list's seen set about it and appends a JSON record when the key is new.
 */
#include <string>

#include "repair/repair.h"

namespace tarvik {

namespace {

// What makes two records the same: kind, object number (absent on both counts as equal)
// and detail.
std::string record_key(std::string_view kind, const std::string& detail, const JsonValue& extra) {
  // The zero bytes keep the three parts apart, so that text moving from one part to the next
  // cannot give the same key.
  std::string key(kind);
  key.push_back('\0');
  if (const JsonValue* n = extra.find("objectNumber")) key += n->serialize();
  key.push_back('\0');
  key += detail;
  return key;
}

JsonValue collect_key(const std::vector<JsonValue>& records, std::string_view key) {
  JsonValue out = JsonValue::array();
  out.items().reserve(records.size());
  for (const JsonValue& r : records) {
    const JsonValue* v = r.is_object() ? r.find(key) : nullptr;
    // A record without the key gives a null, so entry i of the result still belongs to record i.
    out.push_back(v ? *v : JsonValue());
  }
  return out;
}

}  // namespace

void add_repair_loss(RepairLossList& list, std::string_view kind, std::string detail, const JsonValue& extra) {
  // The key is made before detail is moved into the record below. A repeated loss leaves the list
  // unchanged.
  if (!list.seen.insert(record_key(kind, detail, extra)).second) return;
  JsonValue record = JsonValue::object();
  record.append("kind", JsonValue(kind));
  record.append("detail", JsonValue(std::move(detail)));
  if (extra.is_object())
    for (const JsonMember& m : extra.members()) record.append(m.first, m.second);
  list.records.push_back(std::move(record));
}

void add_repair_loss(RepairLossList& list, std::string_view kind, std::string detail, uint32_t object_number) {
  JsonValue extra = JsonValue::object();
  extra.append("objectNumber", JsonValue(object_number));
  add_repair_loss(list, kind, std::move(detail), extra);
}

JsonValue collect_kinds(const std::vector<JsonValue>& records) { return collect_key(records, "kind"); }

JsonValue collect_details(const std::vector<JsonValue>& records) { return collect_key(records, "detail"); }

EngineError repair_error(std::string_view reason, std::string message, JobErrorCode code) {
  JsonValue details = JsonValue::object();
  details.append("job", JsonValue("repairDocument"));
  details.append("reason", JsonValue(reason));
  details.append("passwordProvided", JsonValue(false));
  return engine_error_with_details(code, std::move(message), false, std::move(details));
}

}  // namespace tarvik
