/*
 * Turns a page's PDF annotations into JSON records and hangs each reply under the annotation it
 * answers. read_annotations_arm checks and opens the input, run_read_annotations walks the
 * requested pages, page_annotation_entries picks out the annotations of a page, and
 * read_annotations builds one record from shared keys, the keys of its kind and a final status.
 * Coordinates are given in the page's view rather than in PDF user space. A page's records are
 * complete before its replies are attached, because a reply may stand in Annots ahead of its
 * parent. The first failure ends the read without returning the records built so far.
 */
#include "annotations/read_annotations.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "annotations/dates.h"
#include "annotations/helpers.h"
#include "filters/filters.h"
#include "job/checks.h"
#include "job/failure.h"
#include "job/open.h"
#include "job/options.h"
#include "job/pages.h"
#include "lib/limits.h"
#include "lib/utf8.h"

namespace tarvik {

namespace {

constexpr std::string_view kJob = "readAnnotations";
// Covers both ways a reply can miss its parent in run_read_annotations: no entry on the page has
// the number, or the entry found has no record of its own.
constexpr const char* kNestedReplies = "Nested or orphaned annotation replies are not supported.";
// No record serialises to fewer characters (with the comma between two), as in
// {"id":"1R","pageNumber":1,"colour":"#000000","kind":"x"}.
constexpr uint64_t kMinRecordChars = 51;

// Takes no sign and no exponent, so a size such as "-12" ends the match.
bool is_size_char(uint32_t c) { return (c >= '0' && c <= '9') || c == '.'; }

EngineError unsupported(std::string_view job, std::string message, bool password_provided) {
  return job_error(JobErrorCode::UNSUPPORTED, job, std::move(message), password_provided);
}

// A key that refers to a missing object counts as null, just as an absent key does. With
// /QuenlowText 99 0 R and no object 99, a mark gets no text key instead of an empty one.
bool is_null_value(const PDFDocument& doc, const Dict& d, std::string_view key) {
  return dict_get(doc.objects, d, key).is_null();
}

// Removes a key by moving the object's last member into its place.
void swap_remove(JsonValue& object, std::string_view key) {
  // Key order shows in the report, and this move changes it: removing note from author, note,
  // status, box, text, fontSize leaves author, fontSize, status, box, text. An absent key changes
  // nothing.
  auto& members = object.members();
  for (size_t i = 0; i < members.size(); ++i) {
    if (members[i].first != key) continue;
    // When the key is already last there is nothing to fill, and the move would be from the member
    // onto itself.
    if (i + 1 != members.size()) members[i] = std::move(members.back());
    members.pop_back();
    return;
  }
}

JsonValue view_point_json(ViewPoint p) { return JsonValue::array({f64_to_json_number(p.x), f64_to_json_number(p.y)}); }

std::vector<double> resolved_numbers(const PDFDocument& doc, const PDFObject& array) {
  // The array may sit behind a reference. Any other type gives an empty list, which quads turns
  // into an empty result rather than a failure.
  const PDFObject& a = doc.resolve(array);
  if (!a.is_array()) return {};
  return array_numbers(doc, a.array_items());
}

JsonValue ink_paths(const PDFDocument& doc, const Dict& annotation, const Matrix& view) {
  JsonValue paths = JsonValue::array();
  const PDFObject& list = dict_get(doc.objects, annotation, "InkList");
  if (!list.is_array()) return paths;
  for (const PDFObject& element : list.array_items()) {
    const PDFObject& path = doc.resolve(element);
    // An element that is no array is dropped, while an empty array stays as an empty path, so [[10
    // 10 20 30] (x) []] gives two paths.
    if (!path.is_array()) continue;
    std::vector<double> n = array_numbers(doc, path.array_items());
    JsonValue points = JsonValue::array();
    points.items().reserve(n.size() / 2);
    // Stops before an unpaired last number: five numbers give two points and the fifth is ignored.
    for (size_t i = 0; i + 1 < n.size(); i += 2)
      points.push_back(view_point_json(apply_matrix(view, {n[i], n[i + 1]})));
    paths.push_back(std::move(points));
  }
  return paths;
}

JsonValue quads(const PDFDocument& doc, const Dict& annotation, const Matrix& view) {
  JsonValue out = JsonValue::array();
  std::vector<double> n = resolved_numbers(doc, dict_get(doc.objects, annotation, "QuadPoints"));
  // Takes whole groups of eight: nine numbers give one quad, seven give none. Adding on the left
  // avoids size - 8, which would wrap for a shorter list.
  for (size_t q = 0; q + 8 <= n.size(); q += 8) {
    JsonValue quad = JsonValue::array();
    quad.items().reserve(8);
    for (size_t i = q; i < q + 8; i += 2) {
      ViewPoint p = apply_matrix(view, {n[i], n[i + 1]});
      quad.push_back(f64_to_json_number(p.x));
      quad.push_back(f64_to_json_number(p.y));
    }
    out.push_back(std::move(quad));
  }
  return out;
}

JsonValue box_json(const std::array<double, 4>& box) { return json_number_list({box[0], box[1], box[2], box[3]}); }

// A page mark (from the page's mark or measurement tools) of a kind the records cannot
// describe: the page reads it back itself, so it is passed over like a link.
bool is_unreadable_page_mark(const PDFDocument& doc, const Dict& annotation) {
  // Without either private key the annotation is not a page mark, so it stays in the list even
  // when its kind is unknown, and read_annotations then refuses it.
  if (is_null_value(doc, annotation, kQuenlowMarkup) && is_null_value(doc, annotation, kQuenlowMeasure)) return false;
  std::optional<std::string> kind = annotation_kind(doc, annotation);
  return !kind || !is_record_kind(*kind);
}

// Does not look at subtype or kind, so a plain Stamp, which is refused as a record, is accepted as
// a reply. The text key is present even when empty; author and createdAt depend on the document
// having them.
JsonValue read_reply(const PDFDocument& doc, const AnnotationEntry& entry, uint64_t page_number) {
  const Dict& d = entry.entries;
  JsonValue reply = JsonValue::object();
  reply.append("id", JsonValue(annotation_entry_id(doc, entry, page_number)));
  reply.append("text", JsonValue(annotation_contents(doc, d)));
  if (!is_null_value(doc, d, "T")) reply.append("author", JsonValue(annotation_text(doc, d, "T")));
  // The private date wins and is copied as it stands, offset included. Without it CreationDate is
  // parsed and rewritten, so D:20240102 becomes 2024-01-02T00:00:00.000Z.
  std::string created = annotation_text(doc, d, kQuenlowCreatedAt);
  if (!created.empty()) {
    reply.append("createdAt", JsonValue(std::move(created)));
  } else if (const PDFObject& date = dict_get(doc.objects, d, "CreationDate"); !date.is_null()) {
    reply.append("createdAt", JsonValue(format_iso_time(parse_pdf_date(decode_text_string(date)))));
  }
  return reply;
}

}  // namespace

// Matches slash, name, space, size, space and "Tf" by hand. In "/Helv 12 Tx /F2 9 Tf" the first
// try gets as far as "Tx" and fails, the scan resumes just after the first slash, and the second
// slash yields "9".
std::optional<std::string> free_text_font_size_text(std::string_view da) {
  // A candidate "/" follows white space, and a failed match never reads past the next
  // candidate, so the scan is linear in the text.
  size_t pos = 0;
  // The start of the text counts as white space, so a leading "/Helv" is a candidate while the
  // slash in "x/Helv" is not.
  bool after_space = true;
  while (pos < da.size()) {
    const uint32_t c = next_utf8(da, pos);
    const bool candidate = c == '/' && after_space;
    after_space = is_unicode_white_space(c);
    if (!candidate) continue;
    // Moves `at` past a run of characters that pass `test`; false when the run is empty.
    size_t at = pos;
    auto run = [&](auto test) {
      const size_t start = at;
      while (at < da.size()) {
        // Tests a copy of the position, so the character that ends a run is left for the next
        // step.
        size_t next = at;
        if (!test(next_utf8(da, next))) break;
        at = next;
      }
      return at > start;
    };
    if (!run([](uint32_t x) { return !is_unicode_white_space(x); })) continue;  // the font name
    if (!run(is_unicode_white_space)) continue;
    const size_t size_start = at;
    if (!run(is_size_char)) continue;
    const size_t size_end = at;
    if (!run(is_unicode_white_space)) continue;
    // If the text ends after the white space, `at` equals its length and substr gives an empty
    // piece instead of throwing. Two letters are compared and no more, so "Tfx" matches too.
    if (da.substr(at, 2) == "Tf") return std::string(da.substr(size_start, size_end - size_start));
  }
  return std::nullopt;
}

// Expects digits and points, as free_text_font_size_text returns them. That function lets "1.2.3"
// through, and the count of points here turns it into null.
JsonValue free_text_font_size(std::string_view text) {
  size_t digits = 0, points = 0;
  for (char c : text) (c == '.' ? points : digits) += 1;
  if (digits == 0 || points > 1 || digits + points != text.size()) return JsonValue();
  // strtod needs a terminated string, which a view does not promise, hence the copy. ".5" becomes
  // 0.5 and "5." becomes 5.
  return f64_to_json_number(std::strtod(std::string(text).c_str(), nullptr));
}

std::vector<AnnotationEntry> page_annotation_entries(const PDFDocument& doc, uint32_t page_object) {
  std::vector<AnnotationEntry> out;
  const PDFObject& annots = object_get(doc.objects, PDFObject::reference(page_object), "Annots");
  if (!annots.is_array()) return out;
  // Counts the kept direct annotations that have no NM, from 1, to tell their ids apart: the
  // second one on page 1 is 0R-1-2. Counting skipped or named ones as well would shift the ids
  // that follow.
  uint32_t direct = 0;
  for (const PDFObject& element : annots.array_items()) {
    // A stream has entries too and is read by its dictionary; an element without entries, such as
    // a string, is passed over.
    const Dict* d = doc.resolve(element).entries();
    if (!d) continue;
    std::optional<std::string> subtype = dict_get_name(doc.objects, *d, "Subtype");
    if (subtype && (*subtype == "Link" || *subtype == "Popup" || *subtype == "Widget")) continue;
    if (is_unreadable_page_mark(doc, *d)) continue;
    AnnotationEntry& e = out.emplace_back();
    e.entries = *d;
    if (element.is_ref())
      e.object_number = element.ref().num;
    else if (annotation_text(doc, *d, "NM").empty())
      e.direct_ordinal = ++direct;
  }
  return out;
}

EngineResult<JsonValue> read_annotations(const PDFDocument& doc, const AnnotationEntry& entry, const PageGeometry& page,
                                         uint64_t page_number, std::string_view job, bool password_provided) {
  const Dict& d = entry.entries;
  const std::string subtype = annotation_subtype(doc, d);
  std::optional<std::string> found_kind = annotation_kind(doc, d);
  if (!found_kind)
    return fail(unsupported(job, "Reading " + subtype + " annotations is not supported.", password_provided));
  const std::string kind = std::move(*found_kind);
  const Matrix view = page_view_matrix(page);

  JsonValue r = JsonValue::object();
  r.set("id", JsonValue(annotation_entry_id(doc, entry, page_number)));
  r.set("pageNumber", JsonValue(static_cast<uint64_t>(page_number)));
  r.set("colour", JsonValue(annotation_colour_text(annotation_colour_numbers(doc, d))));
  r.set("kind", JsonValue(kind));
  static constexpr std::pair<std::string_view, std::string_view> kTexts[] = {
      {"author", "T"}, {"note", "Contents"}, {"status", kQuenlowStatus}};
  // A present key of the wrong type still gives a key in the record: /Contents 5 becomes an empty
  // note.
  for (const auto& [key, pdf_key] : kTexts)
    if (!is_null_value(doc, d, pdf_key)) r.set(key, JsonValue(annotation_text(doc, d, pdf_key)));
  if (auto created = agreed_record_date(doc, d, kQuenlowCreatedAt, "CreationDate"))
    r.set("createdAt", JsonValue(std::move(*created)));
  if (auto modified = agreed_record_date(doc, d, kQuenlowModifiedAt, "M"))
    r.set("modifiedAt", JsonValue(std::move(*modified)));

  if (kind == "ink") {
    r.set("paths", ink_paths(doc, d, view));
    r.set("width", f64_to_json_number(annotation_border_width(doc, d)));
    r.set("opacity", f64_to_json_number(annotation_opacity(doc, d)));
  } else if (kind == "highlight" || kind == "underline" || kind == "strikeout") {
    r.set("quads", quads(doc, d, view));
    r.set("quotedText", JsonValue(annotation_text(doc, d, kQuenlowQuotedText)));
    r.set("opacity", f64_to_json_number(annotation_opacity(doc, d)));
  } else if (kind == "comment") {
    std::array<double, 4> box = comment_view_box(doc, d, page);
    r.set("at", json_number_list({box[0], box[1]}));
  } else if (kind == "freeText") {
    // No match at all fails the read, but a match that is not a number, such as "1.2.3", gives a
    // record whose fontSize is null.
    std::optional<std::string> size = free_text_font_size_text(annotation_text(doc, d, "DA"));
    if (!size)
      return fail(unsupported(job, "Free text without a readable font size is not supported.", password_provided));
    r.set("box", box_json(annotation_view_box(doc, d, page)));
    r.set("text", JsonValue(annotation_contents(doc, d)));
    r.set("fontSize", free_text_font_size(*size));
  } else if (kind == "mark") {
    r.set("box", box_json(annotation_view_box(doc, d, page)));
    std::string mark = annotation_text(doc, d, kQuenlowMark);
    // A stored mark name wins over the one implied by the subtype. A Polygon with kind mark has
    // neither, so its record has no mark key.
    if (mark.empty()) {
      if (subtype == "Line") mark = "line";
      if (subtype == "Square") mark = "box";
      if (subtype == "Circle") mark = "dot";
    }
    if (!mark.empty()) r.set("mark", JsonValue(std::move(mark)));
    if (subtype == "FreeText")
      r.set("text", JsonValue(annotation_contents(doc, d)));
    else if (!is_null_value(doc, d, kQuenlowText))
      r.set("text", JsonValue(annotation_text(doc, d, kQuenlowText)));
  } else if (kind == "signature") {
    const PDFObject& image = dict_get(doc.objects, d, kQuenlowImage);
    if (!image.is_stream())
      return fail(unsupported(job, "Signature image source is not available.", password_provided));
    Result<Bytes> data = decoded_stream_data(doc, image);
    r.set("box", box_json(annotation_view_box(doc, d, page)));
    // An image stream that cannot be decoded gives empty bytes, not a failure; the refusal above
    // is for a value that is no stream.
    r.set("image", JsonValue::bytes(data.ok() ? std::move(data).value() : Bytes()));
    r.set("imageType", JsonValue("png"));
  }

  if (subtype == "FreeText") {
    // The text of a free text is its Contents; its note is kept under the private key.
    swap_remove(r, "note");
    // Tested by subtype, so this also applies to a mark written as free text. The old note is gone
    // by now, so the key is added at the end.
    if (!is_null_value(doc, d, kQuenlowNote)) r.set("note", JsonValue(annotation_text(doc, d, kQuenlowNote)));
  }

  const std::string state = annotation_text(doc, d, "State");
  // Must come after the private status was set, because the review state overrides it. An existing
  // status keeps its place and a new one goes to the end. Completed counts under the Review model
  // alone, while None is taken under any.
  if (annotation_text(doc, d, "StateModel") == "Review" && state == "Completed")
    r.set("status", JsonValue("resolved"));
  else if (state == "None")
    r.set("status", JsonValue("open"));
  return r;
}

// Works in two passes over each page: first the annotations without IRT become records, then the
// replies are attached to them. Records of earlier pages are not searched, so a parent must be on
// the same page as its reply.
EngineResult<std::vector<JsonValue>> run_read_annotations(const PDFDocument& doc, const std::vector<uint64_t>& pages,
                                                          std::string_view job, bool password_provided,
                                                          const RecordLimits& limits) {
  // The output check that ends the job would refuse this many records; say so now, as it
  // would, rather than build them all.
  const uint64_t most_records = std::min(limits.max_output_bytes, limits.max_output_chars) / kMinRecordChars + 1;
  // Reports the tighter limit by name. With 5100 bytes and 10200 characters, most_records is 101,
  // which exceeds 5100 / 51 = 100, so the byte limit is named; with the two swapped, 101 does not
  // exceed 200 and the character limit is named.
  auto too_many = [&] {
    JsonValue further = JsonValue::object();
    further.append("limit", JsonValue(most_records > limits.max_output_bytes / kMinRecordChars ? "maxOutputBytes"
                                                                                               : "maxOutputChars"));
    return job_error_with_details(JobErrorCode::LIMIT_EXCEEDED, job, "Job output exceeds its data limit.", further,
                                  false);
  };
  std::vector<JsonValue> records;
  std::optional<CodedResult<std::vector<uint32_t>>> page_list;  // read once, at the first page
  for (uint64_t page_number : pages) {
    if (!page_list) page_list = page_refs(doc);
    if (!page_list->ok()) return fail(job_error_from_failure(job, page_list->error(), password_provided));
    const std::vector<uint32_t>& objects = page_list->value();
    // Zero is tested first, since page_number - 1 would wrap.
    if (page_number == 0 || page_number > objects.size())
      return fail(job_error_from_failure(job, CodedFailure(FailureCode::Damaged, kDamagedPageTree), password_provided));
    const uint32_t page_object = objects[page_number - 1];
    const PageGeometry geometry = page_view_box(doc.objects, page_object);
    const std::vector<AnnotationEntry> entries = page_annotation_entries(doc, page_object);

    std::unordered_map<std::string, size_t> ids;  // id -> index in records
    std::vector<size_t> replies;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (!is_null_value(doc, entries[i].entries, "IRT")) {
        replies.push_back(i);
        continue;
      }
      // Checked before the record is built, so an annotation past the limit gives this error even
      // if it could not be read.
      if (records.size() >= most_records) return fail(too_many());
      TARVIK_ASSIGN(JsonValue record, read_annotations(doc, entries[i], geometry, page_number, job, password_provided));
      // Ids have to be unique within one reading of a page, because replies find their record
      // through this map. It starts empty for each page, so two pages may use the same id.
      std::string id = record.get("id").as_string();
      if (!ids.emplace(id, records.size()).second)
        return fail(unsupported(job, "Duplicate annotation id " + id + ".", password_provided));
      records.push_back(std::move(record));
    }
    if (replies.empty()) continue;

    std::unordered_map<uint32_t, size_t> first_with_number;
    // The first entry with a number is kept. Replies are entered as well, so a reply to a reply
    // finds its parent here and then fails at the lookup in ids.
    for (size_t i = 0; i < entries.size(); ++i) first_with_number.emplace(entries[i].object_number, i);
    for (size_t i : replies) {
      // Needs the raw value, because the object number is lost once the reference is followed.
      const PDFObject* irt = dict_lookup(entries[i].entries, "IRT");
      const uint32_t parent_number = irt && irt->is_ref() ? irt->ref().num : 0;
      auto parent = first_with_number.find(parent_number);
      if (parent == first_with_number.end()) return fail(unsupported(job, kNestedReplies, password_provided));
      auto index = ids.find(annotation_entry_id(doc, entries[parent->second], page_number));
      if (index == ids.end()) return fail(unsupported(job, kNestedReplies, password_provided));
      // This reference stays valid while replies are added, since records does not grow in this
      // loop.
      JsonValue& record = records[index->second];
      JsonValue* list = record.find("replies");
      if (!list) list = &record.append("replies", JsonValue::array());
      list->push_back(read_reply(doc, entries[i], page_number));
    }
  }
  return records;
}

