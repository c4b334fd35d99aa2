// tarvik-dev glyphs FILE [PAGES] [--password PW]: walks each page's content from the
// display matrix (origin at the top-left of the visible box after the page's rotation, y
// downwards) and prints one JSON line per page: page, width, height, rotation and every
// glyph (text or null, x and y of its origin, adv and size as lengths in display space,
// font, mode, alpha, vertical; numbers with at most six decimals).
// tarvik-dev walk FILE [PAGES] [--password PW]: the same walk, one JSON line per page with
// its images (name, object or null, ctm, colourSpace), inline images (ctm, width, height,
// bytes), marked-content operators (op, tag), the counts of glyph runs and glyphs, the form
// runs and the operations executed.
// PAGES is N or N-M (1-based, default all). A page whose walk fails prints page and error
// (the walk's message). Exit 0 unless the file cannot be read or loaded.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "command.h"
#include "content_lexer/content_walker.h"
#include "crypto/security.h"
#include "lib/json.h"
#include "page/page.h"
#include "parser/load.h"

namespace tarvik::dev {
namespace {

struct Options {
  std::string file;
  uint64_t first = 1, last = UINT64_MAX;
  std::string password;
};

bool parse_number(const std::string& text, uint64_t& out) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (*end || errno || v == 0) return false;
  out = v;
  return true;
}

bool parse_args(const Args& args, Options& o) {
  bool have_pages = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--password" && i + 1 < args.size()) {
      o.password = args[++i];
    } else if (o.file.empty()) {
      o.file = args[i];
    } else if (!have_pages) {
      have_pages = true;
      size_t dash = args[i].find('-');
      if (dash == std::string::npos) {
        if (!parse_number(args[i], o.first)) return false;
        o.last = o.first;
      } else if (!parse_number(args[i].substr(0, dash), o.first) || !parse_number(args[i].substr(dash + 1), o.last) ||
                 o.last < o.first) {
        return false;
      }
    } else {
      return false;
    }
  }
  return !o.file.empty();
}

// The page's display matrix and size, as page text measures positions.
struct Display {
  Matrix matrix;
  double width, height;
  int64_t rotation;
};

Display display_of(const PageBox& g) {
  const Rect& b = g.box;
  switch (g.rotation) {
    case 90: return {{0, 1, 1, 0, -b.y0, -b.x0}, b.y1 - b.y0, b.x1 - b.x0, 90};
    case 180: return {{-1, 0, 0, 1, b.x1, -b.y0}, b.x1 - b.x0, b.y1 - b.y0, 180};
    case 270: return {{0, -1, -1, 0, b.y1, b.x1}, b.y1 - b.y0, b.x1 - b.x0, 270};
    default: return {{1, 0, 0, -1, -b.x0, b.y1}, b.x1 - b.x0, b.y1 - b.y0, g.rotation};
  }
}

JsonValue matrix_json(const Matrix& m) {
  JsonValue out = JsonValue::array();
  for (double v : m) out.push_back(JsonValue(v));
  return out;
}

// Pages of a long document hold hundreds of thousands of glyphs: their JSON is written
// directly, numbers to six decimals (far finer than any comparison needs).
void append_number(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%.6f", v);
  std::string_view text(buf, n > 0 ? static_cast<size_t>(n) : 0);
  if (text.find('.') != std::string_view::npos) {
    while (text.back() == '0') text.remove_suffix(1);
    if (text.back() == '.') text.remove_suffix(1);
  }
  if (text == "-0") text = "0";
  out += text;
}

struct GlyphVisitor : ContentVisitor {
  std::string glyphs = "[";
  int32_t mode = 0;
  double alpha = 1;

  void on_begin_glyph_run(const GlyphRunStart& run) override {
    mode = run.render_mode;
    alpha = run.fill_alpha;
  }
  void on_glyph(const GlyphEvent& g) override {
    const Matrix& c = g.ctm;
    const Matrix& m = g.matrix;
    double x = c[0] * m[4] + c[2] * m[5] + c[4];
    double y = c[1] * m[4] + c[3] * m[5] + c[5];
    double bx = c[0] * m[0] + c[2] * m[1], by = c[1] * m[0] + c[3] * m[1];
    double ux = c[0] * m[2] + c[2] * m[3], uy = c[1] * m[2] + c[3] * m[3];
    std::string& out = glyphs;
    if (out.size() > 1) out += ',';
    out += "{\"text\":";
    if (g.text) {
      json_quote(out, *g.text);
    } else {
      out += "null";
    }
    out += ",\"x\":";
    append_number(out, x);
    out += ",\"y\":";
    append_number(out, y);
    out += ",\"adv\":";
    append_number(out, g.advance * std::hypot(bx, by));
    out += ",\"size\":";
    append_number(out, std::hypot(ux, uy));
    out += ",\"font\":";
    json_quote(out, g.font->base_font);
    out += ",\"mode\":";
    out += std::to_string(mode);
    out += ",\"alpha\":";
    append_number(out, alpha);
    out += g.font->vertical ? ",\"vertical\":true}" : ",\"vertical\":false}";
  }
};

struct EventVisitor : ContentVisitor {
  JsonValue images = JsonValue::array();
  JsonValue inline_images = JsonValue::array();
  JsonValue marked = JsonValue::array();
  uint64_t runs = 0, glyphs = 0;

