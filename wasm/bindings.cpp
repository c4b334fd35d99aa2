// The page engine's C entry points. Bytes travel in engine-owned buffers that the
// JavaScript side fills and reads directly (no JSON byte arrays); options and reports
// travel as JSON text. engine_api.js wraps these into the module's runJob and friends.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "assets/assets.h"
#include "codec_images/jpeg_encode.h"
#include "crypto/security.h"
#include "dispatch/answer.h"
#include "dispatch/router.h"
#include "filters/encode.h"
#include "filters/filters.h"
#include "forms/page_forms.h"
#include "images/png.h"
#include "inspect/security_pages.h"
#include "inspect/structure_open.h"
#include "job/failure.h"
#include "job/options.h"
#include "page/page.h"
#include "page_manager/page_manager.h"
#include "page_marks/measure.h"
#include "page_marks/page_marks.h"
#include "parser/load.h"
#include "pdfua/pdfua.h"
#include "platform/platform.h"
#include "print_copy/print_copy.h"
#include "redaction/admission.h"
#include "redaction/cleanup.h"
#include "redaction/leak_driver.h"
#include "redaction/redact_pdf.h"
#include "redaction/redaction.h"
#include "redaction_proof/redaction_proof.h"
#include "redaction_worker/redaction_worker.h"
#include "render/page_render.h"
#include "searchable/searchable.h"
#include "text_edit/text_edit.h"

