/*
 * Recompresses the images of a PDF and returns the rewritten file only if it is smaller than the
 * input; otherwise the input bytes come back unchanged. The job opens the document, reads the
 * settings, and turns away encrypted, damaged, signed, XFA or scripted files before it touches an
 * image. It records the text of a few sample pages, recompresses images inside the open document,
 * and writes that document out. A smaller result is loaded again and must show the same page count
 * and sample text, so the text has to be captured before the images are changed. The report is
 * built last, from the bytes actually returned.
 */
#include "codec_images/compress_images.h"

#include <cmath>
#include <memory>
#include <optional>

#include "images/extract_images.h"
#include "job/checks.h"
#include "job/failure.h"
#include "job/open.h"
#include "job/options.h"
#include "job/pages.h"
#include "job/signatures.h"
#include "page/page.h"
#include "parser/load.h"
#include "structured_text/structured_text.h"
#include "writer/writer.h"

namespace tarvik {
namespace {

constexpr std::string_view kJob = "compressImages";

constexpr const char* kSignedObjects =
    "Digitally signed PDFs cannot be recompressed because modifying objects would invalidate the signature.";
constexpr const char* kActive =
    "PDFs with embedded JavaScript or launch actions are refused for lossy image compression.";
constexpr const char* kVerifyFailed = "Compressed PDF failed read-back verification.";
constexpr const char* kStructureChanged = "Compressed PDF did not preserve page structure.";

EngineError option_error(const std::string& message, bool provided) {
  return image_job_error(kJob, ImageFailure::image(JobErrorCode::UNSUPPORTED, "INVALID_COMPRESS_OPTIONS", message),
                         provided);
}

EngineError refusal(std::string_view reason, std::string_view message, bool provided) {
  return job_limit_error(kJob, JobErrorCode::UNSUPPORTED, reason, message, std::nullopt, provided);
}

EngineError verify_error(std::string_view message, bool provided) {
  return job_limit_error(kJob, JobErrorCode::INTERNAL, "COMPRESSION_VERIFY_FAILED", message, std::nullopt, provided);
}

// The dictionary of a dictionary or a stream, after references.
const Dict* resolved_entries(const PDFDocument& doc, const PDFObject& value) { return doc.resolve(value).entries(); }

// Three independent signs: an explicit type, a signature field that has a value, or ByteRange
// together with Contents, which catches a signature lacking its type. A signature field without a
// value does not count.
bool is_signature_dict(const PDFDocument& doc, const Dict& d) {
  const std::optional<std::string> type = dict_get_name(doc.objects, d, "Type");
  if (type && *type == "Sig") return true;
  const std::optional<std::string> ft = dict_get_name(doc.objects, d, "FT");
  if (ft && *ft == "Sig" && !dict_get(doc.objects, d, "V").is_null()) return true;
  return !dict_get(doc.objects, d, "ByteRange").is_null() && !dict_get(doc.objects, d, "Contents").is_null();
}

// A non-null JS entry is enough by itself, whatever S says. Only the given dictionary is examined,
// so callers must pass each action they care about.
bool is_active_action(const PDFDocument& doc, const Dict& d) {
  const std::optional<std::string> s = dict_get_name(doc.objects, d, "S");
  if (s && (*s == "Launch" || *s == "JavaScript")) return true;
  return !dict_get(doc.objects, d, "JS").is_null();
}

// A whole-number option value in its range, floor(x + 0.5); nothing when refused.
std::optional<double> ranged_option(const JsonValue& value, double lo, double hi) {
  const auto [ok, x] = is_number_like_json(value);
  // The range is tested before rounding, so 19.6 is refused for a minimum of 20 although it would
  // round to it. With whole-number bounds the rounded result stays in range, as 94.5 becomes 95.
  if (!ok || !std::isfinite(x) || x < lo || x > hi) return std::nullopt;
  return std::floor(x + 0.5);
}

JsonValue settings_json(const CompressSettings& s) {
  JsonValue o = JsonValue::object();
  o.append("preset", JsonValue(s.preset));
  o.append("quality", JsonValue(static_cast<long long>(s.quality)));
  o.append("maxDimension", JsonValue(s.max_dimension));
  // An unset DPI is written as null, so the key is present in every report.
  o.append("targetDpi", s.target_dpi ? JsonValue(*s.target_dpi) : JsonValue());
  o.append("subsampling", JsonValue(s.subsampling));
  return o;
}

std::string sampled_text(const PDFDocument& doc, const std::vector<PageEntry>& pages, uint64_t index) {
  // A missing page reads as empty text instead of failing. In the read-back check this makes a
  // lost page show up as a text mismatch whenever the original page had text.
  if (index >= pages.size()) return {};
  return page_plain_text(doc, pages[static_cast<size_t>(index)].entries);
}

CodedResult<Bytes> write_compressed_pdf(const PDFDocument& doc) {
  return write_document(doc, {.compress_streams = true,
                              .renumber = true,
                              .compress_override = false,
                              .parity_serialisation = true,
                              .parity_deflate = true});
}

}  // namespace

// Applies the preset first and the single options after it, so explicit values win: "strong" with
// quality 70 gives a maximum dimension of 1280 and quality 70. The first bad value ends the
// reading with an error, and options that are not an object give the defaults.
EngineResult<CompressSettings> read_compress_settings(const JsonValue& options, bool provided) {
  CompressSettings s;
  if (!options.is_object()) return s;
  if (const JsonValue* preset = options.find("preset")) {
    const std::string text = json_scalar_text(*preset);
    if (text == "strong") {
      s.max_dimension = 1280;
      s.quality = 55;
    } else if (text != "balanced" && text != "custom") {
      return fail(option_error(
          "Unsupported compression preset \"" + text + "\". Choose \"balanced\", \"strong\", or \"custom\".",
          provided));
    }
    s.preset = text;
  }
  // For the options read through this helper, an explicit null means the same as leaving the key
  // out.
  auto given = [&](std::string_view key) -> const JsonValue* {
    const JsonValue* v = options.find(key);
    return v && !v->is_null() ? v : nullptr;
  };
  if (const JsonValue* v = given("quality")) {
    const std::optional<double> q = ranged_option(*v, 20, 95);
    if (!q) return fail(option_error("JPEG quality must be a number between 20 and 95.", provided));
    s.quality = static_cast<int32_t>(*q);
  }
  if (const JsonValue* v = given("maxDimension")) {
    const std::optional<double> m = ranged_option(*v, 64, 6000);
    if (!m) return fail(option_error("maxDimension must be a number between 64 and 6000 pixels.", provided));
    s.max_dimension = *m;
  }
  if (const JsonValue* v = given("targetDpi")) {
    const std::optional<double> d = ranged_option(*v, 36, 1200);
    if (!d) return fail(option_error("targetDpi must be a number between 36 and 1200 DPI.", provided));
    s.target_dpi = *d;
  }
  if (const JsonValue* v = given("subsampling")) {
    const std::string text = json_scalar_text(*v);
    if (text != "4:2:0" && text != "4:4:4")
      return fail(option_error("subsampling must be \"4:2:0\" or \"4:4:4\".", provided));
    s.subsampling = text;
  }
  return s;
}

// Picks the first, middle and last page: 10 pages give 0, 4 and 9. The candidates never decrease,
// so comparing with the last one kept removes every duplicate; 2 pages give 0 and 1, and 1 page
// gives 0. Zero pages must return early because n - 1 would wrap.
std::vector<uint64_t> compress_page_sample(uint64_t n) {
  std::vector<uint64_t> out;
  if (n == 0) return out;
  for (uint64_t i : {uint64_t(0), (n - 1) / 2, n - 1})
    if (i < n && (out.empty() || out.back() != i)) out.push_back(i);
  return out;
}

// Trusts the page tree's declared Count when it is believable and otherwise counts by walking the
// tree. Zero also stands for an unreadable tree, which the caller sees as a mismatch with any
// nonzero page count.
uint64_t readback_page_count(const PDFDocument& doc) {
  const Dict* catalog = catalog_dict(doc);
  if (!catalog) return 0;
  const Dict* pages = resolved_entries(doc, dict_get(doc.objects, *catalog, "Pages"));
  if (!pages) return 0;
  if (!doc.recovered) {
    const PDFObject& count = dict_get(doc.objects, *pages, "Count");
    if (!count.is_number()) return 0;
    const double v = count.number();
    // Written as a negated conjunction so that NaN, which fails every comparison, is refused as
    // well.
    if (!(v >= 0 && v <= 2147483647.0 && v == std::floor(v))) return 0;
    const bool kids = dict_get(doc.objects, *pages, "Kids").is_array();
    const std::optional<std::string> type = dict_get_name(doc.objects, *pages, "Type");
    double bound = static_cast<double>(doc.next_object_number);
    if (const std::optional<double> size = dict_get_number(doc.objects, doc.trailer, "Size"))
      bound = std::max(bound, *size);
    // Each page needs an object of its own, so a Count at or above the object bound is not
    // believed: 500 pages with a bound of 40 leads to the walk. A Count of zero is accepted, and
    // so is any Count when the bound is too small to judge by.
    const bool plausible = v < bound || v < 1 || bound < 2;
    if ((kids || (type && *type == "Page")) && plausible) return static_cast<uint64_t>(v);
  }
  auto collected = collect_job_pages(doc);
  return collected.ok() ? collected->size() : 0;
}

// Returns the first reason to refuse, or nothing when none of the checks finds one. The order
// decides which reason is reported: a file that has XFA and is also signed is reported as XFA.
std::optional<EngineError> compress_images_safety_refusal(const PDFDocument& doc, bool provided) {
  if (has_xfa(doc)) return refusal("XFA_PDF", "PDFs with XFA forms cannot be recompressed safely.", provided);
  const Dict* catalog = catalog_dict(doc);
  if (!catalog) return std::nullopt;
  const Dict* perms = resolved_entries(doc, dict_get(doc.objects, *catalog, "Perms"));
  if (perms && (!dict_get(doc.objects, *perms, "DocMDP").is_null() || !dict_get(doc.objects, *perms, "UR3").is_null()))
    return refusal("SIGNED_PDF",
                   "Digitally signed or certified PDFs cannot be recompressed because modifying streams would "
                   "invalidate the signature.",
                   provided);
  // These top-level dictionaries are tested directly, before the costlier field walk, and the
  // catalog goes first.
  std::vector<const Dict*> scan{catalog};
  for (std::string_view key : {"Pages", "AcroForm", "Perms"})
    if (const Dict* d = resolved_entries(doc, dict_get(doc.objects, *catalog, key))) scan.push_back(d);
  for (const Dict* d : scan) {
    if (is_signature_dict(doc, *d)) return refusal("SIGNED_PDF", kSignedObjects, provided);
    if (is_active_action(doc, *d)) return refusal("ACTIVE_PDF", kActive, provided);
  }
  // A signature field with a value, or a form that says it holds signatures: the rewrite
  // (renumbered, not incremental) would break them. A tree too large to walk counts too.
  CodedResult<bool> signed_fields = document_is_signed(doc, FieldOrder::FirstFieldFirst);
  if (!signed_fields.ok() || *signed_fields) return refusal("SIGNED_PDF", kSignedObjects, provided);
  if (const Dict* form = resolved_entries(doc, dict_get(doc.objects, *catalog, "AcroForm"))) {
    const std::optional<int64_t> flags = dict_get_integer(doc.objects, *form, "SigFlags");
    if (flags && (*flags & 1)) return refusal("SIGNED_PDF", kSignedObjects, provided);
  }
  // Scripts and launches that run on opening or on a document event.
  if (const Dict* open = resolved_entries(doc, dict_get(doc.objects, *catalog, "OpenAction")))
    if (is_active_action(doc, *open)) return refusal("ACTIVE_PDF", kActive, provided);
  // Each entry is the action for a different event, so all of them are examined, not just the
  // first.
  if (const Dict* aa = resolved_entries(doc, dict_get(doc.objects, *catalog, "AA")))
    for (const DictEntry& entry : *aa)
      if (const Dict* action = resolved_entries(doc, entry.value))
        if (is_active_action(doc, *action)) return refusal("ACTIVE_PDF", kActive, provided);
  // The presence of a JavaScript name tree is enough to refuse; its scripts are not looked at.
  if (const Dict* names = resolved_entries(doc, dict_get(doc.objects, *catalog, "Names")))
    if (!dict_get(doc.objects, *names, "JavaScript").is_null()) return refusal("ACTIVE_PDF", kActive, provided);
  return std::nullopt;
}

EngineResult<JobOutput> compress_images_arm(JobContext& context) {
  JobRequest& request = context.request;
  const JobLimits& limits = context.limits;
  const JsonValue& options = request.options;
  TARVIK_ASSIGN(JobInputCheck check, check_job_input(kJob, request.input.size(), options, limits.max_input_bytes));
  const bool provided = check.password_provided;
  // The request's bytes are moved, not copied, so `request.input` must not be used from here on.
  // This buffer later supplies the original size and, if nothing is gained, the output.
  const SharedBuffer input = std::make_shared<const Bytes>(std::move(request.input));
  TARVIK_ASSIGN(JobDocument opened,
                open_document_for_job(input, check.password, kJob, limits.max_input_bytes, limits.max_pages, provided));
  // The range is checked as every job checks it; the job works on all pages.
  TARVIK_TRY(select_job_pages(options, opened.page_count, kJob));
  // A password that opens the file does not help here: encrypted input is refused even after a
  // successful open.
  if (opened.encrypted) {
    JsonValue details = JsonValue::object();
    details.append("job", JsonValue(kJob));
    details.append("reason", JsonValue("ENCRYPTED_PDF"));
    return fail(engine_error_with_details(JobErrorCode::UNSUPPORTED,
                                          "Encrypted PDFs are not supported in compressImages. Unlock the PDF first.",
                                          false, std::move(details)));
  }
  TARVIK_ASSIGN(CompressSettings settings, read_compress_settings(options, provided));
  // Limits come from the `limits` object alone.
  JsonValue limit_holder = JsonValue::object();
  // A fresh object with just this key is passed to read_limit, so a `maxImages` placed directly in
  // the options has no effect.
  if (options.is_object()) limit_holder.append("limits", options.get("limits"));
  const CompressImageLimits image_limits{.max_images = read_limit(limit_holder, "maxImages", 500),
                                         .max_image_pixels = read_limit(limit_holder, "maxImagePixels", 36000000),
                                         .max_decoded_pixels = read_limit(limit_holder, "maxDecodedPixels", 150000000)};
  PDFDocument& doc = opened.document;
  const uint64_t n = opened.page_count;
  if (doc.recovered)
    return fail(job_limit_error(
        kJob, JobErrorCode::DAMAGED, "DAMAGED_PDF",
        "This PDF has damaged cross-references or objects. Run repairDocument before compressing images.", std::nullopt,
        provided));
  if (std::optional<EngineError> refused = compress_images_safety_refusal(doc, provided)) return fail(*refused);
  auto collected = collect_job_pages(doc);
  if (!collected.ok()) return fail(job_error_from_failure(kJob, collected.error(), provided));
  std::vector<PageEntry> pages = std::move(collected).value();
  // The walk must reach at least as many pages as were announced on opening. Fewer is reported as
  // damage, while extra ones are cut off so that later steps see exactly `n`.
  if (pages.size() < n) return fail(job_error_from_failure(kJob, std::string_view(kDamagedPageTree), provided));
  pages.resize(static_cast<size_t>(n));

  const std::vector<uint64_t> sample = compress_page_sample(n);
  std::vector<std::string> texts;
  texts.reserve(sample.size());
  for (uint64_t index : sample) texts.push_back(sampled_text(doc, pages, index));

  // Changes `doc` in place; the returned value only describes what was done.
  TARVIK_ASSIGN(ImageRecompressionReport images, recompress_images(doc, settings, image_limits, pages, provided));

  const uint64_t original_size = input->size();
  std::optional<Bytes> written;
  // If no image was recompressed, the document is not written at all, even though a plain rewrite
  // might have come out smaller.
  if (images.recompressed_images > 0) {
    CodedResult<Bytes> bytes = write_compressed_pdf(doc);
    if (!bytes.ok()) return fail(job_error_from_failure(kJob, bytes.error(), provided));
    // Equal size is not a gain, so the original is kept then too.
    if (bytes->size() < original_size) written = std::move(bytes).value();
  }
  pages.clear();
  const bool changed = written.has_value();
  if (written) {
    // `reread` is built over a view of `written`, so those bytes stay in place until this block
    // ends and are moved into the output only afterwards.
    auto reread = load_document(ByteView(*written));
    if (!reread.ok()) return fail(verify_error(kVerifyFailed, provided));
    const PDFDocument& back = *reread;
    // Needing recovery to load counts as failure even if the page count is right, because the new
    // file must be readable by its own cross-references.
    if (readback_page_count(back) != n || back.recovered) return fail(verify_error(kStructureChanged, provided));
    auto back_collected = collect_job_pages(back);
    std::vector<PageEntry> back_pages;
    // A failed walk leaves the list empty, and the comparison below then reports the first sampled
    // page that had text.
    if (back_collected.ok()) back_pages = std::move(back_collected).value();
    for (size_t i = 0; i < sample.size(); ++i)
      if (sampled_text(back, back_pages, sample[i]) != texts[i])
        return fail(
            verify_error("Compressed PDF altered text on page " + std::to_string(sample[i] + 1) + ".", provided));
  }

  JobOutput out;
  // The shared input is const, so an unchanged result has to be a copy.
  out.bytes = changed ? std::move(*written) : Bytes(*input);
  const uint64_t output_size = out.bytes->size();
  const uint64_t saved = original_size > output_size ? original_size - output_size : 0;
  // Rounds to two decimals: 1000 bytes saved out of 3000 gives 3333.33, floored to 3333 after
  // adding 0.5, hence 33.33. An empty input would otherwise divide by zero.
  const double percent =
      original_size == 0
          ? 0.0
          : std::floor(static_cast<double>(saved) / static_cast<double>(original_size) * 10000 + 0.5) / 100;
  JsonValue changed_items = JsonValue::array();
  // Tied to the returned bytes: when the rewrite was dropped for its size, the list stays empty
  // even though images were recompressed in memory.
  if (changed) {
    changed_items.push_back(JsonValue("recompressed_images"));
    if (images.downsampled_images > 0) changed_items.push_back(JsonValue("downsampled_images"));
    changed_items.push_back(JsonValue("compacted_xref"));
  }
  out.report = job_report(kJob);
  out.report.append("pageCount", JsonValue(n));
  out.report.append("originalSize", JsonValue(original_size));
  out.report.append("compressedSize", JsonValue(output_size));
  out.report.append("savedBytes", JsonValue(saved));
  out.report.append("savedPercent", JsonValue(percent));
  out.report.append("changed", JsonValue(changed));
  out.report.append("changedItems", std::move(changed_items));
  out.report.append("dropped", JsonValue::array());
  out.report.append("preset", JsonValue(settings.preset));
  out.report.append("settings", settings_json(settings));
  // Describes the recompression pass, not the output, so it can be about recompressed images while
  // `changed` is false.
  out.report.append("imageReport", image_report_json(images));
  // Runs last because it checks the finished report as well as the bytes against the output
  // limits.
  TARVIK_TRY(check_job_output(kJob, out.report, ByteView(*out.bytes), limits.max_output_bytes, limits.max_output_chars,
                              provided));
  return out;
}

}  // namespace tarvik
