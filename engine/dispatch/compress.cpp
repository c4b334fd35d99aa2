// compress loads the input itself, so that an encrypted file is described precisely, and
// refuses whatever it cannot rewrite without changing what the document is: encrypted,
// signed, unsound, too large. The rewrite is reloaded and compared page by page before
// it is returned; when it gains nothing (and nothing was repaired) the input comes back.
#include "dispatch/compress.h"

#include <cmath>
#include <set>
#include <vector>

#include "crypto/security.h"
#include "filters/filters.h"
#include "job/failure.h"
#include "job/open.h"
#include "job/options.h"
#include "job/signatures.h"
#include "lib/limits.h"
#include "page/page.h"
#include "parser/load.h"
#include "parser/parser.h"
#include "writer/writer.h"

namespace tarvik {
namespace {

constexpr std::string_view kJob = "compress";

// 300 * 1024 * 1024 bytes, the 300 MB named in the refusal message; keep the two in step.
constexpr uint64_t kMaxCompressBytes = 314572800;
constexpr uint64_t kMaxCompressPages = 2000;
constexpr uint32_t kMaxCompressObjects = 100000;
// This limit and the two below bound object_graph_walkable. Each is inclusive: depth 256 passes
// and 257 fails.
constexpr uint32_t kMaxGraphDepth = 256;
constexpr uint64_t kMaxGraphValues = 1000000;
constexpr size_t kMaxGraphArray = 200000;

constexpr const char* kNeedsRepair = "This PDF needs repair before it can be compressed safely.";
constexpr const char* kChooseUnprotected = "Choose an unprotected PDF for compression.";

// The open step's password answers, without its `encryption` summary.
EngineError password_required(std::string_view cipher) { return password_required_error(kJob, cipher, false); }
EngineError wrong_password(std::string_view cipher) { return wrong_password_error(kJob, cipher); }

// An encrypted input always ends the job: with the password question, or, once a
// password opens it, with the request for an unprotected file.
EngineError encrypted_refusal(const PDFDocument& doc, const std::optional<std::string>& password, bool given) {
  // When the encryption entry cannot be read, the cipher is named "Standard" and the password
  // question is still asked, or answered as wrong if one was given.
  CodedResult<std::optional<EncryptionInfo>> info = read_encryption_info(doc);
  if (!info.ok() || !info->has_value()) return given ? wrong_password("Standard") : password_required("Standard");
  std::string cipher = describe_security_handler(**info);
  if (!given) {
    // With no password given, the empty one is tried. Access level 2 leads to the request for an
    // unprotected file; any other outcome asks for a password.
    std::optional<AuthResult> empty = authenticate_password(**info, "");
    if (empty && empty->access_level == 2) return job_error(JobErrorCode::DAMAGED, kJob, kChooseUnprotected, false);
    return password_required(cipher);
  }
  // password is dereferenced here, so given may be true only when password holds a value.
  if (!authenticate_password(**info, *password)) return wrong_password(cipher);
  return job_error(JobErrorCode::DAMAGED, kJob, kChooseUnprotected, true);
}

// Compares decoded bytes, because the rewrite may store the same data under another compression. A
// stream that fails to decode on either side counts as different, so it makes the verification
// fail rather than pass unnoticed.
bool same_decoded(const PDFDocument& a, const PDFObject& sa, const PDFDocument& b, const PDFObject& sb) {
  if (!sa.is_stream() || !sb.is_stream()) return false;
  Result<Bytes> da = decoded_stream_data(a, sa);
  if (!da.ok()) return false;
  Result<Bytes> db = decoded_stream_data(b, sb);
  return db.ok() && *da == *db;
}

// Both pages must hold their contents in the same shape: none, one stream, or arrays of equal
// length compared item by item. A single stream against an array with that one stream counts as
// different.
bool same_contents(const PDFDocument& a, const Dict& pa, const PDFDocument& b, const Dict& pb) {
  const PDFObject& ca = dict_get(a.objects, pa, "Contents");
  const PDFObject& cb = dict_get(b.objects, pb, "Contents");
  if (ca.is_null() && cb.is_null()) return true;
  if (ca.is_stream() && cb.is_stream()) return same_decoded(a, ca, b, cb);
  if (!ca.is_array() || !cb.is_array() || ca.array_items().size() != cb.array_items().size()) return false;
  for (size_t i = 0; i < ca.array_items().size(); ++i)
    if (!same_decoded(a, a.resolve(ca.array_items()[i]), b, b.resolve(cb.array_items()[i]))) return false;
  return true;
}

// Rebuilds a page tree that does not hold its pages as one flat node under the catalog's
// Pages; true when the node was rewritten.
bool rebuild_page_tree(PDFDocument& doc) {
  // A tree that passes the check is left alone, so a sound document is written with its own page
  // tree.
  if (page_refs_checked(doc).ok()) return false;
  std::vector<uint32_t> pages = collect_page_refs(doc);
  const Dict* catalog = catalog_dict(doc);
  const PDFObject* root_entry = catalog ? dict_lookup(*catalog, "Pages") : nullptr;
  // Pages must be a reference, since each page's Parent is about to point at that object.
  if (!root_entry || !root_entry->is_ref()) return false;
  const ObjectRef root = root_entry->ref();
  for (uint32_t page : pages) {
    const PDFObject* object = doc.get(page);
    if (object && object->is_dict())
      dict_set(get_object_mut(doc, page)->dict_entries(), "Parent", PDFObject::reference(root));
  }
  const PDFObject* node = doc.get(root.num);
  if (!node || !node->is_dict()) return false;
  Dict& entries = get_object_mut(doc, root.num)->dict_entries();
  // Kids lists the pages directly, so Count is simply their number. Both must be set together, or
  // the node would contradict itself.
  dict_set(entries, "Kids", page_refs_as_array(pages));
  dict_set(entries, "Count", PDFObject::integer(static_cast<int64_t>(pages.size())));
  return true;
}

}  // namespace

// A true result means the document is signed, not that it may go on; the caller refuses on true.
// Failure to find out is returned as an error and never read as unsigned.
EngineResult<bool> compress_preflight(const PDFDocument& doc, bool password_given) {
  CodedResult<bool> is_signed = document_is_signed(doc, FieldOrder::LastFieldFirst);
  if (!is_signed.ok()) return fail(job_error_from_failure(kJob, is_signed.error(), password_given));
  return *is_signed;
}

// Tells whether everything reachable from Root and Info stays within the graph limits. An explicit
// stack replaces recursion, so deep nesting in a file cannot exhaust the call stack. Frames point
// into doc, which must not change during the walk.
bool object_graph_walkable(const PDFDocument& doc) {
  // Depth first, as a recursive walk goes: a frame per open container.
  struct Frame {
    const PDFObject* container;
    // Index of the next child to look at, so a container can be resumed after its child has been
    // walked.
    size_t next;
    uint32_t depth;
  };
  std::vector<Frame> stack;
  // Shared by both starting points, so an object reached twice is opened once. This is also what
  // ends cycles, such as a page's Parent leading back to the tree.
  std::set<uint32_t> visited;
  uint64_t values = 0;

  // Counts one value; opens it when it is a container. A reference's object stands at the
  // reference's own depth: depth counts nested values, so a chain of outline items linked
  // by Next grows it by one per item, not two.
  auto visit = [&](const PDFObject* value, uint32_t depth) -> bool {
    for (;;) {
      // Every hop counts, so a reference and the object it names add two to values. At depth 3, a
      // reference to a dictionary raises the count by 2 and opens the dictionary at depth 3.
      if (++values > kMaxGraphValues || depth > kMaxGraphDepth) return false;
      if (!value->is_ref()) break;
      if (!visited.insert(value->ref().num).second) return true;
      value = doc.get(value->ref().num);
      if (!value) return true;  // a missing object counts as walked
    }
    if (value->is_array() && value->array_items().size() > kMaxGraphArray) return false;
    // Numbers, names and other plain values are counted but need no frame.
    if (value->is_array() || value->is_dict_or_stream()) stack.push_back(Frame{value, 0, depth});
    return true;
  };

  for (std::string_view key : {"Root", "Info"}) {
    const PDFObject* start = dict_lookup(doc.trailer, key);
    // A trailer without one of these keys is not a failure; that start is skipped.
    if (!start) continue;
    if (!visit(start, 0)) return false;
    while (!stack.empty()) {
      // top refers into the vector, and visit may push and move its storage. So top must not be
      // used after the visit call below, and its depth is read before that call begins.
      Frame& top = stack.back();
      const PDFObject* child = nullptr;
      if (top.container->is_array()) {
        const Array& items = top.container->array_items();
        if (top.next < items.size()) child = &items[top.next++];
      } else {
        // Null dictionary values are passed over without being counted, whereas null array items
        // go through visit like any other item.
        const Dict& entries = *top.container->entries();
        while (top.next < entries.size() && entries[top.next].value.is_null()) ++top.next;
        if (top.next < entries.size()) child = &entries[top.next++].value;
      }
      if (!child) {
        stack.pop_back();
        continue;
      }
      if (!visit(child, top.depth + 1)) return false;
    }
  }
  return true;
}

// Rounds to two decimals by scaling up, rounding and scaling back: 1 saved of 3 gives 3333.33,
// then 3333, then 33.33. A zero length gives 0 instead of a division by zero.
double compress_saved_percent(uint64_t saved, uint64_t length) {
  if (length == 0) return 0;
  return std::round(static_cast<double>(saved) * 100.0 / static_cast<double>(length) * 100.0) / 100.0;
}

// Keeps the order of pages, which becomes the page order when the result is used as Kids. Each
// reference is made with generation 0.
PDFObject page_refs_as_array(const std::vector<uint32_t>& pages) {
  Array items;
  items.reserve(pages.size());
  for (uint32_t n : pages) items.push_back(PDFObject::reference(n, 0));
  return PDFObject::array(std::move(items));
}

// Reopens the written bytes and compares them with the document they were written from. Pages are
// matched by position, because object numbers may differ after the rewrite. Page contents are what
// is compared; resources and other page entries are not.
EngineResult<void> verify_compressed_output(const PDFDocument& input, SharedBuffer written) {
  auto loaded = load_document(std::move(written));
  if (!loaded.ok())
    return fail(simple_job_error(JobErrorCode::DAMAGED, kJob, std::string("Compressed PDF could not be reopened.")));
  const PDFDocument& output = *loaded;
  // If the loader had to recover or repair the new file, the writer's output was malformed, even
  // though it opens.
  if (output.recovered || output.repaired)
    return fail(simple_job_error(JobErrorCode::INTERNAL, kJob,
                                 std::string("Compressed PDF failed structural verification (repaired).")));
  std::vector<uint32_t> before = collect_page_refs(input);
  std::vector<uint32_t> after = collect_page_refs(output);
  if (before.size() != after.size())
    return fail(simple_job_error(JobErrorCode::INTERNAL, kJob,
                                 "Compressed PDF failed structural verification (pages " +
                                     std::to_string(before.size()) + " vs " + std::to_string(after.size()) + ")."));
  for (size_t i = 0; i < before.size(); ++i) {
    const PDFObject* a = input.get(before[i]);
    const PDFObject* b = output.get(after[i]);
    // A missing page object on either side fails the comparison, and these checks must precede the
    // dereferences in same_contents.
    if (!a || !b || !a->is_dict_or_stream() || !b->is_dict_or_stream() ||
        !same_contents(input, *a->entries(), output, *b->entries()))
      return fail(simple_job_error(JobErrorCode::INTERNAL, kJob,
                                   std::string("Compressed PDF failed structural verification.")));
  }
  return {};
}

// Refusals run from cheap to costly: sizes before loading, encryption before pages are counted,
// page and object limits before the full graph walk. The document is changed and written only
// after all of them have passed.
EngineResult<JobOutput> compress_arm(JobContext& context) {
  JobRequest& request = context.request;
  const JobLimits& limits = context.limits;
  const bool given = password_provided(request.options, PasswordRule::NonEmptyText);
  // Read before the input is moved out below, and needed to the end for the savings.
  const uint64_t length = request.input.size();

  if (length == 0) {
    JsonValue d = JsonValue::object();
    d.append("job", JsonValue(kJob));
    d.append("byteLength", JsonValue(0));
    return fail(
        engine_error_with_details(JobErrorCode::DAMAGED, "The PDF file is empty (0 bytes).", false, std::move(d)));
  }
  // The caller's limit is tested before the built-in one, so it decides the message when a file
  // exceeds both.
  if (length > limits.max_input_bytes)
    return fail(byte_limit_error(kJob, "maxInputBytes", limits.max_input_bytes, length));
  if (length > kMaxCompressBytes)
    return fail(job_error(JobErrorCode::LIMIT_EXCEEDED, kJob, "Files up to 300 MB can be compressed locally.", given));

  // The original bytes stay held through the whole job: check_pdf_frame reads them, and they are
  // the result when the rewrite gains nothing.
  auto input = std::make_shared<const Bytes>(std::move(request.input));
  Result<PDFDocument, LoadError> loaded = load_document(input);
  if (!loaded.ok()) {
    if (loaded.error().kind == LoadError::Kind::MissingHeader)
      return fail(job_error(JobErrorCode::DAMAGED, kJob, "Missing %PDF- header", given));
    return fail(compress_error(load_error_message(loaded.error()), given));
  }
  PDFDocument& doc = *loaded;
  if (doc.encrypted) return fail(encrypted_refusal(doc, context.password, given));

  // Remembered because a file the loader had to rebuild must pass the soundness check, skips the
  // frame check on its original bytes, and is returned rewritten even if it grew.
  const bool rebuilt_on_load = doc.recovered || doc.repaired;
  const uint64_t pages = collect_page_refs(doc).size();
  if (pages == 0) {
    // In a rebuilt file, missing pages may come from the damage, so an unsound one is answered
    // with the need for repair instead of having no pages.
    if (rebuilt_on_load && !is_structurally_sound(doc))
      return fail(job_error(JobErrorCode::UNSUPPORTED, kJob, kNeedsRepair, given));
    JsonValue d = JsonValue::object();
    d.append("job", JsonValue(kJob));
    d.append("pageCount", JsonValue(0));
    return fail(
        engine_error_with_details(JobErrorCode::DAMAGED, "This PDF has no readable pages.", false, std::move(d)));
  }
  if (pages > limits.max_pages) return fail(page_limit_error(kJob, limits.max_pages, pages));
  if (rebuilt_on_load && !is_structurally_sound(doc))
    return fail(job_error(JobErrorCode::UNSUPPORTED, kJob, kNeedsRepair, given));
  if (pages > kMaxCompressPages || count_objects(doc) > kMaxCompressObjects)
    return fail(job_error(JobErrorCode::UNSUPPORTED, kJob, "This PDF is too complex for local compression.", given));
  TARVIK_ASSIGN(bool is_signed, compress_preflight(doc, given));
  if (is_signed)
    return fail(job_error(JobErrorCode::DAMAGED, kJob,
                          "Compressing this digitally signed PDF would invalidate its signature.", given));
  // The frame check applies only to files that loaded as they were; one rebuilt on load has
  // already been through the soundness check instead.
  if ((!rebuilt_on_load && !check_pdf_frame(*input)) || !object_graph_walkable(doc))
    return fail(job_error(JobErrorCode::UNSUPPORTED, kJob,
                          "This PDF could not be compressed while preserving its document structures.", given));

  // This alters doc, so it comes after the last refusal on the input and before the write, which
  // must see the new tree.
  const bool rebuilt = rebuild_page_tree(doc);
  CodedResult<Bytes> written = write_document(doc, {.garbage_collect = true, .compress_streams = true});
  if (!written.ok() || written->empty())
    return fail(simple_job_error(JobErrorCode::INTERNAL, kJob, std::string("PDF compression produced an empty file.")));

  Bytes output;
  bool changed = false;
  // A rewrite that is no smaller is kept only if something was rebuilt. For 1000 bytes in and 1000
  // out, a file that needed no rebuilding comes back as it was, with changed false.
  if (rebuilt || rebuilt_on_load || written->size() < length) {
    // Checked through a buffer this arm alone holds, so the bytes move on without a copy.
    auto held = std::make_shared<Bytes>(std::move(written).value());
    // Must come before the move below, which empties the buffer being checked. The comparison is
    // against doc as rebuilt, not the bytes first received.
    TARVIK_TRY(verify_compressed_output(doc, held));
    output = std::move(*held);
    changed = true;
  } else {
    // A copy, since the input buffer is const and shared.
    output = *input;
  }
  // Tested on the bytes actually returned, so an unchanged input can exceed this limit too.
  if (output.size() > limits.max_output_bytes)
    return fail(byte_limit_error(kJob, "maxOutputBytes", limits.max_output_bytes, output.size()));

  // The sizes are unsigned, and a rebuilt file may have grown: 1000 in and 1200 out reports 0
  // saved instead of wrapping to a huge number.
  const uint64_t saved = length > output.size() ? length - output.size() : 0;
  JobOutput out;
  out.report = job_report(kJob);
  out.report.append("originalSize", JsonValue(length));
  out.report.append("compressedSize", JsonValue(static_cast<uint64_t>(output.size())));
  out.report.append("savedBytes", JsonValue(saved));
  out.report.append("savedPercent", JsonValue(compress_saved_percent(saved, length)));
  out.report.append("changed", JsonValue(changed));
  // The names here and under dropped are fixed lists for any rewritten file, not a count of what
  // this rewrite did.
  out.report.append("changedItems", changed
                                        ? name_list({"compressed_streams", "compacted_xref", "deduplicated_objects"})
                                        : JsonValue::array());
  out.report.append("dropped", changed ? name_list({"unreferenced_objects", "duplicate_objects", "metadata_pieceinfo"})
                                       : JsonValue::array());
  // Moved last, because the report above still reads output.size().
  out.bytes = std::move(output);
  return out;
}

}  // namespace tarvik