namespace {

using tarvik::JsonValue;
using Buffer = std::vector<uint8_t>;

// What a call hands back: read by the JavaScript side as four 32-bit words.
struct Answer {
  uint32_t ok = 0;
  const char* text = nullptr;  // UTF-8 JSON: the report, or the failure answer
  uint32_t text_size = 0;
  Buffer* bytes = nullptr;  // the document, when there is one
  std::string text_storage;
};

// The worker's asset store: assets the page loaded (standard font programs), handed to
// every job in its `assets` option. One per engine instance, as the page wants it.
std::map<std::string, Buffer>& asset_store() {
  static std::map<std::string, Buffer> store;
  return store;
}

Answer* make_answer(bool ok, std::string text, Buffer* bytes) {
  Answer* a = new Answer;
  a->ok = ok ? 1 : 0;
  a->text_storage = std::move(text);
  a->text = a->text_storage.data();
  a->text_size = static_cast<uint32_t>(a->text_storage.size());
  a->bytes = bytes;
  return a;
}

void add_stored_assets(JsonValue& options) {
  if (asset_store().empty() || !options.is_object()) return;
  JsonValue* assets = options.find("assets");
  if (!assets) assets = &options.append("assets", JsonValue::object());
  if (!assets->is_object()) return;  // the caller's own (malformed) value stands
  for (const auto& [name, data] : asset_store())
    if (!assets->contains(name)) assets->append(name, JsonValue::bytes(data));
}

std::string_view view(const char* p, size_t n) { return std::string_view(p ? p : "", p ? n : 0); }

// The failure answer of a job that ran out of memory; null when even that cannot be made.
Answer* out_of_memory_answer(std::string_view job, bool password_provided) {
  try {
    return make_answer(
        false, tarvik::job_failure_answer(tarvik::out_of_memory_error(job, password_provided)).serialize(), nullptr);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return nullptr;
}

// Memory held for the tests that squeeze the module (tarvik_dev_hold).
std::vector<std::unique_ptr<uint8_t[]>>& held_memory() {
  static std::vector<std::unique_ptr<uint8_t[]>> held;
  return held;
}

JsonValue skipped_json(const std::vector<tarvik::SkipRecord>& records) {
  JsonValue skipped = JsonValue::array();
  for (const tarvik::SkipRecord& r : records) {
    JsonValue item = JsonValue::object();
    item.append("kind", JsonValue(r.kind));
    item.append("reason", JsonValue(r.reason));
    skipped.push_back(std::move(item));
  }
  return skipped;
}

JsonValue failure_json(const char* code, std::string message) {
  JsonValue out = JsonValue::object();
  out.append("code", JsonValue(std::string(code)));
  out.append("message", JsonValue(std::move(message)));
  return out;
}

// A document of the dev render bindings: loaded, opened with the empty user password when
// it is encrypted (as the native driver does), and its page list.
struct RenderSource {
  tarvik::PDFDocument doc;
  std::vector<uint32_t> pages;
};

tarvik::Result<RenderSource> render_source(Buffer* input) {
  auto bytes = std::make_shared<const tarvik::Bytes>(std::move(*input));
  delete input;
  auto loaded = tarvik::load_document(bytes);
  if (!loaded.ok()) return tarvik::fail(tarvik::load_error_message(loaded.error()));
  RenderSource source{std::move(loaded).value(), {}};
  if (source.doc.encrypted) {
    auto info = tarvik::read_encryption_info(source.doc);
    if (info.ok() && info->has_value()) {
      if (auto auth = tarvik::authenticate_password(**info, ""))
        (void)tarvik::decrypt_document(source.doc, auth->key, (*info)->encrypt_object_number);
    }
  }
  source.pages = tarvik::collect_page_refs(source.doc);
  return source;
}

// A print-copy failure: {"message", "internal"}; internal marks a fault of the engine
// itself (memory), which the page words as damage.
Answer* print_failure(std::string message, bool internal = false) {
  JsonValue out = JsonValue::object();
  out.append("message", JsonValue(std::move(message)));
  out.append("internal", JsonValue(internal));
  return make_answer(false, out.serialize(), nullptr);
}

Answer* print_out_of_memory() {
  try {
    return print_failure(std::string(tarvik::kOutOfMemoryMessage), true);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return nullptr;
}

JsonValue page_list_json(const std::vector<uint64_t>& pages) {
  JsonValue list = JsonValue::array();
  for (uint64_t p : pages) list.push_back(JsonValue(p));
  return list;
}

void put_standard_fonts(tarvik::StandardFonts& fonts) {
  for (const auto& [name, data] : asset_store()) fonts.put(name, tarvik::Bytes(data.begin(), data.end()));
}

}  // namespace

extern "C" {

// Null when the memory is not there; the caller answers for the job (tarvik_out_of_memory).
EMSCRIPTEN_KEEPALIVE Buffer* tarvik_buffer_new(size_t size) {
  try {
    return new Buffer(size);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return nullptr;
}
EMSCRIPTEN_KEEPALIVE uint8_t* tarvik_buffer_data(Buffer* b) { return b->data(); }
EMSCRIPTEN_KEEPALIVE size_t tarvik_buffer_size(const Buffer* b) { return b->size(); }
EMSCRIPTEN_KEEPALIVE void tarvik_buffer_free(Buffer* b) { delete b; }

EMSCRIPTEN_KEEPALIVE void tarvik_answer_free(Answer* a) {
  if (!a) return;
  delete a->bytes;
  delete a;
}

// Further named PDFs for a job (organisePages reads them).
EMSCRIPTEN_KEEPALIVE std::vector<tarvik::ExtraSource>* tarvik_extras_new() {
  try {
    return new std::vector<tarvik::ExtraSource>;
  } catch (const std::bad_alloc&) {
  }
  return nullptr;
}
// Takes the buffer. 0 when the memory is not there (the buffer is then freed).
EMSCRIPTEN_KEEPALIVE int tarvik_extras_add(std::vector<tarvik::ExtraSource>* list, const char* key, size_t key_size,
                                           Buffer* bytes) {
  std::unique_ptr<Buffer> owned(bytes);
  try {
    list->push_back(tarvik::ExtraSource{std::string(view(key, key_size)), std::move(*owned)});
    return 1;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return 0;
}

EMSCRIPTEN_KEEPALIVE void tarvik_extras_free(std::vector<tarvik::ExtraSource>* list) { delete list; }

// The answer of a job whose input could not be placed in engine memory.
EMSCRIPTEN_KEEPALIVE Answer* tarvik_out_of_memory(const char* job, size_t job_size, const char* options,
                                                  size_t options_size) {
  bool provided = false;
  try {
    auto parsed = tarvik::json_parse(view(options, options_size));
    provided = parsed.ok() && tarvik::has_job_password(*parsed);
  } catch (const std::bad_alloc&) {
  }
  return out_of_memory_answer(view(job, job_size), provided);
}

// Runs one job through the router. Takes the input buffer and the extras list (either
// may be null). Options that are not valid JSON count as an empty object, as for the
// desktop command.
// run_job answers an allocation failure inside the job itself; one in the work around it
// (the options, the stored assets, the answer) gets the same answer here. Null only when
// not even that answer can be made.
EMSCRIPTEN_KEEPALIVE Answer* tarvik_run_job(const char* job, size_t job_size, Buffer* input, const char* options,
                                            size_t options_size, std::vector<tarvik::ExtraSource>* extras) {
  std::unique_ptr<Buffer> owned_input(input);
  std::unique_ptr<std::vector<tarvik::ExtraSource>> owned_extras(extras);
  bool provided = false;
  try {
    tarvik::JobRequest request;
    request.job.assign(view(job, job_size));
    if (owned_input) request.input = std::move(*owned_input);
    owned_input.reset();
    if (owned_extras) request.extra_sources = std::move(*owned_extras);
    owned_extras.reset();
    auto parsed = tarvik::json_parse(view(options, options_size));
    if (parsed.ok()) request.options = std::move(parsed).value();
    provided = tarvik::has_job_password(request.options);
    add_stored_assets(request.options);

    auto result = tarvik::run_job(std::move(request));
    if (!result.ok()) return make_answer(false, tarvik::job_failure_answer(result.error()).serialize(), nullptr);
    tarvik::JobOutput output = std::move(result).value();
    std::unique_ptr<Buffer> bytes(output.bytes ? new Buffer(std::move(*output.bytes)) : nullptr);
    Answer* answer = make_answer(true, output.report.serialize(), bytes.get());
    bytes.release();
    return answer;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  owned_input.reset();
  owned_extras.reset();
  return out_of_memory_answer(view(job, job_size), provided);
}

// Stores an asset under its full name ("fonts/standard/LiberationSans-Regular.ttf");
// takes the buffer.
EMSCRIPTEN_KEEPALIVE void tarvik_asset_put(const char* name, size_t name_size, Buffer* bytes) {
  asset_store().insert_or_assign(std::string(view(name, name_size)), std::move(*bytes));
  delete bytes;
}
EMSCRIPTEN_KEEPALIVE int tarvik_asset_has(const char* name, size_t name_size) {
  return asset_store().count(std::string(view(name, name_size))) ? 1 : 0;
}

// The lower layers, for the parity and bomb tests (the twins of tarvik-dev's deflate
// and inflate). level 1 or 6: deflate_zlib; any other: zlib_compress by the parity rule.
EMSCRIPTEN_KEEPALIVE Buffer* tarvik_dev_deflate(Buffer* input, int level) {
  Buffer out;
  if (level == 1 || level == 6) {
    out = tarvik::deflate_zlib(*input, level);
  } else {
    out = tarvik::zlib_compress(*input, tarvik::DeflateChoice::Parity);
  }
  delete input;
  return new Buffer(std::move(out));
}

// On failure the answer's text is the inflater's message. mode: 1 raw DEFLATE, 2 the
// prefix form (what inflates before a break).
EMSCRIPTEN_KEEPALIVE Answer* tarvik_dev_inflate(Buffer* input, int mode, size_t max_output) {
  auto format = (mode & 1) ? tarvik::platform::InflateFormat::Raw : tarvik::platform::InflateFormat::Zlib;
  if (mode & 2) {
    Buffer out = tarvik::platform::inflate_prefix(*input, format, max_output);
    delete input;
    return make_answer(true, std::string(), new Buffer(std::move(out)));
  }
  auto result = tarvik::platform::inflate(*input, format, max_output);
  delete input;
  if (!result.ok()) return make_answer(false, result.error(), nullptr);
  return make_answer(true, std::string(), new Buffer(std::move(result).value()));
}

// The FlateDecode filter itself, with the decode filters' output cap.
EMSCRIPTEN_KEEPALIVE Answer* tarvik_dev_flate_decode(Buffer* input) {
  auto result = tarvik::flate_decode(*input);
  delete input;
  if (!result.ok()) return make_answer(false, result.error(), nullptr);
  return make_answer(true, std::string(), new Buffer(std::move(result).value()));
}

// Fills out with size bytes from the platform's random source; 0 when it failed.
EMSCRIPTEN_KEEPALIVE int tarvik_dev_random(uint8_t* out, size_t size) {
  return tarvik::platform::random_bytes(out, size) ? 1 : 0;
}

// Holds size more bytes until tarvik_dev_release, untouched: squeezes the module's
// memory for the tests of jobs that run out of it. 0 when the memory is not there.
EMSCRIPTEN_KEEPALIVE int tarvik_dev_hold(size_t size) {
  try {
    held_memory().push_back(std::unique_ptr<uint8_t[]>(new uint8_t[size]));
    return 1;
  } catch (const std::bad_alloc&) {
  }
  return 0;
}
EMSCRIPTEN_KEEPALIVE void tarvik_dev_release() { held_memory().clear(); }

// The image writers, for the parity tests (the twins of tarvik-dev png and jpeg-encode).
EMSCRIPTEN_KEEPALIVE Buffer* tarvik_dev_png(Buffer* pixels, uint32_t width, uint32_t height, uint32_t channels) {
  Buffer out = tarvik::write_png(width, height, channels, *pixels);
  delete pixels;
  return new Buffer(std::move(out));
}

// On failure the answer's text is the encoder's message.
EMSCRIPTEN_KEEPALIVE Answer* tarvik_dev_jpeg_encode(Buffer* pixels, uint32_t width, uint32_t height, uint32_t samples,
                                                    int32_t quality, const char* subsampling, size_t subsampling_size,
                                                    double dpi) {
  tarvik::JpegEncodeOptions options;
  options.quality = quality;
  options.subsampling.assign(view(subsampling, subsampling_size));
  options.dpi = dpi;
  auto result = tarvik::encode_jpeg(width, height, samples, *pixels, options);
  delete pixels;
  if (!result.ok()) return make_answer(false, result.error(), nullptr);
  return make_answer(true, std::string(), new Buffer(std::move(result).value()));
}

// Renders page `page` (1-based) of a PDF at `scale` into RGB pixels, with the stored
// standard font assets, for the test that compares the page engine's pixels with the
// native ones. The answer's text is {"width","height","skipped"} or {"code","message"};
// its bytes are the pixels, rows from the top. Takes the buffer.
EMSCRIPTEN_KEEPALIVE Answer* tarvik_dev_render(Buffer* input, uint32_t page, double scale) {
  auto source = render_source(input);
  if (!source.ok()) return make_answer(false, failure_json("DAMAGED", source.error()).serialize(), nullptr);
  if (page == 0 || page > source->pages.size())
    return make_answer(false, failure_json("INVALID_INPUT", "no such page").serialize(), nullptr);
  tarvik::StandardFonts fonts;
  put_standard_fonts(fonts);
  tarvik::RenderOptions options;
  options.matrix = {scale, 0, 0, scale, 0, 0};
  options.fonts = &fonts;
  auto rendered = tarvik::render_page(source->doc, source->pages[page - 1], options);
  if (!rendered.ok())
    return make_answer(
        false, failure_json(tarvik::job_error_code_name(rendered.error().code), rendered.error().message).serialize(),
        nullptr);
  JsonValue out = JsonValue::object();
  out.append("width", JsonValue(rendered->pixmap.width()));
  out.append("height", JsonValue(rendered->pixmap.height()));
  out.append("skipped", skipped_json(rendered->skipped));
  tarvik::Bytes& pixels = rendered->pixmap.pixels();
  return make_answer(true, out.serialize(), new Buffer(pixels.begin(), pixels.end()));
}

// The redaction drivers, the twins of tarvik-dev apply-redactions and offpage-text: the
// answer's text is the line they print, its bytes the written file. Take the buffers.
EMSCRIPTEN_KEEPALIVE Answer* tarvik_dev_apply_redactions(Buffer* input, Buffer* marks, int32_t image_mode,
                                                         int32_t line_art_mode, int32_t text_mode, int32_t scrub) {
  std::unique_ptr<Buffer> pdf(input), regions(marks);
  tarvik::redaction::DevRedactOptions options;
  options.image_mode = image_mode;
  options.line_art_mode = line_art_mode;
  options.text_mode = text_mode;
  options.scrub = (scrub & 1) != 0;
  options.leak_checks = (scrub & 2) != 0;  // bit 1: the leak checks after the pages
  tarvik::StandardFonts fonts;
  put_standard_fonts(fonts);
  options.fonts = &fonts;
  auto out = tarvik::redaction::dev_apply_redactions(tarvik::ByteView(*pdf), tarvik::ByteView(*regions), options);
  return make_answer(out.ok, std::move(out.json), out.ok ? new Buffer(std::move(out.pdf)) : nullptr);
}

// The twin of tarvik-dev leak-test: REQUEST is its JSON ({text or numbers, removed, mode}).
// Takes the buffer.
EMSCRIPTEN_KEEPALIVE Answer* tarvik_dev_leak_test(Buffer* request) {
  std::unique_ptr<Buffer> json(request);
  auto out = tarvik::redaction::dev_leak_test(tarvik::ByteView(*json));
  return make_answer(out.ok, std::move(out.json), nullptr);
}

// The twin of tarvik-dev font-rebuild: KIND as text, CODES as 32-bit numbers, CIDS 0 or 1;
// the answer's bytes are the rebuilt program. Takes the buffers.
EMSCRIPTEN_KEEPALIVE Answer* tarvik_dev_font_rebuild(Buffer* kind, Buffer* program, Buffer* codes, int32_t cids) {
  std::unique_ptr<Buffer> k(kind), p(program), c(codes);
  std::vector<uint32_t> list;
  for (size_t i = 0; i + 3 < c->size(); i += 4)
    list.push_back(uint32_t((*c)[i]) | uint32_t((*c)[i + 1]) << 8 | uint32_t((*c)[i + 2]) << 16 |
                   uint32_t((*c)[i + 3]) << 24);
  std::string kind_text(k->begin(), k->end());
  auto out = tarvik::redaction::dev_font_rebuild(kind_text, tarvik::ByteView(*p), list, cids != 0);
  return make_answer(out.ok, std::move(out.json), out.ok ? new Buffer(std::move(out.pdf)) : nullptr);
}

EMSCRIPTEN_KEEPALIVE Answer* tarvik_dev_offpage_text(Buffer* input) {
  std::unique_ptr<Buffer> pdf(input);
  auto out = tarvik::redaction::dev_off_page_text(tarvik::ByteView(*pdf));
  return make_answer(out.ok, std::move(out.json), out.ok ? new Buffer(std::move(out.pdf)) : nullptr);
}

// The twin of tarvik-dev redact-clean; `options` is {"allowSignatureRemoval", "final",
// "rasterised": [N, ...], "removedText"}. Takes the buffers.
EMSCRIPTEN_KEEPALIVE Answer* tarvik_dev_redact_clean(Buffer* input, Buffer* options_json) {
  std::unique_ptr<Buffer> pdf(input), held(options_json);
  tarvik::redaction::DevCleanOptions options;
  auto parsed = tarvik::json_parse(std::string_view(reinterpret_cast<const char*>(held->data()), held->size()));
  if (parsed.ok()) {
    options.allow_signature_removal = parsed->get("allowSignatureRemoval").get_bool().value_or(false);
    options.final_metadata = parsed->get("final").get_bool().value_or(false);
    const tarvik::JsonValue& pages = parsed->get("rasterised");
    for (size_t i = 0; pages.is_array() && i < pages.size(); ++i)
      options.rasterised.push_back(uint32_t(pages[i].get_number().value_or(0)));
    if (auto text = parsed->get("removedText").get_string()) options.removed_text = std::string(*text);
  }
  // The engine buffer becomes the document's source: the input is copied only once, into it.
  auto out = tarvik::redaction::dev_redact_clean(std::make_shared<const tarvik::Bytes>(std::move(*pdf)), options);
  return make_answer(out.ok, std::move(out.json), out.ok ? new Buffer(std::move(out.pdf)) : nullptr);
}

// The twin of tarvik-dev redact-admit (`write` non-zero: the admitted file as the bytes).
EMSCRIPTEN_KEEPALIVE Answer* tarvik_dev_redact_admit(Buffer* input, Buffer* marks, int32_t write,
                                                     int32_t allow_signature_removal) {
  std::unique_ptr<Buffer> pdf(input), regions(marks);
  auto out = tarvik::redaction::dev_redact_admit(std::make_shared<const tarvik::Bytes>(std::move(*pdf)),
                                                 tarvik::ByteView(*regions), write != 0, allow_signature_removal != 0);
  return make_answer(out.ok, std::move(out.json), out.ok && write ? new Buffer(std::move(out.pdf)) : nullptr);
}

// Renders pages `first` to `last` (1-based, cut to the document) of one loaded PDF at
// `scale` and drops the pixels: the timing twin of `tarvik-dev render FILE N-M`. The
// answer's text is {"pages":[{"page","width","height","skipped"} or {"page","code","message"}]},
// or {"code","message"} when the file does not load. Takes the buffer.
EMSCRIPTEN_KEEPALIVE Answer* tarvik_dev_render_pages(Buffer* input, uint32_t first, uint32_t last, double scale) {
  auto source = render_source(input);
  if (!source.ok()) return make_answer(false, failure_json("DAMAGED", source.error()).serialize(), nullptr);
  tarvik::StandardFonts fonts;
  put_standard_fonts(fonts);
  tarvik::RenderOptions options;
  options.matrix = {scale, 0, 0, scale, 0, 0};
  options.fonts = &fonts;
  tarvik::RenderCache cache;
  options.cache = &cache;
  JsonValue pages = JsonValue::array();
  uint32_t end = std::min<uint32_t>(last, static_cast<uint32_t>(source->pages.size()));
  for (uint32_t page = std::max(1u, first); page <= end; ++page) {
    auto rendered = tarvik::render_page(source->doc, source->pages[page - 1], options);
    JsonValue item = rendered.ok()
                         ? JsonValue::object()
                         : failure_json(tarvik::job_error_code_name(rendered.error().code), rendered.error().message);
    item.append("page", JsonValue(page));
    if (rendered.ok()) {
      item.append("width", JsonValue(rendered->pixmap.width()));
      item.append("height", JsonValue(rendered->pixmap.height()));
      item.append("skipped", skipped_json(rendered->skipped));
    }
    pages.push_back(std::move(item));
  }
  JsonValue out = JsonValue::object();
  out.append("pages", std::move(pages));
  return make_answer(true, out.serialize(), nullptr);
}

// ---- print copies ------------------------------------------------------------------
// Answers: the value as JSON text (and the copy's bytes), or the failure of print_failure.

EMSCRIPTEN_KEEPALIVE Answer* tarvik_print_tables() {
  try {
    JsonValue out = JsonValue::object();
    out.append("paperSizes", tarvik::print_paper_sizes_json());
    out.append("nupGrids", tarvik::print_nup_grids_json());
    return make_answer(true, out.serialize(), nullptr);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return print_out_of_memory();
}

EMSCRIPTEN_KEEPALIVE Answer* tarvik_print_ranges(const char* text, size_t text_size, double total) {
  try {
    auto pages = tarvik::parsePrintPageRanges(view(text, text_size), total);
    if (!pages.ok()) return print_failure(pages.error());
    return make_answer(true, page_list_json(*pages).serialize(), nullptr);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return print_out_of_memory();
}

// choice: JSON text; text that is not JSON counts as an empty object.
EMSCRIPTEN_KEEPALIVE Answer* tarvik_print_select(const char* choice, size_t choice_size) {
  try {
    auto parsed = tarvik::json_parse(view(choice, choice_size));
    auto pages = tarvik::selectPrintPages(parsed.ok() ? *parsed : JsonValue::object());
    if (!pages.ok()) return print_failure(pages.error());
    return make_answer(true, page_list_json(*pages).serialize(), nullptr);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return print_out_of_memory();
}

// Takes the buffer. The text is {"sheets","paper","landscape","scale"}; the bytes the copy.
// Generated field appearances draw with the stored standard fonts.
EMSCRIPTEN_KEEPALIVE Answer* tarvik_print_build(Buffer* input, const char* options, size_t options_size) {
  std::unique_ptr<Buffer> owned(input);
  try {
    auto bytes = std::make_shared<const tarvik::Bytes>(owned ? std::move(*owned) : tarvik::Bytes());
    owned.reset();
    auto parsed = tarvik::json_parse(view(options, options_size));
    auto built = tarvik::buildPrintCopy(std::move(bytes), parsed.ok() ? *parsed : JsonValue::object(), &asset_store());
    if (!built.ok()) return print_failure(built.error());
    JsonValue report = tarvik::print_copy_report(JsonValue::array(), *built);
    report.members().erase(report.members().begin());  // no pages here
    std::unique_ptr<Buffer> copy(new Buffer(std::move(built->bytes)));
    Answer* answer = make_answer(true, report.serialize(), copy.get());
    copy.release();
    return answer;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  owned.reset();
  return print_out_of_memory();
}

// The page count buildPrintCopy would open with, for the drivers' default total.
EMSCRIPTEN_KEEPALIVE Answer* tarvik_dev_print_page_count(Buffer* input) {
  auto bytes = std::make_shared<const tarvik::Bytes>(std::move(*input));
  delete input;
  auto count = tarvik::print_page_count(std::move(bytes));
  if (!count.ok()) return print_failure(count.error());
  return make_answer(true, JsonValue(*count).serialize(), nullptr);
}

}  // extern "C"

// The forms worker's operations. Each answers {ok, text, bytes}: the result (JSON), or
// the failure answer as a job's. inspect and apply take the buffer.
namespace {

tarvik::AssetMap stored_asset_map() {
  tarvik::AssetMap assets;
  for (const auto& [name, data] : asset_store()) assets.emplace(name, data);
  return assets;
}

template <typename Body>
Answer* forms_call(std::string_view job, Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return out_of_memory_answer(job, false);
}

Answer* failure_answer(const tarvik::EngineError& error) {
  return make_answer(false, tarvik::job_failure_answer(error).serialize(), nullptr);
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE Answer* tarvik_forms_inspect(Buffer* input) {
  std::unique_ptr<Buffer> owned(input);
  return forms_call("inspectPdfForms", [&] {
    auto result = tarvik::inspect_pdf_forms(std::move(*owned));
    owned.reset();
    if (!result.ok()) return failure_answer(result.error());
    return make_answer(true, result.value().serialize(), nullptr);
  });
}

EMSCRIPTEN_KEEPALIVE Answer* tarvik_forms_apply(Buffer* input, const char* changes, size_t changes_size) {
  std::unique_ptr<Buffer> owned(input);
  return forms_call("applyPdfForms", [&] {
    auto parsed = tarvik::json_parse(view(changes, changes_size));
    JsonValue change_set = parsed.ok() ? std::move(parsed).value() : JsonValue::object();
    auto result = tarvik::apply_pdf_forms(std::move(*owned), change_set, stored_asset_map());
    owned.reset();
    if (!result.ok()) return failure_answer(result.error());
    std::unique_ptr<Buffer> bytes(new Buffer(std::move(result).value()));
    Answer* answer = make_answer(true, std::string(), bytes.get());
    bytes.release();
    return answer;
  });
}

EMSCRIPTEN_KEEPALIVE Answer* tarvik_forms_detect(const char* items, size_t items_size) {
  return forms_call("detectFlatFormFields", [&] {
    auto parsed = tarvik::json_parse(view(items, items_size));
    JsonValue value = parsed.ok() ? std::move(parsed).value() : JsonValue();
    auto result = tarvik::detect_flat_form_fields(value);
    if (!result.ok()) return failure_answer(result.error());
    return make_answer(true, result.value().serialize(), nullptr);
  });
}

}  // extern "C"

extern "C" {

// The page list of the protect and redact tools (inspect_security_pages). The answer's
// text is the report, or {"code","message"} for a refusal. Takes the buffer.
EMSCRIPTEN_KEEPALIVE Answer* tarvik_security_pages(Buffer* input) {
  std::unique_ptr<Buffer> owned(input);
  auto result = tarvik::inspect_security_pages(tarvik::ByteView(owned->data(), owned->size()));
  if (!result.ok()) {
    JsonValue out = JsonValue::object();
    out.append("code", JsonValue(result.error().code));
    out.append("message", JsonValue(result.error().message));
    return make_answer(false, out.serialize(), nullptr);
  }
  return make_answer(true, result->serialize(), nullptr);
}

// The redaction proof (prove_redaction) of two PDFs with the stored standard font assets.
// `request` is JSON: marks, rasterisedPages, date, timeLimitMs, or `refusal` (a sentence the
// JavaScript side found about its arguments: the buffers are then null). The answer's text is
// {verdict, summary, reasons, durationMs, checks, html}; it is always ok. Takes the buffers.
EMSCRIPTEN_KEEPALIVE Answer* tarvik_prove_redaction(Buffer* original, Buffer* redacted, const char* request,
                                                    size_t request_size) {
  std::unique_ptr<Buffer> a(original), b(redacted);
  tarvik::ProofOptions options;
  auto parsed = tarvik::json_parse(view(request, request_size));
  JsonValue req = parsed.ok() ? std::move(parsed).value() : JsonValue::object();
  if (auto date = req.get("date").get_string()) options.date = std::string(*date);
  if (auto limit = req.get("timeLimitMs").get_number()) options.time_limit_ms = *limit;
  const JsonValue& pages = req.get("rasterisedPages");
  if (pages.is_array())
    for (const JsonValue& p : pages.items())
      if (auto n = p.get_number()) options.rasterised_pages.push_back(static_cast<int64_t>(*n));
  tarvik::ProofResult result;
  if (auto refusal = req.get("refusal").get_string(); refusal || !a || !b) {
    result = tarvik::proof_not_run(refusal ? std::string(*refusal) : std::string("Both PDFs are required."), options);
  } else {
    tarvik::StandardFonts fonts;
    put_standard_fonts(fonts);
    options.fonts = &fonts;
    result = tarvik::prove_redaction(tarvik::ByteView(a->data(), a->size()), tarvik::ByteView(b->data(), b->size()),
                                     req.get("marks"), options);
  }
  JsonValue out = tarvik::proof_result_json(result);
  out.append("html", JsonValue(result.html));
  return make_answer(true, out.serialize(), nullptr);
}

// The structure-tree census and model of a file (open_structure_report), the text the
// native `tarvik-dev structure` prints. Takes the buffer.
EMSCRIPTEN_KEEPALIVE Answer* tarvik_dev_structure(Buffer* input, const char* password, size_t password_size,
                                                  int has_password) {
  std::unique_ptr<Buffer> owned(input);
  try {
    std::optional<std::string> pw;
    if (has_password) pw = std::string(view(password, password_size));
    auto shared = std::make_shared<const tarvik::Bytes>(owned ? std::move(*owned) : tarvik::Bytes());
    owned.reset();
    bool ok = false;
    JsonValue report = tarvik::open_structure_report(std::move(shared), pw, ok);
    return make_answer(ok, report.serialize(), nullptr);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  owned.reset();
  return make_answer(false, "{\"error\":\"out of memory\"}", nullptr);
}

// Allocates and touches size bytes: shows how the module fails when memory runs out.
EMSCRIPTEN_KEEPALIVE size_t tarvik_dev_allocate(size_t size) {
  Buffer b(size, 1);
  return b.size();
}

// The page manager's inspection: {ok, the inspection as JSON or {error}}. Takes the buffer.
EMSCRIPTEN_KEEPALIVE Answer* tarvik_inspect_pdf_pages(Buffer* input, const char* options, size_t options_size) {
  std::unique_ptr<Buffer> owned(input);
  try {
    std::optional<std::string> password;
    auto parsed = tarvik::json_parse(view(options, options_size));
    if (parsed.ok())
      if (const JsonValue* p = parsed->find("password"); p && p->is_string()) password = p->as_string();
    auto result = tarvik::inspect_pdf_pages(owned ? tarvik::ByteView(*owned) : tarvik::ByteView(), password);
    owned.reset();
    if (!result.ok()) return make_answer(false, tarvik::page_manager_failure_json(result.error()).serialize(), nullptr);
    return make_answer(true, tarvik::page_inspection_json(*result).serialize(), nullptr);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  owned.reset();
  return make_answer(false, tarvik::page_manager_failure_json("out of memory").serialize(), nullptr);
}

// The page manager's edit of `input` with the extra sources (their keys are the source
// ids, in order) and the plan (JSON): {ok, {byteLength, notices, notice} or {error},
// the new PDF}. Takes the buffer and the list.
EMSCRIPTEN_KEEPALIVE Answer* tarvik_edit_pdf_pages(Buffer* input, std::vector<tarvik::ExtraSource>* extras,
                                                   const char* plan, size_t plan_size) {
  std::unique_ptr<Buffer> owned_input(input);
  std::unique_ptr<std::vector<tarvik::ExtraSource>> owned_extras(extras);
  try {
    std::vector<tarvik::PageEditSource> sources;
    if (owned_extras)
      for (tarvik::ExtraSource& e : *owned_extras)
        sources.push_back(tarvik::PageEditSource{std::move(e.key), std::move(e.bytes), std::nullopt});
    owned_extras.reset();
    auto parsed = tarvik::json_parse(view(plan, plan_size));
    JsonValue plan_value = parsed.ok() ? std::move(parsed).value() : JsonValue();
    tarvik::Bytes primary = owned_input ? std::move(*owned_input) : tarvik::Bytes();
    owned_input.reset();
    auto edited = tarvik::edit_pdf_pages(std::move(primary), std::move(sources), plan_value);
    if (!edited.ok()) return make_answer(false, tarvik::page_manager_failure_json(edited.error()).serialize(), nullptr);
    std::string text = tarvik::edited_pdf_json(*edited).serialize();
    std::unique_ptr<Buffer> bytes(new Buffer(std::move(edited->bytes)));
    Answer* answer = make_answer(true, std::move(text), bytes.get());
    bytes.release();
    return answer;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  owned_input.reset();
  owned_extras.reset();
  return make_answer(false, tarvik::page_manager_failure_json("out of memory").serialize(), nullptr);
}

}  // extern "C"

// The page marks: saving a document's marks and reading them back. Each takes the buffer
// and answers the result (the new bytes, or the marks as JSON), or on failure
// {"message", "engineCode", "details", "code"?}: code is the page's code of a failure
// that has one (a free-text glyph no font can draw). A failure of memory answers
// {"message", "internal": true}, which the page words as damage.
namespace {

constexpr std::string_view kGlyphFailure =
    "This free text contains a glyph that is not supported by the available fonts.";

// The font a failure asks for (the page fetches it and calls again).
std::optional<std::string> missing_font(const tarvik::EngineError& error) {
  if (error.code == tarvik::JobErrorCode::ASSET_MISSING && error.details.is_object()) {
    const JsonValue* kind = error.details.find("assetKind");
    const JsonValue* name = error.details.find("assetName");
    if (kind && kind->is_string() && kind->as_string() == "font" && name && name->is_string()) return name->as_string();
  }
  return std::nullopt;
}

Answer* marks_failure(const tarvik::EngineError& error) {
  JsonValue out = JsonValue::object();
  out.append("message", JsonValue(error.message));
  if (auto font = missing_font(error)) {
    JsonValue details = JsonValue::object();
    details.append("kind", JsonValue(std::string("font")));
    details.append("name", JsonValue(*font));
    details.append("assetKind", JsonValue(std::string("font")));
    details.append("assetName", JsonValue(*font));
    out.append("engineCode", JsonValue(std::string("ASSET_MISSING")));
    out.append("details", std::move(details));
    return make_answer(false, out.serialize(), nullptr);
  }
  out.append("engineCode", JsonValue(std::string(tarvik::job_error_code_name(error.code))));
  out.append("details", error.details);
  // The page's code of a mark failure (the glyph failure's PDF_UNSUPPORTED).
  const JsonValue* code = error.details.is_object() ? error.details.find("markCode") : nullptr;
  if (code && code->is_string())
    out.append("code", *code);
  else if (error.code == tarvik::JobErrorCode::UNSUPPORTED && error.message == kGlyphFailure)
    out.append("code", JsonValue(std::string("PDF_UNSUPPORTED")));
  return make_answer(false, out.serialize(), nullptr);
}

Answer* marks_out_of_memory() {
  try {
    JsonValue out = JsonValue::object();
    out.append("message", JsonValue(std::string(tarvik::kOutOfMemoryMessage)));
    out.append("internal", JsonValue(true));
    return make_answer(false, out.serialize(), nullptr);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return nullptr;
}

// JSON text from the page (JSON.stringify's); text that does not parse counts as null.
JsonValue parsed_or_null(const char* text, size_t size) {
  auto parsed = tarvik::json_parse(view(text, size));
  return parsed.ok() ? std::move(parsed).value() : JsonValue();
}

template <typename Body>
Answer* marks_call(std::unique_ptr<Buffer>& owned, Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  owned.reset();
  return marks_out_of_memory();
}

}  // namespace

extern "C" {

// The new bytes with every mark written; fonts from the worker's store.
EMSCRIPTEN_KEEPALIVE Answer* tarvik_marks_save(Buffer* input, const char* marks, size_t marks_size,
                                               const char* password, size_t password_size, const char* scale,
                                               size_t scale_size, double now_ms) {
  std::unique_ptr<Buffer> owned(input);
  return marks_call(owned, [&] {
    JsonValue mark_list = parsed_or_null(marks, marks_size);
    JsonValue measure_scale = parsed_or_null(scale, scale_size);
    tarvik::Bytes bytes = owned ? std::move(*owned) : tarvik::Bytes();
    owned.reset();
    auto result = tarvik::add_pdf_underlines(std::move(bytes), mark_list, view(password, password_size), measure_scale,
                                             asset_store(), static_cast<int64_t>(now_ms));
    if (!result.ok()) return marks_failure(result.error());
    std::unique_ptr<Buffer> out(new Buffer(std::move(result).value()));
    Answer* answer = make_answer(true, std::string(), out.get());
    out.release();
    return answer;
  });
}

// The stored markup marks, as a JSON array.
EMSCRIPTEN_KEEPALIVE Answer* tarvik_marks_read(Buffer* input, const char* password, size_t password_size) {
  std::unique_ptr<Buffer> owned(input);
  return marks_call(owned, [&] {
    tarvik::Bytes bytes = owned ? std::move(*owned) : tarvik::Bytes();
    owned.reset();
    auto result = tarvik::read_pdf_page_markup(std::move(bytes), view(password, password_size));
    if (!result.ok()) return marks_failure(result.error());
    return make_answer(true, result->serialize(), nullptr);
  });
}

// {marks, pages, measureScale?}.
EMSCRIPTEN_KEEPALIVE Answer* tarvik_measures_read(Buffer* input, const char* password, size_t password_size,
                                                  double now_ms) {
  std::unique_ptr<Buffer> owned(input);
  return marks_call(owned, [&] {
    tarvik::Bytes bytes = owned ? std::move(*owned) : tarvik::Bytes();
    owned.reset();
    auto result =
        tarvik::read_pdf_measures(std::move(bytes), view(password, password_size), static_cast<int64_t>(now_ms));
    if (!result.ok()) return marks_failure(result.error());
    return make_answer(true, result->serialize(), nullptr);
  });
}

}  // extern "C"

// The measure tool's arithmetic: the measured value ({"value"}), its text ({"text"}) and
// the record of a new measurement. kind is a name, points and scale JSON text; invalid
// input answers "Invalid measurement.".
extern "C" {

EMSCRIPTEN_KEEPALIVE Answer* tarvik_measure_value(const char* kind, size_t kind_size, const char* points,
                                                  size_t points_size, const char* scale, size_t scale_size) {
  std::unique_ptr<Buffer> none;
  return marks_call(none, [&] {
    JsonValue point_list = parsed_or_null(points, points_size);
    JsonValue measure_scale = parsed_or_null(scale, scale_size);
    auto value = tarvik::measure_value_of(view(kind, kind_size), point_list, measure_scale);
    auto text = tarvik::measure_text_of(view(kind, kind_size), point_list, measure_scale);
    if (!value || !text)
      return marks_failure(tarvik::simple_job_error(tarvik::JobErrorCode::INVALID_INPUT, "measure",
                                                    std::string(tarvik::kInvalidMeasurement)));
    JsonValue out = JsonValue::object();
    out.append("value", JsonValue(*value));
    out.append("text", JsonValue(std::move(*text)));
    return make_answer(true, out.serialize(), nullptr);
  });
}

// id: JSON text, a string or null (a random UUID).
EMSCRIPTEN_KEEPALIVE Answer* tarvik_measure_record(const char* page, size_t page_size, const char* kind,
                                                   size_t kind_size, const char* points, size_t points_size,
                                                   const char* scale, size_t scale_size, const char* id, size_t id_size,
                                                   double now_ms) {
  std::unique_ptr<Buffer> none;
  return marks_call(none, [&] {
    JsonValue id_value = parsed_or_null(id, id_size);
    std::optional<std::string> given;
    if (id_value.is_string())
      given = id_value.as_string();
    else if (!id_value.is_null())
      return marks_failure(tarvik::simple_job_error(tarvik::JobErrorCode::INVALID_INPUT, "measure",
                                                    std::string(tarvik::kInvalidMeasurement)));
    auto record = tarvik::make_measure_record(parsed_or_null(page, page_size), view(kind, kind_size),
                                              parsed_or_null(points, points_size), parsed_or_null(scale, scale_size),
                                              given, static_cast<int64_t>(now_ms));
    if (!record.ok()) return marks_failure(record.error());
    return make_answer(true, record->serialize(), nullptr);
  });
}

}  // extern "C"

// The PDF/UA dialog's operations. Each answers the result as JSON (the preparation's
// without its bytes, which travel as the answer's bytes), or {"error", "code"} for a
// refusal, or {"message", "internal": true} when memory ran out. Take the buffer.
namespace {

Answer* pdfua_out_of_memory() {
  try {
    JsonValue out = JsonValue::object();
    out.append("message", JsonValue(std::string(tarvik::kOutOfMemoryMessage)));
    out.append("internal", JsonValue(true));
    return make_answer(false, out.serialize(), nullptr);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return nullptr;
}

JsonValue pdfua_options(const char* options, size_t options_size) {
  auto parsed = tarvik::json_parse(view(options, options_size));
  return parsed.ok() && parsed->is_object() ? std::move(parsed).value() : JsonValue::object();
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE Answer* tarvik_pdfua_inspect(Buffer* input, const char* options, size_t options_size) {
  std::unique_ptr<Buffer> owned(input);
  try {
    auto report = tarvik::inspectPdfUa(owned ? tarvik::ByteView(*owned) : tarvik::ByteView(),
                                       pdfua_options(options, options_size));
    owned.reset();
    if (!report.ok()) return make_answer(false, tarvik::pdfua_error_json(report.error()).serialize(), nullptr);
    return make_answer(true, report->serialize(), nullptr);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  owned.reset();
  return pdfua_out_of_memory();
}

EMSCRIPTEN_KEEPALIVE Answer* tarvik_pdfua_prepare(Buffer* input, const char* options, size_t options_size,
                                                  const char* now, size_t now_size) {
  std::unique_ptr<Buffer> owned(input);
  try {
    auto prepared = tarvik::preparePdfUa(owned ? tarvik::ByteView(*owned) : tarvik::ByteView(),
                                         pdfua_options(options, options_size), view(now, now_size));
    owned.reset();
    if (!prepared.ok()) return make_answer(false, tarvik::pdfua_error_json(prepared.error()).serialize(), nullptr);
    std::string text = prepared->report.serialize();
    std::unique_ptr<Buffer> bytes(new Buffer(std::move(prepared->bytes)));
    Answer* answer = make_answer(true, std::move(text), bytes.get());
    bytes.release();
    return answer;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  owned.reset();
  return pdfua_out_of_memory();
}

}  // extern "C"

// The text editor's operations. Each answers {ok, text, bytes}: the result (JSON; the new
// PDF in bytes for a replacement) or {"message","internal"}.
extern "C" {

EMSCRIPTEN_KEEPALIVE tarvik::TextInspectionSession* tarvik_text_session_new() {
  try {
    return new tarvik::TextInspectionSession();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

EMSCRIPTEN_KEEPALIVE void tarvik_text_session_free(tarvik::TextInspectionSession* session) { delete session; }

// Takes the buffer.
EMSCRIPTEN_KEEPALIVE Answer* tarvik_text_session_load(tarvik::TextInspectionSession* session, Buffer* input,
                                                      double page, const char* password, size_t password_size) {
  std::unique_ptr<Buffer> owned(input);
  try {
    tarvik::Bytes bytes = owned ? std::move(*owned) : tarvik::Bytes();
    owned.reset();
    auto inspected = session->load(std::move(bytes), page >= 1 && page < 1e15 ? static_cast<uint64_t>(page) : 0,
                                   std::string(view(password, password_size)));
    if (!inspected.ok()) return print_failure(inspected.error());
    return make_answer(true, tarvik::text_inspection_json(*inspected).serialize(), nullptr);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  owned.reset();
  return print_out_of_memory();
}

EMSCRIPTEN_KEEPALIVE Answer* tarvik_text_session_inspect(tarvik::TextInspectionSession* session, double page) {
  try {
    auto inspected = session->inspect_page(page >= 1 && page < 1e15 ? static_cast<uint64_t>(page) : 0);
    if (!inspected.ok()) return print_failure(inspected.error());
    return make_answer(true, tarvik::text_inspection_json(*inspected).serialize(), nullptr);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return print_out_of_memory();
}

// Takes the buffer. request: {"page","id","expectedText","newText","fitToOriginalWidth","password"}.
EMSCRIPTEN_KEEPALIVE Answer* tarvik_text_replace(Buffer* input, const char* request, size_t request_size) {
  std::unique_ptr<Buffer> owned(input);
  try {
    auto parsed = tarvik::json_parse(view(request, request_size));
    JsonValue r = parsed.ok() && parsed->is_object() ? *parsed : JsonValue::object();
    auto text = [&](const char* key) {
      const JsonValue* v = r.find(key);
      return v && v->is_string() ? v->as_string() : std::string();
    };
    const JsonValue* page = r.find("page");
    double page_number = page && page->is_number() ? page->as_double() : 0;
    tarvik::TextReplaceOptions options;
    const JsonValue* fit = r.find("fitToOriginalWidth");
    options.fit_to_original_width = !fit || !fit->is_bool() || fit->as_bool();
    options.password = text("password");
    tarvik::Bytes bytes = owned ? std::move(*owned) : tarvik::Bytes();
    owned.reset();
    auto replaced = tarvik::replace_pdf_text(
        tarvik::ByteView(bytes), page_number >= 1 && page_number < 1e15 ? static_cast<uint64_t>(page_number) : 0,
        text("id"), text("expectedText"), text("newText"), options, &asset_store());
    if (!replaced.ok()) return print_failure(replaced.error());
    std::string report = tarvik::text_replace_json(*replaced).serialize();
    std::unique_ptr<Buffer> copy(new Buffer(std::move(replaced->bytes)));
    Answer* answer = make_answer(true, std::move(report), copy.get());
    copy.release();
    return answer;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  owned.reset();
  return print_out_of_memory();
}

}  // extern "C"

// The searchable-PDF worker's build, a page at a time: start answers {"handle","total"} (the
// handle is the build's address, freed by tarvik_searchable_free), step {"done","completed",
// "total","page"}, finish the bytes and {"unchanged"}; a refusal {"code","error"}. Font
// buffers may be null.
namespace {

Answer* searchable_failure(const tarvik::SearchableFailure& failure) {
  JsonValue out = JsonValue::object();
  out.append("code", JsonValue(failure.code));
  out.append("error", JsonValue(failure.message));
  return make_answer(false, out.serialize(), nullptr);
}

std::optional<tarvik::Bytes> take_font(Buffer* font) {
  if (!font) return std::nullopt;
  std::optional<tarvik::Bytes> out(std::move(*font));
  delete font;
  return out;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE Answer* tarvik_searchable_start(Buffer* input, const char* pages, size_t pages_size, Buffer* latin,
                                                     Buffer* arabic) {
  std::unique_ptr<Buffer> owned(input);
  try {
    tarvik::SearchableFonts fonts;
    fonts.latin = take_font(latin);
    fonts.arabic = take_font(arabic);
    auto bytes = std::make_shared<const tarvik::Bytes>(owned ? std::move(*owned) : tarvik::Bytes());
    owned.reset();
    auto parsed = tarvik::json_parse(view(pages, pages_size));
    auto built = tarvik::SearchableBuild::start(std::move(bytes), parsed.ok() ? *parsed : JsonValue(), fonts);
    if (!built.ok()) return searchable_failure(built.error());
    auto* build = new tarvik::SearchableBuild(std::move(built).value());
    JsonValue out = JsonValue::object();
    out.append("handle", JsonValue(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(build))));
    out.append("total", JsonValue(build->total()));
    return make_answer(true, out.serialize(), nullptr);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return nullptr;
}

EMSCRIPTEN_KEEPALIVE Answer* tarvik_searchable_step(uintptr_t handle) {
  auto* build = reinterpret_cast<tarvik::SearchableBuild*>(handle);
  try {
    const uint64_t page = build->next_page();
    auto stepped = build->step();
    if (!stepped.ok()) return searchable_failure(stepped.error());
    JsonValue out = JsonValue::object();
    out.append("done", JsonValue(build->done()));
    out.append("completed", JsonValue(build->completed()));
    out.append("total", JsonValue(build->total()));
    out.append("page", JsonValue(page));
    return make_answer(true, out.serialize(), nullptr);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return nullptr;
}

EMSCRIPTEN_KEEPALIVE Answer* tarvik_searchable_finish(uintptr_t handle) {
  auto* build = reinterpret_cast<tarvik::SearchableBuild*>(handle);
  try {
    auto finished = build->finish();
    if (!finished.ok()) return searchable_failure(finished.error());
    JsonValue out = JsonValue::object();
    out.append("unchanged", JsonValue(finished->unchanged));
    std::unique_ptr<Buffer> copy(new Buffer(std::move(finished->bytes)));
    Answer* answer = make_answer(true, out.serialize(), copy.get());
    copy.release();
    return answer;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return nullptr;
}

EMSCRIPTEN_KEEPALIVE void tarvik_searchable_free(uintptr_t handle) {
  delete reinterpret_cast<tarvik::SearchableBuild*>(handle);
}

}  // extern "C"

// Redaction, stepped: redactPdfDetailed (tarvik_redact_*) and the security worker's policy
// (tarvik_redaction_worker_*). start answers {"handle","total"} or a refusal {"code",
// "message"}; step {"done","progress"} (the redaction) or {"done","events"} (the policy:
// {"phase"} and {"progress"} in their order); finish the result with the bytes. The handle
// is the operation's address, freed by the matching _free. An out-of-memory stop answers
// null.
namespace {

JsonValue redact_error_json(const tarvik::redaction::RedactError& e) {
  JsonValue out = JsonValue::object();
  out.append("code", e.code.empty() ? JsonValue() : JsonValue(e.code));
  out.append("message", JsonValue(e.message));
  return out;
}

JsonValue progress_json(const tarvik::redaction::RedactProgress& p) {
  JsonValue out = JsonValue::object();
  out.append("completed", JsonValue(p.completed));
  out.append("total", JsonValue(p.total));
  out.append("page", JsonValue(p.page));
  return out;
}

struct RedactRun {
  tarvik::StandardFonts fonts;
  tarvik::redaction::RedactOperation op;
};

struct WorkerRun {
  tarvik::StandardFonts fonts;
  JsonValue events = JsonValue::array();
  tarvik::WorkerRedaction run;
};

}  // namespace

extern "C" {

// `request`: {"regions", "layout", "fallback", "allowSignatureRemoval"}.
EMSCRIPTEN_KEEPALIVE Answer* tarvik_redact_start(Buffer* input, const char* request, size_t request_size) {
  std::unique_ptr<Buffer> owned(input);
  try {
    auto parsed = tarvik::json_parse(view(request, request_size));
    JsonValue req = parsed.ok() ? std::move(parsed).value() : JsonValue::object();
    tarvik::redaction::RedactRequest options;
    if (auto layout = req.get("layout").get_string()) options.layout = std::string(*layout);
    if (auto fallback = req.get("fallback").get_string()) options.fallback = std::string(*fallback);
    options.allow_signature_removal = req.get("allowSignatureRemoval").get_bool().value_or(false);
    options.parity = true;
    auto run = std::make_unique<RedactRun>();
    put_standard_fonts(run->fonts);
    options.fonts = &run->fonts;
    auto started = tarvik::redaction::RedactOperation::start(tarvik::ByteView(owned ? *owned : Buffer()),
                                                             req.get("regions"), options);
    if (!started.ok()) return make_answer(false, redact_error_json(started.error()).serialize(), nullptr);
    run->op = std::move(started).value();
    JsonValue out = JsonValue::object();
    out.append("total", JsonValue(run->op.total()));
    out.append("handle", JsonValue(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(run.release()))));
    return make_answer(true, out.serialize(), nullptr);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return nullptr;
}

EMSCRIPTEN_KEEPALIVE Answer* tarvik_redact_step(uintptr_t handle) {
  auto* run = reinterpret_cast<RedactRun*>(handle);
  try {
    auto stepped = run->op.step();
    if (!stepped.ok()) return make_answer(false, redact_error_json(stepped.error()).serialize(), nullptr);
    JsonValue out = JsonValue::object();
    out.append("done", JsonValue(run->op.done()));
    out.append("progress", *stepped ? progress_json(**stepped) : JsonValue());
    return make_answer(true, out.serialize(), nullptr);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return nullptr;
}

EMSCRIPTEN_KEEPALIVE Answer* tarvik_redact_finish(uintptr_t handle) {
  auto* run = reinterpret_cast<RedactRun*>(handle);
  try {
    auto finished = run->op.finish();
    if (!finished.ok()) return make_answer(false, redact_error_json(finished.error()).serialize(), nullptr);
    std::unique_ptr<Buffer> copy(new Buffer(std::move(finished->bytes)));
    Answer* answer = make_answer(true, tarvik::redaction::redact_result_json(*finished).serialize(), copy.get());
    copy.release();
    return answer;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return nullptr;
}

EMSCRIPTEN_KEEPALIVE void tarvik_redact_free(uintptr_t handle) { delete reinterpret_cast<RedactRun*>(handle); }

// `request`: {"regions", "date", "timeLimitMs"}.
EMSCRIPTEN_KEEPALIVE Answer* tarvik_redaction_worker_start(Buffer* input, const char* request, size_t request_size) {
  std::unique_ptr<Buffer> owned(input);
  try {
    auto parsed = tarvik::json_parse(view(request, request_size));
    JsonValue req = parsed.ok() ? std::move(parsed).value() : JsonValue::object();
    auto run = std::make_unique<WorkerRun>();
    put_standard_fonts(run->fonts);
    tarvik::WorkerRedactionOptions options;
    options.fonts = &run->fonts;
    options.parity = true;
    if (auto date = req.get("date").get_string()) options.date = std::string(*date);
    if (auto limit = req.get("timeLimitMs").get_number()) options.proof_time_limit_ms = *limit;
    tarvik::WorkerRedactionHooks hooks;
    WorkerRun* self = run.get();
    hooks.on_phase = [self](const char* phase) {
      JsonValue e = JsonValue::object();
      e.append("phase", JsonValue(phase));
      self->events.push_back(std::move(e));
    };
    hooks.on_progress = [self](const tarvik::redaction::RedactProgress& p) {
      JsonValue e = JsonValue::object();
      e.append("progress", progress_json(p));
      self->events.push_back(std::move(e));
    };
    run->run = tarvik::WorkerRedaction::start(tarvik::ByteView(owned ? *owned : Buffer()), req.get("regions"), options,
                                              std::move(hooks));
    JsonValue out = JsonValue::object();
    out.append("handle", JsonValue(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(run.release()))));
    return make_answer(true, out.serialize(), nullptr);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return nullptr;
}

EMSCRIPTEN_KEEPALIVE Answer* tarvik_redaction_worker_step(uintptr_t handle) {
  auto* run = reinterpret_cast<WorkerRun*>(handle);
  try {
    run->events = JsonValue::array();
    auto stepped = run->run.step();
    if (!stepped.ok()) return make_answer(false, redact_error_json(stepped.error()).serialize(), nullptr);
    JsonValue out = JsonValue::object();
    out.append("done", JsonValue(run->run.done()));
    out.append("events", std::move(run->events));
    run->events = JsonValue::array();
    return make_answer(true, out.serialize(), nullptr);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return nullptr;
}

// The answer without redactionMs (the wrapper measures it) and with the proof's html.
EMSCRIPTEN_KEEPALIVE Answer* tarvik_redaction_worker_finish(uintptr_t handle) {
  auto* run = reinterpret_cast<WorkerRun*>(handle);
  try {
    tarvik::WorkerRedactionAnswer answer = run->run.take_answer();
    JsonValue out = tarvik::worker_answer_json(answer, false);
    out.append("html", JsonValue(answer.proof.html));
    out.append("redactionMs", JsonValue(answer.redaction_ms));
    std::unique_ptr<Buffer> copy(new Buffer(std::move(answer.bytes)));
    Answer* made = make_answer(true, out.serialize(), copy.get());
    copy.release();
    return made;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return nullptr;
}

EMSCRIPTEN_KEEPALIVE void tarvik_redaction_worker_free(uintptr_t handle) {
  delete reinterpret_cast<WorkerRun*>(handle);
}

// inspectSecurityPdf: the report, or {"code","message"}. Takes the buffer.
EMSCRIPTEN_KEEPALIVE Answer* tarvik_inspect_security(Buffer* input, const char* operation, size_t operation_size) {
  std::unique_ptr<Buffer> owned(input);
  try {
    auto result =
        tarvik::inspect_security_pdf(tarvik::ByteView(owned ? *owned : Buffer()), view(operation, operation_size));
    if (!result.ok()) {
      JsonValue out = JsonValue::object();
      out.append("code", JsonValue(result.error().code));
      out.append("message", JsonValue(result.error().message));
      return make_answer(false, out.serialize(), nullptr);
    }
    return make_answer(true, result->serialize(), nullptr);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return nullptr;
}

}  // extern "C"