  Status on_image(const ImageEvent& e) override {
    JsonValue image = JsonValue::object();
    image.append("name", JsonValue(std::string(e.name)));
    image.append("object", e.object_number ? JsonValue(uint64_t{*e.object_number}) : JsonValue());
    image.append("ctm", matrix_json(e.ctm));
    image.append("colourSpace", colour_space_of(*e.xobject.entries()));
    images.push_back(std::move(image));
    return {};
  }
  Status on_inline_image(const InlineImageEvent& e) override {
    JsonValue image = JsonValue::object();
    image.append("ctm", matrix_json(e.ctm));
    auto width = dict_operand_number(e.dict, "W", "Width");
    auto height = dict_operand_number(e.dict, "H", "Height");
    image.append("width", width ? JsonValue(*width) : JsonValue());
    image.append("height", height ? JsonValue(*height) : JsonValue());
    image.append("bytes", JsonValue(uint64_t{e.data.size()}));
    inline_images.push_back(std::move(image));
    return {};
  }
  void on_marked(const PDFDocument&, const ContentOperation& op, const Dict*) override {
    JsonValue entry = JsonValue::object();
    entry.append("op", JsonValue(std::string(op.op)));
    bool tagged = !op.operands.empty() && op.operands[0].is_name() && op.code != ContentOp::EMC;
    entry.append("tag", tagged ? JsonValue(op.operands[0].bytes) : JsonValue());
    marked.push_back(std::move(entry));
  }
  void on_begin_glyph_run(const GlyphRunStart&) override { ++runs; }
  void on_glyph(const GlyphEvent&) override { ++glyphs; }

  const PDFDocument* doc = nullptr;
  JsonValue colour_space_of(const Dict& image) const {
    const PDFObject& cs = dict_get(doc->objects, image, "ColorSpace");
    if (cs.is_name()) return JsonValue(cs.name_bytes());
    if (cs.is_array() && !cs.array_items().empty()) {
      const PDFObject& first = doc->resolve(cs.array_items()[0]);
      if (first.is_name()) return JsonValue(first.name_bytes());
    }
    return JsonValue();
  }
};

bool print_line(const JsonValue& value) {
  std::string line = value.serialize();
  line.push_back('\n');
  return write_stdout(reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

int run(const Args& args, bool glyphs, const char* usage) {
  Options o;
  if (!parse_args(args, o)) return usage_error(usage);
  std::vector<uint8_t> data;
  std::string error;
  if (!read_file(o.file, data, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  auto loaded = load_document(std::make_shared<const Bytes>(std::move(data)));
  if (!loaded.ok()) {
    std::fprintf(stderr, "%s\n", load_error_message(loaded.error()).c_str());
    return 1;
  }
  PDFDocument& doc = loaded.value();
  if (doc.encrypted) {
    auto info = read_encryption_info(doc);
    if (info.ok() && info->has_value()) {
      if (auto auth = authenticate_password(**info, o.password)) {
        (void)decrypt_document(doc, auth->key, (*info)->encrypt_object_number);
      }
    }
  }
  std::vector<uint32_t> pages = collect_page_refs(doc);
  for (uint64_t n = o.first; n <= pages.size() && n <= o.last; ++n) {
    JsonValue out = JsonValue::object();
    out.append("page", JsonValue(n));
    const PDFObject* page = doc.get(pages[n - 1]);
    const Dict* dict = page ? page->entries() : nullptr;
    if (!dict) {
      out.append("error", JsonValue("The page is not a dictionary."));
      print_line(out);
      continue;
    }
    Display display = display_of(page_geometry(doc.objects, *dict));
    std::optional<Dict> resources = page_resources(doc.objects, *dict);
    auto content = page_contents(doc, *dict);
    WalkState walk(doc, true);
    GlyphVisitor glyph_visitor;
    EventVisitor event_visitor;
    event_visitor.doc = &doc;
    ContentVisitor& visitor = glyphs ? static_cast<ContentVisitor&>(glyph_visitor) : event_visitor;
    Status walked = content.ok() ? walk_content(walk, ByteView(*content), resources ? &*resources : nullptr,
                                                display.matrix, visitor)
                                 : Status(fail(content.error()));
    if (!walked.ok()) {
      out.append("error", JsonValue(walked.error()));
    } else if (glyphs) {
      out.append("width", JsonValue(display.width));
      out.append("height", JsonValue(display.height));
      out.append("rotation", JsonValue(display.rotation));
      std::string line = out.serialize();
      line.pop_back();  // the closing brace: the glyphs follow
      line += ",\"glyphs\":";
      line += glyph_visitor.glyphs;
      line += "]}\n";
      if (!write_stdout(reinterpret_cast<const uint8_t*>(line.data()), line.size())) return 1;
      continue;
    } else {
      out.append("images", std::move(event_visitor.images));
      out.append("inlineImages", std::move(event_visitor.inline_images));
      out.append("marked", std::move(event_visitor.marked));
      out.append("glyphRuns", JsonValue(event_visitor.runs));
      out.append("glyphs", JsonValue(event_visitor.glyphs));
      out.append("formsRun", JsonValue(walk.form_runs));
      out.append("operations", JsonValue(walk.operations_executed));
    }
    if (!print_line(out)) return 1;
  }
  return 0;
}

const char* kGlyphsUsage = "glyphs FILE [PAGES] [--password PW]";
const char* kWalkUsage = "walk FILE [PAGES] [--password PW]";

const DevCommand kGlyphs("glyphs", kGlyphsUsage, [](const Args& a) { return run(a, true, kGlyphsUsage); });
const DevCommand kWalk("walk", kWalkUsage, [](const Args& a) { return run(a, false, kWalkUsage); });

}  // namespace
}  // namespace tarvik::dev
