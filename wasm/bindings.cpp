// The page engine's C entry points. Bytes travel in engine-owned buffers that the
// JavaScript side fills and reads directly (no JSON byte arrays); options and reports
// travel as JSON text. engine_api.js wraps these into the module's runJob and friends.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "assets/assets.h"
#include "codec_images/jpeg_encode.h"
#include "dispatch/answer.h"
#include "dispatch/router.h"
#include "filters/encode.h"
#include "filters/filters.h"
#include "images/png.h"
#include "platform/platform.h"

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

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE Buffer* tarvik_buffer_new(size_t size) { return new Buffer(size); }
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
  return new std::vector<tarvik::ExtraSource>;
}
// Takes the buffer.
EMSCRIPTEN_KEEPALIVE void tarvik_extras_add(std::vector<tarvik::ExtraSource>* list, const char* key, size_t key_size,
                                            Buffer* bytes) {
  list->push_back(tarvik::ExtraSource{std::string(view(key, key_size)), std::move(*bytes)});
  delete bytes;
}

// Runs one job through the router. Takes the input buffer and the extras list (either
// may be null). Options that are not valid JSON count as an empty object, as for the
// desktop command.
EMSCRIPTEN_KEEPALIVE Answer* tarvik_run_job(const char* job, size_t job_size, Buffer* input, const char* options,
                                            size_t options_size, std::vector<tarvik::ExtraSource>* extras) {
  tarvik::JobRequest request;
  request.job.assign(view(job, job_size));
  if (input) {
    request.input = std::move(*input);
    delete input;
  }
  if (extras) {
    request.extra_sources = std::move(*extras);
    delete extras;
  }
  auto parsed = tarvik::json_parse(view(options, options_size));
  if (parsed.ok()) request.options = std::move(parsed).value();
  add_stored_assets(request.options);

  auto result = tarvik::run_job(std::move(request));
  if (!result.ok()) return make_answer(false, tarvik::job_failure_answer(result.error()).serialize(), nullptr);
  tarvik::JobOutput output = std::move(result).value();
  Buffer* bytes = output.bytes ? new Buffer(std::move(*output.bytes)) : nullptr;
  return make_answer(true, output.report.serialize(), bytes);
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

// Allocates and touches size bytes: shows how the module fails when memory runs out.
EMSCRIPTEN_KEEPALIVE size_t tarvik_dev_allocate(size_t size) {
  Buffer b(size, 1);
  return b.size();
}

}  // extern "C"