EngineResult<JobOutput> read_annotations_arm(JobContext& context) {
  JobRequest& request = context.request;
  const JobLimits& limits = context.limits;
  // The size and the options are checked before the input is moved into the shared buffer and
  // opened.
  TARVIK_ASSIGN(JobInputCheck check,
                check_job_input(kJob, request.input.size(), request.options, limits.max_input_bytes));
  TARVIK_ASSIGN(JobDocument opened, open_job_document(std::make_shared<const Bytes>(std::move(request.input)),
                                                      check.password, kJob, limits.max_pages, check.password_provided));
  TARVIK_ASSIGN(std::vector<uint64_t> pages, read_pages_option(request.options, opened.page_count, kJob));
  TARVIK_ASSIGN(
      std::vector<JsonValue> records,
      run_read_annotations(opened.document, pages, kJob, check.password_provided,
                           {.max_output_bytes = limits.max_output_bytes, .max_output_chars = limits.max_output_chars}));
  JobOutput out;
  out.report = job_report(kJob);
  out.report.append("annotations", JsonValue::array(std::move(records)));
  // Notes, quoted text and authors are the document's own text.
  out.report.append("contentTrust", content_trust_json());
  // The early stop in run_read_annotations is a lower bound on size, so the finished report still
  // has to be measured against both limits.
  TARVIK_TRY(check_job_output(kJob, out.report, std::nullopt, limits.max_output_bytes, limits.max_output_chars,
                              check.password_provided));
  return out;
}

}  // namespace tarvik
